// The per-window render cache of the code and diff views: for each block its rows, highlight runs
// and shaped lines, reused from frame to frame until the text, the colours, the font family or
// the font size change; and the highlighting of code blocks on the run time's workers, whose runs
// come back into the cache on the UI thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "base/shared_text.h"
#include "model/language.h"
#include "views/shaped_row.h"
#include "views/text_layout.h"
#include "views/highlight/highlight.h"

namespace zanfold::ui {
class Window;
}

namespace zanfold::views {

// ---- Entries --------------------------------------------------------------------------------------

// The class of a diff row, by its first characters.
enum class DiffLineKind : std::uint8_t { Hunk = 0, Context = 1, Added = 2, Removed = 3, FileHeader = 4 };

// Rows shaped for one shape key, kept while the view shows another so that zooming back to a font
// size it showed a moment ago finds them shaped.
struct KeptShaping {
    std::uint64_t shape_key = 0;
    ShapedRows shaped;
};

// How many earlier shape keys an entry keeps besides the current one (most recent first).
inline constexpr std::size_t kKeptShapings = 5;

// What a code block's runs are made from; `content_fp` is its `highlight_fingerprint`.
struct HighlightRequest {
    SharedText text;
    blocks::Language language = blocks::Language::PlainText;
    Theme theme;
    std::uint64_t content_fp = 0;
    // Called on the UI thread after the runs were stored in the block's entry (the window asks
    // for a frame); may be empty.
    std::function<void()> arrived;
};

// One block's cached rows (a new entry has empty lists and both fingerprints 0).
struct CodeRenderCache {
    std::vector<highlight::HighlightRun> runs;  // highlight runs of the whole text (code view)
    RowTexts lines = std::make_shared<const Rows>();
    std::vector<DiffLineKind> kinds;              // each row's class (diff view)
    ShapedRows shaped;                            // the rows shaped so far; current for `shape_key`
    std::uint64_t content_fp = 0;                 // what `lines` and `runs` were made from
    std::uint64_t shape_key = 0;                  // what `shaped` was made with
    std::vector<KeptShaping> kept;                // earlier keys' rows, most recent first (same content)
    std::uint64_t runs_fp = 0;                    // the content `runs` were made for (code view)
    std::uint64_t revision = 0;                   // a new process-wide number whenever the rows or their colours change
    SharedText fp_text;                           // the text `fp_value` was computed from (held, so it is the same)
    std::uint64_t fp_inputs = 0;                  // what else `fp_value` covers (language, colours)
    std::uint64_t fp_value = 0;                   // the fingerprint of `fp_text` with `fp_inputs`
    std::uint64_t job_in_flight = 0;              // the highlight job running for this block, 0 when none
    std::optional<HighlightRequest> job_waiting;  // the newest request made while a job runs
    // Rows found current by the last look, while `shaped` holds what it held then (its stamp): a
    // frame that shows no other rows looks at none of them again.
    std::uint64_t settled_stamp = 0;
    RowSpan settled_rows;

    std::size_t row_count() const { return lines->size(); }
    // Whether `runs` belong to the current content; until then the rows are drawn plain.
    bool runs_ready() const { return runs_fp == content_fp; }
    // Rows shaped for the current key and colours.
    std::size_t shaped_count() const { return shaped.current_count(); }
};

// The window's render cache: block id to `CodeRenderCache`.
using RenderCache = std::shared_ptr<BlockMap<CodeRenderCache>>;

namespace render_cache {
// An empty render cache.
RenderCache new_render_cache();
}  // namespace render_cache

// A text larger than this is drawn plain: its parse would hold a worker for seconds and take many
// times its own size in memory.
inline constexpr std::size_t kMaxHighlightBytes = 4 * 1024 * 1024;

// ---- Keeping an entry up to date --------------------------------------------------------------------

// The fingerprint of `text` with `inputs` (a hash of all else it covers): `compute` runs only when
// the text is not the very one (shared) of the entry's last fingerprint or the inputs changed, so a
// long text is hashed once rather than in every frame.
std::uint64_t remembered_fingerprint(CodeRenderCache& entry, const SharedText& text, std::uint64_t inputs,
                                     const std::function<std::uint64_t()>& compute);

// The shape key: the content fingerprint, the monospace family's fingerprint and the font size
// (its 32-bit pattern times 0x9E3779B97F4A7C15, wrapping), combined by XOR.
std::uint64_t shape_key(std::uint64_t content_fp, std::uint64_t font_fp, float font_size);

// Makes an entry current: when `content_fp` differs, `rebuild` refills its rows (and runs or
// kinds), every row becomes unshaped and the old key and the kept shapings are forgotten; when
// `key` differs, the shaped lines are put aside among the kept ones (the oldest beyond
// `kKeptShapings` dropped) and the rows shaped earlier for `key` come back, or none.
void refresh_entry(CodeRenderCache& entry, std::uint64_t content_fp, std::uint64_t key,
                   const std::function<void(CodeRenderCache&)>& rebuild);

// Rows an entry keeps shaped beyond its row window: past `kMaxShapedRows`, those farther than
// `kShapedRowsMargin` from the window are dropped (and shaped again when they come back).
inline constexpr std::size_t kMaxShapedRows = 1024;
inline constexpr std::size_t kShapedRowsMargin = 256;

// Row `row` as shaped for one of the entry's earlier keys (another font size, the same content and
// colours), moved to the size of `font` without shaping it again; none when no earlier key has
// it current or it cannot be moved exactly (`ShapedRow::resized`).
std::shared_ptr<const ShapedRow> resized_kept_row(const CodeRenderCache& entry, std::size_t row, const RowFont& font);

// Whether every row of `rows` is current: the last look found them so and the shaped rows have not
// changed since.
bool rows_settled(const CodeRenderCache& entry, RowSpan rows);

// Shapes the rows of `window` that are not current, in ascending order, with `shape_row` (which may
// give none), timed as one unit into `perf::SHAPE`, then trims the shaped rows to the window.
// Returns how many rows it shaped.
std::size_t shape_rows(CodeRenderCache& entry, std::optional<RowSpan> window,
                       const std::function<std::shared_ptr<const ShapedRow>(std::size_t row)>& shape_row);

// Rows shaped ahead are shaped in this size of the monospace font and moved to the size shown:
// one size, so that the paint threads keep one font of each face however often the zoom changes.
inline constexpr float kAheadFontSize = 16.0f;

// Hands the rows of `window` that `shape_rows` would shape to the frame's work (`ui::Window::
// add_frame_work`): each is shaped on whichever thread runs it, in the monospace font at
// `kAheadFontSize`, and moved back on the UI thread to `font_size` before the prepaint, when the
// entry still has the same shape key. Rows that cannot be moved (a fallback glyph, a glyph off its
// cell), empty rows and rows an earlier key can give (`resized_kept_row`) are left to `shape_rows`.
// `runs_of(row)` colours a row. Call with the entry borrowed from `cache`.
void shape_rows_ahead(ui::Window& window, const RenderCache& cache, std::uint64_t block_id, CodeRenderCache& entry,
                      std::optional<RowSpan> rows, float font_size,
                      const std::function<std::vector<ColorRun>(std::size_t row)>& runs_of);

// ---- Highlighting off the UI thread ------------------------------------------------------------

// Asks for the runs of the block's current content (the entry's `content_fp` must be
// `request.content_fp`): a job on a run-time worker when none runs for the block, else the
// request waits, replacing an older waiting one, so a block has at most one job running and one
// waiting. Back on the UI thread the runs are stored only while the entry still exists and holds
// that content (its rows are then shaped again and `revision` moves on); the waiting request
// starts after the running job when it is still current. Without an application to post the
// result back to, the runs are made at once.
// Call with the entry borrowed from `cache`.
void request_runs(const RenderCache& cache, std::uint64_t block_id, CodeRenderCache& entry, HighlightRequest request);

}  // namespace zanfold::views
