// The body of a code block: a gutter with line numbers, the syntax-coloured rows, the block's
// highlighted line band and stored text range, markers of open comments, and the selections of
// the user and of party peers. Built anew for every frame by the window's render; what lasts
// between frames lives in the window's render cache and layout cache.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/block.h"
#include "model/language.h"
#include "views/render_cache.h"
#include "views/text_layout.h"
#include "views/view_paint.h"
#include "views/highlight/highlight.h"
#include "base/shared_text.h"
#include "theme.h"
#include "ui/element.h"
#include "ui/text_system.h"

namespace zanfold::views {

// ---- Rows and runs --------------------------------------------------------------------------------

// A code text cut into rows by `text::split_lines`, a "\r" before a "\n" kept in its row; an empty
// text is one empty row. The rows are read from the text itself through a sparse index.
Rows split_code_rows(SharedText text);

// The colour runs of the row [start, end) from the text's highlight runs: gaps in `plain`, runs
// of length 0 dropped, one `plain` run over the row when the pieces do not add up to its length.
std::vector<ColorRun> row_runs(const std::vector<highlight::HighlightRun>& runs, std::size_t start, std::size_t end,
                               Rgba plain);

// ---- The view -------------------------------------------------------------------------------------

// What the code view's prepaint hands its paint.
struct CodePrepaint {
    ShapedRows shaped;
    RowTexts lines;
    float gutter_width = 0;
    float line_height = 0;
    std::uint64_t revision = 0;  // the render-cache entry's revision the rows are of
    // The line numbers of the rows the paint shows, from row `first_number` on (see `prepare_paint`).
    std::size_t first_number = 0;
    std::vector<std::shared_ptr<const ui::ShapedText>> numbers;
};

// One frame's code view of a block.
struct CodeView {
    std::uint64_t block_id = 0;
    SharedText text;
    blocks::Language language = blocks::Language::PlainText;
    std::uint32_t starting_line = 1;                              // the number shown on row 0
    std::optional<std::array<std::uint32_t, 2>> highlight_range;  // first and last line, like starting_line
    std::optional<std::array<std::uint64_t, 4>> highlight_text;   // (row, byte, row, byte), painted like a selection
    std::optional<TextSpan> selection;                            // the user's selection in this block
    std::vector<PeerSelection> peer_selections;                   // party peers' selections here
    std::vector<blocks::Comment> comments;
    LayoutCache layout_cache;
    RenderCache render_cache;
    Theme theme;
    ViewMetrics metrics;         // font size, line height, scroll, body size
    bool sides_clipped = false;  // its box clips its left, right and bottom edges (see clip_view)
    float gutter_width = 48.0f;  // the window passes 48
    // Called on the UI thread when the block's highlight runs have arrived (the window asks for a frame).
    std::function<void()> runs_arrived;

    // Brings the block's render cache entry up to date (asking a worker for new runs only when the
    // text, the language or a syntax colour changed; the rows are plain until they arrive) and
    // shapes the rows of the row window not yet shaped.
    CodePrepaint prepaint() const;
    // Before every view's prepaint: brings the entry up to date as `prepaint` does and hands the
    // rows it would shape to the frame's work, which shapes them for all views at once.
    void prepare(ui::Window& window) const;
    // Stores the block's `TextLayout` for a view in `bounds` in the layout cache.
    void store_layout(const CodePrepaint& prepaint, ui::Bounds bounds) const;
    // A hash of everything `paint` draws relative to its bounds.
    std::uint64_t paint_key(const CodePrepaint& prepaint) const;
    // The same from `inputs_key()`, which depends on the view's fields alone (and so is computed
    // once per view).
    std::uint64_t inputs_key() const;
    std::uint64_t paint_key(const CodePrepaint& prepaint, std::uint64_t inputs) const;
    // Paints the view into `bounds`.
    // Shapes the line numbers of the rows a paint at `bounds` shows, so that the paint only reads.
    void prepare_paint(CodePrepaint& prepaint, ui::Bounds bounds, ui::TextSystem& texts) const;
    void paint(const CodePrepaint& prepaint, ui::Bounds bounds, ui::PaintContext& cx) const;
    // The custom-painted element, 100 % of its parent, id "code-view" with the block id.
    ui::Element element() &&;

private:
    // The block's entry, brought up to date with the view's text, language and colours.
    CodeRenderCache& refreshed(BlockMap<CodeRenderCache>::Borrow& cache) const;
};

// The left edge of a code view's row texts in a view whose left edge is `left`.
inline float code_text_x(float left, float gutter_width) { return left + gutter_width + 8.0f; }

// A line number as painted in the gutter: right-aligned in four characters ("   7", "12345").
std::string gutter_number(std::uint64_t number);

}  // namespace zanfold::views
