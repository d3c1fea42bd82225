// View changes from the root's and the block bodies' listeners.
#include "app/canvas_input.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "app/block_geometry.h"
#include "app/canvas_ops.h"
#include "app/fuzzy_search.h"
#include "app/canvas_changes.h"
#include "app/text_fields.h"
#include "app/workspace.h"
#include "base/logging.h"
#include "party/client.h"
#include "ui/app.h"

#include <fmt/format.h>

namespace zanfold::app {

namespace {

constexpr const char* kLogTarget = "zanfold::app::input";

// The anchor and the cursor are the same place.
bool is_caret(const state::TextSelection& sel) {
    return sel.anchor_line == sel.cursor_line && sel.anchor_byte == sel.cursor_byte;
}

// The blocks in the order presses test them: the selected block first, then the topmost down.
std::vector<std::uint64_t> hit_order(const Workspace& ws) {
    std::vector<std::uint64_t> order;
    order.reserve(ws.canvas().blocks().size() + 1);
    if (ws.canvas().selected_block()) order.push_back(*ws.canvas().selected_block());
    for (auto it = ws.canvas().blocks().rbegin(); it != ws.canvas().blocks().rend(); ++it) order.push_back(it->id);
    return order;
}

bool finite(blocks::WorldPoint p) { return std::isfinite(p.x) && std::isfinite(p.y); }

// Selects the block and draws it over the others (the order is this window's own, never sent).
void select_and_raise(Workspace& ws, std::uint64_t id) {
    ws.canvas().select_block(id);
    ws.canvas().raise_block(id);
}

// Code and diff blocks, and agent blocks shown as raw text, take a text selection.
bool is_textual(const blocks::Block& block) {
    if (const auto* agent = std::get_if<blocks::AgentBlock>(&block.kind.value))
        return agent->view_mode == blocks::AgentViewMode::RawText;
    return true;
}

// Clears the text selection, telling the party when there was one.
void clear_text_selection(Workspace& ws) {
    if (!ws.canvas().text_sel()) return;
    ws.canvas().clear_text_sel();
    ws.broadcast_text_selection();
}

// A selection as the input log shows it: "none", or "block:line.byte-line.byte".
std::string describe(const std::optional<state::TextSelection>& sel) {
    if (!sel) return "none";
    return fmt::format("{}:{}.{}-{}.{}", sel->block_id, sel->anchor_line, sel->anchor_byte, sel->cursor_line,
                       sel->cursor_byte);
}

// A right press on a textual block: its menu takes the block's selection when it spans text, else
// the identifier under the pointer (or none); the block is selected and raised, and the menu's
// selection becomes the text selection.
void open_block_menu(Workspace& ws, std::uint64_t id, ui::Point p) {
    std::optional<state::TextSelection> selection;
    if (ws.canvas().text_sel() && ws.canvas().text_sel()->block_id == id && !is_caret(*ws.canvas().text_sel())) {
        selection = ws.canvas().text_sel();
    } else if (const views::TextLayout* layout =
                   ws.canvas().layout_cache() ? ws.canvas().layout_cache()->find(id) : nullptr) {
        const views::TextPosition hit = layout->hit_test(p.x, p.y);
        selection = ws.word_selection_at(id, hit.row, hit.byte);
    }
    log::info(
        kLogTarget, "right-click on textual block — opening context menu",
        {{"block_id", id}, {"has_selection", selection.has_value()}, {"text_sel", describe(ws.canvas().text_sel())}});
    select_and_raise(ws, id);
    ws.overlays().open_block_menu(state::BlockMenu{selection, id, {p.x, p.y}, selection.has_value()});
    ws.canvas().set_text_sel(selection);
    if (selection) ws.broadcast_text_selection();
    ws.notify();
}

}  // namespace

void canvas_wheel(Workspace& ws, const ui::ScrollWheelEvent& event) {
    const ui::Point delta = wheel_pixels(event);
    const blocks::Viewport next = wheel_zooms(event.modifiers)
                                      ? zoomed_by_wheel(ws.canvas().viewport(), event.position, delta.y)
                                      : panned_by_wheel(ws.canvas().viewport(), delta);
    // An overflowed pan or a delta that is not a number keeps the view as it was.
    if (finite(next.pan) && std::isfinite(next.zoom)) ws.canvas().set_viewport(next);
    ws.announce_viewport();
    ws.notify();
}

void block_wheel(Workspace& ws, std::uint64_t block_id, const ui::ScrollWheelEvent& event) {
    if (wheel_zooms(event.modifiers)) return canvas_wheel(ws, event);
    const ui::Point delta = wheel_pixels(event);
    const views::TextLayout* layout = ws.canvas().layout_cache() ? ws.canvas().layout_cache()->find(block_id) : nullptr;
    const auto found = ws.canvas().block_scroll().find(block_id);
    const float offset = found == ws.canvas().block_scroll().end() ? 0.0f : found->second;
    const float next = block_scroll_after(offset, delta.y, layout);
    if (std::isfinite(next)) ws.canvas().set_block_scroll(block_id, next);
    ws.notify();
}

blocks::WorldRect drawn_rect(blocks::WorldPoint a, blocks::WorldPoint b) {
    return {{std::min(a.x, b.x), std::min(a.y, b.y)},
            std::max(std::fabs(b.x - a.x), 1.0f),
            std::max(std::fabs(b.y - a.y), 1.0f)};
}

bool pointer_down(Workspace& ws, const ui::MouseDownEvent& event) {
    if (ws.overlays().palette()) return false;  // the open palette takes the press: nothing changes
    // Every button closes an open creator and gives the keys back to the canvas.
    const bool closed_creator = ws.overlays().creator().has_value();
    if (closed_creator) {
        ws.overlays().close_creator();
        ws.focus_canvas();
    }
    if (event.button == ui::MouseButton::Right) {
        const ui::Point p = event.position;
        const blocks::WorldPoint at = blocks::world_from_window(ws.canvas().viewport(), {p.x, p.y});
        const blocks::Block* hit = nullptr;
        for (const std::uint64_t id : hit_order(ws)) {
            const blocks::Block* block = std::as_const(ws).find_block(id);
            if (block && in_rect(block->rect, at)) {
                hit = block;
                break;
            }
        }
        // The empty canvas and blocks without a text selection open the canvas menu.
        if (!hit || !is_textual(*hit)) {
            ws.overlays().open_canvas_menu(state::CanvasMenu{{p.x, p.y}, at});
            ws.notify();
            return true;
        }
        open_block_menu(ws, hit->id, p);
        return true;
    }
    if (event.button != ui::MouseButton::Left && event.button != ui::MouseButton::Middle) {
        if (closed_creator) ws.notify();
        return closed_creator;
    }
    if (event.button == ui::MouseButton::Middle || ws.canvas().space_held()) {
        ws.canvas().set_drag(
            state::Drag{state::Drag::Pan{ws.canvas().viewport().pan, {event.position.x, event.position.y}}});
    } else if (ws.canvas().z_held()) {
        const blocks::WorldPoint at =
            blocks::world_from_window(ws.canvas().viewport(), {event.position.x, event.position.y});
        ws.canvas().set_drag(state::Drag{state::Drag::ZoomRect{at, at}});
    } else {
        const ui::Point p = event.position;
        const blocks::WorldPoint at = blocks::world_from_window(ws.canvas().viewport(), {p.x, p.y});
        const std::vector<std::uint64_t> order = hit_order(ws);
        const auto first = [&](auto&& hits) -> const blocks::Block* {
            for (const std::uint64_t id : order) {
                const blocks::Block* block = std::as_const(ws).find_block(id);
                if (block && hits(*block)) return block;
            }
            return nullptr;
        };
        if (const blocks::Block* block =
                first([&](const blocks::Block& b) { return in_resize_corner(b, ws.canvas().viewport(), p); })) {
            ws.canvas().set_drag(state::Drag{state::Drag::ResizeBlock{block->id, {p.x, p.y}, block->rect}});
            select_and_raise(ws, block->id);
        } else if (const blocks::Block* header =
                       first([&](const blocks::Block& b) { return in_header(b, ws.canvas().viewport().zoom, at); })) {
            ws.canvas().set_drag(state::Drag{state::Drag::MoveBlock{
                header->id, {at.x - header->rect.origin.x, at.y - header->rect.origin.y}, header->rect.origin}});
            select_and_raise(ws, header->id);
        } else if (const blocks::Block* body = first([&](const blocks::Block& b) { return in_rect(b.rect, at); })) {
            const std::uint64_t id = body->id;
            const bool textual = is_textual(*body);
            select_and_raise(ws, id);
            if (!textual) {
                clear_text_selection(ws);
            } else if (const views::TextLayout* layout =
                           ws.canvas().layout_cache() ? ws.canvas().layout_cache()->find(id) : nullptr) {
                const views::TextPosition hit = layout->hit_test(p.x, p.y);
                if (auto word = event.click_count >= 2 ? ws.word_selection_at(id, hit.row, hit.byte) : std::nullopt) {
                    // A double click selects the identifier there; moves that follow do not extend it.
                    ws.canvas().set_text_sel(*word);
                    ws.canvas().set_drag(state::Drag{});
                } else {
                    // A caret where the press landed; the moves that follow extend it.
                    log::info(kLogTarget, "left mouse-down on textual block — resetting text_sel",
                              {{"block_id", id},
                               {"line", hit.row},
                               {"byte", hit.byte},
                               {"menu_open", ws.overlays().block_menu().has_value()}});
                    ws.canvas().set_text_sel(state::TextSelection{id, hit.row, hit.byte, hit.row, hit.byte});
                    ws.canvas().set_drag(state::Drag{state::Drag::SelectText{id}});
                }
                ws.broadcast_text_selection();
            }
            // A block not painted yet has no layout: its text cannot be hit, the selection stays.
        } else {
            ws.canvas().deselect_block();
            clear_text_selection(ws);
            ws.canvas().set_drag(state::Drag{state::Drag::DrawNew{at, at}});
        }
    }
    ws.notify();
    return true;
}

bool pointer_move(Workspace& ws, const ui::MouseMoveEvent& event) {
    // The party sees this window's pointer on every move, whatever the drag.
    if (ws.party_session().party() && ws.party_session().party()->conn) {
        const blocks::WorldPoint at =
            blocks::world_from_window(ws.canvas().viewport(), {event.position.x, event.position.y});
        ws.party_session().party()->conn->broadcast(party::Frame{party::frames::Cursor{at.x, at.y}});
    }
    if (const auto* map = std::get_if<state::Drag::Minimap>(&ws.canvas().drag().value)) {
        // The minimap navigation maps through the geometry of the press's frame.
        ws.minimap_navigate_to(map->geometry, event.position.x, event.position.y);
        return true;
    }
    if (auto* pan = std::get_if<state::Drag::Pan>(&ws.canvas().drag().value)) {
        const blocks::WorldPoint next{
            pan->start_pan.x - (event.position.x - pan->start_pointer.x) / ws.canvas().viewport().zoom,
            pan->start_pan.y - (event.position.y - pan->start_pointer.y) / ws.canvas().viewport().zoom};
        if (!finite(next)) return false;  // an overflowed pan keeps the view
        ws.canvas().set_pan(next);
        ws.announce_viewport();
    } else if (auto* box = std::get_if<state::Drag::ZoomRect>(&ws.canvas().drag_in_progress().value)) {
        const blocks::WorldPoint at =
            blocks::world_from_window(ws.canvas().viewport(), {event.position.x, event.position.y});
        if (!finite(at)) return false;
        box->current = at;
    } else if (const auto* select = std::get_if<state::Drag::SelectText>(&ws.canvas().drag().value)) {
        const views::TextLayout* layout =
            ws.canvas().layout_cache() ? ws.canvas().layout_cache()->find(select->block_id) : nullptr;
        if (!layout || !ws.canvas().text_sel() || ws.canvas().text_sel()->block_id != select->block_id) return false;
        const views::TextPosition hit = layout->hit_test(event.position.x, event.position.y);
        if (ws.canvas().text_sel()->cursor_line == hit.row && ws.canvas().text_sel()->cursor_byte == hit.byte)
            return false;
        ws.canvas().extend_text_sel(hit.row, hit.byte);
        ws.broadcast_text_selection();
    } else if (auto* draw = std::get_if<state::Drag::DrawNew>(&ws.canvas().drag_in_progress().value)) {
        const blocks::WorldPoint at =
            blocks::world_from_window(ws.canvas().viewport(), {event.position.x, event.position.y});
        if (!finite(at)) return false;  // the rectangle keeps its last finite corner
        draw->current = at;
    } else if (const auto* move = std::get_if<state::Drag::MoveBlock>(&ws.canvas().drag().value)) {
        const blocks::WorldPoint at =
            blocks::world_from_window(ws.canvas().viewport(), {event.position.x, event.position.y});
        const blocks::WorldPoint origin{at.x - move->grab_offset.x, at.y - move->grab_offset.y};
        blocks::Block* block = ws.find_block(move->block_id);
        // A non-finite result (an overflowed view) leaves the block where it was.
        if (block && finite(origin)) block->rect.origin = origin;
    } else if (const auto* resize = std::get_if<state::Drag::ResizeBlock>(&ws.canvas().drag().value)) {
        const float zoom = ws.canvas().viewport().zoom;
        const float w = resize->start_rect.width + (event.position.x - resize->start_pointer.x) / zoom;
        const float h = resize->start_rect.height + (event.position.y - resize->start_pointer.y) / zoom;
        blocks::Block* block = ws.find_block(resize->block_id);
        // Tested before the minimum: an overflow to minus infinity is no resize to the minimum.
        if (block && std::isfinite(w) && std::isfinite(h)) {
            block->rect.width = std::max(w, kMinBlockWidth);
            block->rect.height = std::max(h, kMinBlockHeight);
        }
    } else {
        return false;
    }
    ws.notify();
    return true;
}

namespace {
bool refused(const canvas_changes::Submitted& done) {
    return done.outcome == canvas_changes::Submitted::Outcome::Refused;
}
}  // namespace

bool pointer_up(Workspace& ws, const ui::MouseUpEvent&) {
    const state::Drag ended = ws.canvas().take_drag();
    if (const auto* box = std::get_if<state::Drag::ZoomRect>(&ended.value)) {
        const float x = std::min(box->start.x, box->current.x), y = std::min(box->start.y, box->current.y);
        const float w = std::fabs(box->current.x - box->start.x), h = std::fabs(box->current.y - box->start.y);
        if (w > 12.0f && h > 12.0f) {
            // A canvas not laid out yet keeps its zoom and pan; the announcement is made all the same.
            if (ws.canvas().canvas_width() > 1.0f && ws.canvas().canvas_height() > 1.0f) {
                const blocks::Viewport fitted =
                    view_fitting({{x, y}, w, h}, 0.0f, {ws.canvas().canvas_width(), ws.canvas().canvas_height()});
                if (finite(fitted.pan)) ws.canvas().set_viewport(fitted);
            }
            ws.announce_viewport();
        }
    } else if (const auto* draw = std::get_if<state::Drag::DrawNew>(&ended.value)) {
        const blocks::WorldRect drawn = drawn_rect(draw->start, draw->current);
        // A smaller rectangle is a plain click on the empty canvas.
        if (drawn.width > kMinDrawnSide && drawn.height > kMinDrawnSide) ws.open_creator_at(drawn);
    } else if (const auto* move = std::get_if<state::Drag::MoveBlock>(&ended.value)) {
        // The block is where the drag left it: the party is told (a host announces, a guest proposes).
        // Without a host the block goes back to where the press found it.
        if (blocks::Block* block = ws.find_block(move->block_id);
            block && refused(ws.submit(canvas_changes::MoveBlock{block->id, block->rect.origin}))) {
            block->rect.origin = move->start_origin;
            ws.flash(canvas_changes::not_changed_text("moved", ws.party_session().party()));
        }
    } else if (const auto* resize = std::get_if<state::Drag::ResizeBlock>(&ended.value)) {
        if (blocks::Block* block = ws.find_block(resize->block_id);
            block &&
            refused(ws.submit(canvas_changes::ResizeBlock{block->id, block->rect.width, block->rect.height}))) {
            block->rect = resize->start_rect;
            ws.flash(canvas_changes::not_changed_text("resized", ws.party_session().party()));
        }
    }
    ws.notify();
    return true;
}

}  // namespace zanfold::app
