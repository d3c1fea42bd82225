// The highlighter's walk over one text (see runs.cpp).
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "highlight.h"

namespace zanfold::highlight {

// The runs of `text` under a built configuration (empty when parsing cannot start).
std::vector<HighlightRun> highlight_with(const HighlightConfig& config, std::string_view text,
                                         const views::Theme& theme);

// A byte range [start, end) of a highlighted text and the recognised name (an index into
// `kRecognizedNames`) of its innermost highlight; none where the text keeps the default colour.
struct HighlightSpan {
    std::size_t start = 0;
    std::size_t end = 0;
    std::optional<std::size_t> name;
    friend bool operator==(const HighlightSpan&, const HighlightSpan&) = default;
};

// The same walk as `highlight_with`, giving each range the highlight name that decides its colour
// rather than the colour: what a query test compares with a grammar's own expectations.
std::vector<HighlightSpan> highlight_spans_with(const HighlightConfig& config, std::string_view text);

}  // namespace zanfold::highlight
