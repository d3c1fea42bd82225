// The view and block decisions behind the canvas's scroll wheel, the zoom steps, the text of a
// selection and the identifier under a point. Pure functions over the viewport, the wheel event
// and a block's last `TextLayout`; the `Workspace` applies their results and announces them.
#pragma once

#include "app/state.h"
#include "model/geometry.h"
#include "views/text_layout.h"
#include "ui/events.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zanfold::app {

// ---- Limits ----

inline constexpr float kWheelLinePixels = 30.0f;
inline constexpr float kZoomInStep = 1.2f;
inline constexpr float kZoomOutStep = 0.8333333f;  // the float nearest 5/6

// ---- Wheel ----

// The wheel's delta in pixels, a line counting 30 pixels.
ui::Point wheel_pixels(const ui::ScrollWheelEvent& event);

// Whether the wheel zooms instead of scrolling: Control or Command held.
bool wheel_zooms(const ui::Modifiers& modifiers);

// The view zoomed by a wheel's y delta `dy` (pixels; positive zooms in) about window point `pointer`,
// keeping the world point under the pointer in place.
blocks::Viewport zoomed_by_wheel(const blocks::Viewport& view, ui::Point pointer, float dy);

// The view panned by a wheel delta in pixels: `pan` - delta / `zoom`.
blocks::Viewport panned_by_wheel(const blocks::Viewport& view, ui::Point delta);

// A block's new scroll offset after a wheel y delta `dy` (pixels): offset - dy, at least 0, and
// at most what its laid-out rows allow when `layout` is given (a block without one has no bound).
float block_scroll_after(float offset, float dy, const views::TextLayout* layout);

// ---- Zoom steps ----

// The view one step in (x 1.2) or out (x 0.8333333), clamped, about the canvas centre.
blocks::Viewport zoom_step(const blocks::Viewport& view, ui::Size canvas_size, bool zoom_in);

// ---- Selections ----

// The text between the selection's two ends in the laid-out rows; empty without a layout.
std::string selected_text(const views::TextLayout* layout, const state::TextSelection& selection);
// The same over the rows themselves: every row before the last selected one ends with a line feed,
// byte offsets are cut back to a character start and stop at the row's end.
std::string selected_text(const views::Rows& rows, const state::TextSelection& selection);

// The selection of the identifier around (line, byte) of a laid-out row: anchor at its start,
// cursor at its end; none without a layout, past the last row, or without an identifier there.
std::optional<state::TextSelection> word_selection_at(const views::TextLayout* layout, std::uint64_t block_id,
                                                      std::uint64_t line, std::uint64_t byte);

}  // namespace zanfold::app
