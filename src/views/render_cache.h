// The per-window render cache of the code and diff views: for each block its rows, highlight runs
// and shaped lines, reused from frame to frame until the text, the colours, the font family or
// the font size change.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "views/shaped_row.h"
#include "views/text_layout.h"
#include "views/highlight/highlight.h"

namespace zanfold::blocks {

// ---- Entries --------------------------------------------------------------------------------------

// The class of a diff row, by its first characters.
enum class DiffLineKind : std::uint8_t { Hunk = 0, Context = 1, Added = 2, Removed = 3, FileHeader = 4 };

// Rows shaped for one shape key, kept while the view shows another so that zooming back to a font
// size it showed a moment ago finds them shaped.
struct KeptShaping {
    std::uint64_t shape_key = 0;
    ShapedRows shaped;
    std::vector<bool> shaped_rows;
};

// How many earlier shape keys an entry keeps besides the current one (most recent first).
inline constexpr std::size_t kKeptShapings = 5;

// One block's cached rows (a new entry has empty lists and both fingerprints 0).
struct CodeRenderCache {
    std::vector<highlight::HighlightRun> runs;  // highlight runs of the whole text (code view)
    RowTexts lines = std::make_shared<const std::vector<std::string>>();
    std::vector<std::size_t> line_starts;  // where each row starts in the text (code view)
    std::vector<DiffLineKind> kinds;       // each row's class (diff view)
    ShapedRows shaped;                     // per row, its shaped line or none
    std::vector<bool> shaped_rows;         // per row: shaped for the current `shape_key`
    std::uint64_t content_fp = 0;          // what `lines` and `runs` were made from
    std::uint64_t shape_key = 0;           // what `shaped` was made with
    std::vector<KeptShaping> kept;         // earlier keys' rows, most recent first (same content)

    std::size_t row_count() const { return lines->size(); }
    // Rows whose flag is set.
    std::size_t shaped_count() const;
};

// The window's render cache: block id to `CodeRenderCache`.
using RenderCache = std::shared_ptr<BlockMap<CodeRenderCache>>;

namespace render_cache {
// An empty render cache.
RenderCache new_render_cache();
}  // namespace render_cache

// ---- Keeping an entry up to date --------------------------------------------------------------------

// The shape key: the content fingerprint, the monospace family's fingerprint and the font size
// (its 32-bit pattern times 0x9E3779B97F4A7C15, wrapping), combined by XOR.
std::uint64_t shape_key(std::uint64_t content_fp, std::uint64_t font_fp, float font_size);

// Makes an entry current: when `content_fp` differs, `rebuild` refills its rows (and runs or
// kinds), every row becomes unshaped and the old key and the kept shapings are forgotten; when
// `key` differs, the shaped lines are put aside among the kept ones (the oldest beyond
// `kKeptShapings` dropped) and the rows shaped earlier for `key` come back, or none.
void refresh_entry(CodeRenderCache& entry, std::uint64_t content_fp, std::uint64_t key,
                   const std::function<void(CodeRenderCache&)>& rebuild);

// Shapes the rows of `window` whose flag is clear, in ascending order, with `shape_row` (which may
// give none), timed as one unit into `perf::SHAPE`. Returns how many rows it shaped.
std::size_t shape_rows(CodeRenderCache& entry, std::optional<RowSpan> window,
                       const std::function<std::shared_ptr<const ShapedRow>(std::size_t row)>& shape_row);

}  // namespace zanfold::blocks
