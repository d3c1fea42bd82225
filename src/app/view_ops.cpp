// The root element's canvas commands: the zoom steps and "actual size" with their viewport
// announcement, the text of a selection and the word under a point, copying the text selection,
// and deleting the selected block.
#include "app/canvas_ops.h"
#include "app/control_ops.h"
#include "app/workspace.h"
#include "party/client.h"
#include "ui/app.h"

#include <fmt/format.h>

#include <utility>

namespace zanfold::app {

namespace {

// What deleting the block takes with it that cannot be made again from a file: "its 3 comments",
// "its transcript", both, or nothing.
std::string what_a_delete_loses(const blocks::Block& block) {
    const auto* agent = std::get_if<blocks::AgentBlock>(&block.kind.value);
    std::string losses = agent && !agent->messages.empty() ? "its transcript" : "";
    const std::size_t n = block.comments.size();
    if (n == 0) return losses;
    if (!losses.empty()) losses += " and ";
    return losses + fmt::format("its {} comment{}", n, n == 1 ? "" : "s");
}

}  // namespace

void Workspace::announce_viewport() {
    if (!party_session().party()) return;
    // Moving the view oneself ends following another peer's.
    party_session().live_party()->follow.reset();
    if (party_session().party()->conn)
        party_session().party()->conn->broadcast(
            party::Frame{party::frames::Viewport{canvas().viewport().pan, canvas().viewport().zoom}});
}

void Workspace::zoom_in() {
    canvas().set_viewport(zoom_step(canvas().viewport(), {canvas().canvas_width(), canvas().canvas_height()}, true));
    announce_viewport();
    notify();
}

void Workspace::zoom_out() {
    canvas().set_viewport(zoom_step(canvas().viewport(), {canvas().canvas_width(), canvas().canvas_height()}, false));
    announce_viewport();
    notify();
}

void Workspace::reset_zoom() {
    // The pan stays, so the world point at the view's top-left corner stays there.
    canvas().set_zoom(1.0f);
    announce_viewport();
    notify();
}

void Workspace::copy_selection(ui::Clipboard& clipboard) {
    if (!canvas().text_sel()) return;
    const std::string text = selected_text(*canvas().text_sel());
    if (!text.empty()) clipboard.write_text(text);
}

std::string Workspace::selected_text(const state::TextSelection& selection) const {
    const views::TextLayout* layout =
        canvas().layout_cache() ? canvas().layout_cache()->find(selection.block_id) : nullptr;
    return app::selected_text(layout, selection);
}

std::optional<state::TextSelection> Workspace::word_selection_at(std::uint64_t block_id, std::uint64_t line,
                                                                 std::uint64_t byte) const {
    const views::TextLayout* layout = canvas().layout_cache() ? canvas().layout_cache()->find(block_id) : nullptr;
    return app::word_selection_at(layout, block_id, line, byte);
}

void Workspace::delete_selected_block() {
    if (const std::optional<std::uint64_t> selected = canvas().selected_block()) {
        delete_block_asking(*selected);
        return;
    }
    canvas().disarm_delete();
    delete_disarm_.stop();
    notify();
}

void Workspace::delete_block_asking(std::uint64_t id) {
    if (const blocks::Block* block = std::as_const(*this).find_block(id); block && canvas().delete_armed() != id) {
        const std::string losses = what_a_delete_loses(*block);
        if (!losses.empty()) {
            // Nothing brings the block back, so a second press has to mean it.
            canvas().arm_delete(id);
            delete_disarm_ = rt::ui_after<Workspace>(weak_from_this(), kDeleteConfirmTime,
                                                     [](Workspace& ws) { ws.canvas().disarm_delete(); });
            flash(fmt::format("Press Delete again to delete {} and {}", control_data::title_of(*block), losses));
            notify();
            return;
        }
    }
    canvas().disarm_delete();
    delete_disarm_.stop();
    if (canvas().selected_block() == id) canvas().take_selected_block();
    delete_block_by_id(id);
    notify();
}

}  // namespace zanfold::app
