// The view changes that the window's root and the block bodies apply from their listeners: the
// canvas wheel, a block body's wheel, and the space-pan and z-zoom-box drags. Each changes the
// workspace, tells the party when the view moved, and redraws. (The zoom steps, reset zoom, copy
// and delete are Workspace operations: app/view_ops.cpp.)
#pragma once

#include <cstdint>

#include "ui/events.h"

namespace zanfold::app {
class Workspace;
}

namespace zanfold::app::render {

// The wheel over the canvas: zooms about the pointer with Ctrl, else pans by delta / zoom.
void canvas_wheel(Workspace& ws, const ui::ScrollWheelEvent& event);
// The wheel over a block body: zooms like the canvas with Ctrl, else scrolls the body within its rows.
void block_wheel(Workspace& ws, std::uint64_t block_id, const ui::ScrollWheelEvent& event);

// ---- Canvas pointer: panning with space held and the zoom box with z held ----

// A left press starts a pan while space is held, else a zoom box while z is held; false when it
// started neither (the press is left to the rest of the pointer handling).
bool pointer_down(Workspace& ws, const ui::MouseDownEvent& event);
// A move pans the view or stretches the zoom box; false when no such drag runs.
bool pointer_move(Workspace& ws, const ui::MouseMoveEvent& event);
// A release ends the drag; a zoom box wider and higher than 12 world units zooms to fit it
// (zoom min(W / w, H / h) in 0.25 … 1.0, the box centred).
bool pointer_up(Workspace& ws, const ui::MouseUpEvent& event);

}  // namespace zanfold::app::render
