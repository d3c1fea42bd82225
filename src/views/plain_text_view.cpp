#include "views/plain_text_view.h"

#include <QPainter>

#include <algorithm>
#include <cmath>
#include <memory>

#include "views/shaped_row.h"
#include "views/view_paint.h"
#include "base/perf.h"
#include "base/text.h"

namespace zanfold::views {

namespace {

constexpr std::size_t kMinColumns = 12;

// Wraps one "\n"-free piece into `rows`.
void wrap_piece(std::string_view piece, std::size_t columns, std::vector<std::string>& rows) {
    if (piece.empty()) {
        rows.emplace_back();
        return;
    }
    std::string row;
    std::size_t row_chars = 0;
    std::size_t offset = 0;
    while (offset < piece.size()) {
        // Skip white space, then take one word.
        text::DecodedChar c = text::decode_at(piece, offset);
        if (text::is_white_space(c.code_point)) {
            offset += c.length;
            continue;
        }
        const std::size_t word_start = offset;
        std::size_t word_chars = 0;
        while (offset < piece.size()) {
            c = text::decode_at(piece, offset);
            if (text::is_white_space(c.code_point)) break;
            offset += c.length;
            ++word_chars;
        }
        const std::string_view word = piece.substr(word_start, offset - word_start);
        if (row_chars == 0) {
            row.assign(word);
            row_chars = word_chars;
        } else if (row_chars + 1 + word_chars <= columns) {
            row.push_back(' ');
            row.append(word);
            row_chars += 1 + word_chars;
        } else {
            rows.push_back(std::move(row));
            row.assign(word);
            row_chars = word_chars;
        }
    }
    if (row_chars > 0) rows.push_back(std::move(row));
}

// Texts at least this long keep their wrapped rows for the next frames (a long transcript wraps
// once per change of its text or width, not once per frame).
constexpr std::size_t kKeptWrapBytes = 16 * 1024;
constexpr std::size_t kKeptWraps = 8;

// The rows of `text` wrapped at `columns`, kept for the few long texts wrapped last (UI thread only).
RowTexts wrapped_rows(std::string_view text, std::size_t columns) {
    if (text.size() < kKeptWrapBytes) return std::make_shared<const Rows>(wrap_plain_text(text, columns));
    struct Kept {
        std::string text;
        std::size_t columns = 0;
        RowTexts rows;
        std::uint64_t used = 0;
    };
    static thread_local std::vector<Kept> kept;
    static thread_local std::uint64_t uses = 0;
    ++uses;
    for (Kept& entry : kept) {
        if (entry.columns == columns && entry.text.size() == text.size() && entry.text == text) {
            entry.used = uses;
            return entry.rows;
        }
    }
    RowTexts rows = std::make_shared<const Rows>(wrap_plain_text(text, columns));
    if (kept.size() >= kKeptWraps)
        kept.erase(
            std::min_element(kept.begin(), kept.end(), [](const Kept& a, const Kept& b) { return a.used < b.used; }));
    kept.push_back({std::string(text), columns, rows, uses});
    return rows;
}

}  // namespace

std::size_t wrap_columns(float width, float font_size) {
    if (!(font_size > 0)) return kMinColumns;
    // In 32-bit floats throughout, then cut: the width of a column is 0.52 of the font size as a float, so
    // a width that holds a whole number of columns in floats gives that number, one more than in doubles.
    const float columns = std::max(width - 28.0f, font_size) / (0.52f * font_size);
    if (!(columns > float(kMinColumns))) return kMinColumns;
    // Beyond any real row length; keeps the conversion defined for absurd widths.
    return std::size_t(std::min(columns, 1e9f));
}

std::vector<std::string> wrap_plain_text(std::string_view text, std::size_t columns) {
    std::vector<std::string> rows;
    for (const std::string_view piece : text::line_pieces(text)) wrap_piece(piece, columns, rows);
    if (rows.empty()) rows.emplace_back();
    return rows;
}

PlainPrepaint PlainTextView::prepaint(ui::Bounds bounds) const {
    RowTexts lines = wrapped_rows(text.view(), wrap_columns(bounds.size.width, metrics.font_size));
    ShapedRows shaped;
    // Only the rows of the row window are shaped: a long transcript costs no more per frame than
    // the rows it shows.
    if (auto window = metrics_row_window(lines->size(), metrics, kPlainTopInset)) {
        const Rgba color = theme[Slot::Text];
        const RowFont font = mono_font(metrics.font_size);
        perf::Timed timed(perf::SHAPE);
        for (std::size_t row = window->first; row <= window->last; ++row) {
            const std::string_view line = (*lines)[row];
            if (!line.empty())
                shaped.put(row, std::make_shared<const ShapedRow>(std::string(line), single_run(line, color), font));
        }
    }
    return {std::move(shaped), std::move(lines), metrics.line_height};
}

void PlainTextView::paint(const PlainPrepaint& pre, ui::Bounds bounds, ui::PaintContext& cx) const {
    const float h = pre.line_height;
    const std::size_t rows = pre.lines->size();
    const float row0 = bounds.top() + kPlainTopInset - metrics.scroll;
    const float text_x = plain_text_x(bounds.left());
    QPainter& painter = cx.painter();
    painter.setClipRect(bounds.to_qt(), Qt::IntersectClip);

    if (selection)
        paint_span(cx, pre.shaped, rows, *selection, theme[Slot::Selection],
                   {text_x, row0, h, bounds.right(), bounds.top(), bounds.bottom()});
    if (auto visible = overlapping_rows(rows, row0, h, bounds.top(), bounds.bottom()))
        paint_rows(painter, pre.shaped, *visible, text_x, row0, h, bounds.right());
}

void PlainTextView::store_layout(const PlainPrepaint& pre, ui::Bounds bounds) const {
    views::store_layout(layout_cache, block_id, pre.shaped, pre.lines, bounds, metrics, kPlainTopInset,
                        plain_text_x(bounds.left()));
}

ui::Element PlainTextView::element() && { return view_element(std::move(*this), "plain-text-view"); }

}  // namespace zanfold::views
