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

// The words of a text: white space separates them and is dropped; a line feed is a word "\n".
std::vector<std::string> split_words(std::string_view text);

// The text of an entity reference ("&amp;", "&#x41;", "&#65;"): its replacement text, U+FFFD for
// a number that names no character, or the reference unchanged when the name is unknown.
std::string decode_entity(std::string_view reference);

}  // namespace zanfold::views::markdown
