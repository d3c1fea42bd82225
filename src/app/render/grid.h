// The canvas layer: one custom-painted element under everything else that paints the background,
// the zoom-dependent grid with its coordinate labels, a backplate under each visible block and the
// rectangle being dragged out (a new block's area or a zoom box). The grid is planned by a pure
// function that tests check; the paint only carries the plan out.
#pragma once

#include <QImage>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/state.h"
#include "model/geometry.h"
#include "ui/element.h"
#include "ui/text_system.h"
#include "views/theme.h"

namespace zanfold::app::render {

// ---- The grid plan ----

// One grid line: a vertical line at window x `at` (or a horizontal one at window y), `thickness`
// pixels wide, centred on `at`, in the colour of `slot`.
struct GridLine {
    bool vertical = true;
    float at = 0;
    float thickness = 0;
    views::Slot slot = views::Slot::Canvas;
    friend bool operator==(const GridLine&, const GridLine&) = default;
};

// One coordinate label: its text and its top-left corner in window pixels.
struct GridLabel {
    std::string text;
    ui::Point origin;
    friend bool operator==(const GridLabel&, const GridLabel&) = default;
};

struct GridPlan {
    float step = 0;                 // world units between lines; 0 when the grid is too fine to draw
    std::vector<GridLine> lines;    // vertical lines left to right, then horizontal ones top to bottom
    std::vector<GridLabel> labels;  // by major column, then major row
};

// The grid step for a zoom: 50 from 1.2, 100 from 0.5, else 200 world units.
float grid_step(float zoom);
// The lines and labels inside `bounds` for the view; no lines and no labels when zoom × step < 8.
GridPlan plan_grid(ui::Bounds bounds, const blocks::Viewport& view);
// A label's text: "x, y" as 32-bit integers (values beyond the range are clamped to it).
std::string grid_label_text(float world_x, float world_y);

// The grid of a frame: its plan, its labels shaped (10 px, in the canvas's inherited style) and the
// tile of its background and vertical lines, made before the paint so that painting only reads them.
struct GridPaint {
    GridPlan plan;
    std::vector<std::shared_ptr<const ui::ShapedText>> labels;  // the plan's labels in order
    QImage tile;  // rows of the background and the vertical lines; none when they cannot go as a tile
};
GridPaint prepare_grid(ui::Bounds bounds, const blocks::Viewport& view, const views::Theme& theme,
                       const ui::ResolvedTextStyle& label_style, ui::TextSystem& texts);

// Paints the background (`Slot::Canvas`), then the grid's lines and labels (`Slot::TextDim`).
void paint_grid(ui::PaintContext& cx, ui::Bounds bounds, const views::Theme& theme, const GridPaint& grid);

// ---- The canvas paint ----

// A visible block's world rectangle and whether it is the selected block.
struct Backplate {
    blocks::WorldRect rect;
    bool selected = false;
    // The block's frame is drawn over it this frame: an opaque box of the same place and colour
    // whose corners are rounded less, which hides the plate, so the plate is not painted.
    bool covered = false;
};

// What the canvas paint is handed at render time; the paint reads nothing else.
struct CanvasSnapshot {
    std::vector<Backplate> backplates;  // in block-list order
    state::Drag drag;
    views::Theme theme;
    blocks::Viewport viewport;
};

// The window rectangle of a dragged rectangle from world point `a` to `b`: the smaller corner,
// each side at least 1 world unit, mapped through the view.
ui::Bounds drag_window_rect(blocks::WorldPoint a, blocks::WorldPoint b, const blocks::Viewport& view);
// The window rectangle of a world rectangle.
ui::Bounds window_rect(const blocks::WorldRect& rect, const blocks::Viewport& view);

// Paints the canvas layer: grid, backplates in order, then the new-block rectangle or zoom box.
void paint_canvas(ui::PaintContext& cx, ui::Bounds bounds, const CanvasSnapshot& snapshot, const GridPaint& grid);

// The canvas element (id "canvas"), 100 % of its parent, painting `snapshot` once.
ui::Element canvas_element(CanvasSnapshot snapshot);

}  // namespace zanfold::app::render
