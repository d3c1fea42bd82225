// The project title at the window's top-left and the status pill at its bottom-left: two small
// elements over the canvas that take no input.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "ui/element.h"
#include "views/theme.h"

namespace zanfold::app::render {

// ---- Texts ----

// The zoom as a whole percentage: 1.0 → "100%", 0.8333333 → "83%".
std::string zoom_percent_text(float zoom);
// "{} blocks" for every count (also "1 blocks").
std::string block_count_text(std::size_t count);
// The pill's hint line, its keys from the key bindings of the palette, the save and the recent
// projects: "Ctrl+P find · Ctrl+S save · Ctrl+O open · drop folder to open project".
std::string status_hint();

// ---- Elements ----

// "project-title": 11 px from the top, 84 px from the left; an accent dot and `title`.
ui::Element render_project_title(const views::Theme& theme, const std::string& title);
// "status-pill": 14 px from the bottom-left; product name, zoom, block count and the hint line.
inline constexpr float kStatusPillInset = 14;
ui::Element render_status_pill(const views::Theme& theme, float zoom, std::size_t block_count);

// The quiet note of a canvas whose file is still being read: "canvas-opening", at the top right.
inline constexpr std::string_view kCanvasOpeningText = "Opening canvas\u2026";
ui::Element render_canvas_opening(const views::Theme& theme);

}  // namespace zanfold::app::render
