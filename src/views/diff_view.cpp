/*
 * Classes each row of a unified diff by its first characters, shapes it in one colour and paints
 * it over its background. `prepare` and `prepaint` both go through `refreshed`, which keeps the
 * block's cache entry in step with text, colours and font. `prepaint` then hands the rows, their
 * classes and the entry's revision to `store_layout`, `paint_key` and `paint`, which don't touch
 * the render cache. One `DiffPrepaint` must therefore serve all three within a frame.
 */
#include "views/diff_view.h"

#include <QPainter>

#include <bit>
#include <memory>

#include "views/view_paint.h"
#include "fonts.h"
#include "base/text.h"

namespace zanfold::views {

namespace {

// The colours of each class, one row per `DiffLineKind` in its numeric order.
struct DiffColors {
    Slot text_slot;
    std::optional<Slot> background_slot;
};
// Indexed directly by the enum's value with no range check, so a new `DiffLineKind` needs a row at
// the matching position.
constexpr DiffColors kDiffColors[] = {
    {Slot::HunkText, Slot::HunkFill},      // Hunk
    {Slot::Text, std::nullopt},            // Context
    {Slot::AddedText, Slot::AddedFill},    // Added
    {Slot::DangerText, Slot::DangerFill},  // Removed
    {Slot::TextSecondary, std::nullopt},   // FileHeader
};

// The text colours that the fingerprint covers, in its order.
constexpr Slot kFingerprintSlots[] = {Slot::AddedText, Slot::DangerText, Slot::HunkText, Slot::TextSecondary,
                                      Slot::Text};

}  // namespace

// The lines are views into `text`; the result copies them and so may outlive it.
std::vector<std::string> split_diff_rows(std::string_view text) {
    const std::vector<std::string_view> lines = text::split_lines(text);
    return {lines.begin(), lines.end()};
}

DiffLineKind classify_diff_row(std::string_view row) {
    if (row.empty()) return DiffLineKind::Context;
    if (row.starts_with("@@")) return DiffLineKind::Hunk;
    // Tested before the single signs, or "+++ b/x" would count as Added. A row such as "++i" has
    // only two signs and falls through to Added.
    if (row.starts_with("+++") || row.starts_with("---") || row.starts_with("diff ")) return DiffLineKind::FileHeader;
    if (row.front() == '+') return DiffLineKind::Added;
    if (row.front() == '-') return DiffLineKind::Removed;
    return DiffLineKind::Context;
}

Rgba diff_text_color(DiffLineKind kind, const Theme& theme) { return theme[kDiffColors[std::size_t(kind)].text_slot]; }

std::optional<Rgba> diff_background(DiffLineKind kind, const Theme& theme) {
    const auto slot = kDiffColors[std::size_t(kind)].background_slot;
    if (!slot) return std::nullopt;
    return theme[*slot];
}

std::uint64_t diff_fingerprint(std::string_view text, const Theme& theme) {
    text::SipHasher13 hasher;
    hasher.write_str(text);
    // Shaped rows carry their text colour, so a change to one of these colours must change the
    // fingerprint.
    for (Slot slot : kFingerprintSlots) {
        const Rgba& color = theme[slot];
        for (float channel : {color.r, color.g, color.b, color.a})
            hasher.write_u32(std::bit_cast<std::uint32_t>(channel));
    }
    return hasher.finish();
}

CodeRenderCache& DiffView::refreshed(BlockMap<CodeRenderCache>::Borrow& cache) const {
    CodeRenderCache& entry = cache.entry(block_id);
    // Hashing an empty text covers the colours alone and is cheap; the hash of the whole diff is
    // passed as a callable, so it costs nothing unless called.
    const std::uint64_t fp = remembered_fingerprint(entry, text, diff_fingerprint({}, theme),
                                                    [&] { return diff_fingerprint(text.view(), theme); });
    // A new font family or size changes this key but leaves `fp` as it was.
    const std::uint64_t key = shape_key(fp, fonts::mono_family_fp(), metrics.font_size);
    refresh_entry(entry, fp, key, [&](CodeRenderCache& e) {
        auto rows = std::make_shared<const Rows>(Rows::of_text(text, text::CarriageReturn::Drop, false));
        e.kinds.clear();
        e.kinds.reserve(rows->size());
        // `kinds` stays parallel to `lines`: shaping and painting index both with the same row
        // number.
        for (std::size_t row = 0; row < rows->size(); ++row) e.kinds.push_back(classify_diff_row((*rows)[row]));
        e.lines = std::move(rows);
        e.runs.clear();
    });
    return entry;
}

void DiffView::prepare(ui::Window& window) const {
    auto cache = render_cache->borrow();
    CodeRenderCache& entry = refreshed(cache);
    shape_rows_ahead(
        window, render_cache, block_id, entry, metrics_row_window(entry.row_count(), metrics), metrics.font_size,
        [&](std::size_t row) { return single_run((*entry.lines)[row], diff_text_color(entry.kinds[row], theme)); });
}

DiffPrepaint DiffView::prepaint() const {
    auto cache = render_cache->borrow();
    CodeRenderCache& entry = refreshed(cache);
    const RowFont font = mono_font(metrics.font_size);
    shape_rows(entry, metrics_row_window(entry.row_count(), metrics), [&](std::size_t row) {
        // A row kept from another font size is tried first; only when there is none is the row
        // shaped from its text.
        if (auto moved = resized_kept_row(entry, row, font)) return moved;
        const std::string_view line = (*entry.lines)[row];
        return std::make_shared<const ShapedRow>(std::string(line),
                                                 single_run(line, diff_text_color(entry.kinds[row], theme)), font);
    });
    return {entry.kinds, entry.shaped, entry.lines, metrics.line_height, entry.revision};
}

void DiffView::store_layout(const DiffPrepaint& pre, ui::Bounds bounds) const {
    // The `views::` is needed because the member of the same name hides the free function. The
    // inset and text x match those in `paint`, so the stored layout lies where the rows are drawn.
    views::store_layout(layout_cache, block_id, pre.shaped, pre.lines, bounds, metrics, kCodeTopInset,
                        diff_text_x(bounds.left()));
}

std::uint64_t DiffView::inputs_key() const {
    text::SipHasher13 hasher;
    hasher.write_u8(sides_clipped ? 1 : 0);
    add_view_inputs(hasher, theme, metrics, selection, peer_selections, comments);
    return hasher.finish();
}

std::uint64_t DiffView::paint_key(const DiffPrepaint& pre, std::uint64_t inputs) const {
    text::SipHasher13 hasher;
    // The revision stands for the rows and their classes, so the text isn't hashed again here.
    hasher.write_u64(pre.revision);
    hasher.write_u32(std::bit_cast<std::uint32_t>(pre.line_height));
    hasher.write_u64(inputs);
    hasher.write_u64(fonts::mono_family_fp());  // a setting, not one of the view's fields
    return hasher.finish();
}

std::uint64_t DiffView::paint_key(const DiffPrepaint& pre) const { return paint_key(pre, inputs_key()); }

void DiffView::paint(const DiffPrepaint& pre, ui::Bounds bounds, ui::PaintContext& cx) const {
    const float left = bounds.left();
    const float h = pre.line_height;
    const std::size_t rows = pre.lines->size();
    // The y of row 0, above the bounds once scrolled far enough. With top 100, scroll 45 and h 20,
    // row 3 starts at 100 - 45 + 60 = 115 plus the inset.
    const float row0 = bounds.top() + kCodeTopInset - metrics.scroll;
    const float text_x = diff_text_x(left);
    QPainter& painter = cx.painter();
    clip_view(painter, bounds, sides_clipped, metrics);

    // Both ends are inclusive; without a value, no backgrounds or texts are drawn.
    const auto visible = overlapping_rows(rows, row0, h, bounds.top(), bounds.bottom());
    if (visible) {
        for (std::size_t row = visible->first; row <= visible->last; ++row)
            if (auto background = diff_background(pre.kinds[row], theme))
                cx.fill({{left, row0 + h * float(row)}, {bounds.size.width, h}}, *background);
    }
    // The order sets the layers: markers cover the backgrounds, peers' selections come next, then
    // the user's own, and the text goes on top to stay readable.
    paint_comment_markers(cx, comments, rows, left, bounds.size.width, row0, h, theme);
    const SelectionFrame frame{text_x, row0, h, bounds.right(), bounds.top(), bounds.bottom()};
    for (const PeerSelection& peer : peer_selections) paint_span(cx, pre.shaped, rows, peer.span, peer.color, frame);
    if (selection) paint_span(cx, pre.shaped, rows, *selection, theme[Slot::Selection], frame);
    if (visible) paint_rows(painter, pre.shaped, *visible, text_x, row0, h, bounds.right());
}

// Moves the view into the element, so the view must not be used afterwards.
ui::Element DiffView::element() && { return view_element(std::move(*this), "diff-view"); }

}  // namespace zanfold::views
