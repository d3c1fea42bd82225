// The view changes that the window's root and the block bodies apply from their listeners: the
// canvas wheel, a block body's wheel, the space-pan and z-zoom-box drags, and the presses that
// select, move and resize blocks or start a new-block rectangle. Each changes the workspace, tells
// the party when the view moved (and, on release, where a block went), and redraws. (The zoom
// steps, reset zoom, copy and delete are Workspace operations: app/view_ops.cpp.)
#pragma once

#include <cstdint>

#include "model/geometry.h"
#include "ui/events.h"

namespace zanfold::app {

class Workspace;

// The wheel over the canvas: zooms about the pointer with Ctrl, else pans by delta / zoom; a
// non-finite result keeps the view. Announced to the party either way.
void canvas_wheel(Workspace& ws, const ui::ScrollWheelEvent& event);
// The wheel over a block body: zooms like the canvas with Ctrl, else scrolls the body within its rows.
void block_wheel(Workspace& ws, std::uint64_t block_id, const ui::ScrollWheelEvent& event);

// ---- Canvas pointer ----

// A new-block rectangle opens the block creator only when both sides exceed this, in world units.
inline constexpr float kMinDrawnSide = 30.0f;

// The rectangle a drag spans from `a` to `b`: the per-axis minimum as origin, each side at least 1.
blocks::WorldRect drawn_rect(blocks::WorldPoint a, blocks::WorldPoint b);

// While the command palette is open a press changes nothing (false). Any press closes an open
// block creator. The middle button, or the left one while space is held, starts a pan; the left
// one while z is held a zoom box. Otherwise a left press tests resize corners, then headers, then
// bodies (the selected block first, then the topmost down): the block hit is selected and raised,
// and a corner starts a resize, a header a move, the text of a painted code, diff or raw agent
// body a caret and a text selection drag (a double click on an identifier selects it instead;
// other bodies clear the text selection). A press on empty canvas clears the selections and
// starts a new-block rectangle. A right press on the empty canvas or on a block without text
// selection (a markdown agent block) opens the canvas menu there; on a textual block it selects
// and raises the block and opens its menu with the block's selection when it spans text, else
// with the identifier under the pointer. Other buttons do nothing more.
bool pointer_down(Workspace& ws, const ui::MouseDownEvent& event);
// A move tells the party where the pointer is (world units), then pans the view, stretches a
// rectangle, moves a block (its origin follows the pointer), resizes it (never below 280 × 160)
// or moves the text selection's cursor to the row and byte under the pointer, telling the party;
// a non-finite result leaves the block, the view and the rectangle as they were. False when
// nothing changed.
bool pointer_move(Workspace& ws, const ui::MouseMoveEvent& event);
// A release ends the drag. A zoom box wider and higher than 12 world units zooms to fit it (zoom
// min(W / w, H / h) in 0.25 … 1.0, the box centred). A new-block rectangle over 30 × 30 world
// units opens the block creator in file mode there, its field focused. A finished move or resize
// is announced by a host and proposed to the host by a guest.
bool pointer_up(Workspace& ws, const ui::MouseUpEvent& event);

}  // namespace zanfold::app
