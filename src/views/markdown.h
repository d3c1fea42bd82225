// The Markdown renderer of agent transcripts: one Markdown text (CommonMark with tables,
// strikethrough and task lists) becomes a tree of elements drawn with a theme's colours, every
// size scaled from one text size (u = size ÷ 13). Nothing is cached: each call renders anew.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "theme.h"
#include "ui/element.h"

namespace zanfold::views::markdown {

// ---- Inline spans -----------------------------------------------------------------------------

// The one inline style of a span (styles do not combine: the innermost wins).
enum class SpanStyle : std::uint8_t {
    Plain = 0,
    Strong = 1,
    Emphasis = 2,
    InlineCode = 3,
    Link = 4,
    Strikethrough = 5
};

// A piece of text with one inline style.
struct Span {
    std::string text;
    SpanStyle style = SpanStyle::Plain;
    friend bool operator==(const Span&, const Span&) = default;
};

// A table column's alignment.
enum class Alignment : std::uint8_t { None, Left, Center, Right };

// ---- Rendering --------------------------------------------------------------------------------

// Renders a whole Markdown text: a flex column (gap 6u) of the text's blocks in order.
ui::Element render_with_size(std::string_view text, const Theme& theme, float size);

// A wrapping row of word boxes, one per white-space-separated word of the spans (a line feed is a
// word of its own), 3 px apart, in `base` colour unless the span's style says otherwise.
ui::Element inline_row(const std::vector<Span>& spans, Rgba base, const Theme& theme, float size);

// One table cell: an equal-width column box holding the cell's words, aligned as the column says.
ui::Element table_cell(const std::vector<Span>& spans, Alignment alignment, const Theme& theme, bool is_header,
                       float size);

// ---- Tall blocks in runs ----------------------------------------------------------------------

// What of a box an element holds: the whole box, or one of the three parts that stack up to it:
// its top (border, a code block's language row and padding, a table's head), its sides beside a
// run of its lines or rows, its bottom (padding, border).
enum class BoxPart : std::uint8_t { Whole, Top, Sides, Bottom };

// A code block's box: the part `part` names around `body`, the elements that show the code (the
// whole box and the sides hold them, in the code's text style).
ui::Element code_box(BoxPart part, const std::optional<std::string>& language, std::vector<ui::Element> body,
                     const Theme& theme, float size);

// A text that is one tall block, a code block, a table or a list, in runs of its lines, rows or
// items: laid out run by run inside the block's one box, the runs sit where the whole block puts them.
class BlockRuns {
public:
    virtual ~BlockRuns() = default;
    // How many runs.
    virtual std::size_t size() const = 0;
    // A hash of what run `run` shows, and one of what the box's top and bottom show.
    virtual std::uint64_t hash(std::size_t run) const = 0;
    virtual std::uint64_t frame_hash() const = 0;
    // The space between two runs in the box at text size `size`.
    virtual float run_gap(float) const { return 0; }
    // The text of a run (for estimates of its height).
    virtual std::string_view text(std::size_t run) const = 0;
    // The height of a run when it is known before the run is laid out (a paragraph's runs, whose
    // lines were found by laying the paragraph out).
    virtual std::optional<float> known_height(std::size_t) const { return std::nullopt; }
    // A part of the box alone, laid out as tall as it is in the whole box: the top, the sides
    // around run `run`, or the bottom.
    virtual ui::Element part(BoxPart part, std::size_t run, const Theme& theme, float size) const = 0;
    // The whole box (as the text renders) with runs [first, last) built and the runs before and
    // after them standing in as spaces `above` and `below` tall.
    virtual ui::Element box(std::size_t first, std::size_t last, float above, float below, const Theme& theme,
                            float size) const = 0;
};

// The runs of `text` (`run_lines` lines, rows or items each, the last one shorter) when it is
// one code block, table or list of more than one run; none otherwise.
std::shared_ptr<const BlockRuns> block_runs(std::string_view text, std::size_t run_lines);

// ---- Long paragraphs in runs of their lines ----------------------------------------------------

// The words of a text that is one paragraph, as `inline_row` cuts its spans into word boxes: each
// word's bytes in `chars` and its style.
struct ParagraphWords {
    struct Word {
        std::uint32_t start = 0;
        std::uint32_t size = 0;
        SpanStyle style = SpanStyle::Plain;
        std::uint32_t source = 0;  // where the text the word comes from starts in the paragraph's source
    };
    std::string chars;
    std::vector<Word> words;

    std::size_t size() const { return words.size(); }
    std::string_view text(std::size_t word) const {
        return std::string_view(chars).substr(words[word].start, words[word].size);
    }
    // Whether word `word` here and word `other_word` of `other` are the same word in the same style.
    bool same(std::size_t word, const ParagraphWords& other, std::size_t other_word) const {
        return words[word].style == other.words[other_word].style && text(word) == other.text(other_word);
    }
};

// The words of `text` when it renders as one paragraph and nothing else; none otherwise.
std::optional<ParagraphWords> paragraph_words(std::string_view text);
// The same for a `text` that grew at its end from `before`, whose words were `old`: only its last
// lines are read again when the words before them cannot change (nothing left open before them
// that a later character could close, and their first words read as they did), else all of it.
std::optional<ParagraphWords> paragraph_words_after(std::string_view text, std::string_view before,
                                                    const ParagraphWords& old);

// Words [first, last) of a paragraph in its wrapping row, each word's box as the whole paragraph
// shows it: a run of whole lines of the paragraph lays out as those lines do in the whole.
ui::Element paragraph_row(const ParagraphWords& words, std::size_t first, std::size_t last, const Theme& theme,
                          float size);

// A paragraph's lines at one width: the word each line starts with, and each line's top and the
// paragraph's height in pixels.
struct ParagraphLines {
    std::vector<std::size_t> starts;
    std::vector<float> tops;
    float height = 0;
};

// A paragraph of more than `run_lines` lines in runs of that many lines (the last one shorter):
// each run is a row of its lines' words, the box around them draws nothing; none for fewer lines.
std::shared_ptr<const BlockRuns> paragraph_runs(std::shared_ptr<const ParagraphWords> words,
                                                const ParagraphLines& lines, std::size_t run_lines);

// The words of a text: white space separates them and is dropped; a line feed is a word "\n".
std::vector<std::string> split_words(std::string_view text);

// The text of an entity reference ("&amp;", "&#x41;", "&#65;"): its replacement text, U+FFFD for
// a number that names no character, or the reference unchanged when the name is unknown.
std::string decode_entity(std::string_view reference);

}  // namespace zanfold::views::markdown
