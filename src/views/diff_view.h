// The body of a diff block: a unified diff, one row per line, each row classed by its first
// characters and coloured by its class, with backgrounds for added and removed lines and hunk
// headers, comment markers and selections. No gutter and no syntax highlighting.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/block.h"
#include "views/render_cache.h"
#include "views/text_layout.h"
#include "views/view_paint.h"
#include "base/shared_text.h"
#include "theme.h"
#include "ui/element.h"

namespace zanfold::views {

// ---- Rows and classes -----------------------------------------------------------------------------

// The diff's rows: its lines by `text::split_lines` ("\n" and a "\r" just before it dropped; no
// empty last row after a final line break; no rows for an empty text).
std::vector<std::string> split_diff_rows(std::string_view text);
// The class of a row: "@@…" Hunk, "+++…", "---…" or "diff …" FileHeader, "+…" Added, "-…" Removed,
// anything else (the empty row too) Context.
DiffLineKind classify_diff_row(std::string_view row);
// The text colour of a class (hunk text, text, added text, danger text, secondary text).
Rgba diff_text_color(DiffLineKind kind, const Theme& theme);
// The background of a class (hunk, added and danger fills), none for context rows and file headers.
std::optional<Rgba> diff_background(DiffLineKind kind, const Theme& theme);
// SipHash-1-3 (keys zero) of the text, 0xFF, then the colours of slots 23, 25, 27, 11 and 9 (the
// text colours above, each channel's 32-bit float pattern); the background slots are read at paint time instead.
std::uint64_t diff_fingerprint(std::string_view text, const Theme& theme);

// ---- The view -------------------------------------------------------------------------------------

// What the diff view's prepaint hands its paint.
struct DiffPrepaint {
    std::vector<DiffLineKind> kinds;
    ShapedRows shaped;
    RowTexts lines;
    float line_height = 0;
    std::uint64_t revision = 0;  // the render-cache entry's revision the rows are of
};

// One frame's diff view of a block.
struct DiffView {
    std::uint64_t block_id = 0;
    SharedText text;  // the diff block's `diff`
    std::optional<TextSpan> selection;
    std::vector<PeerSelection> peer_selections;
    std::vector<blocks::Comment> comments;
    LayoutCache layout_cache;
    RenderCache render_cache;
    Theme theme;
    ViewMetrics metrics;         // font size, line height, scroll, body size
    bool sides_clipped = false;  // its box clips its left, right and bottom edges (see clip_view)

    // Re-splits and re-classes only when the text or a text colour changed; shapes the rows of the
    // row window not yet shaped.
    DiffPrepaint prepaint() const;
    // Before every view's prepaint: brings the entry up to date as `prepaint` does and hands the
    // rows it would shape to the frame's work.
    void prepare(ui::Window& window) const;
    // Stores the block's `TextLayout` for a view in `bounds` in the layout cache.
    void store_layout(const DiffPrepaint& prepaint, ui::Bounds bounds) const;
    // A hash of everything `paint` draws relative to its bounds.
    std::uint64_t paint_key(const DiffPrepaint& prepaint) const;
    // The same from `inputs_key()`, which depends on the view's fields alone (and so is computed
    // once per view).
    std::uint64_t inputs_key() const;
    std::uint64_t paint_key(const DiffPrepaint& prepaint, std::uint64_t inputs) const;
    // Paints the view into `bounds`.
    void paint(const DiffPrepaint& prepaint, ui::Bounds bounds, ui::PaintContext& cx) const;
    // The custom-painted element, 100 % of its parent, id "diff-view" with the block id.
    ui::Element element() &&;

private:
    // The block's entry, brought up to date with the view's text and colours.
    CodeRenderCache& refreshed(BlockMap<CodeRenderCache>::Borrow& cache) const;
};

// The left edge of a diff view's row texts.
inline float diff_text_x(float left) { return left + 10.0f; }

}  // namespace zanfold::views
