// The Markdown renderer of agent transcripts: one Markdown text (CommonMark with tables,
// strikethrough and task lists) becomes a tree of elements drawn with a theme's colours, every
// size scaled from one text size (u = size ÷ 13). Nothing is cached: each call renders anew.
#pragma once

#include <cstdint>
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

// ---- Code blocks in parts ---------------------------------------------------------------------

// What of a code block's frame an element holds: the whole frame around the code, or one of the
// three parts that stack up to it: the top (border, language row, padding above the code), the
// sides beside a run of the code's lines, the bottom (padding below the code, border).
enum class CodeFrame : std::uint8_t { Whole, Top, Sides, Bottom };

// A code block's box: the frame (or part of it) that `frame` names around `body`, the elements that
// show the code (the Whole and Sides frames hold them, in the code's text style).
ui::Element code_box(CodeFrame frame, const std::optional<std::string>& language, std::vector<ui::Element> body,
                     const Theme& theme, float size);

// A text that is one code block, in runs of its lines: laid out run by run, the lines sit where
// the whole block puts them.
struct CodeRuns {
    std::optional<std::string> language;
    std::string code;  // the block's text as it shows, without its last line feeds
    struct Run {
        std::size_t start = 0;  // bytes [start, end) of `code`: whole lines, without the feed after the last
        std::size_t end = 0;
        std::uint64_t hash = 0;
    };
    std::vector<Run> runs;
    std::string_view text(const Run& run) const {
        return std::string_view(code).substr(run.start, run.end - run.start);
    }
};

// The runs of `text` (`run_lines` lines each, the last one shorter) when it is one code block of
// more lines than one run holds; none otherwise.
std::optional<CodeRuns> code_runs(std::string_view text, std::size_t run_lines);

// The words of a text: white space separates them and is dropped; a line feed is a word "\n".
std::vector<std::string> split_words(std::string_view text);

// The text of an entity reference ("&amp;", "&#x41;", "&#65;"): its replacement text, U+FFFD for
// a number that names no character, or the reference unchanged when the name is unknown.
std::string decode_entity(std::string_view reference);

}  // namespace zanfold::views::markdown
