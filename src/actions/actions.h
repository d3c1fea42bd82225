// The application's 63 actions: unit commands that key bindings, the palette and menus name. Each
// row of the action table gives the type, the label a command list or menu shows for it and its
// palette group (both empty for actions no list shows). Each action is registered under
// "zanfold::<Type>" before `main` runs; `build_action` makes one by name.
//
//   window.dispatch_action(zanfold::actions::ZoomIn{});
//   div().on_action<zanfold::actions::ZoomIn>([weak](const zanfold::actions::ZoomIn&, ui::EventContext&) { … });
#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "ui/action.h"

namespace zanfold::json {
class Value;
}

// The actions in the order of the action table: X(Type, label, group).
// clang-format off
#define ZANFOLD_ACTION_TABLE(X)                                                                    \
    /* application-wide */                                                                         \
    X(Quit, "", "")                                                                                \
    X(ShowAbout, "", "")                                                                           \
    X(CheckForUpdates, "", "")                                                                     \
    /* the window's root element */                                                                \
    X(ShowPalette, "Find File\u2026", "Workspace")                                                 \
    X(HidePalette, "", "")                                                                         \
    X(OpenProject, "Open Recent Project\u2026", "File")                                            \
    X(OpenCanvas, "Open Canvas\u2026", "File")                                                     \
    X(SaveCanvas, "Save Canvas", "File")                                                           \
    X(ZoomIn, "Zoom In", "View")                                                                   \
    X(ZoomOut, "Zoom Out", "View")                                                                 \
    X(ResetZoom, "Reset Zoom", "View")                                                             \
    X(CopySelection, "Copy", "")                                                                   \
    X(DeleteBlock, "", "")                                                                         \
    X(CreatorUp, "", "")                                                                           \
    X(CreatorDown, "", "")                                                                         \
    X(CreatorAccept, "", "")                                                                       \
    X(CreatorPickFile, "", "")                                                                     \
    X(CreatorPickDiff, "", "")                                                                     \
    X(RunAgentPrompt, "", "")                                                                      \
    X(OpenAgentHistory, "Open Agent History", "Agent")                                             \
    X(StartParty, "Host New Party", "Party")                                                       \
    X(HostPartyCustom, "Host Party (custom room)\u2026", "Party")                                  \
    X(JoinParty, "Join Party\u2026", "Party")                                                      \
    X(LeaveParty, "Leave Party", "Party")                                                          \
    /* the palette overlay */                                                                      \
    X(PaletteUp, "", "")                                                                           \
    X(PaletteDown, "", "")                                                                         \
    X(PaletteAccept, "", "")                                                                       \
    /* the agent composer and the comment editor */                                                \
    X(ChatSubmit, "", "")                                                                          \
    X(CommentSubmit, "", "")                                                                       \
    /* text fields */                                                                              \
    X(InputBackspace, "", "")                                                                      \
    X(InputLeft, "", "")                                                                           \
    X(InputRight, "", "")                                                                          \
    X(InputUp, "", "")                                                                             \
    X(InputDown, "", "")                                                                           \
    X(InputHome, "", "")                                                                           \
    X(InputEnd, "", "")                                                                            \
    X(InputWordLeft, "", "")                                                                       \
    X(InputWordRight, "", "")                                                                      \
    X(InputDeleteWordLeft, "", "")                                                                 \
    X(InputDeleteToLineStart, "", "")                                                              \
    X(InputSelectAll, "", "")                                                                      \
    X(InputCopy, "", "")                                                                           \
    X(InputCut, "", "")                                                                            \
    X(InputPaste, "", "")                                                                          \
    X(InsertNewline, "", "")                                                                       \
    X(InputDelete, "", "")                                                                         \
    /* palette commands without a key */                                                           \
    X(SetThemeDark, "Change Theme: Dark", "Appearance")                                            \
    X(SetThemeLight, "Change Theme: Light", "Appearance")                                          \
    X(ToggleTheme, "Toggle Theme", "Appearance")                                                   \
    X(OpenSettings, "Open Settings", "Workspace")                                                  \
    X(SetAgentApiKey, "Set Agent API Key\u2026", "Workspace")                                      \
    X(ToggleSyncDebug, "Show Sync Debug", "Debug")                                                 \
    /* context-menu rows over what the menu was opened on */                                       \
    X(NewCodeBlock, "New Code Block\u2026", "")                                                    \
    X(NewDiffBlock, "New Diff Block\u2026", "")                                                    \
    X(NewAgentBlock, "New Agent Block", "")                                                        \
    X(JumpToDefinition, "Jump to Definition", "")                                                  \
    X(AddComment, "Add Comment", "")                                                               \
    X(StartAgentBlock, "Start Agent Block", "")                                                    \
    X(RevealInSource, "Reveal in source", "")                                                      \
    X(EditComment, "Edit", "")                                                                     \
    X(ToggleResolved, "Resolve", "")                                                               \
    X(CopyComment, "Copy", "")                                                                     \
    X(DeleteComment, "Delete", "")
// clang-format on

namespace zanfold::actions {

#define ZANFOLD_DECLARE_ACTION(Type, Label, Group) ZANFOLD_UI_ACTION(Type, "zanfold::" #Type)
ZANFOLD_ACTION_TABLE(ZANFOLD_DECLARE_ACTION)
#undef ZANFOLD_DECLARE_ACTION

// ---- The table ----

// One row of the action table.
struct ActionRow {
    std::string_view name;   // the registered name, "zanfold::<Type>"
    std::string_view label;  // what a command list or menu row shows; empty: no list shows it
    std::string_view group;  // the palette group; empty: not a palette command
};

#define ZANFOLD_ACTION_ROW(Type, Label, Group) ActionRow{Type::NAME, Label, Group},
inline constexpr ActionRow kActionRows[] = {ZANFOLD_ACTION_TABLE(ZANFOLD_ACTION_ROW)};
#undef ZANFOLD_ACTION_ROW

// The row of a registered name; nothing for a name no action has.
constexpr const ActionRow* find_action_row(std::string_view name) {
    for (const ActionRow& row : kActionRows) {
        if (row.name == name) return &row;
    }
    return nullptr;
}
// The label of an action's row; empty for a name no action has.
constexpr std::string_view action_label(std::string_view name) {
    const ActionRow* row = find_action_row(name);
    return row ? row->label : std::string_view();
}

// ---- Names and values ----

// The registered names of the 63 actions, in table order.
const std::vector<std::string_view>& action_names();
// The action registered under `name`, made from the JSON value that accompanies it (unit actions
// ignore the value); nothing for a name no action has.
std::unique_ptr<ui::Action> build_action(std::string_view name, const json::Value& value);

}  // namespace zanfold::actions
