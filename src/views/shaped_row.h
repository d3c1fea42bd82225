// One row of a block view shaped for painting: a single line of UTF-8 text in coloured runs,
// shaped with QTextLayout, that answers "x of a byte offset" and "byte offset nearest an x".
#pragma once

#include <cstddef>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/text.h"
#include "theme.h"
#include "ui/geometry.h"
#include "ui/style.h"

class QFont;
class QGlyphRun;
class QPainter;
class QRawFont;
class QTextLayout;

namespace zanfold::ui {
class GlyphBatch;
}

namespace zanfold::views {

// A stretch of a row's text, `length` bytes long, painted in one colour.
struct ColorRun {
    std::size_t length = 0;
    Rgba color;
    friend bool operator==(const ColorRun&, const ColorRun&) = default;
};

// The font rows are shaped in, looked up once and shared by every row of one prepaint.
class RowFont {
public:
    explicit RowFont(const ui::ResolvedTextStyle& style);
    ~RowFont();
    RowFont(const RowFont&) = delete;
    RowFont& operator=(const RowFont&) = delete;
    const QFont& font() const { return *font_; }
    // Tabs advance to the next multiple of this many pixels (four blanks).
    double tab_stop() const { return tab_stop_; }
    // The font's face at its size as rows' glyphs are drawn in it (looked up on first use).
    const QRawFont& raw() const;

private:
    std::unique_ptr<QFont> font_;
    double tab_stop_ = 0;
    mutable std::unique_ptr<QRawFont> raw_;
};

// A row shaped in one size of its font and kept as what every size of that font shares: its text,
// its glyphs and the cells they sit on, its width and its tab stop in cells. It holds no font, so
// it may be made on one thread and turned into a row on another (`ShapedRow::from_cells`).
struct RowCells;

// A shaped row. Byte offsets count in the row's own text (invalid bytes are one character each).
class ShapedRow {
public:
    // Shapes `text` on one line, without wrapping; `runs` colour it from its start (their lengths
    // add up to the text's length).
    ShapedRow(std::string text, const std::vector<ColorRun>& runs, const RowFont& font);
    // The row `row`, shaped in another size of the same font, at the size of `font` without
    // shaping it again: a monospace row's glyphs stay the same and sit on the same cells, only the
    // cells' width changes. None when some glyph of the row is off its cell grid or of another
    // width, or comes from another font (a fallback), which only shaping places.
    static std::shared_ptr<const ShapedRow> resized(const std::shared_ptr<const ShapedRow>& row, const RowFont& font);
    // `text` shaped in `font` on the calling thread, kept as cells; none when the row could not
    // be resized (`resized` says when). Nothing of the font it was shaped in stays in the cells.
    static std::shared_ptr<const RowCells> shape_cells(std::string text, const std::vector<ColorRun>& runs,
                                                       const RowFont& font);
    // The row of `cells` in the size of `font`, painted and mapped as the row shaped in that size;
    // none when `font` is another face or its glyphs are not all one width there.
    static std::shared_ptr<const ShapedRow> from_cells(const RowCells& cells, const RowFont& font);
    ~ShapedRow();
    ShapedRow(const ShapedRow&) = delete;
    ShapedRow& operator=(const ShapedRow&) = delete;

    const std::string& text() const { return text_; }
    // The width of the shaped text.
    float width() const { return width_; }
    // The x of byte `byte`: where the first character at or after it starts, the width past the end.
    float x_for_index(std::size_t byte) const;
    // The character boundary nearest to `x` (0 left of the text, the text length right of it).
    std::size_t index_for_x(float x) const;
    // Paints the row with its top-left corner at `origin`, glyphs centred on `line_height`, from
    // the glyph runs kept since shaping (no shaping or format lookup per paint).
    void paint(QPainter& painter, ui::Point origin, float line_height) const;
    // Adds the row's glyphs to `batch` as `paint` would place them with the top-left corner at
    // `origin` (relative to the batch's origin); glyphs that start right of `right` (where a clip
    // ends, with a margin for glyphs that reach left of their start) are left out.
    void gather(ui::GlyphBatch& batch, ui::Point origin, float line_height,
                float right = std::numeric_limits<float>::infinity()) const;

private:
    // The glyphs of one colour run, positioned from the row's top-left corner.
    struct GlyphPiece;

    // `from` moved to `font`, its cells `old_cell` wide there and `new_cell` wide in `font`.
    ShapedRow(const std::shared_ptr<const ShapedRow>& from, const RowFont& font, double old_cell, double new_cell);
    // The row of `cells` in `font`, whose cells are `cell` wide.
    ShapedRow(const RowCells& cells, const RowFont& font, double cell);
    // The layout that answers cursor places (made on first use by a row made from cells); call
    // with the text lock held.
    const QTextLayout& layout() const;

    std::string text_;
    text::OffsetMap offsets_;
    // The layout of a shaped row (it shapes again for a cursor's x, and is guarded, since band
    // threads may ask while they paint). A resized row has none: it asks the row that was shaped,
    // whose cells are `shaped_cell_` wide where its own are `cell_`.
    mutable std::unique_ptr<QTextLayout> layout_;
    // The font of the layout a row made from cells makes on first use.
    std::unique_ptr<QFont> layout_font_;
    double layout_tab_stop_ = 0;
    std::shared_ptr<const ShapedRow> shaped_;
    double shaped_cell_ = 0;
    double cell_ = 0;
    std::vector<GlyphPiece> pieces_;
    std::vector<QRawFont> fonts_;  // the pieces' distinct fonts (one, but for fallback glyphs)
    float width_ = 0;
    float glyph_height_ = 0;  // ascent plus descent
    float tab_stop_ = 0;      // the tab stop it was shaped with
};

// One run in one colour over the whole text (diff and plain-text rows).
std::vector<ColorRun> single_run(std::string_view text, Rgba color);

// The monospace text style of the views at `font_size`: the current family, weight 400, upright.
ui::ResolvedTextStyle mono_style(float font_size, float line_height, Rgba color);
// The row font of `mono_style` at `font_size`.
inline RowFont mono_font(float font_size) { return RowFont(mono_style(font_size, 0, Rgba{})); }

}  // namespace zanfold::views
