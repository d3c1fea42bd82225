/*
 * Draws a block of code with line numbers, syntax colours, selections and comment markers.
 * `refreshed` keeps the block's cache entry in step with text, language, theme and font; both
 * `prepare` and `prepaint` go through it before they shape the rows near the view. `prepaint`
 * hands the shaped rows to the later steps in a `CodePrepaint`, `prepare_paint` adds the line
 * numbers, and `paint` draws from that. The two key functions hash what the picture depends on.
 */
#include "views/code_view.h"

#include <QPainter>

#include <algorithm>
#include <bit>
#include <memory>

#include <fmt/format.h>

#include "views/view_paint.h"
#include "fonts.h"
#include "base/text.h"
#include "ui/paint_bands.h"
#include "ui/text_system.h"
#include "ui/window.h"

namespace zanfold::views {

namespace {

// Left of a line number inside the gutter.
constexpr float kNumberX = 6.0f;

}  // namespace

// Carriage returns are kept, so they count towards a row's size and the offsets after them.
Rows split_code_rows(SharedText text) { return Rows::of_text(std::move(text), text::CarriageReturn::Keep, true); }

// Cuts the text's highlight runs down to one row and fills the gaps with `plain`, so the lengths
// add up to the row's. For a row from 10 to 20 and a run from 12 to 15 the pieces are 2 plain, 3
// coloured and 5 plain. Runs have to be sorted for the binary search.
std::vector<ColorRun> row_runs(const std::vector<highlight::HighlightRun>& runs, std::size_t start, std::size_t end,
                               Rgba plain) {
    std::vector<ColorRun> out;
    const auto add = [&](std::size_t from, std::size_t to, Rgba color) {
        if (to > from) out.push_back({to - from, color});
    };
    // Runs are in text order: start at the first that ends after the row's start.
    auto run = std::partition_point(runs.begin(), runs.end(),
                                    [&](const highlight::HighlightRun& r) { return r.end <= start; });
    std::size_t position = start;
    for (; run != runs.end() && run->start < end; ++run) {
        const std::size_t from = std::max(run->start, start);
        if (position < from) add(position, from, plain);
        const std::size_t to = std::min(run->end, end);
        add(from, to, run->color);
        // The maximum keeps the position from moving back when a run ends inside an earlier one.
        position = std::max(position, to);
    }
    if (position < end) add(position, end, plain);
    // Overlapping runs make the sum too long: 10 to 16 and 14 to 20 give 12 for a row of 10. The
    // whole row then falls back to one plain piece, and an empty row gets none.
    std::size_t total = 0;
    for (const ColorRun& piece : out) total += piece.length;
    if (total != end - start)
        return end > start ? std::vector<ColorRun>{{end - start, plain}} : std::vector<ColorRun>{};
    return out;
}

// Padded to four places, so 7 becomes three spaces and "7"; longer numbers simply take more room.
std::string gutter_number(std::uint64_t number) { return fmt::format("{:>4}", number); }

// Returns a reference into the borrowed cache, so the caller has to keep its borrow while using
// the entry.
CodeRenderCache& CodeView::refreshed(BlockMap<CodeRenderCache>::Borrow& cache) const {
    CodeRenderCache& entry = cache.entry(block_id);
    // The hash over the whole text is passed as a callback, apart from the one over language and
    // theme, so that it is computed only on demand.
    const std::uint64_t fp =
        remembered_fingerprint(entry, text, highlight::highlight_fingerprint({}, language, theme),
                               [&] { return highlight::highlight_fingerprint(text.view(), language, theme); });
    const std::uint64_t key = shape_key(fp, fonts::mono_family_fp(), metrics.font_size);
    bool content_changed = false;
    refresh_entry(entry, fp, key, [&](CodeRenderCache& e) {
        e.lines = std::make_shared<const Rows>(split_code_rows(text));
        e.kinds.clear();
        // Until its runs come back from a worker the text is drawn plain; plain text has none, and
        // neither has a text too large to highlight.
        e.runs.clear();
        // Storing `fp` marks the empty list as final for this content; 0 leaves the runs pending.
        e.runs_fp = language == blocks::Language::PlainText || text.size() > kMaxHighlightBytes ? fp : 0;
        content_changed = true;
    });
    // Runs are requested only in the call that rebuilt the rows, so frames drawn while the worker
    // is busy do not ask again.
    if (content_changed && !entry.runs_ready())
        request_runs(render_cache, block_id, entry, {text, language, theme, fp, runs_arrived});
    return entry;
}

// Uses the same row window and the same runs as `prepaint`, so that the rows shaped ahead are the
// ones it will want.
void CodeView::prepare(ui::Window& window) const {
    auto cache = render_cache->borrow();
    CodeRenderCache& entry = refreshed(cache);
    const Rgba plain = theme[Slot::Text];
    shape_rows_ahead(window, render_cache, block_id, entry, metrics_row_window(entry.row_count(), metrics),
                     metrics.font_size, [&](std::size_t row) {
                         // Highlight offsets count from the start of the whole text, so the row's
                         // own start has to be added.
                         const std::size_t start = entry.lines->start(row);
                         return row_runs(entry.runs, start, start + (*entry.lines)[row].size(), plain);
                     });
}

CodePrepaint CodeView::prepaint() const {
    auto cache = render_cache->borrow();
    CodeRenderCache& entry = refreshed(cache);
    const Rgba plain = theme[Slot::Text];
    // The font is looked up only when a row needs shaping: most frames shape nothing.
    std::optional<RowFont> font;
    shape_rows(entry, metrics_row_window(entry.row_count(), metrics), [&](std::size_t row) {
        const std::string_view line = (*entry.lines)[row];
        const std::size_t start = entry.lines->start(row);
        if (!font) font.emplace(mono_style(metrics.font_size, 0, Rgba{}));
        // A row kept from another size is used when it can be, which saves building its runs and
        // shaping it anew.
        if (auto moved = resized_kept_row(entry, row, *font)) return moved;
        return std::make_shared<const ShapedRow>(std::string(line),
                                                 row_runs(entry.runs, start, start + line.size(), plain), *font);
    });
    return {entry.shaped, entry.lines, gutter_width, metrics.line_height, entry.revision};
}

// Shapes the numbers of the visible rows before painting, since band threads do not shape them.
// The list is cleared first, so a view with no visible row leaves no old numbers behind.
void CodeView::prepare_paint(CodePrepaint& pre, ui::Bounds bounds, ui::TextSystem& texts) const {
    pre.numbers.clear();
    const float h = pre.line_height;
    // The y of row 0, which moves above the view as it scrolls.
    const float row0 = bounds.top() + kCodeTopInset - metrics.scroll;
    const auto visible = overlapping_rows(pre.lines->size(), row0, h, bounds.top(), bounds.bottom());
    if (!visible) return;
    const ui::ResolvedTextStyle number_style = mono_style(metrics.font_size, h, theme[Slot::LineNumber]);
    // `numbers[i]` belongs to row `first_number + i`, which is how `paint` finds it. Both ends of
    // the visible range count, so rows 3 to 7 need 5 entries.
    pre.first_number = visible->first;
    pre.numbers.reserve(visible->last - visible->first + 1);
    for (std::size_t row = visible->first; row <= visible->last; ++row)
        pre.numbers.push_back(texts.shape(gutter_number(std::uint64_t(starting_line) + row), number_style));
}

// Passes the same top inset and text position that `paint` uses; if they differed, the stored
// layout would not match the drawn rows.
void CodeView::store_layout(const CodePrepaint& pre, ui::Bounds bounds) const {
    views::store_layout(layout_cache, block_id, pre.shaped, pre.lines, bounds, metrics, kCodeTopInset,
                        code_text_x(bounds.left(), pre.gutter_width));
}

// Each optional field is preceded by a flag telling whether it is set. A new field that changes
// the picture has to be hashed here, or the key stays the same when it changes.
std::uint64_t CodeView::inputs_key() const {
    text::SipHasher13 hasher;
    hasher.write_u8(sides_clipped ? 1 : 0);
    hasher.write_u32(starting_line);
    hasher.write_u8(highlight_range ? 1 : 0);
    if (highlight_range)
        for (std::uint32_t line : *highlight_range) hasher.write_u32(line);
    hasher.write_u8(highlight_text ? 1 : 0);
    if (highlight_text)
        for (std::uint64_t part : *highlight_text) hasher.write_u64(part);
    add_view_inputs(hasher, theme, metrics, selection, peer_selections, comments);
    return hasher.finish();
}

// `revision` stands in for the shaped rows, which are not hashed themselves. The floats are hashed
// by their bits, so the smallest change of width or height gives another key.
std::uint64_t CodeView::paint_key(const CodePrepaint& pre, std::uint64_t inputs) const {
    text::SipHasher13 hasher;
    hasher.write_u64(pre.revision);
    hasher.write_u32(std::bit_cast<std::uint32_t>(pre.gutter_width));
    hasher.write_u32(std::bit_cast<std::uint32_t>(pre.line_height));
    hasher.write_u64(inputs);
    hasher.write_u64(fonts::mono_family_fp());  // a setting, not one of the view's fields
    return hasher.finish();
}

std::uint64_t CodeView::paint_key(const CodePrepaint& pre) const { return paint_key(pre, inputs_key()); }

// Layers go from back to front: gutter, highlighted lines, highlighted text, comment markers,
// other people's selections, own selection, then the glyphs, so no fill covers the text.
void CodeView::paint(const CodePrepaint& pre, ui::Bounds bounds, ui::PaintContext& cx) const {
    const float left = bounds.left();
    const float top = bounds.top();
    const float h = pre.line_height;
    const std::size_t rows = pre.lines->size();
    const float row0 = top + kCodeTopInset - metrics.scroll;  // y of row 0
    const float text_x = code_text_x(left, pre.gutter_width);
    QPainter& painter = cx.painter();
    clip_view(painter, bounds, sides_clipped, metrics);

    cx.fill({{left, top}, {pre.gutter_width, bounds.size.height}}, theme[Slot::Sunken]);
    if (highlight_range) {
        // Both ends are included, hence the + 1: rows 2 to 4 at a height of 20 start 40 below row
        // 0 and are 60 high.
        if (auto band = band_rows(*highlight_range, starting_line, rows))
            cx.fill(
                {{left, row0 + h * float(band->first)}, {bounds.size.width, h * float(band->last - band->first + 1)}},
                theme[Slot::Selection]);
    }
    const SelectionFrame frame{text_x, row0, h, bounds.right(), top, bounds.bottom()};
    if (highlight_text)
        paint_span(cx, pre.shaped, rows, TextSpan::from_array(*highlight_text), theme[Slot::Selection], frame);
    paint_comment_markers(cx, comments, rows, left, bounds.size.width, row0, h, theme);
    for (const PeerSelection& peer : peer_selections) paint_span(cx, pre.shaped, rows, peer.span, peer.color, frame);
    if (selection) paint_span(cx, pre.shaped, rows, *selection, theme[Slot::Selection], frame);

    if (auto visible = overlapping_rows(rows, row0, h, top, bounds.bottom())) {
        const ui::ResolvedTextStyle number_style = mono_style(metrics.font_size, h, theme[Slot::LineNumber]);
        const QColor number_color = ui::to_qcolor(number_style.color);
        // Every visible number and row in one glyph run per colour: a few draws for the whole view.
        ui::GlyphBatch glyphs;
        for (std::size_t row = visible->first; row <= visible->last; ++row) {
            const float y = row0 + h * float(row);
            // The first test has to come before the subtraction, which would wrap around for a row
            // below `first_number`.
            std::shared_ptr<const ui::ShapedText> number =
                row >= pre.first_number && row - pre.first_number < pre.numbers.size()
                    ? pre.numbers[row - pre.first_number]
                    : nullptr;
            // A paint without `prepare_paint` (on the UI thread alone) shapes the number itself.
            if (!number && !ui::PaintPool::on_band_thread())
                number =
                    cx.window().text_system().shape(gutter_number(std::uint64_t(starting_line) + row), number_style);
            // Reached on a band thread when no number was prepared; the row's code is still drawn.
            if (!number) continue;
            // A number that cannot join the batch is painted on its own at once.
            if (!number->gather(glyphs, {left + kNumberX, y}, number_color))
                number->paint(painter, {left + kNumberX, y}, number_style.color);
        }
        gather_rows(glyphs, pre.shaped, *visible, text_x, row0, h, bounds.right());
        glyphs.paint(painter, QPointF(0, 0));
    }
}

// Moves the view into the element, so the view is not to be used afterwards.
ui::Element CodeView::element() && { return view_element(std::move(*this), "code-view"); }

}  // namespace zanfold::views
