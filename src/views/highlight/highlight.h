// Syntax highlighting of code blocks with tree-sitter: one highlight configuration per language
// (the grammar and its published queries), highlight runs of a text in theme colours, and the
// fingerprint that tells a code view when its runs must be made again.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/language.h"
#include "base/result.h"
#include "views/theme.h"

namespace zanfold::highlight {

using blocks::Language;

// ---- Highlight names ------------------------------------------------------------------------------

// The 34 recognised highlight names, in order; every query capture maps to one of them or none.
inline constexpr std::array<std::string_view, 34> kRecognizedNames = {
    "attribute",
    "comment",
    "constant",
    "constant.builtin",
    "constructor",
    "conditional",
    "exception",
    "field",
    "function",
    "function.builtin",
    "function.macro",
    "function.method",
    "include",
    "keyword",
    "keyword.function",
    "keyword.operator",
    "keyword.return",
    "label",
    "number",
    "operator",
    "parameter",
    "property",
    "punctuation",
    "punctuation.bracket",
    "punctuation.delimiter",
    "repeat",
    "string",
    "string.special",
    "tag",
    "type",
    "type.builtin",
    "variable",
    "variable.builtin",
    "variable.parameter",
};

// The recognised name (its index in `kRecognizedNames`) that a capture name gets: the one with
// the most dot-separated parts that all occur among the capture's parts, the earlier on a tie;
// none when no name matches ("string.special.key" gets "string.special", "escape" none).
std::optional<std::size_t> recognized_name_for_capture(std::string_view capture_name);

// The theme slot of a highlight name, chosen by its part before the first "." (`Slot::Text` when unknown).
views::Slot slot_for_highlight(std::string_view name);
// The theme colour of a highlight name: the colour of `slot_for_highlight(name)`.
Rgba color_for_highlight(std::string_view name, const views::Theme& theme);

// ---- Configurations -------------------------------------------------------------------------------

// A language's grammar with its combined highlights, injections and locals query (opaque).
class HighlightConfig;

// Builds the configuration of a language: an error for `PlainText` or when tree-sitter or the
// query predicates refuse the queries (the message says why).
Result<std::shared_ptr<const HighlightConfig>> build_config(Language language);

// ---- Highlighting ---------------------------------------------------------------------------------

// A coloured byte range [start, end) of a highlighted text.
struct HighlightRun {
    Rgba color;
    std::size_t start = 0;
    std::size_t end = 0;
    friend bool operator==(const HighlightRun&, const HighlightRun&) = default;
};

// The runs of a text in text order, not overlapping, covering every byte; empty when the
// language has no configuration or highlighting cannot start. Configurations are built once per
// thread and language, on first use.
std::vector<HighlightRun> highlight(std::string_view text, Language language, const views::Theme& theme);

// SipHash-1-3 (keys zero) of the text, the language's number and the colours highlighting uses
// (`Slot::Text`, then the syntax slots in order). Only compared within one run of the program.
std::uint64_t highlight_fingerprint(std::string_view text, Language language, const views::Theme& theme);

}  // namespace zanfold::highlight
