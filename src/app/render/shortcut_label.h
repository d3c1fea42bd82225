// Shortcut hints as the window shows them on Linux: the key glyphs of a hint text ("⌘P", "⇧⏎")
// turned into key names ("Ctrl+P", "Shift+Enter"). Tables keep the glyph form; only display goes
// through here.
#pragma once

#include <string>
#include <string_view>

namespace zanfold::app::render {

// "⌘" and "⌃" → "Ctrl+", "⇧" → "Shift+", "⌥" → "Alt+", "⏎" and "↵" → "Enter", "⌫" → "Backspace",
// "⎋" → "Esc"; every other byte is kept.
std::string shortcut_label(std::string_view hint);

}  // namespace zanfold::app::render
