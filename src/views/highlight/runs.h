// The highlighter's walk over one text (see highlight_runs.cpp).
#pragma once

#include <string_view>
#include <vector>

#include "highlight.h"

namespace zanfold::highlight {

// The runs of `text` under a built configuration (empty when parsing cannot start).
std::vector<HighlightRun> highlight_with(const HighlightConfig& config, std::string_view text,
                                         const views::Theme& theme);

}  // namespace zanfold::highlight
