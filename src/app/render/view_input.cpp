// View changes from the root's and the block bodies' listeners.
#include "app/render/view_input.h"

#include "app/canvas_ops.h"
#include "app/workspace.h"
#include "party/client.h"
#include "ui/app.h"

namespace zanfold::app::render {

namespace {

// In a party the view is the peer's own again and the others hear of it.
void announce_view(Workspace& ws) {
    if (!ws.party) return;
    ws.party->follow.reset();
    if (ws.party->conn) ws.party->conn->broadcast(party::Frame{party::frames::Viewport{ws.viewport.pan, ws.viewport.zoom}});
}

}  // namespace

void zoom_step_about_centre(Workspace& ws, bool zoom_in) {
    ws.viewport = zoom_step(ws.viewport, {ws.canvas_width, ws.canvas_height}, zoom_in);
    announce_view(ws);
    ws.notify();
}

void reset_zoom(Workspace& ws) {
    ws.viewport.zoom = 1.0f;
    announce_view(ws);
    ws.notify();
}

void canvas_wheel(Workspace& ws, const ui::ScrollWheelEvent& event) {
    const ui::Point delta = wheel_pixels(event);
    if (wheel_zooms(event.modifiers)) ws.viewport = zoomed_by_wheel(ws.viewport, event.position, delta.y);
    else ws.viewport = panned_by_wheel(ws.viewport, delta);
    announce_view(ws);
    ws.notify();
}

void block_wheel(Workspace& ws, std::uint64_t block_id, const ui::ScrollWheelEvent& event) {
    if (wheel_zooms(event.modifiers)) return canvas_wheel(ws, event);
    const ui::Point delta = wheel_pixels(event);
    const blocks::TextLayout* layout = ws.layout_cache ? ws.layout_cache->find(block_id) : nullptr;
    const auto found = ws.block_scroll.find(block_id);
    const float offset = found == ws.block_scroll.end() ? 0.0f : found->second;
    ws.block_scroll[block_id] = block_scroll_after(offset, delta.y, layout);
    ws.notify();
}

void copy_selection(Workspace& ws, ui::Clipboard& clipboard) {
    if (!ws.text_sel) return;
    const blocks::TextLayout* layout = ws.layout_cache ? ws.layout_cache->find(ws.text_sel->block_id) : nullptr;
    const std::string text = selected_text(layout, *ws.text_sel);
    if (!text.empty()) clipboard.write_text(text);
}

void delete_selected_block(Workspace& ws) {
    const auto selected = ws.selected_block;
    ws.selected_block.reset();
    if (selected) ws.delete_block_by_id(*selected);
}

}  // namespace zanfold::app::render
