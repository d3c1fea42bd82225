// View changes from the root's and the block bodies' listeners.
#include "app/render/view_input.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "app/canvas_ops.h"
#include "app/workspace.h"
#include "party/client.h"
#include "ui/app.h"

namespace zanfold::app::render {

// The new viewport must be stored before announce_viewport, which takes no argument and so can
// only tell the party what the workspace holds.
void canvas_wheel(Workspace& ws, const ui::ScrollWheelEvent& event) {
    const ui::Point delta = wheel_pixels(event);
    if (wheel_zooms(event.modifiers)) ws.viewport = zoomed_by_wheel(ws.viewport, event.position, delta.y);
    else ws.viewport = panned_by_wheel(ws.viewport, delta);
    ws.announce_viewport();
    ws.notify();
}

// With the zoom modifier the event goes to the canvas whole, so zooming works the same over a
// block. Otherwise only this block's offset changes, and nothing is announced because the viewport
// stays put.
void block_wheel(Workspace& ws, std::uint64_t block_id, const ui::ScrollWheelEvent& event) {
    if (wheel_zooms(event.modifiers)) return canvas_wheel(ws, event);
    const ui::Point delta = wheel_pixels(event);
    // Without a layout cache this is null, and block_scroll_after is still called with it.
    const blocks::TextLayout* layout = ws.layout_cache ? ws.layout_cache->find(block_id) : nullptr;
    const auto found = ws.block_scroll.find(block_id);
    const float offset = found == ws.block_scroll.end() ? 0.0f : found->second;
    ws.block_scroll[block_id] = block_scroll_after(offset, delta.y, layout);
    ws.notify();
}

// Space is tested first, so it wins when both keys are held. A refused press leaves the current
// drag untouched.
bool pointer_down(Workspace& ws, const ui::MouseDownEvent& event) {
    if (event.button != ui::MouseButton::Left) return false;
    if (ws.space_held) {
        ws.drag = state::Drag{state::Drag::Pan{ws.viewport.pan, {event.position.x, event.position.y}}};
    } else if (ws.z_held) {
        // Both corners start at the press, so a click without movement leaves an empty box that
        // the release ignores.
        const blocks::WorldPoint at = blocks::world_from_window(ws.viewport, {event.position.x, event.position.y});
        ws.drag = state::Drag{state::Drag::ZoomRect{at, at}};
    } else {
        return false;
    }
    ws.notify();
    return true;
}

bool pointer_move(Workspace& ws, const ui::MouseMoveEvent& event) {
    if (auto* pan = std::get_if<state::Drag::Pan>(&ws.drag.value)) {
        // Measured from the press, not the previous move, so rounding errors do not add up. At
        // zoom 0.5, a pan starting at x 100 with the pointer moved 40 pixels right gives 100 - 40
        // / 0.5 = 20.
        ws.viewport.pan = {pan->start_pan.x - (event.position.x - pan->start_pointer.x) / ws.viewport.zoom,
                           pan->start_pan.y - (event.position.y - pan->start_pointer.y) / ws.viewport.zoom};
        ws.announce_viewport();
    } else if (auto* box = std::get_if<state::Drag::ZoomRect>(&ws.drag.value)) {
        box->current = blocks::world_from_window(ws.viewport, {event.position.x, event.position.y});
    } else {
        return false;
    }
    ws.notify();
    return true;
}

bool pointer_up(Workspace& ws, const ui::MouseUpEvent&) {
    // The drag is cleared before its kind is known; the last branch puts it back if it is not
    // ours.
    const state::Drag ended = std::exchange(ws.drag, state::Drag{});
    if (const auto* box = std::get_if<state::Drag::ZoomRect>(&ended.value)) {
        // Taking the minimum and the absolute difference lets the box be drawn in any direction.
        const float x = std::min(box->start.x, box->current.x), y = std::min(box->start.y, box->current.y);
        const float w = std::fabs(box->current.x - box->start.x), h = std::fabs(box->current.y - box->start.y);
        if (w > 12.0f && h > 12.0f) {
            const float zoom = std::clamp(std::min(ws.canvas_width / w, ws.canvas_height / h), kMinZoom, kMaxZoom);
            // For a 1200 by 800 canvas and a 2000 by 1000 box at (100, 100), zoom is min(0.6, 0.8)
            // = 0.6 and pan.x is 100 + 1000 - 1000 = 100.
            ws.viewport = {{x + w / 2 - ws.canvas_width / zoom / 2, y + h / 2 - ws.canvas_height / zoom / 2}, zoom};
            ws.announce_viewport();
        }
    } else if (!std::holds_alternative<state::Drag::Pan>(ended.value)) {
        ws.drag = ended;  // another drag belongs to the rest of the pointer handling
        return false;
    }
    ws.notify();
    return true;
}

}  // namespace zanfold::app::render
