// The application's 55 default key bindings, in the order they are handed to the keymap, and the
// seven key contexts that elements carry.
#pragma once

#include <array>
#include <string_view>
#include <vector>

#include "ui/app.h"
#include "ui/keymap.h"

namespace zanfold::actions {

// ---- Key contexts ---------------------------------------------------------------------------

// The window's root element (it tracks the workspace's focus handle).
inline constexpr std::string_view kContextWorkspace = "Workspace";
inline constexpr std::string_view kContextPalette = "Palette";
inline constexpr std::string_view kContextCreator = "Creator";
// Every text field; multi-line fields carry both.
inline constexpr std::string_view kContextTextInput = "TextInput";
inline constexpr std::string_view kContextTextInputMultiline = "TextInputMultiline";
inline constexpr std::string_view kContextChatComposer = "ChatComposer";
inline constexpr std::string_view kContextCommentComposer = "CommentComposer";

// ---- Default bindings -----------------------------------------------------------------------

// One row of the binding table. `canvas_only`: the binding applies only while the canvas itself
// (the workspace's focus handle) has the keyboard, so that these plain keys type into every text
// field and Delete in a field never deletes the selected block.
struct BindingRow {
    std::string_view keystroke;
    std::string_view action;   // a registered action name
    std::string_view context;  // empty: everywhere
    bool canvas_only = false;
};

inline constexpr std::array<BindingRow, 55> kDefaultBindings{{
    {"cmd-q", "zanfold::Quit", ""},
    {"delete", "zanfold::DeleteBlock", kContextWorkspace, true},
    {"backspace", "zanfold::DeleteBlock", kContextWorkspace},
    {"cmd-c", "zanfold::CopySelection", kContextWorkspace},
    {"cmd-plus", "zanfold::ZoomIn", kContextWorkspace},
    {"cmd-=", "zanfold::ZoomIn", kContextWorkspace},
    {"cmd--", "zanfold::ZoomOut", kContextWorkspace},
    {"cmd-0", "zanfold::ResetZoom", kContextWorkspace},
    {"plus", "zanfold::ZoomIn", kContextWorkspace, true},
    {"shift-=", "zanfold::ZoomIn", kContextWorkspace, true},
    {"=", "zanfold::ZoomIn", kContextWorkspace, true},
    {"-", "zanfold::ZoomOut", kContextWorkspace, true},
    {"cmd-p", "zanfold::ShowPalette", kContextWorkspace},
    {"cmd-s", "zanfold::SaveCanvas", kContextWorkspace},
    {"cmd-o", "zanfold::OpenProject", kContextWorkspace},
    {"cmd-shift-o", "zanfold::OpenCanvas", kContextWorkspace},
    {"cmd-shift-p", "zanfold::StartParty", kContextWorkspace},
    {"cmd-shift-j", "zanfold::JoinParty", kContextWorkspace},
    {"cmd-shift-h", "zanfold::OpenAgentHistory", kContextWorkspace},
    {"escape", "zanfold::HidePalette", ""},
    {"up", "zanfold::PaletteUp", kContextPalette},
    {"down", "zanfold::PaletteDown", kContextPalette},
    {"ctrl-p", "zanfold::PaletteUp", kContextPalette},
    {"ctrl-n", "zanfold::PaletteDown", kContextPalette},
    {"enter", "zanfold::PaletteAccept", kContextPalette},
    {"cmd-enter", "zanfold::RunAgentPrompt", kContextPalette},
    {"up", "zanfold::CreatorUp", kContextCreator},
    {"down", "zanfold::CreatorDown", kContextCreator},
    {"ctrl-p", "zanfold::CreatorUp", kContextCreator},
    {"ctrl-n", "zanfold::CreatorDown", kContextCreator},
    {"enter", "zanfold::CreatorAccept", kContextCreator},
    {"cmd-1", "zanfold::CreatorPickFile", kContextCreator},
    {"cmd-2", "zanfold::CreatorPickDiff", kContextCreator},
    {"backspace", "zanfold::InputBackspace", kContextTextInput},
    {"left", "zanfold::InputLeft", kContextTextInput},
    {"right", "zanfold::InputRight", kContextTextInput},
    {"cmd-a", "zanfold::InputSelectAll", kContextTextInput},
    {"home", "zanfold::InputHome", kContextTextInput},
    {"end", "zanfold::InputEnd", kContextTextInput},
    {"cmd-left", "zanfold::InputHome", kContextTextInput},
    {"cmd-right", "zanfold::InputEnd", kContextTextInput},
    {"alt-left", "zanfold::InputWordLeft", kContextTextInput},
    {"alt-right", "zanfold::InputWordRight", kContextTextInput},
    {"alt-backspace", "zanfold::InputDeleteWordLeft", kContextTextInput},
    {"cmd-backspace", "zanfold::InputDeleteToLineStart", kContextTextInput},
    {"up", "zanfold::InputUp", kContextTextInputMultiline},
    {"down", "zanfold::InputDown", kContextTextInputMultiline},
    {"cmd-c", "zanfold::InputCopy", kContextTextInput},
    {"cmd-v", "zanfold::InputPaste", kContextTextInput},
    {"cmd-x", "zanfold::InputCut", kContextTextInput},
    {"shift-enter", "zanfold::InsertNewline", kContextChatComposer},
    {"enter", "zanfold::ChatSubmit", kContextChatComposer},
    {"enter", "zanfold::CommentSubmit", kContextCommentComposer},
    {"shift-enter", "zanfold::InsertNewline", kContextCommentComposer},
    {"delete", "zanfold::InputDelete", kContextTextInput},
}};

// The 55 bindings of the table, built (every keystroke parses and every action is registered).
std::vector<ui::KeyBinding> default_key_bindings();
// Hands the default bindings to the application's keymap in one batch (once, at start-up).
void install_default_key_bindings(ui::App& app);

}  // namespace zanfold::actions
