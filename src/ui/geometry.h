// Geometry and colour values of the element layer: points, sizes, rectangles, edges and colours.
// Everything is in logical pixels, 32-bit floats, y growing downwards.
#pragma once

#include <algorithm>
#include <cstdint>

#include "base/rgba.h"

class QColor;
class QRectF;

namespace zanfold::ui {

// ---- Points, sizes, rectangles ----------------------------------------------------------------

// A point in window coordinates.
struct Point {
    float x = 0;
    float y = 0;
    friend Point operator+(Point a, Point b) { return {a.x + b.x, a.y + b.y}; }
    friend Point operator-(Point a, Point b) { return {a.x - b.x, a.y - b.y}; }
    friend bool operator==(Point, Point) = default;
};

// A width and a height.
struct Size {
    float width = 0;
    float height = 0;
    friend bool operator==(Size, Size) = default;
};

// A rectangle: its top-left corner and its size.
struct Bounds {
    Point origin;
    Size size;
    float left() const { return origin.x; }
    float top() const { return origin.y; }
    float right() const { return origin.x + size.width; }
    float bottom() const { return origin.y + size.height; }
    // Whether the point lies inside (left and top edges included, right and bottom excluded).
    bool contains(Point p) const { return p.x >= left() && p.x < right() && p.y >= top() && p.y < bottom(); }
    // Whether the point lies inside or less than `margin` outside it.
    bool contains(Point p, float margin) const {
        return p.x > left() - margin && p.x < right() + margin && p.y > top() - margin && p.y < bottom() + margin;
    }
    // The overlap of two rectangles (zero-sized when they do not overlap).
    Bounds intersect(const Bounds& other) const;
    // As a Qt rectangle.
    QRectF to_qt() const;
    friend bool operator==(const Bounds&, const Bounds&) = default;
};

// Four side values: padding, margins, border widths, insets.
struct Edges {
    float top = 0;
    float right = 0;
    float bottom = 0;
    float left = 0;
    float horizontal() const { return left + right; }
    float vertical() const { return top + bottom; }
    friend bool operator==(const Edges&, const Edges&) = default;
};

// ---- Colours ----------------------------------------------------------------------------------

// A colour with straight (not premultiplied) alpha, each channel 0..1: the theme's colour type, so
// that `bg(theme[Slot::Sunken])` takes a theme slot as it is.
using Color = zanfold::Rgba;

// The colour with its alpha multiplied by `factor`.
constexpr Color with_alpha(Color color, float factor) { return {color.r, color.g, color.b, color.a * factor}; }
// As a Qt colour.
QColor to_qcolor(const Color& color);

// An opaque colour from 0xRRGGBB.
constexpr Color rgb(std::uint32_t hex) {
    return {float((hex >> 16) & 0xff) / 255.0f, float((hex >> 8) & 0xff) / 255.0f, float(hex & 0xff) / 255.0f, 1.0f};
}
// A colour from 0xRRGGBBAA.
constexpr Color rgba(std::uint32_t hex) {
    return {float((hex >> 24) & 0xff) / 255.0f, float((hex >> 16) & 0xff) / 255.0f, float((hex >> 8) & 0xff) / 255.0f,
            float(hex & 0xff) / 255.0f};
}
// Fully transparent.
inline constexpr Color transparent{};
// Opaque white.
inline constexpr Color white{1, 1, 1, 1};

}  // namespace zanfold::ui
