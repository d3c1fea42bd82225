// What every panel of the window's render shares besides the widget kit (kit.h): the overlay rule (a
// modal layer, a menu's backdrop or panel swallows presses and wheel turns, so nothing under it is
// selected, dragged, panned or zoomed by accident), and the one rule that keeps floating panels and
// labels inside the window.
//
//   layer.child(render::occluding(ui::div().id("palette").absolute()…));
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "ui/element.h"

namespace zanfold::ui {
class Window;
}
namespace zanfold::app {
class Workspace;
}

namespace zanfold::app::render {

// ---- Overlays ----

// Marks an overlay element (layer, backdrop, scrim, panel): presses and wheel turns on it or on its
// children go to them and then stop, never reaching the elements under it or the canvas handlers
// on the root. Clicks and releases still reach the overlay's own listeners.
inline ui::Element&& occluding(ui::Element&& element) { return std::move(element).occlude(); }

// A full-window occluding layer at the root's top-left corner, for modal overlays and menus.
inline ui::Element overlay_layer() { return occluding(ui::div().absolute().left(0).top(0).size_full()); }

// Whether a modal overlay (the command palette, the settings) covers the window: the overlays
// drawn over its layer (minimap, sync debug) step back while it shows.
bool modal_open(const Workspace& ws);

// ---- Inside the window ----

// How far floating panels and labels stay from the window's edges.
inline constexpr float kWindowEdgeMargin = 8.0f;
inline constexpr ui::Edges kWindowEdges{kWindowEdgeMargin, kWindowEdgeMargin, kWindowEdgeMargin, kWindowEdgeMargin};

// The top-left corner for a box of `size` wanted at `at`: moved left and up just enough to end
// `margin` inside the window; a box larger than the window keeps its left and top edges at the margin.
ui::Point keep_inside(ui::Point at, ui::Size size, ui::Size window, ui::Edges margin = kWindowEdges);

// The size `element` takes laid out alone in `window` (texts in the root's monospace family).
ui::Size measured_size(ui::Window& window, ui::Element& element);

// An absolutely positioned `panel` with its top-left corner at `at`, kept inside the window (no
// wider than it, less the margins); at `at` itself without a window.
ui::Element placed_inside(ui::Window* window, ui::Element panel, ui::Point at, ui::Edges margin = kWindowEdges);

// A menu's `panel` placed as `placed_inside` places it, and no taller than the window less the
// margins: a longer list scrolls with the wheel inside it.
ui::Element menu_inside(ui::Window* window, ui::Element panel, ui::Point at, ui::Edges margin = kWindowEdges);

// How far below the pointer the window shows a tooltip.
inline constexpr float kTooltipBelowPointer = 18.0f;
// A tooltip's content, shifted so that the tip the window shows below the pointer stays inside it.
ui::Element tooltip_inside(ui::Window& window, ui::Element tip);

// `text` on one line at `size_px` in the monospace family, cut at a character and ended with "…"
// when it is wider than `max_width` pixels; whole without a window.
std::string elided(ui::Window* window, std::string_view text, float size_px, float max_width);

}  // namespace zanfold::app::render
