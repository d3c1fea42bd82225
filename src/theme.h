// The two fixed colour palettes. A `Theme` is 45 RGBA colours named by slot number 0 to 44; every
// painter holds its own copy.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

namespace zanfold::persist {
enum class ThemeName;  // the stored choice (global_state.h)
}

namespace zanfold {

// ---- Colours --------------------------------------------------------------------------------------

// A colour: red, green, blue and alpha, each a 32-bit float from 0 to 1.
struct Rgba {
    float r = 0.0f;
    float g = 0.0f;
    float b = 0.0f;
    float a = 0.0f;
    friend constexpr bool operator==(const Rgba&, const Rgba&) = default;
};

namespace theme_detail {
consteval unsigned hex_digit(char c) {
    if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0');
    if (c >= 'a' && c <= 'f') return static_cast<unsigned>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F') return static_cast<unsigned>(c - 'A' + 10);
    throw "not a hexadecimal digit";  // a compile-time error: literals are checked when built
}
consteval float hex_byte(std::string_view hex, std::size_t at) {
    return static_cast<float>(hex_digit(hex[at]) * 16 + hex_digit(hex[at + 1])) / 255.0f;
}
}  // namespace theme_detail

// The colour of a hexadecimal literal: six digits (red, green, blue; alpha 1) or eight (with
// alpha); each byte is divided by 255. Evaluated at compile time, so a bad literal does not build.
consteval Rgba rgba_hex(std::string_view hex) {
    if (hex.size() != 6 && hex.size() != 8) throw "a colour literal has six or eight digits";
    return Rgba{theme_detail::hex_byte(hex, 0), theme_detail::hex_byte(hex, 2), theme_detail::hex_byte(hex, 4),
                hex.size() == 8 ? theme_detail::hex_byte(hex, 6) : 1.0f};
}

// ---- Theme ----------------------------------------------------------------------------------------

// Number of colour slots in a theme.
inline constexpr std::size_t theme_slot_count = 45;

// A palette: the colour of each slot, 0 to 44.
struct Theme {
    std::array<Rgba, theme_slot_count> slots{};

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
