// Shortcut texts as the window and the menus show them on Linux, from one table of key names:
// keystrokes of the binding syntax ("cmd-shift-o" → "Ctrl+Shift+O"), the binding of an action, and
// hint texts written with key glyphs ("⌘P" → "Ctrl+P", "⇧⏎" → "Shift+Enter"). Tables keep their
// own form; only display goes through here.
#pragma once

#include <string>
#include <string_view>

namespace zanfold::actions {

// A keystroke of the binding syntax: "cmd-shift-o" → "Ctrl+Shift+O", "cmd-plus" → "Ctrl++",
// "delete" → "Delete".
std::string keystroke_label(std::string_view keystroke);

// The label of the action's first default binding; empty when no key is bound to it.
std::string binding_label(std::string_view action);

// A hint text with key glyphs: "⌘" and "⌃" → "Ctrl+", "⇧" → "Shift+", "⌥" → "Alt+", "⏎" and "↵" →
// "Enter", "⌫" → "Backspace", "⎋" → "Esc"; every other byte is kept.
std::string shortcut_label(std::string_view hint);

}  // namespace zanfold::actions
