// The pure rules of the agent block operations: a palette prompt's text, a prompt's block title
// and the view that frames a new block. The operations themselves (creating agent blocks, history,
// read-only, provider, view mode) are Workspace methods defined in agent_block_ops.cpp.
#pragma once

#include "model/geometry.h"

#include <optional>
#include <string>
#include <string_view>

namespace zanfold::app {

// ---- Texts ----

// The prompt of a palette text in "?" mode: leading "?" dropped, then leading ">", then trimmed.
std::string palette_prompt(std::string_view palette_text);
// "? " and the prompt's words joined by single spaces, cut to 40 characters and "…" when longer.
std::string abbreviate_prompt_for_title(std::string_view prompt);

// ---- Providers ----

// The provider name `pi` is given for a block, and its key when the settings hold one.
struct PiProviderChoice {
    std::string provider;
    std::optional<std::string> api_key;
};

// ---- Framing a new block ----

// The view that centres `rect` with 80 units of margin in a `view_width` × `view_height` window,
// its zoom clamped to 0.25 … 1; none when a size is not above 1 (the view then stays).
std::optional<blocks::Viewport> framing_viewport(const blocks::WorldRect& rect, float view_width, float view_height);

}  // namespace zanfold::app
