// The comment, block and canvas menus: row tables, panels and the rows' operations.
#include "app/render/context_menus.h"

#include <array>
#include <memory>
#include <utility>

#include "actions/actions.h"
#include "actions/shortcut_label.h"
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
using Cmd = MenuCommand;

constexpr const char* kMenuLog = "zanfold::app::render::comment_menu";

constexpr MenuRow item(std::string_view label, std::string_view action, std::uint64_t index, Cmd command,
                       bool destructive = false) {
    return {Kind::Item, label, action, index, command, destructive, {}};
}
// A row that starts an agent block: no key, the agent sign.
constexpr MenuRow agent_item(std::string_view label, std::uint64_t index, Cmd command) {
    return {Kind::Item, label, {}, index, command, false, "\u2726"};
}
constexpr MenuRow kSeparator{Kind::Separator, {}, {}, 0, Cmd::RevealInSource, false, {}};

constexpr std::array kCanvasRows = {
    item("New Code Block\u2026", "", 0, Cmd::NewCodeBlock),
    item("New Diff Block\u2026", "", 1, Cmd::NewDiffBlock),
    agent_item("New Agent Block", 2, Cmd::NewAgentBlock),
    kSeparator,
    item("Find File\u2026", ShowPalette::NAME, 3, Cmd::FindFile),
    item("Reset Zoom", ResetZoom::NAME, 4, Cmd::ResetZoom),
    kSeparator,
    item("Settings", "", 5, Cmd::Settings),
};

void close_comment_menu(Workspace& ws) {
    if (std::exchange(ws.comment_menu, std::nullopt)) ws.notify();
}
void close_block_menu(Workspace& ws) {
    if (std::exchange(ws.block_menu, std::nullopt)) ws.notify();
}
void close_canvas_menu(Workspace& ws) {
    if (std::exchange(ws.canvas_menu, std::nullopt)) ws.notify();
}

// The panel of `rows` at `at` kept inside the window, each item row clicking through to
// `run_menu_command` with `captured`.
ui::Element menu_panel(Workspace& ws, const Theme& theme, state::WindowPoint at, float min_width,
                       const std::vector<MenuRow>& rows, const OpenMenu& captured) {
    ui::Element panel = render::menu_panel(theme, at.x, at.y, min_width);
    for (const MenuRow& row : rows) {
        switch (row.kind) {
            case Kind::Separator: panel.child(menu_separator(theme)); break;
            case Kind::Hint:
                panel.child(ui::div()
                                .p_y(kMenuRowPadY)
                                .p_x(kMenuRowPadX)
                                .text_size(kHintTextSize)
                                .text_color(theme[Slot::TextDim])
                                .child(std::string(row.label)));
                break;
            case Kind::Item: {
                ui::Element entry = menu_row(theme, {"ctxmenu-item", row.index}, std::string(row.label),
                                             menu_detail(theme).child(shortcut_label(menu_row_shortcut(row))));
                if (row.destructive) entry.text_color(theme[Slot::DangerText]);
                panel.child(std::move(entry).on_click(on_workspace<ui::ClickEvent>(
                    ws.weak_from_this(),
                    [command = row.command, captured](Workspace& w, const ui::ClickEvent&, ui::EventContext& cx) {
                        run_menu_command(w, command, captured, cx.window().app().clipboard());
                    })));
                break;
            }
        }
    }
    // Opened near an edge, the panel moves in so that every row stays reachable.
    return placed_inside(ws.host_window(), std::move(panel), {at.x, at.y});
}

void run_comment_row(Workspace& ws, Cmd command, const state::CommentMenu& m, ui::Clipboard& clipboard) {
    switch (command) {
        case Cmd::RevealInSource: ws.select_comment_lines(m.block_id, m.comment_id); break;
        case Cmd::EditComment: ws.start_edit_comment(m.block_id, m.comment_id); break;
        case Cmd::ToggleResolved: ws.resolve_comment(m.block_id, m.comment_id, !m.resolved); break;
        case Cmd::CopyComment: ws.copy_comment(m.block_id, m.comment_id, clipboard); break;
        case Cmd::DeleteComment: ws.delete_comment(m.block_id, m.comment_id); break;
        default: break;
    }
    close_comment_menu(ws);
}

void run_block_row(Workspace& ws, Cmd command, const state::BlockMenu& m, ui::Clipboard& clipboard) {
    if (command == Cmd::AddComment) {
        log::info(kMenuLog, "menu: Add Comment clicked \u2014 restoring snapshot",
                  {{"block_id", m.block_id},
                   {"saved", selection_debug(m.selection)},
                   {"current", selection_debug(ws.text_sel)}});
    }
    // The rows act on the text selected when the menu opened, whatever happened since.
    ws.text_sel = m.selection;
    switch (command) {
        case Cmd::JumpToDefinition: ws.jump_to_definition_from_selection(m.block_id); break;
        case Cmd::AddComment: ws.add_comment_for_selection(m.block_id); break;
        case Cmd::CopySelection: ws.copy_selection(clipboard); break;
        case Cmd::StartAgentBlock: ws.start_agent_block_from_selection(m.block_id); break;
        default: break;
    }
    close_block_menu(ws);
}

void run_canvas_row(Workspace& ws, Cmd command, const state::CanvasMenu& m) {
    switch (command) {
        case Cmd::NewCodeBlock: ws.open_creator_at(state::CreatorMode::File, m.world); break;
        case Cmd::NewDiffBlock: ws.open_creator_at(state::CreatorMode::Diff, m.world); break;
        case Cmd::NewAgentBlock: ws.create_agent_block_with_initial_prompt(std::nullopt, m.world.x, m.world.y); break;
        case Cmd::FindFile: ws.show_palette(); break;
        case Cmd::ResetZoom: ws.reset_zoom(); break;
        case Cmd::Settings:
            close_canvas_menu(ws);
            ws.open_settings_modal(false);
            return;
        default: break;
    }
    close_canvas_menu(ws);
}

}  // namespace

// ---- Rows ----

std::vector<MenuRow> comment_menu_rows(const state::CommentMenu& menu) {
    std::vector<MenuRow> rows{item("Reveal in source", "", 0, Cmd::RevealInSource)};
    if (!menu.editor_open) rows.push_back(item("Edit", "", 1, Cmd::EditComment));
    rows.push_back(item(menu.resolved ? "Mark Unresolved" : "Resolve", "", 2, Cmd::ToggleResolved));
    rows.push_back(kSeparator);
    rows.push_back(item("Copy", "", 4, Cmd::CopyComment));  // no key copies a comment
    rows.push_back(kSeparator);
    rows.push_back(item("Delete", "", 5, Cmd::DeleteComment, true));
    return rows;
}

std::vector<MenuRow> block_menu_rows(const state::BlockMenu& menu, bool agent_from_selection) {
    if (!menu.has_selection) return {{Kind::Hint, kBlockMenuHint, {}, 0, Cmd::RevealInSource, false, {}}};
    std::vector<MenuRow> rows{item("Jump to Definition", "", 2, Cmd::JumpToDefinition), kSeparator,
                              item("Add Comment", "", 0, Cmd::AddComment)};
    if (agent_from_selection) rows.push_back(agent_item("Start Agent Block", 1, Cmd::StartAgentBlock));
    rows.push_back(kSeparator);
    rows.push_back(item("Copy", CopySelection::NAME, 3, Cmd::CopySelection));
    return rows;
}

std::string menu_row_shortcut(const MenuRow& row) {
    return row.action.empty() ? std::string(row.mark) : binding_label(row.action);
}

std::vector<MenuRow> canvas_menu_rows() { return {kCanvasRows.begin(), kCanvasRows.end()}; }

std::string selection_debug(const std::optional<state::TextSelection>& selection) {
    if (!selection) return "None";
    return fmt::format("Some(TextSelection{{block_id:{},anchor:{}:{},cursor:{}:{}}})", selection->block_id,
                       selection->anchor_line, selection->anchor_byte, selection->cursor_line, selection->cursor_byte);
}

// ---- Menu layers ----

std::optional<ui::Element> render_comment_context_menu(Workspace& ws) {
    if (!ws.comment_menu) return std::nullopt;
    const state::CommentMenu menu = *ws.comment_menu;
    return menu_layer(ws, "comment-menu-backdrop", close_comment_menu,
                      menu_panel(ws, ws.theme, menu.position, 180.0f, comment_menu_rows(menu), menu));
}

std::optional<ui::Element> render_block_context_menu(Workspace& ws) {
    if (!ws.block_menu) return std::nullopt;
    const state::BlockMenu menu = *ws.block_menu;
    return menu_layer(ws, "block-menu-backdrop", close_block_menu,
                      menu_panel(ws, ws.theme, menu.position, kMenuMinWidth, block_menu_rows(menu, true), menu));
}

std::optional<ui::Element> render_canvas_context_menu(Workspace& ws) {
    if (!ws.canvas_menu) return std::nullopt;
    const state::CanvasMenu menu = *ws.canvas_menu;
    return menu_layer(ws, "canvas-menu-backdrop", close_canvas_menu,
                      menu_panel(ws, ws.theme, menu.position, kMenuMinWidth, canvas_menu_rows(), menu));
}

void run_menu_command(Workspace& ws, MenuCommand command, const OpenMenu& captured, ui::Clipboard& clipboard) {
    if (const auto* comment = std::get_if<state::CommentMenu>(&captured)) {
        run_comment_row(ws, command, *comment, clipboard);
    } else if (const auto* block = std::get_if<state::BlockMenu>(&captured)) {
        run_block_row(ws, command, *block, clipboard);
    } else {
        run_canvas_row(ws, command, std::get<state::CanvasMenu>(captured));
    }
}

}  // namespace zanfold::app::render
