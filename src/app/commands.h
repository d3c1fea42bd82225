// The one dispatch path from an action name to the workspace operation it runs. The root element's
// action handlers, the palette's command rows and the context menus' rows all go through the
// handler table here; their labels and groups come from the action table, their shortcut texts
// from the key map.
#pragma once

#include <span>
#include <string_view>

#include "app/state.h"

namespace zanfold::ui {
class Clipboard;
}

namespace zanfold::app {

class Workspace;

// ---- Scopes ----

// What a handler needs beyond the workspace: nothing (the root element handles it), or the menu
// state that a menu row captured when its frame was built.
enum class CommandNeeds { Nothing, CommentMenu, BlockMenu, CanvasMenu };

// What a command runs with: the window's clipboard (none outside a window) and, for a menu row,
// the menu it was chosen from.
struct CommandScope {
    ui::Clipboard* clipboard = nullptr;
    const state::CommentMenu* comment_menu = nullptr;
    const state::BlockMenu* block_menu = nullptr;
    const state::CanvasMenu* canvas_menu = nullptr;
};

// ---- Handlers ----

// One row of the handler table: the action's registered name, what it needs, its operation.
struct CommandHandler {
    std::string_view action;
    CommandNeeds needs;
    void (*run)(Workspace& ws, const CommandScope& scope);
};

// Every handler, in the order the root element registers those that need nothing.
std::span<const CommandHandler> command_handlers();
// The handler of `action`; nothing for an action no command runs.
const CommandHandler* find_command_handler(std::string_view action);
// Runs the handler of `action` in `scope`; false (and nothing done) when it has none or the scope
// lacks the menu it needs.
bool run_command(Workspace& ws, std::string_view action, const CommandScope& scope);

}  // namespace zanfold::app
