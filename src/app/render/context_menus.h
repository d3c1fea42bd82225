// The three right-click menus: the comment menu (one review comment), the block menu (a block's
// text, acting on the selection taken when it opened) and the canvas menu (an empty spot, where new
// blocks go). Each is a full-window layer with a backdrop that closes it and a panel of rows at the
// press point; the rows of each menu state name actions of the action table (their labels, their
// key bindings), each row runs its action's command and then closes its menu. The layer, panel and
// rows are the widget kit's (kit.h), shared with the agent block's provider and model menus.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/state.h"
#include "ui/element.h"
#include "views/theme.h"

namespace zanfold::ui {
class Clipboard;
}
namespace zanfold::app {
class Workspace;
}

namespace zanfold::app::render {

// ---- Rows ----

// One line of a menu panel: a row (label, the action it runs and whose key binding it shows,
// index of its element id), a separator, or the block menu's hint.
struct MenuRow {
    enum class Kind { Item, Separator, Hint };
    Kind kind = Kind::Item;
    std::string_view label;
    std::string_view action;  // a registered action name with a command handler
    std::uint64_t index = 0;
    bool destructive = false;  // drawn in the removed-text colour
    std::string_view mark;     // a sign shown where no key binding is (the agent rows' "✦")
    friend bool operator==(const MenuRow&, const MenuRow&) = default;
};

// The row's right-hand text: its action's key binding ("Ctrl+P"), else its mark.
std::string menu_row_shortcut(const MenuRow& row);

// The comment menu: no "Edit" while the comment's editor is open; "Resolve" or "Mark Unresolved".
std::vector<MenuRow> comment_menu_rows(const state::CommentMenu& menu);
// The block menu: its four rows with a selection snapshot ("Start Agent Block" only when agent
// blocks can be started from a selection), else the hint alone.
std::vector<MenuRow> block_menu_rows(const state::BlockMenu& menu, bool agent_from_selection = false);
// The canvas menu's six rows.
std::vector<MenuRow> canvas_menu_rows();

inline constexpr std::string_view kBlockMenuHint = "Select code to comment or start an agent block.";

// A selection as the "Add Comment" log writes it: "None" or
// "Some(TextSelection{block_id:3,anchor:1:0,cursor:2:5})".
std::string selection_debug(const std::optional<state::TextSelection>& selection);

// ---- Menu layers ----

// Each returns the menu's layer (backdrop "comment-menu-backdrop", "block-menu-backdrop" or
// "canvas-menu-backdrop", then the panel at the press point, moved in from the window's edges so
// that every row stays reachable) while its field is set, else nothing. The layers occlude: no
// press or wheel turn over an open menu reaches the canvas.
std::optional<ui::Element> render_comment_context_menu(Workspace& ws);
std::optional<ui::Element> render_block_context_menu(Workspace& ws);
std::optional<ui::Element> render_canvas_context_menu(Workspace& ws);

// The menu state a row captured when its frame was built.
using OpenMenu = std::variant<state::CommentMenu, state::BlockMenu, state::CanvasMenu>;

// Runs a row's action with the menu it captured, then closes the menu of its kind (redrawing when
// it was open), whatever the operation did; the canvas "Settings" row closes first. Block-menu rows
// first put the menu's selection snapshot back as the text selection.
void run_menu_command(Workspace& ws, std::string_view action, const OpenMenu& captured, ui::Clipboard& clipboard);

}  // namespace zanfold::app::render
