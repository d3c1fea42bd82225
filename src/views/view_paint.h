// Painting shared by the code, diff and plain-text views: selections (the user's, the peers' and a
// code block's stored text range), comment markers and the highlighted line band. Each painter
// has a pure geometry function beside it that tests call directly.
#pragma once

#include <array>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

#include "base/text.h"
#include "model/block.h"
#include "views/text_layout.h"
#include "theme.h"
#include "ui/element.h"
#include "ui/geometry.h"
#include "ui/window.h"

class QPainter;

namespace zanfold::ui {
class GlyphBatch;
}

namespace zanfold::views {

// ---- What every view is given -----------------------------------------------------------------------

// The metrics the window hands a view for one frame: text size and row height (scaled by the
// zoom), the block's own scroll offset (0 or more) and the size of the block body on screen.
struct ViewMetrics {
    float font_size = 12.5f;
    float line_height = 17.0f;
    float scroll = 0;
    float width = 0;
    float height = 0;
};

// The rows of `metrics`' row window for `row_count` rows.
std::optional<RowSpan> metrics_row_window(std::size_t row_count, const ViewMetrics& metrics,
                                          float top_inset = kCodeTopInset);

// Stores the `TextLayout` of a paint in the layout cache, replacing the block's old one.
void store_layout(const LayoutCache& cache, std::uint64_t block_id, ShapedRows shaped, RowTexts lines,
                  ui::Bounds bounds, const ViewMetrics& metrics, float top_inset, float text_x);

// Whether bounds in window coordinates show any of a window of `window` size.
bool on_screen(ui::Bounds bounds, ui::Size window);

// Clips a view's paint to its bounds; a view whose box clips its left, right and bottom edges
// already (`sides_clipped`: a block frame's) is clipped only while scrolled, for the rows above
// its top, since inside the frame's rounded clip a clip of its own costs the view a mask.
void clip_view(QPainter& painter, ui::Bounds bounds, bool sides_clipped, const ViewMetrics& metrics);

// The custom-painted element of a view: 100 % of its parent, id `id_name` with the block id;
// prepaint runs the view's `prepaint` (with the bounds when it takes them) and its
// `prepare_paint` when it has one (the shaping its paint needs), and stores its layout,
// paint runs its `paint`, and a view with `inputs_key` and `paint_key` gives the element its key;
// a view with `prepare` runs it as the element's prepare step (`ui::Element::prepare`).
// A view wholly outside the window does neither: its rows are shaped in the frame it comes into
// view.
template <typename View>
ui::Element view_element(View view, const char* id_name) {
    auto shared = std::make_shared<const View>(std::move(view));
    const auto prepaint = [](const View& v, ui::Bounds bounds) {
        if constexpr (requires { v.prepaint(bounds); }) return v.prepaint(bounds);
        else return v.prepaint();
    };
    using Prepaint = decltype(prepaint(*shared, ui::Bounds{}));
    auto state = std::make_shared<std::optional<Prepaint>>();
    ui::Element element = ui::canvas(
        [shared, state, prepaint](ui::Bounds bounds, ui::Window& window) {
            if (!on_screen(bounds, window.size())) {
                state->reset();
                return;
            }
            state->emplace(prepaint(*shared, bounds));
            if constexpr (requires { shared->prepare_paint(**state, bounds, window.text_system()); })
                shared->prepare_paint(**state, bounds, window.text_system());
            shared->store_layout(**state, bounds);
        },
        [shared, state](ui::Bounds bounds, ui::PaintContext& cx) {
            if (*state) shared->paint(**state, bounds, cx);
        });
    if constexpr (requires(ui::Window & window) { shared->prepare(window); }) {
        element.prepare([shared](ui::Bounds bounds, ui::Window& window) {
            if (on_screen(bounds, window.size())) shared->prepare(window);
        });
    }
    if constexpr (requires(const Prepaint& pre) { shared->paint_key(pre, shared->inputs_key()); }) {
        // The view never changes once shared: what its fields give is hashed in the first frame only.
        auto inputs = std::make_shared<std::optional<std::uint64_t>>();
        element.paint_key([shared, state, inputs]() -> std::uint64_t {
            if (!*state) return 0;
            if (!*inputs) *inputs = shared->inputs_key();
            return shared->paint_key(**state, **inputs);
        });
    }
    return std::move(element).id(id_name, shared->block_id).size_full();
}

// Feeds a view's paint key with what the row views' paints read besides their rows: the theme,
// the metrics, the monospace family, the selections and the open comments' rows.
void add_view_inputs(text::SipHasher13& hasher, const Theme& theme, const ViewMetrics& metrics,
                     const std::optional<TextSpan>& selection, const std::vector<PeerSelection>& peers,
                     const std::vector<blocks::Comment>& comments);

// ---- Rows ----------------------------------------------------------------------------------------

// Adds the shaped rows of `rows` (row 0's top at `top`, rows `line_height` apart, texts from
// `text_x`) to a glyph batch, so that a view paints them with one draw per colour. `clip_right`:
// where the view's clip ends; glyphs well right of it are left out.
void gather_rows(ui::GlyphBatch& batch, const ShapedRows& shaped, RowSpan rows, float text_x, float top,
                 float line_height, float clip_right = std::numeric_limits<float>::infinity());

// Paints the shaped rows of `rows` as `gather_rows` places them.
void paint_rows(QPainter& painter, const ShapedRows& shaped, RowSpan rows, float text_x, float top, float line_height,
                float clip_right = std::numeric_limits<float>::infinity());

// ---- Selections -----------------------------------------------------------------------------------

// Where a selection's rows sit: the left edge of the texts, row 0's top, the row height, the
// right edge of the view, and the band [view_top, view_bottom] that can be on the screen.
struct SelectionFrame {
    float text_x = 0;
    float top = 0;
    float line_height = 0;
    float right = 0;
    float view_top = -1e30f;
    float view_bottom = 1e30f;
};

// The quads of the ordered range [start, end] over the rows, one per row from start's row to
// end's (cut at the last row) that touches the frame's band, so that a selection of millions of
// rows costs what the screen shows; rows without a shaped line count as zero wide.
std::vector<ui::Bounds> selection_quads(const ShapedRows& shaped, std::size_t row_count, TextPosition start,
                                        TextPosition end, const SelectionFrame& frame);

// Paints one ordered selection range in `color`.
void paint_selection(ui::PaintContext& cx, const ShapedRows& shaped, std::size_t row_count, TextPosition start,
                     TextPosition end, Rgba color, const SelectionFrame& frame);

// Paints a span when it is not empty, ordered first.
void paint_span(ui::PaintContext& cx, const ShapedRows& shaped, std::size_t row_count, const TextSpan& span, Rgba color,
                const SelectionFrame& frame);

// ---- Comment markers ------------------------------------------------------------------------------

// The bar colour of an open comment's marker.
inline constexpr Rgba kMarkerBarColor = rgba_hex("e5c07bff");
// The width of the marker bar.
inline constexpr float kMarkerBarWidth = 3.0f;
// The fill beside the bar: stronger on the light theme.
Rgba marker_fill_color(const Theme& theme);

// The rows an open comment marks: its rows cut at the last row (row 0 when there are none);
// nothing for a resolved comment or one that ends before its first row.
std::optional<RowSpan> marker_rows(const blocks::Comment& comment, std::size_t row_count);

// The bar and the fill of a marker over `rows` in a view at `left`, `width` wide, with row 0's top at `top`.
std::array<ui::Bounds, 2> marker_quads(RowSpan rows, float left, float width, float top, float line_height);

// Paints the markers of the open comments in list order.
void paint_comment_markers(ui::PaintContext& cx, const std::vector<blocks::Comment>& comments, std::size_t row_count,
                           float left, float width, float top, float line_height, const Theme& theme);

// ---- Highlighted band -----------------------------------------------------------------------------

// The rows of a code block's `highlight_range` (first and last line numbered from
// max(starting_line, 1)), cut at the last row; nothing when it lies before the first line.
std::optional<RowSpan> band_rows(const std::array<std::uint32_t, 2>& range, std::uint32_t starting_line,
                                 std::size_t row_count);

}  // namespace zanfold::views
