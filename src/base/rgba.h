// A colour with straight alpha and the compile-time reading of hexadecimal colour literals: the
// colour type of the theme and of the element layer.
#pragma once

#include <cstddef>
#include <string_view>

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

namespace rgba_detail {
consteval unsigned hex_digit(char c) {
    if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0');
    if (c >= 'a' && c <= 'f') return static_cast<unsigned>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F') return static_cast<unsigned>(c - 'A' + 10);
    throw "not a hexadecimal digit";  // a compile-time error: literals are checked when built
}
consteval float hex_byte(std::string_view hex, std::size_t at) {
    return static_cast<float>(hex_digit(hex[at]) * 16 + hex_digit(hex[at + 1])) / 255.0f;
}
}  // namespace rgba_detail

// The colour of a hexadecimal literal: six digits (red, green, blue; alpha 1) or eight (with
// alpha); each byte is divided by 255. Evaluated at compile time, so a bad literal does not build.
consteval Rgba rgba_hex(std::string_view hex) {
    if (hex.size() != 6 && hex.size() != 8) throw "a colour literal has six or eight digits";
    return Rgba{rgba_detail::hex_byte(hex, 0), rgba_detail::hex_byte(hex, 2), rgba_detail::hex_byte(hex, 4),
                hex.size() == 8 ? rgba_detail::hex_byte(hex, 6) : 1.0f};
}

}  // namespace zanfold
