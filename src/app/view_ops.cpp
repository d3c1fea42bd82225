// The root element's canvas commands: the zoom steps and "actual size" with their viewport
// announcement, the text of a selection and the word under a point, copying the text selection,
// and deleting the selected block.
#include "app/canvas_ops.h"
#include "app/workspace.h"
#include "party/client.h"
#include "ui/app.h"

#include <utility>

namespace zanfold::app {

void Workspace::announce_viewport() {
    if (!party) return;
    // Moving the view oneself ends following another peer's.
    party->follow.reset();
    if (party->conn) party->conn->broadcast(party::Frame{party::frames::Viewport{viewport.pan, viewport.zoom}});
}

void Workspace::zoom_in() {
    viewport = zoom_step(viewport, {canvas_width, canvas_height}, true);
    announce_viewport();
    notify();
}

void Workspace::zoom_out() {
    viewport = zoom_step(viewport, {canvas_width, canvas_height}, false);
    announce_viewport();
    notify();
}

void Workspace::reset_zoom() {
    // The pan stays, so the world point at the view's top-left corner stays there.
    viewport.zoom = 1.0f;
    announce_viewport();
    notify();
}

void Workspace::copy_selection(ui::Clipboard& clipboard) {
    if (!text_sel) return;
    const std::string text = selected_text(*text_sel);
    if (!text.empty()) clipboard.write_text(text);
}

std::string Workspace::selected_text(const state::TextSelection& selection) const {
    const blocks::TextLayout* layout = layout_cache ? layout_cache->find(selection.block_id) : nullptr;
    return app::selected_text(layout, selection);
}

std::optional<state::TextSelection> Workspace::word_selection_at(std::uint64_t block_id, std::uint64_t line,
                                                                 std::uint64_t byte) const {
    const blocks::TextLayout* layout = layout_cache ? layout_cache->find(block_id) : nullptr;
    return app::word_selection_at(layout, block_id, line, byte);
}

void Workspace::delete_selected_block() {
    const std::optional<std::uint64_t> selected = std::exchange(selected_block, std::nullopt);
    if (selected) delete_block_by_id(*selected);
    notify();
}

}  // namespace zanfold::app
