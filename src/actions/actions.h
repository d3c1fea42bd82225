// The application's 46 actions: unit commands that key bindings and menus name. Each is
// registered under "zanfold::<Type>" before `main` runs; `build_action` makes one by name.
//
//   window.dispatch_action(zanfold::ZoomIn{});
//   div().on_action<zanfold::ZoomIn>([weak](const zanfold::ZoomIn&, ui::EventContext&) { … });
#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "ui/action.h"

namespace zanfold::json {
class Value;
}

// The actions in the order of the action table; the handler that each reaches is named after it.
// clang-format off
#define ZANFOLD_ACTION_TABLE(X)                                                                    \
    /* application-wide */                                                                         \
    X(Quit) X(ShowAbout) X(CheckForUpdates)                                                        \
    /* the window's root element */                                                                \
    X(ShowPalette) X(HidePalette) X(OpenProject) X(OpenCanvas) X(SaveCanvas) X(ZoomIn) X(ZoomOut)  \
    X(ResetZoom) X(CopySelection) X(DeleteBlock) X(CreatorUp) X(CreatorDown) X(CreatorAccept)      \
    X(CreatorPickFile) X(CreatorPickDiff) X(RunAgentPrompt) X(OpenAgentHistory) X(StartParty)      \
    X(HostPartyCustom) X(JoinParty) X(LeaveParty)                                                  \
    /* the palette overlay */                                                                      \
    X(PaletteUp) X(PaletteDown) X(PaletteAccept)                                                   \
    /* the agent composer and the comment editor */                                                \
    X(ChatSubmit) X(CommentSubmit)                                                                 \
    /* text fields */                                                                              \
    X(InputBackspace) X(InputLeft) X(InputRight) X(InputUp) X(InputDown) X(InputHome) X(InputEnd)  \
    X(InputWordLeft) X(InputWordRight) X(InputDeleteWordLeft) X(InputDeleteToLineStart)            \
    X(InputSelectAll) X(InputCopy) X(InputCut) X(InputPaste) X(InsertNewline) X(InputDelete)
// clang-format on

namespace zanfold {

#define ZANFOLD_DECLARE_ACTION(Type) ZANFOLD_UI_ACTION(Type, "zanfold::" #Type)
ZANFOLD_ACTION_TABLE(ZANFOLD_DECLARE_ACTION)
#undef ZANFOLD_DECLARE_ACTION

// The registered names of the 46 actions, in table order.
const std::vector<std::string_view>& action_names();
// The action registered under `name`, made from the JSON value that accompanies it (unit actions
// ignore the value); nothing for a name no action has.
std::unique_ptr<ui::Action> build_action(std::string_view name, const json::Value& value);

}  // namespace zanfold
