// The comment, block and canvas menus: row tables, panels and the menu side of running a row.
#include "app/render/context_menus.h"

#include <array>
#include <memory>
#include <utility>

#include "actions/actions.h"
#include "actions/shortcut_label.h"
#include "app/commands.h"
#include "app/render/kit.h"
#include "app/render/overlay.h"
#include "app/workspace.h"
#include "base/logging.h"
#include "ui/app.h"
#include "ui/window.h"

#include <fmt/format.h>

namespace zanfold::app::render {

namespace {

using Kind = MenuRow::Kind;

constexpr const char* kLogTarget = "zanfold::app::render::comment_menu";

// A row running `action`, labelled as the action table says unless a label is given.
constexpr MenuRow item(std::string_view action, std::uint64_t index, bool destructive = false,
                       std::string_view label = {}) {
    // An empty label counts as no label, so a caller can choose between a fixed text and the
    // table's text in one expression, as the Mark Unresolved row of the comment menu does.
    return {Kind::Item, label.empty() ? actions::action_label(action) : label, action, index, destructive, {}};
}
// A row that starts an agent block: no key, the agent sign.
constexpr MenuRow agent_item(std::string_view action, std::uint64_t index) {
    // The sign goes in the row's mark, which menu_row_shortcut shows only while the action has no
    // key binding.
    return {Kind::Item, actions::action_label(action), action, index, false, "\u2726"};
}
// The index 0 is only a filler that may equal an item's index: menu_panel uses the index for Item
// rows alone.
constexpr MenuRow kSeparator{Kind::Separator, {}, {}, 0, false, {}};

// Each index becomes part of the row's element id, so it must be unique among the items of one
// menu. Separators take no number, which is why ShowPalette follows with 3.
constexpr std::array kCanvasRows = {
    item(actions::NewCodeBlock::NAME, 0),
    item(actions::NewDiffBlock::NAME, 1),
    agent_item(actions::NewAgentBlock::NAME, 2),
    kSeparator,
    item(actions::ShowPalette::NAME, 3),
    item(actions::ResetZoom::NAME, 4),
    kSeparator,
    item(actions::OpenSettings::NAME, 5, false, "Settings"),
};

// Notifies only when the overlays report true for the close, so a call that closes nothing asks
// for no redraw. The two functions below follow the same rule.
void close_comment_menu(Workspace& ws) {
    if (ws.overlays().close_comment_menu()) ws.notify();
}
void close_block_menu(Workspace& ws) {
    if (ws.overlays().close_block_menu()) ws.notify();
}
void close_canvas_menu(Workspace& ws) {
    if (ws.overlays().close_canvas_menu()) ws.notify();
}

// The panel of `rows` at `at` kept inside the window, each item row clicking through to
// `run_menu_command` with `captured`.
ui::Element menu_panel(Workspace& ws, const views::Theme& theme, state::WindowPoint at, float min_width,
                       const std::vector<MenuRow>& rows, const OpenMenu& captured) {
    // The qualifier is needed: inside the unnamed namespace a plain menu_panel would find this
    // six-parameter function and hide the four-parameter helper that builds the empty panel.
    ui::Element panel = render::menu_panel(theme, at.x, at.y, min_width);
    for (const MenuRow& row : rows) {
        switch (row.kind) {
            case Kind::Separator: panel.child(menu_separator(theme)); break;
            case Kind::Hint:
                panel.child(ui::div()
                                .p_y(kMenuRowPadY)
                                .p_x(kMenuRowPadX)
                                .text_size(kHintTextSize)
                                .text_color(theme[views::Slot::TextDim])
                                .child(std::string(row.label)));
                break;
            case Kind::Item: {
                ui::Element entry = menu_row(theme, {"ctxmenu-item", row.index}, std::string(row.label),
                                             menu_detail(theme).child(actions::shortcut_label(menu_row_shortcut(row))));
                if (row.destructive) entry.text_color(theme[views::Slot::DangerText]);
                // The handler holds the workspace weakly and owns a copy of the menu state, so it
                // depends on neither the row list nor the menu still stored in the overlays. The
                // action is copied only as a string_view, so its text must outlive the handler;
                // the rows built here use the NAME constants of the actions.
                panel.child(std::move(entry).on_click(on_workspace<ui::ClickEvent>(
                    ws.weak_from_this(),
                    [action = row.action, captured](Workspace& w, const ui::ClickEvent&, ui::EventContext& cx) {
                        run_menu_command(w, action, captured, cx.window().app().clipboard());
                    })));
                break;
            }
        }
    }
    // Opened near an edge, the panel moves in so that every row stays reachable.
    return menu_inside(ws.host_window(), std::move(panel), {at.x, at.y});
}

// The scope points at the clipboard and at `m` without owning them, so both must live until
// run_command returns. The menu closes only after the command has run.
void run_comment_row(Workspace& ws, std::string_view action, const state::CommentMenu& m, ui::Clipboard& clipboard) {
    CommandScope scope{&clipboard};
    scope.comment_menu = &m;
    run_command(ws, action, scope);
    close_comment_menu(ws);
}

void run_block_row(Workspace& ws, std::string_view action, const state::BlockMenu& m, ui::Clipboard& clipboard) {
    // Logged before the selection is replaced below, since afterwards "current" would just repeat
    // "saved".
    if (action == actions::AddComment::NAME) {
        log::info(kLogTarget, "menu: Add Comment clicked \u2014 restoring snapshot",
                  {{"block_id", m.block_id},
                   {"saved", selection_debug(m.selection)},
                   {"current", selection_debug(ws.canvas().text_sel())}});
    }
    // The rows act on the text selected when the menu opened, whatever happened since.
    ws.canvas().set_text_sel(m.selection);
    CommandScope scope{&clipboard};
    scope.block_menu = &m;
    run_command(ws, action, scope);
    close_block_menu(ws);
}

// Settings closes the menu first and every other row closes it after its command; the two checks
// of `closes_first` make sure that just one of these closes happens.
void run_canvas_row(Workspace& ws, std::string_view action, const state::CanvasMenu& m, ui::Clipboard& clipboard) {
    // The settings modal opens over a menu already closed.
    const bool closes_first = action == actions::OpenSettings::NAME;
    if (closes_first) close_canvas_menu(ws);
    CommandScope scope{&clipboard};
    scope.canvas_menu = &m;
    run_command(ws, action, scope);
    if (!closes_first) close_canvas_menu(ws);
}

}  // namespace

// ---- Rows ----

std::vector<MenuRow> comment_menu_rows(const state::CommentMenu& menu) {
    // Indexes belong to actions, not positions. With the editor open, row 1 is left out and the
    // others keep their numbers, so their element ids don't change.
    std::vector<MenuRow> rows{item(actions::RevealInSource::NAME, 0)};
    if (!menu.editor_open) rows.push_back(item(actions::EditComment::NAME, 1));
    // For an unresolved comment the empty string makes item() fall back to the action table's
    // label.
    rows.push_back(item(actions::ToggleResolved::NAME, 2, false, menu.resolved ? "Mark Unresolved" : ""));
    rows.push_back(kSeparator);
    rows.push_back(item(actions::CopyComment::NAME, 4));  // no key copies a comment
    rows.push_back(kSeparator);
    rows.push_back(item(actions::DeleteComment::NAME, 5, true));
    return rows;
}

std::vector<MenuRow> block_menu_rows(const state::BlockMenu& menu, bool agent_from_selection) {
    // Without a selection the menu is a single hint, which menu_panel draws without a click
    // handler, so no command can start from it.
    if (!menu.has_selection) return {{Kind::Hint, kBlockMenuHint, {}, 0, false, {}}};
    // The rows are shown in the order 2, 0, 1, 3: the index only identifies a row, and the place
    // in this list decides where it appears.
    std::vector<MenuRow> rows{item(actions::JumpToDefinition::NAME, 2), kSeparator, item(actions::AddComment::NAME, 0)};
    if (agent_from_selection) rows.push_back(agent_item(actions::StartAgentBlock::NAME, 1));
    rows.push_back(kSeparator);
    rows.push_back(item(actions::CopySelection::NAME, 3));
    return rows;
}

// A key binding wins over the mark. With neither, the result is empty.
std::string menu_row_shortcut(const MenuRow& row) {
    std::string bound = actions::binding_label(row.action);
    return bound.empty() ? std::string(row.mark) : bound;
}

std::vector<MenuRow> canvas_menu_rows() { return {kCanvasRows.begin(), kCanvasRows.end()}; }

std::string selection_debug(const std::optional<state::TextSelection>& selection) {
    if (!selection) return "None";
    return fmt::format("Some(TextSelection{{block_id:{},anchor:{}:{},cursor:{}:{}}})", selection->block_id,
                       selection->anchor_line, selection->anchor_byte, selection->cursor_line, selection->cursor_byte);
}

// ---- Menu layers ----

std::optional<ui::Element> render_comment_context_menu(Workspace& ws) {
    if (!ws.overlays().comment_menu()) return std::nullopt;
    // Copied out of the overlays, so that the rows and their click handlers work from the state
    // seen at this render even after the overlay entry is cleared.
    const state::CommentMenu menu = *ws.overlays().comment_menu();
    return menu_layer(ws, "comment-menu-backdrop", close_comment_menu,
                      menu_panel(ws, ws.look().theme(), menu.position, 180.0f, comment_menu_rows(menu), menu));
}

std::optional<ui::Element> render_block_context_menu(Workspace& ws) {
    if (!ws.overlays().block_menu()) return std::nullopt;
    // This copy carries the selection that run_block_row puts back on the canvas before its
    // command runs.
    const state::BlockMenu menu = *ws.overlays().block_menu();
    return menu_layer(
        ws, "block-menu-backdrop", close_block_menu,
        menu_panel(ws, ws.look().theme(), menu.position, kMenuMinWidth, block_menu_rows(menu, true), menu));
}

std::optional<ui::Element> render_canvas_context_menu(Workspace& ws) {
    if (!ws.overlays().canvas_menu()) return std::nullopt;
    const state::CanvasMenu menu = *ws.overlays().canvas_menu();
    return menu_layer(ws, "canvas-menu-backdrop", close_canvas_menu,
                      menu_panel(ws, ws.look().theme(), menu.position, kMenuMinWidth, canvas_menu_rows(), menu));
}

// The type held by `captured` picks the runner, not the action name. The last branch takes
// whatever is left as a canvas menu, so a new alternative in OpenMenu needs its own branch here,
// or std::get throws.
void run_menu_command(Workspace& ws, std::string_view action, const OpenMenu& captured, ui::Clipboard& clipboard) {
    if (const auto* comment = std::get_if<state::CommentMenu>(&captured)) {
        run_comment_row(ws, action, *comment, clipboard);
    } else if (const auto* block = std::get_if<state::BlockMenu>(&captured)) {
        run_block_row(ws, action, *block, clipboard);
    } else {
        run_canvas_row(ws, action, std::get<state::CanvasMenu>(captured), clipboard);
    }
}

}  // namespace zanfold::app::render
