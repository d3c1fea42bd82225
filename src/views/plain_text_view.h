// The body of an agent block shown as raw text: the transcript wrapped into rows of at most a
// computed number of characters, in one colour, with the user's selection. It keeps no render
// cache; its rows are wrapped anew in every frame.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "views/text_layout.h"
#include "views/view_paint.h"
#include "base/shared_text.h"
#include "theme.h"
#include "ui/element.h"

namespace zanfold::views {

// ---- Wrapping -------------------------------------------------------------------------------------

// Characters per row for a view `width` wide: max(12, max(width − 28, font_size) ÷ (0.52 × font_size)).
std::size_t wrap_columns(float width, float font_size);
// The text's rows: each of its `text::line_pieces` filled greedily with its words (runs of Unicode
// white space count once, words never break, a piece of only white space gives no row, an empty
// piece one empty row); one empty row when nothing results. Characters are Unicode scalar values.
std::vector<std::string> wrap_plain_text(std::string_view text, std::size_t columns);

// ---- The view -------------------------------------------------------------------------------------

// What the plain-text view's prepaint hands its paint.
struct PlainPrepaint {
    ShapedRows shaped;
    RowTexts lines;
    float line_height = 0;
};

// One frame's plain-text view of a block.
struct PlainTextView {
    std::uint64_t block_id = 0;
    SharedText text;                    // the transcript as plain text
    std::optional<TextSpan> selection;  // in wrapped rows
    LayoutCache layout_cache;
    Theme theme;
    ViewMetrics metrics;  // font size, line height, scroll, body size

    // Wraps the text to the bounds' width and shapes the rows of the row window.
    PlainPrepaint prepaint(ui::Bounds bounds) const;
    // Stores the block's `TextLayout` for a view in `bounds` in the layout cache.
    void store_layout(const PlainPrepaint& prepaint, ui::Bounds bounds) const;
    // Paints the view into `bounds`.
    void paint(const PlainPrepaint& prepaint, ui::Bounds bounds, ui::PaintContext& cx) const;
    // The custom-painted element, 100 % of its parent, id "plain-text-view" with the block id.
    ui::Element element() &&;
};

// The left edge of a plain-text view's row texts.
inline float plain_text_x(float left) { return left + 14.0f; }

}  // namespace zanfold::views
