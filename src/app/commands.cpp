// The handler table: one row per action that a key, the palette or a menu row runs.
#include "app/commands.h"

#include <optional>

#include "actions/actions.h"
#include "app/workspace.h"

namespace zanfold::app {

namespace {

using Needs = CommandNeeds;
using Scope = CommandScope;

// The needs column is what makes the menu pointers usable: the lambdas dereference `canvas_menu`,
// `block_menu` and `comment_menu` without a test, so a row that reads one must name the matching
// need. A row has one need only. The clipboard isn't covered by a need, so rows that use it test
// it themselves. Lookup takes the first row with a matching name, so a second row for the same
// action would never run.
constexpr CommandHandler kHandlers[] = {
    // The root element's handlers: keys, palette commands and the menu rows that act on the canvas.
    {actions::DeleteBlock::NAME, Needs::Nothing, [](Workspace& ws, const Scope&) { ws.delete_selected_block(); }},
    {actions::CopySelection::NAME, Needs::Nothing,
     [](Workspace& ws, const Scope& s) {
         // Without a clipboard this does nothing, yet `run_command` still returns true because the
         // handler ran.
         if (s.clipboard) ws.copy_selection(*s.clipboard);
     }},
    {actions::ZoomIn::NAME, Needs::Nothing, [](Workspace& ws, const Scope&) { ws.zoom_in(); }},
    {actions::ZoomOut::NAME, Needs::Nothing, [](Workspace& ws, const Scope&) { ws.zoom_out(); }},
    {actions::ResetZoom::NAME, Needs::Nothing, [](Workspace& ws, const Scope&) { ws.reset_zoom(); }},
    {actions::ShowPalette::NAME, Needs::Nothing, [](Workspace& ws, const Scope&) { ws.show_palette(); }},
    {actions::HidePalette::NAME, Needs::Nothing, [](Workspace& ws, const Scope&) { ws.hide_palette(); }},
    {actions::SaveCanvas::NAME, Needs::Nothing, [](Workspace& ws, const Scope&) { ws.save_canvas(); }},
    {actions::OpenCanvas::NAME, Needs::Nothing, [](Workspace& ws, const Scope&) { ws.open_canvas(); }},
    {actions::OpenProject::NAME, Needs::Nothing, [](Workspace& ws, const Scope&) { ws.show_recent_projects(); }},
    {actions::StartParty::NAME, Needs::Nothing, [](Workspace& ws, const Scope&) { ws.start_party(); }},
    {actions::HostPartyCustom::NAME, Needs::Nothing, [](Workspace& ws, const Scope&) { ws.open_party_modal(false); }},
    {actions::JoinParty::NAME, Needs::Nothing, [](Workspace& ws, const Scope&) { ws.open_party_modal(true); }},
    {actions::LeaveParty::NAME, Needs::Nothing, [](Workspace& ws, const Scope&) { ws.leave_party(); }},
    {actions::RunAgentPrompt::NAME, Needs::Nothing, [](Workspace& ws, const Scope&) { ws.run_agent_prompt(); }},
    {actions::OpenAgentHistory::NAME, Needs::Nothing, [](Workspace& ws, const Scope&) { ws.open_agent_history(); }},
    {actions::SetThemeDark::NAME, Needs::Nothing, [](Workspace& ws, const Scope&) { ws.set_theme(false); }},
    {actions::SetThemeLight::NAME, Needs::Nothing, [](Workspace& ws, const Scope&) { ws.set_theme(true); }},
    {actions::ToggleTheme::NAME, Needs::Nothing,
     [](Workspace& ws, const Scope&) { ws.set_theme(!ws.look().is_light()); }},
    {actions::OpenSettings::NAME, Needs::Nothing, [](Workspace& ws, const Scope&) { ws.open_settings_modal(false); }},
    {actions::SetAgentApiKey::NAME, Needs::Nothing, [](Workspace& ws, const Scope&) { ws.open_settings_modal(true); }},
    {actions::ToggleSyncDebug::NAME, Needs::Nothing,
     [](Workspace& ws, const Scope&) {
         // The flag is flipped on the overlays object first, so whatever `notify` sets off already
         // finds the new value.
         ws.overlays().toggle_sync_debug();
         ws.notify();
     }},
    // The canvas menu's rows at the point it was opened on.
    {actions::NewCodeBlock::NAME, Needs::CanvasMenu,
     [](Workspace& ws, const Scope& s) { ws.open_creator_at(state::CreatorMode::File, s.canvas_menu->world); }},
    {actions::NewDiffBlock::NAME, Needs::CanvasMenu,
     [](Workspace& ws, const Scope& s) { ws.open_creator_at(state::CreatorMode::Diff, s.canvas_menu->world); }},
    {actions::NewAgentBlock::NAME, Needs::CanvasMenu,
     [](Workspace& ws, const Scope& s) {
         // No initial prompt is passed, and the menu's world point goes in as separate x and y
         // values.
         ws.create_agent_block_with_initial_prompt(std::nullopt, s.canvas_menu->world.x, s.canvas_menu->world.y);
     }},
    // The block menu's rows on the block it was opened on.
    {actions::JumpToDefinition::NAME, Needs::BlockMenu,
     [](Workspace& ws, const Scope& s) { ws.jump_to_definition_from_selection(s.block_menu->block_id); }},
    {actions::AddComment::NAME, Needs::BlockMenu,
     [](Workspace& ws, const Scope& s) { ws.add_comment_for_selection(s.block_menu->block_id); }},
    {actions::StartAgentBlock::NAME, Needs::BlockMenu,
     [](Workspace& ws, const Scope& s) { ws.start_agent_block_from_selection(s.block_menu->block_id); }},
    // The comment menu's rows on the comment it was opened on.
    {actions::RevealInSource::NAME, Needs::CommentMenu,
     [](Workspace& ws, const Scope& s) {
         // The comment is named by its block's id together with its own, as in the other rows of
         // this menu.
         ws.select_comment_lines(s.comment_menu->block_id, s.comment_menu->comment_id);
     }},
    {actions::EditComment::NAME, Needs::CommentMenu,
     [](Workspace& ws, const Scope& s) {
         ws.start_edit_comment(s.comment_menu->block_id, s.comment_menu->comment_id);
     }},
    {actions::ToggleResolved::NAME, Needs::CommentMenu,
     [](Workspace& ws, const Scope& s) {
         // Passes the wanted state, not a request to flip: a menu holding `resolved` = true sends
         // false. The value comes from the menu in the scope and isn't read again from the comment
         // here.
         ws.resolve_comment(s.comment_menu->block_id, s.comment_menu->comment_id, !s.comment_menu->resolved);
     }},
    {actions::CopyComment::NAME, Needs::CommentMenu,
     [](Workspace& ws, const Scope& s) {
         // The need vouches for the comment menu only, hence the separate test of the clipboard.
         if (s.clipboard) ws.copy_comment(s.comment_menu->block_id, s.comment_menu->comment_id, *s.clipboard);
     }},
    {actions::DeleteComment::NAME, Needs::CommentMenu,
     [](Workspace& ws, const Scope& s) { ws.delete_comment(s.comment_menu->block_id, s.comment_menu->comment_id); }},
};

// Tests only that the scope carries the menu, not that the block or comment it names still exists.
bool has_what_it_needs(Needs needs, const Scope& scope) {
    switch (needs) {
        case Needs::Nothing: return true;
        case Needs::CommentMenu: return scope.comment_menu != nullptr;
        case Needs::BlockMenu: return scope.block_menu != nullptr;
        case Needs::CanvasMenu: return scope.canvas_menu != nullptr;
    }
    // Reached only by a value outside the cases above. Such a need counts as unmet, so a new
    // enumerator keeps its rows from running until it gets a case here.
    return false;
}

}  // namespace

// The span views the constant table itself, so it stays valid for the whole run of the program.
std::span<const CommandHandler> command_handlers() { return kHandlers; }

// Scans the table from the top and compares the names by their text. The pointer returned leads
// into the table: the caller doesn't own it, and it stays valid after `action` is gone. An unknown
// name gives null.
const CommandHandler* find_command_handler(std::string_view action) {
    for (const CommandHandler& handler : kHandlers) {
        if (handler.action == action) return &handler;
    }
    return nullptr;
}

// Returns whether a handler ran, not whether it changed anything. NewDiffBlock with a scope that
// has no canvas menu returns false and leaves the workspace untouched, as does an unknown action,
// and the caller can't tell the two apart from the result.
bool run_command(Workspace& ws, std::string_view action, const CommandScope& scope) {
    const CommandHandler* handler = find_command_handler(action);
    // The null test has to come first, since the second test reads `needs` through the handler.
    // Both come before `run`, whose lambdas rely on the menu being there.
    if (!handler || !has_what_it_needs(handler->needs, scope)) return false;
    handler->run(ws, scope);
    return true;
}

}  // namespace zanfold::app
