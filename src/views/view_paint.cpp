/*
 * Turns rows of shaped text, selections and comment markers into quads and glyph batches, and
 * paints them. Row ranges are inclusive at both ends and cut at the last row, and a row's top is
 * `top + line_height * row`, so text, selections and markers line up when callers pass the same
 * `top` and `line_height`. Positions arrive as a row and a byte, and the shaped row turns the byte
 * into an x. No state is kept between calls: `store_layout` writes to the caller's cache, and
 * `add_view_inputs` feeds a hasher whose key has to change whenever the painted result would.
 */
#include "views/view_paint.h"

#include <QPainter>

#include <algorithm>
#include <bit>

#include "ui/text_system.h"
#include "views/fonts.h"

namespace zanfold::views {

// The comparisons are strict, so bounds that merely touch an edge do not count: in a window 800
// wide, a view with its left at 800 or its right at 0 is off screen.
bool on_screen(ui::Bounds bounds, ui::Size window) {
    return bounds.left() < window.width && bounds.right() > 0 && bounds.top() < window.height && bounds.bottom() > 0;
}

void clip_view(QPainter& painter, ui::Bounds bounds, bool sides_clipped, const ViewMetrics& metrics) {
    // Intersecting keeps the clip already set by the surroundings; replacing it would let the view
    // paint outside its parent.
    if (!sides_clipped || metrics.scroll > 0) painter.setClipRect(bounds.to_qt(), Qt::IntersectClip);
}

namespace {

// The last row of a view, 0 when it has none: markers of an empty view stand on row 0's place.
std::uint64_t last_row(std::size_t row_count) { return row_count == 0 ? 0 : row_count - 1; }

// Gap painted after a row's end when a selection goes on to the next row.
constexpr float kLineEndGap = 6.0f;

}  // namespace

std::optional<RowSpan> metrics_row_window(std::size_t row_count, const ViewMetrics& metrics, float top_inset) {
    return row_window(row_count, metrics.scroll, metrics.line_height, metrics.height, top_inset);
}

void store_layout(const LayoutCache& cache, std::uint64_t block_id, ShapedRows shaped, RowTexts lines,
                  ui::Bounds bounds, const ViewMetrics& metrics, float top_inset, float text_x) {
    auto layouts = cache->borrow();
    // The shaped rows and texts are moved into the cache entry. Its origin comes from the
    // element's bounds, but its size comes from the metrics.
    layouts.put(block_id, TextLayout{std::move(shaped),
                                     std::move(lines),
                                     bounds.origin,
                                     {metrics.width, metrics.height},
                                     metrics.line_height,
                                     top_inset,
                                     text_x,
                                     metrics.scroll});
}

// A value that changes the painted result has to be hashed here or by the view itself, or the key
// stays the same for a changed picture. The order of the writes is part of the key.
void add_view_inputs(text::SipHasher13& hasher, const Theme& theme, const ViewMetrics& metrics,
                     const std::optional<TextSpan>& selection, const std::vector<PeerSelection>& peers,
                     const std::vector<blocks::Comment>& comments) {
    // Floats are hashed by their bits, so a change too small to see still gives different input.
    const auto add_float = [&](float value) { hasher.write_u32(std::bit_cast<std::uint32_t>(value)); };
    const auto add_color = [&](const Rgba& color) {
        for (float channel : {color.r, color.g, color.b, color.a}) add_float(channel);
    };
    const auto add_span = [&](const TextSpan& span) {
        for (std::uint64_t part : {span.anchor.row, span.anchor.byte, span.cursor.row, span.cursor.byte})
            hasher.write_u64(part);
    };
    for (const Rgba& color : theme.slots) add_color(color);
    for (float value : {metrics.font_size, metrics.line_height, metrics.scroll, metrics.width, metrics.height})
        add_float(value);
    hasher.write_u64(fonts::mono_family_fp());
    // The flag tells no selection apart from a selection with four zero parts.
    hasher.write_u8(selection ? 1 : 0);
    if (selection) add_span(*selection);
    // The count goes before the items so that the end of one list cannot be read as the start of
    // the next.
    hasher.write_u64(peers.size());
    for (const PeerSelection& peer : peers) {
        add_span(peer.span);
        add_color(peer.color);
    }
    hasher.write_u64(comments.size());
    // Resolved comments are hashed too, with their flag, so resolving or reopening one changes the
    // input.
    for (const blocks::Comment& comment : comments) {
        hasher.write_u64(comment.start_line);
        hasher.write_u64(comment.end_line);
        hasher.write_u8(comment.resolved ? 1 : 0);
    }
}

void gather_rows(ui::GlyphBatch& batch, const ShapedRows& shaped, RowSpan rows, float text_x, float top,
                 float line_height, float clip_right) {
    // A glyph reaches left of where it starts by far less than two lines' height.
    const float right = clip_right + 2 * line_height;
    // `rows.last` is included. A row that has no shaped line is skipped but keeps its place, as
    // the y comes from the row number.
    for (std::size_t row = rows.first; row <= rows.last; ++row)
        if (const auto line = shaped[row])
            line->gather(batch, {text_x, top + line_height * float(row)}, line_height, right);
}

void paint_rows(QPainter& painter, const ShapedRows& shaped, RowSpan rows, float text_x, float top, float line_height,
                float clip_right) {
    ui::GlyphBatch batch;
    gather_rows(batch, shaped, rows, text_x, top, line_height, clip_right);
    batch.paint(painter, QPointF(0, 0));
}

std::vector<ui::Bounds> selection_quads(const ShapedRows& shaped, std::size_t row_count, TextPosition start,
                                        TextPosition end, const SelectionFrame& frame) {
    std::vector<ui::Bounds> quads;
    // A range starting past the last row gives nothing, while one that merely ends past it is cut
    // below.
    if (end.row < start.row || row_count == 0 || start.row >= row_count) return quads;
    const auto band = overlapping_rows(row_count, frame.top, frame.line_height, frame.view_top, frame.view_bottom);
    if (!band) return quads;
    // The loop runs over the overlap of selection, rows and band: for a selection of rows 2 to 900
    // in 500 rows with a band of 40 to 80, it visits 40 to 80.
    const std::uint64_t stop = std::min<std::uint64_t>({end.row, row_count - 1, band->last});
    for (std::uint64_t row = std::max<std::uint64_t>(start.row, band->first); row <= stop; ++row) {
        const std::shared_ptr<const ShapedRow> line = shaped[row];
        // Rows after the first are selected from their left edge. The test is against `start.row`,
        // not the first row visited, so a start above the band does not indent the band's first
        // row.
        const float x0 = row == start.row && line ? line->x_for_index(start.byte) : 0.0f;
        float x1 = 0;
        // A row the selection runs past is covered to the end of its text plus the gap, which
        // keeps an empty line visible as a quad 6 wide.
        if (row < end.row) x1 = (line ? line->x_for_index(line->text().size()) : 0.0f) + kLineEndGap;
        else x1 = line ? line->x_for_index(end.byte) : 0.0f;
        const float left = frame.text_x + x0;
        // Cutting at the view's right edge can give a negative width: with `right` 300 and `left`
        // 310 it is -10, and the row gets no quad.
        const float width = std::min(frame.right - left, x1 - x0);
        if (width > 0)
            quads.push_back({{left, frame.top + frame.line_height * float(row)}, {width, frame.line_height}});
    }
    return quads;
}

void paint_selection(ui::PaintContext& cx, const ShapedRows& shaped, std::size_t row_count, TextPosition start,
                     TextPosition end, Rgba color, const SelectionFrame& frame) {
    for (const ui::Bounds& quad : selection_quads(shaped, row_count, start, end, frame)) cx.fill(quad, color);
}

void paint_span(ui::PaintContext& cx, const ShapedRows& shaped, std::size_t row_count, const TextSpan& span, Rgba color,
                const SelectionFrame& frame) {
    if (span.empty()) return;
    paint_selection(cx, shaped, row_count, span.start(), span.end(), color, frame);
}

Rgba marker_fill_color(const Theme& theme) { return theme.is_light() ? rgba_hex("e5c07b22") : rgba_hex("e5c07b14"); }

std::optional<RowSpan> marker_rows(const blocks::Comment& comment, std::size_t row_count) {
    if (comment.resolved) return std::nullopt;
    const std::uint64_t last = last_row(row_count);
    // The start is cut first, so a comment on rows 5 to 7 of a text with 3 rows is marked on row
    // 2, the last one.
    const std::uint64_t first = std::min(comment.start_line, last);
    if (comment.end_line < first) return std::nullopt;
    return RowSpan{std::size_t(first), std::size_t(std::min(comment.end_line, last))};
}

std::array<ui::Bounds, 2> marker_quads(RowSpan rows, float left, float width, float top, float line_height) {
    const float y = top + line_height * float(rows.first);
    // Both ends count: rows 2 to 4 at a height of 17 give 3 * 17 = 51.
    const float height = line_height * float(rows.last - rows.first + 1);
    // The fill starts where the bar ends, so the translucent colour does not lie over the bar.
    return {ui::Bounds{{left, y}, {kMarkerBarWidth, height}},
            ui::Bounds{{left + kMarkerBarWidth, y}, {width - kMarkerBarWidth, height}}};
}

void paint_comment_markers(ui::PaintContext& cx, const std::vector<blocks::Comment>& comments, std::size_t row_count,
                           float left, float width, float top, float line_height, const Theme& theme) {
    const Rgba fill = marker_fill_color(theme);
    for (const blocks::Comment& comment : comments) {
        const auto rows = marker_rows(comment, row_count);
        if (!rows) continue;
        const auto [bar, beside] = marker_quads(*rows, left, width, top, line_height);
        cx.fill(bar, kMarkerBarColor);
        cx.fill(beside, fill);
    }
}

std::optional<RowSpan> band_rows(const std::array<std::uint32_t, 2>& range, std::uint32_t starting_line,
                                 std::size_t row_count) {
    const std::uint64_t base = std::max<std::uint32_t>(starting_line, 1);
    const std::uint64_t a = range[0];
    const std::uint64_t b = range[1];
    // Returning here keeps `b - base` below from wrapping round, as the numbers are unsigned.
    if (b < base) return std::nullopt;
    const std::uint64_t last = last_row(row_count);
    // A start before the first line is cut to row 0. With `starting_line` 10, the range 12 to 14
    // gives rows 2 to 4, and 5 to 11 gives rows 0 to 1.
    const std::uint64_t first = std::min(a < base ? 0 : a - base, last);
    if (first > b - base) return std::nullopt;
    return RowSpan{std::size_t(first), std::size_t(std::min(b - base, last))};
}

}  // namespace zanfold::views
