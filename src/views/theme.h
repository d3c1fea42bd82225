// The two fixed colour palettes. A `Theme` is 45 RGBA colours, one per named slot; every painter
// holds its own copy.
//
//   ui::div().bg(theme[Slot::Surface]).border(1, theme[Slot::Outline]).text_color(theme[Slot::TextDim])
#pragma once

#include "base/rgba.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace zanfold::persist {
enum class ThemeName;  // the stored choice (global_state.h)
}

namespace zanfold::views {

// ---- Slots ----------------------------------------------------------------------------------------

// A colour slot of a theme, in the palettes' fixed order (the value is the slot's number, 0 to 44).
// Several slots share a value in a palette and stay separate slots.
enum class Slot : std::uint8_t {
    Canvas,             // canvas background, the settings' field wells
    GridMinor,          // minor grid lines
    Surface,            // panels: block frames, menus, dialogs, cards, list rows, the status pill
    Raised,             // a row under the pointer or chosen, code spans and blocks, buttons, the toast
    Bar,                // header and footer bars, chips, the agent status pill, message bubbles
    Sunken,             // the code gutter, text fields, the sync debug panel
    Border,             // major grid lines, borders, dividers and rules
    Outline,            // the border of floating panels; the idle agent dot
    SelectedBorder,     // the border of a selected block, a chosen option, a hovered button
    Text,               // default text
    TextStrong,         // headings, labels, text under the pointer
    TextSecondary,      // secondary text: captions, icon glyphs, file headers of a diff
    TextDim,            // dim text: hints, key bindings, notes, canvas coordinates
    LineNumber,         // line numbers in the code gutter
    Accent,             // links, the caret, the agent kind, the working agent dot, primary buttons
    Axis,               // canvas axis lines
    AccentFill,         // a chosen accent row, hovered chips, the selected block on the minimap
    CodeAccent,         // the kind accent of code blocks
    AccentGreen,        // the diff kind, the connecting agent dot, a guest's party dot
    AccentViolet,       // the agent mode chip of the palette
    Selection,          // selection fill and highlighted line ranges
    Reserved21,         // read by nothing
    AddedFill,          // added diff line background
    AddedText,          // added diff line text
    DangerFill,         // removed diff line background, failure banners, the outdated badge
    DangerText,         // removed diff line text, failures, destructive menu rows
    HunkFill,           // hunk header background
    HunkText,           // hunk header text
    Reserved28,         // read by nothing
    Reserved29,         // read by nothing
    Reserved30,         // read by nothing
    FieldBorder,        // text field border
    SyntaxKeyword,      // keyword, label, repeat, include, exception, conditional
    SyntaxFunction,     // function, constructor
    SyntaxType,         // type
    SyntaxString,       // string
    SyntaxNumber,       // number
    SyntaxComment,      // comment (its red tells the light palette apart)
    SyntaxOperator,     // operator
    SyntaxPunctuation,  // punctuation
    SyntaxVariable,     // variable, parameter
    SyntaxConstant,     // constant
    SyntaxProperty,     // property, field
    SyntaxAttribute,    // attribute
    SyntaxTag,          // tag
};

// Number of colour slots in a theme.
inline constexpr std::size_t kThemeSlotCount = 45;
static_assert(static_cast<std::size_t>(Slot::SyntaxTag) + 1 == kThemeSlotCount);

// The slot's number (0 to 44): its place in the palettes.
constexpr std::size_t slot_index(Slot slot) { return static_cast<std::size_t>(slot); }

// ---- Theme ----------------------------------------------------------------------------------------

// A palette: the colour of each slot.
struct Theme {
    std::array<Rgba, kThemeSlotCount> slots{};

    // The dark palette (the default).
    static Theme dark();
    // The light palette.
    static Theme light();

    // The colour of a slot.
    const Rgba& operator[](Slot slot) const { return slots[slot_index(slot)]; }
    Rgba& operator[](Slot slot) { return slots[slot_index(slot)]; }

    // Whether this is the light palette, told by the red of the comment colour above 0.5.
    bool is_light() const { return (*this)[Slot::SyntaxComment].r > 0.5f; }

    friend bool operator==(const Theme&, const Theme&) = default;
};

// The palette of a stored choice: light gives `Theme::light()`, dark or none `Theme::dark()`.
Theme theme_for(std::optional<persist::ThemeName> name);

}  // namespace zanfold::views
