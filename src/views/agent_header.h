// The header row of an agent block (status dot, agent label, status pill, running tool) and the
// banner that shows an agent's failure. Sizes are multiples of the caller's scale factor.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "model/agent_transcript.h"
#include "theme.h"
#include "ui/element.h"

namespace zanfold::views::agent {

// The characters of a failure message the banner shows before it cuts the rest.
inline constexpr std::size_t kFailedBannerMaxChars = 400;

// How a status shows: its text and the theme slots of the text and the dot.
struct StatusLook {
    std::string_view text;
    Slot text_slot;
    Slot dot_slot;
};

// The look of a status.
StatusLook status_look(const blocks::AgentStatus& status);

// The header row of `block`, scaled by `scale`.
ui::Element render_header(const blocks::AgentBlock& block, const Theme& theme, float scale);

// The full-width banner holding a failure message, scaled by `scale`.
ui::Element render_failed_banner(std::string_view error, const Theme& theme, float scale);

// The message the banner shows: at most 400 characters, a longer text cut and ended with "…".
std::string failed_banner_text(std::string_view error);

}  // namespace zanfold::views::agent
