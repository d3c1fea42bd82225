// The application's 54 default key bindings, in the order they are handed to the keymap, and the
// seven key contexts that elements carry.
#pragma once

#include <array>
#include <string_view>
#include <vector>

#include "ui/app.h"
#include "ui/keymap.h"

namespace zanfold {

// ---- Key contexts ---------------------------------------------------------------------------

// The window's root element (it tracks the workspace's focus handle).
inline constexpr std::string_view CONTEXT_WORKSPACE = "Workspace";
inline constexpr std::string_view CONTEXT_PALETTE = "Palette";
inline constexpr std::string_view CONTEXT_CREATOR = "Creator";
// Every text field; multi-line fields carry both.
inline constexpr std::string_view CONTEXT_TEXT_INPUT = "TextInput";
inline constexpr std::string_view CONTEXT_TEXT_INPUT_MULTILINE = "TextInputMultiline";
inline constexpr std::string_view CONTEXT_CHAT_COMPOSER = "ChatComposer";
inline constexpr std::string_view CONTEXT_COMMENT_COMPOSER = "CommentComposer";

// ---- Default bindings -----------------------------------------------------------------------

// One row of the binding table. `canvas_only`: the binding applies only while the canvas itself
// (the workspace's focus handle) has the keyboard, so that these plain keys type into every text
// field and Delete in a field never deletes the selected block.
struct BindingRow {
    std::string_view keystroke;
    std::string_view action;  // a registered action name
    std::string_view context; // empty: everywhere
    bool canvas_only = false;
};

inline constexpr std::array<BindingRow, 54> DEFAULT_BINDINGS{{
    {"cmd-q", "zanfold::Quit", ""},
    {"delete", "zanfold::DeleteBlock", CONTEXT_WORKSPACE, true},
    {"backspace", "zanfold::DeleteBlock", CONTEXT_WORKSPACE},
    {"cmd-c", "zanfold::CopySelection", CONTEXT_WORKSPACE},
    {"cmd-plus", "zanfold::ZoomIn", CONTEXT_WORKSPACE},
    {"cmd-=", "zanfold::ZoomIn", CONTEXT_WORKSPACE},
    {"cmd--", "zanfold::ZoomOut", CONTEXT_WORKSPACE},
    {"cmd-0", "zanfold::ResetZoom", CONTEXT_WORKSPACE},
    {"plus", "zanfold::ZoomIn", CONTEXT_WORKSPACE, true},
    {"shift-=", "zanfold::ZoomIn", CONTEXT_WORKSPACE, true},
    {"=", "zanfold::ZoomIn", CONTEXT_WORKSPACE, true},
    {"-", "zanfold::ZoomOut", CONTEXT_WORKSPACE, true},
    {"cmd-p", "zanfold::ShowPalette", CONTEXT_WORKSPACE},
    {"cmd-s", "zanfold::SaveCanvas", CONTEXT_WORKSPACE},
    {"cmd-o", "zanfold::OpenProject", CONTEXT_WORKSPACE},
    {"cmd-shift-o", "zanfold::OpenCanvas", CONTEXT_WORKSPACE},
    {"cmd-shift-p", "zanfold::StartParty", CONTEXT_WORKSPACE},
    {"cmd-shift-j", "zanfold::JoinParty", CONTEXT_WORKSPACE},
    {"cmd-shift-h", "zanfold::OpenAgentHistory", CONTEXT_WORKSPACE},
    {"escape", "zanfold::HidePalette", ""},
    {"up", "zanfold::PaletteUp", CONTEXT_PALETTE},
    {"down", "zanfold::PaletteDown", CONTEXT_PALETTE},
    {"ctrl-p", "zanfold::PaletteUp", CONTEXT_PALETTE},
    {"ctrl-n", "zanfold::PaletteDown", CONTEXT_PALETTE},
    {"enter", "zanfold::PaletteAccept", CONTEXT_PALETTE},
    {"cmd-enter", "zanfold::RunAgentPrompt", CONTEXT_PALETTE},
    {"up", "zanfold::CreatorUp", CONTEXT_CREATOR},
    {"down", "zanfold::CreatorDown", CONTEXT_CREATOR},
    {"ctrl-p", "zanfold::CreatorUp", CONTEXT_CREATOR},
    {"ctrl-n", "zanfold::CreatorDown", CONTEXT_CREATOR},
    {"enter", "zanfold::CreatorAccept", CONTEXT_CREATOR},
    {"cmd-1", "zanfold::CreatorPickFile", CONTEXT_CREATOR},
    {"cmd-2", "zanfold::CreatorPickDiff", CONTEXT_CREATOR},
    {"backspace", "zanfold::InputBackspace", CONTEXT_TEXT_INPUT},
    {"left", "zanfold::InputLeft", CONTEXT_TEXT_INPUT},
    {"right", "zanfold::InputRight", CONTEXT_TEXT_INPUT},
    {"cmd-a", "zanfold::InputSelectAll", CONTEXT_TEXT_INPUT},
    {"home", "zanfold::InputHome", CONTEXT_TEXT_INPUT},
    {"end", "zanfold::InputEnd", CONTEXT_TEXT_INPUT},
    {"cmd-left", "zanfold::InputHome", CONTEXT_TEXT_INPUT},
    {"cmd-right", "zanfold::InputEnd", CONTEXT_TEXT_INPUT},
    {"alt-left", "zanfold::InputWordLeft", CONTEXT_TEXT_INPUT},
    {"alt-right", "zanfold::InputWordRight", CONTEXT_TEXT_INPUT},
    {"alt-backspace", "zanfold::InputDeleteWordLeft", CONTEXT_TEXT_INPUT},
    {"cmd-backspace", "zanfold::InputDeleteToLineStart", CONTEXT_TEXT_INPUT},
    {"up", "zanfold::InputUp", CONTEXT_TEXT_INPUT_MULTILINE},
    {"down", "zanfold::InputDown", CONTEXT_TEXT_INPUT_MULTILINE},
    {"cmd-c", "zanfold::InputCopy", CONTEXT_TEXT_INPUT},
    {"cmd-v", "zanfold::InputPaste", CONTEXT_TEXT_INPUT},
    {"cmd-x", "zanfold::InputCut", CONTEXT_TEXT_INPUT},
    {"shift-enter", "zanfold::InsertNewline", CONTEXT_CHAT_COMPOSER},
    {"enter", "zanfold::ChatSubmit", CONTEXT_CHAT_COMPOSER},
    {"enter", "zanfold::CommentSubmit", CONTEXT_COMMENT_COMPOSER},
    {"shift-enter", "zanfold::InsertNewline", CONTEXT_COMMENT_COMPOSER},
}};

// The 54 bindings of the table, built (every keystroke parses and every action is registered).
std::vector<ui::KeyBinding> default_key_bindings();
// Hands the default bindings to the application's keymap in one batch (once, at start-up).
void install_default_key_bindings(ui::App& app);

}  // namespace zanfold
