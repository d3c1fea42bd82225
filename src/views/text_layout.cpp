#include "views/text_layout.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace zanfold::views {

namespace {

// A row number computed in floating point, as a signed 64-bit integer clamped to [0, last]
// (NaN counts as 0, so no metric, however odd, indexes out of range).
std::size_t clamp_row(double value, std::size_t last) {
    if (!(value > 0)) return 0;
    if (value >= double(last)) return last;
    return std::size_t(std::int64_t(value));
}

}  // namespace

std::optional<RowSpan> row_window(std::size_t row_count, float scroll, float line_height, float height,
                                  float top_inset) {
    if (row_count == 0) return std::nullopt;
    const double h = std::max(double(line_height), 1.0);
    const double first = std::floor((double(scroll) - top_inset) / h) - double(kRowWindowMargin);
    const double last = std::ceil((double(height) + double(scroll) - top_inset) / h) + double(kRowWindowMargin);
    if (!(last >= first)) return std::nullopt;
    const std::size_t last_row = row_count - 1;
    RowSpan span{clamp_row(first, last_row), clamp_row(last, last_row)};
    if (last < 0 || span.first > span.last) return std::nullopt;
    return span;
}

std::optional<RowSpan> overlapping_rows(std::size_t row_count, float top, float line_height, float view_top,
                                        float view_bottom) {
    if (row_count == 0) return std::nullopt;
    const double h = line_height;
    if (!(h > 0)) {
        // Degenerate metrics: every row sits at the same place.
        const bool overlaps = double(top) + h >= view_top && top <= view_bottom;
        return overlaps ? std::optional<RowSpan>(RowSpan{0, row_count - 1}) : std::nullopt;
    }
    // Row r overlaps when top + h·r + h >= view_top and top + h·r <= view_bottom.
    const double first = std::ceil((double(view_top) - top - h) / h);
    const double last = std::floor((double(view_bottom) - top) / h);
    if (!(last >= 0) || !(last >= first) || first > double(row_count - 1)) return std::nullopt;
    return RowSpan{clamp_row(first, row_count - 1), clamp_row(last, row_count - 1)};
}

const std::string& TextLayout::row_text(std::size_t row) const {
    static const std::string none;
    return lines && row < lines->size() ? (*lines)[row] : none;
}

TextPosition TextLayout::hit_test(float x, float y) const {
    const std::size_t rows = row_count();
    if (rows == 0) return {0, 0};
    const double offset = (double(y) - origin.y - top_inset + scroll) / std::max(double(line_height), 1.0);
    const std::size_t row = clamp_row(std::floor(offset), rows - 1);
    const float dx = x - text_x;
    const ShapedRow* line = row < shaped.size() ? shaped[row].get() : nullptr;
    if (!(dx > 0) || line == nullptr) return {row, 0};
    return {row, line->index_for_x(dx)};
}

void borrowed_twice() {
    std::fputs("zanfold: a view cache was borrowed while already borrowed\n", stderr);
    std::abort();
}

namespace layout_cache {
LayoutCache new_cache() { return std::make_shared<BlockMap<TextLayout>>(); }
}  // namespace layout_cache

}  // namespace zanfold::views
