// Style of one element: the flex-layout subset the window's render uses, box decoration, and the
// inherited text style. Builders on `Element` (element.h) set these fields; most code never touches
// `Style` directly.
#pragma once

#include <cmath>
#include <optional>
#include <string>

#include "ui/geometry.h"

namespace zanfold::ui {

// ---- Framework constants ----------------------------------------------------------------------

// One rem in logical pixels.
inline constexpr float kRemPx = 16.0f;
// The text size when no element above sets one.
inline constexpr float kDefaultTextSizePx = 14.0f;
// The line height of a text size when no element sets one: round(1.3 × size).
inline float default_line_height(float text_size_px) { return std::round(1.3f * text_size_px); }

// ---- Lengths ----------------------------------------------------------------------------------

// A size along one axis: automatic, an absolute number of pixels, or a fraction of the parent.
struct Length {
    enum class Kind { Auto, Px, Fraction };
    Kind kind = Kind::Auto;
    float value = 0;
    bool is_auto() const { return kind == Kind::Auto; }
    // The length in pixels against a parent length (nothing when auto, or a fraction of an unknown parent).
    std::optional<float> resolve(std::optional<float> parent) const;
    friend bool operator==(const Length&, const Length&) = default;
};

// `n` logical pixels.
constexpr Length px(float n) { return {Length::Kind::Px, n}; }
// `n` rem (16 px each).
constexpr Length rems(float n) { return {Length::Kind::Px, n * kRemPx}; }
// A fraction of the parent's size (1 is 100%).
constexpr Length relative(float fraction) { return {Length::Kind::Fraction, fraction}; }
// 100% of the parent.
constexpr Length full() { return relative(1.0f); }
// Sized by content and flex.
constexpr Length auto_length() { return {}; }

// ---- Layout enumerations ----------------------------------------------------------------------

enum class Direction { Row, Column };
// Cross-axis placement of items (`align_items`, `align_self`).
enum class Align { Start, Center, End, Stretch };
// Main-axis placement of the items of a line.
enum class Justify { Start, Center, End, SpaceBetween, SpaceAround };
// In the flow of the parent, or taken out of it and placed by insets.
enum class Position { Relative, Absolute };
// What happens to children that do not fit.
enum class Overflow { Visible, Hidden, Scroll };
// The mouse pointer shape over an element.
enum class CursorStyle {
    Arrow,
    PointingHand,
    IBeam,
    Crosshair,
    OpenHand,
    ClosedHand,
    ResizeUpLeftDownRight,
    ResizeRow,
    ResizeColumn,
    NotAllowed
};

// ---- Text style -------------------------------------------------------------------------------

// Text properties; unset ones are inherited from the nearest ancestor that sets them.
struct TextStyle {
    std::optional<Color> color;
    std::optional<float> size_px;
    std::optional<float> line_height_px;
    std::optional<std::string> family;
    std::optional<int> weight;  // 100..900, 400 regular
    std::optional<bool> italic;
    std::optional<bool> underline;
    std::optional<bool> wrap;  // wrap to the available width (default true)
    std::optional<bool> strikethrough;
};

// A text style with every field decided.
struct ResolvedTextStyle {
    Color color = rgb(0xffffff);
    float size_px = kDefaultTextSizePx;
    float line_height_px = 0;  // 0: default_line_height(size_px)
    std::string family;        // empty: the application font
    int weight = 400;
    bool italic = false;
    bool underline = false;
    bool wrap = true;
    bool strikethrough = false;  // a line through the middle of the glyphs (the font's strike-out)
    float line_height() const { return line_height_px > 0 ? line_height_px : default_line_height(size_px); }
};

// ---- The element style ------------------------------------------------------------------------

struct Style {
    // Flex container
    Direction direction = Direction::Column;
    bool wrap = false;
    float gap = 0;
    // Separate gaps between the items of a row / wrapped columns (x) and between the items of a
    // column / wrapped lines (y); unset ones take `gap`.
    std::optional<float> gap_x, gap_y;
    Align align_items = Align::Stretch;
    Justify justify = Justify::Start;
    // Flex item
    std::optional<Align> align_self;
    float grow = 0;
    float shrink = 1;
    Length basis;
    // Box
    Length width, height;
    Length min_width, min_height;
    Length max_width, max_height;
    Edges padding, margin;
    Position position = Position::Relative;
    std::optional<Length> inset_top, inset_right, inset_bottom, inset_left;
    Overflow overflow_x = Overflow::Visible;
    Overflow overflow_y = Overflow::Visible;
    // Decoration
    std::optional<Color> background;
    Edges border_widths;
    Color border_color;
    float corner_radius = 0;
    float opacity = 1;
    std::optional<CursorStyle> cursor;
    // Inherited text properties
    TextStyle text;

    // The horizontal gap: between the items of a row and between the wrapped lines of a column.
    float column_gap() const { return gap_x.value_or(gap); }
    // The vertical gap: between the items of a column and between the wrapped lines of a row.
    float row_gap() const { return gap_y.value_or(gap); }
};

}  // namespace zanfold::ui
