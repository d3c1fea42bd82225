// The two fixed colour palettes. A `Theme` is 45 RGBA colours named by slot number 0 to 44; every
// painter holds its own copy.
#pragma once

#include "base/rgba.h"

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

namespace zanfold::persist {
enum class ThemeName;  // the stored choice (global_state.h)
}

namespace zanfold {

// ---- Theme ----------------------------------------------------------------------------------------

// Number of colour slots in a theme.
inline constexpr std::size_t kThemeSlotCount = 45;

// A palette: the colour of each slot, 0 to 44.
struct Theme {
    std::array<Rgba, kThemeSlotCount> slots{};

    // The dark palette (the default).
    static Theme dark();
    // The light palette.
    static Theme light();

    // The colour of a slot (0 to 44).
    const Rgba& operator[](std::size_t slot) const { return slots[slot]; }
    Rgba& operator[](std::size_t slot) { return slots[slot]; }

    // Whether this is the light palette, told by the red of slot 37 (the comment colour) above 0.5.
    bool is_light() const { return slots[37].r > 0.5f; }

    friend bool operator==(const Theme&, const Theme&) = default;
};

// The palette of a stored choice: light gives `Theme::light()`, dark or none `Theme::dark()`.
Theme theme_for(std::optional<persist::ThemeName> name);

}  // namespace zanfold
