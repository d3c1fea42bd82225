// The key-name table behind every shortcut text, the keystroke and glyph readings over it.
#include "actions/shortcut_label.h"

#include <array>
#include <cctype>

#include "actions/key_bindings.h"

namespace zanfold::actions {

namespace {

// How a key of the binding syntax is named.
struct KeyName {
    std::string_view key;
    std::string_view label;
};
constexpr std::array<KeyName, 12> kKeyNames{{
    {"cmd", "Ctrl"},
    {"ctrl", "Ctrl"},
    {"alt", "Alt"},
    {"shift", "Shift"},
    {"plus", "+"},
    {"delete", "Delete"},
    {"backspace", "Backspace"},
    {"enter", "Enter"},
    {"escape", "Esc"},
    {"home", "Home"},
    {"end", "End"},
    {"up", "Up"},
}};

std::string key_label(std::string_view key) {
    for (const KeyName& name : kKeyNames) {
        if (name.key == key) return std::string(name.label);
    }
    std::string label(key);
    if (!label.empty()) label[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(label[0])));
    return label;
}

// The key each glyph of a hint stands for; a modifier is followed by "+".
struct GlyphRow {
    std::string_view glyph;
    std::string_view key;
    bool modifier;
};
constexpr std::array<GlyphRow, 8> kGlyphs{{
    {"\u2318", "cmd", true},         // ⌘
    {"\u2303", "ctrl", true},        // ⌃
    {"\u21E7", "shift", true},       // ⇧
    {"\u2325", "alt", true},         // ⌥
    {"\u23CE", "enter", false},      // ⏎
    {"\u21B5", "enter", false},      // ↵
    {"\u232B", "backspace", false},  // ⌫
    {"\u238B", "escape", false},     // ⎋
}};

}  // namespace

std::string keystroke_label(std::string_view keystroke) {
    std::string label;
    // Parts are separated by "-"; a trailing "-" after a separator is the minus key itself.
    std::size_t start = 0;
    while (start < keystroke.size()) {
        std::size_t end = keystroke.find('-', start);
        if (end == start) end = start + 1;  // the "-" key
        if (end == std::string_view::npos) end = keystroke.size();
        if (!label.empty()) label += '+';
        label += key_label(keystroke.substr(start, end - start));
        start = end + 1;
    }
    return label;
}

std::string binding_label(std::string_view action) {
    for (const BindingRow& row : kDefaultBindings) {
        if (row.action == action) return keystroke_label(row.keystroke);
    }
    return {};
}

std::string shortcut_label(std::string_view hint) {
    std::string out;
    out.reserve(hint.size() + 8);
    std::size_t i = 0;
    while (i < hint.size()) {
        bool replaced = false;
        for (const GlyphRow& row : kGlyphs) {
            if (hint.substr(i, row.glyph.size()) == row.glyph) {
                out += key_label(row.key);
                if (row.modifier) out += '+';
                i += row.glyph.size();
                replaced = true;
                break;
            }
        }
        if (!replaced) out += hint[i++];
    }
    return out;
}

}  // namespace zanfold::actions
