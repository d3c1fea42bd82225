// The glyph-to-key-name table of shortcut hints.
#include "app/render/shortcut_label.h"

#include <array>

namespace zanfold::app::render {

namespace {

struct GlyphRow {
    std::string_view glyph;
    std::string_view label;
};

// Each glyph is three bytes in UTF-8 and no two are alike, so at most one row matches at a
// position and their order doesn't matter.
constexpr std::array<GlyphRow, 8> kGlyphs{{
    {"\u2318", "Ctrl+"},      // ⌘
    {"\u2303", "Ctrl+"},      // ⌃
    {"\u21E7", "Shift+"},     // ⇧
    {"\u2325", "Alt+"},       // ⌥
    {"\u23CE", "Enter"},      // ⏎
    {"\u21B5", "Enter"},      // ↵
    {"\u232B", "Backspace"},  // ⌫
    {"\u238B", "Esc"},        // ⎋
}};

}  // namespace

std::string shortcut_label(std::string_view hint) {
    std::string out;
    out.reserve(hint.size() + 8);
    std::size_t i = 0;
    while (i < hint.size()) {
        bool replaced = false;
        for (const GlyphRow& row : kGlyphs) {
            // substr shortens itself near the end of the hint, so a short tail compares unequal
            // and nothing is read out of bounds.
            if (hint.substr(i, row.glyph.size()) == row.glyph) {
                out += row.label;
                i += row.glyph.size();
                replaced = true;
                break;
            }
        }
        // Copying byte by byte keeps other multi-byte characters intact.
        if (!replaced) out += hint[i++];
    }
    return out;
}

}  // namespace zanfold::app::render
