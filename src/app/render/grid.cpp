// The grid plan, its paint, and the canvas layer's backplates and drag rectangles.
#include "app/render/grid.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <utility>

#include <QImage>
#include <QPainter>

#include <fmt/format.h>

#include "ui/banded.h"
#include "ui/text_system.h"
#include "ui/window.h"

namespace zanfold::app::render {

namespace {

constexpr float kMinStepPixels = 8.0f;
constexpr float kBackplateRadius = 8.0f;
constexpr float kDragRadius = 4.0f;

// The most lines one axis draws: lines lie at least 8 pixels apart, so bounds up to 32768 pixels
// wide never need more.
constexpr std::int64_t kMaxLinesPerAxis = 4096;

// The line of grid index `index` (world coordinate index × step): the axis, a major line every
// fifth step, or a minor one.
GridLine line_at(bool vertical, float window_at, std::int64_t index) {
    if (index == 0) return {vertical, window_at, 1.5f, views::Slot::Axis};
    if (index % 5 == 0) return {vertical, window_at, 1.0f, views::Slot::Border};
    return {vertical, window_at, 0.5f, views::Slot::GridMinor};
}

// The grid lines from the first multiple of `step` at or after `pan` whose window position stays
// below `end`, each with its index (world coordinate = index × step) and window position; positions
// before `start` are skipped. The walk counts line indexes in 64-bit integers and positions in
// doubles, so that a far pan (where a 32-bit float no longer changes by one step) still advances,
// and it stops after a bounded number of lines whatever the view holds.
template <typename F>
void for_each_multiple(float pan, float zoom, float step, float start, float end, F&& visit) {
    const double first = std::ceil(double(pan) / double(step));
    // Beyond ±2^62 steps (or a non-finite pan) there is no line index to count.
    if (!(std::fabs(first) < 0x1p62)) return;
    const auto first_index = static_cast<std::int64_t>(first);
    for (std::int64_t k = 0; k < kMaxLinesPerAxis; ++k) {
        const std::int64_t index = first_index + k;
        const double at = double(zoom) * (double(index) * double(step) - double(pan));
        if (!(at < double(end))) break;
        if (at >= double(start)) visit(index, static_cast<float>(at));
    }
}

// The rows of the strip that holds the background and the vertical lines: one band of a fill (see
// ui/banded.h), so that painting it stays off Qt's thread pool. The strip is then copied down to
// `kTileRows` rows and blitted down the canvas, a copy per row of tiles.
constexpr int kStripRows = ui::kMaxBandRows;
constexpr int kTileRows = 192;

// The quad of a grid line across `bounds`.
ui::Bounds line_quad(const GridLine& line, ui::Bounds bounds) {
    const float half = line.thickness / 2.0f;
    return line.vertical ? ui::Bounds{{line.at - half, bounds.top()}, {line.thickness, bounds.size.height}}
                         : ui::Bounds{{bounds.left(), line.at - half}, {bounds.size.width, line.thickness}};
}

bool whole(float value) { return std::floor(value) == value; }

// Whether the background and the vertical lines can be painted as a tile blitted down `bounds`:
// whole-pixel bounds on a painter that only moves by whole pixels, at full opacity over an opaque
// background, so that each row of the tile holds exactly what painting the lines across the whole
// height puts in every row.
bool tiles_fit(ui::Bounds bounds, const views::Theme& theme) {
    return theme[views::Slot::Canvas].a >= 1.0f && whole(bounds.left()) && whole(bounds.top()) &&
           whole(bounds.size.width) && whole(bounds.size.height) && bounds.size.width >= 1 && bounds.size.height >= 1;
}
bool tiles_fit(const QPainter& painter) {
    const QTransform& transform = painter.transform();
    return transform.type() <= QTransform::TxTranslate && whole(float(transform.dx())) &&
           whole(float(transform.dy())) && painter.opacity() >= 1.0 &&
           painter.compositionMode() == QPainter::CompositionMode_SourceOver;
}

// The tile of the background and the vertical lines: `kTileRows` rows as wide as `bounds`, kept for
// the next frame while the width, the lines and their colours stay the same.
const QImage& vertical_lines_tile(ui::Bounds bounds, const std::vector<GridLine>& verticals,
                                  const views::Theme& theme) {
    struct Tile {
        QImage image;
        std::vector<GridLine> lines;
        std::array<Rgba, 4> colors;
    };
    // A zoom moves the lines in every frame: the tile is painted again into one of a few images
    // that no frame holds any more, since a new image of a megabyte or more costs its pages'
    // first touch again.
    static thread_local std::array<Tile, 3> tiles;
    static thread_local std::size_t current = 0;
    const std::array<Rgba, 4> colors = {theme[views::Slot::Canvas], theme[views::Slot::GridMinor],
                                        theme[views::Slot::Border], theme[views::Slot::Axis]};
    const int width = int(bounds.size.width);
    if (const Tile& last = tiles[current];
        last.image.width() == width && last.lines == verticals && last.colors == colors)
        return last.image;
    std::size_t pick = (current + 1) % tiles.size();
    for (std::size_t i = 1; i <= tiles.size(); ++i) {
        const std::size_t at = (current + i) % tiles.size();
        if (tiles[at].image.isNull() || tiles[at].image.isDetached()) {
            pick = at;
            break;
        }
    }
    current = pick;
    Tile& tile = tiles[pick];
    if (tile.image.width() != width || tile.image.height() != kTileRows || !tile.image.isDetached())
        tile.image = QImage(width, kTileRows, QImage::Format_ARGB32_Premultiplied);
    else tile.image.reinterpretAsFormat(QImage::Format_ARGB32_Premultiplied);
    tile.image.fill(ui::to_qcolor(theme[views::Slot::Canvas]));
    {
        QPainter painter(&tile.image);
        painter.setRenderHint(QPainter::Antialiasing, true);
        painter.translate(-bounds.left(), -bounds.top());
        const ui::Bounds strip{bounds.origin, {bounds.size.width, float(kStripRows)}};
        for (const GridLine& line : verticals)
            painter.fillRect(line_quad(line, strip).to_qt(), ui::to_qcolor(theme[line.slot]));
    }
    const qsizetype row_bytes = tile.image.bytesPerLine();
    for (int row = kStripRows; row < kTileRows; ++row)
        std::copy_n(tile.image.constScanLine(row % kStripRows), row_bytes, tile.image.scanLine(row));
    // The tile is opaque (tiles are made over an opaque background only): marked so, it is blitted
    // row by row as a copy instead of blended pixel by pixel.
    tile.image.reinterpretAsFormat(QImage::Format_RGB32);
    tile.lines = verticals;
    tile.colors = colors;
    return tile.image;
}

std::int32_t clamp_to_int32(float value) {
    if (!(value == value)) return 0;
    const float lo = static_cast<float>(std::numeric_limits<std::int32_t>::min());
    const float hi = static_cast<float>(std::numeric_limits<std::int32_t>::max());
    if (value <= lo) return std::numeric_limits<std::int32_t>::min();
    if (value >= hi) return std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(value);
}

}  // namespace

// ---- The grid plan ----

float grid_step(float zoom) {
    if (zoom >= 1.2f) return 50.0f;
    if (zoom >= 0.5f) return 100.0f;
    return 200.0f;
}

std::string grid_label_text(float world_x, float world_y) {
    return fmt::format("{}, {}", clamp_to_int32(world_x), clamp_to_int32(world_y));
}

GridPlan plan_grid(ui::Bounds bounds, const blocks::Viewport& view) {
    GridPlan plan;
    const float zoom = view.zoom;
    const float step = grid_step(zoom);
    if (!(zoom * step >= kMinStepPixels)) return plan;
    plan.step = step;
    for_each_multiple(view.pan.x, zoom, step, bounds.left(), bounds.right(),
                      [&](std::int64_t index, float at) { plan.lines.push_back(line_at(true, at, index)); });
    for_each_multiple(view.pan.y, zoom, step, bounds.top(), bounds.bottom(),
                      [&](std::int64_t index, float at) { plan.lines.push_back(line_at(false, at, index)); });
    const float major = 5.0f * step;
    for_each_multiple(view.pan.x, zoom, major, bounds.left(), bounds.right(), [&](std::int64_t ix, float sx) {
        for_each_multiple(view.pan.y, zoom, major, bounds.top(), bounds.bottom(), [&](std::int64_t iy, float sy) {
            const float wx = float(double(ix) * major), wy = float(double(iy) * major);
            plan.labels.push_back({grid_label_text(wx, wy), {sx + 6.0f, sy + 4.0f}});
        });
    });
    return plan;
}

GridPaint prepare_grid(ui::Bounds bounds, const blocks::Viewport& view, const views::Theme& theme,
                       const ui::ResolvedTextStyle& label_style, ui::TextSystem& texts) {
    GridPaint out{plan_grid(bounds, view), {}, {}};
    if (tiles_fit(bounds, theme)) {
        const auto first_horizontal = std::find_if(out.plan.lines.begin(), out.plan.lines.end(),
                                                   [](const GridLine& line) { return !line.vertical; });
        out.tile = vertical_lines_tile(bounds, {out.plan.lines.begin(), first_horizontal}, theme);
    }
    ui::ResolvedTextStyle style = label_style;
    style.size_px = 10.0f;
    style.line_height_px = 12.0f;
    style.wrap = false;
    style.underline = false;
    style.strikethrough = false;
    out.labels.reserve(out.plan.labels.size());
    for (const GridLabel& label : out.plan.labels) out.labels.push_back(texts.shape(label.text, style));
    return out;
}

void paint_grid(ui::PaintContext& cx, ui::Bounds bounds, const views::Theme& theme, const GridPaint& grid) {
    const GridPlan& plan = grid.plan;
    // Vertical lines come first in the plan: they and the background may go as one tile.
    const auto first_horizontal =
        std::find_if(plan.lines.begin(), plan.lines.end(), [](const GridLine& line) { return !line.vertical; });
    auto rest = plan.lines.begin();
    QPainter& painter = cx.painter();
    if (!grid.tile.isNull() && tiles_fit(painter)) {
        const QImage& tile = grid.tile;
        const int left = int(bounds.left()), width = int(bounds.size.width);
        const int bottom = int(bounds.bottom());
        for (int y = int(bounds.top()); y < bottom; y += kTileRows)
            painter.drawImage(QPoint(left, y), tile, QRect(0, 0, width, std::min(kTileRows, bottom - y)));
        rest = first_horizontal;
    } else {
        cx.fill(bounds, theme[views::Slot::Canvas]);
    }
    for (; rest != plan.lines.end(); ++rest) cx.fill(line_quad(*rest, bounds), theme[rest->slot]);
    for (std::size_t i = 0; i < plan.labels.size() && i < grid.labels.size(); ++i)
        if (grid.labels[i]) cx.draw_text(*grid.labels[i], plan.labels[i].origin, theme[views::Slot::TextDim]);
}

// ---- The canvas paint ----

ui::Bounds drag_window_rect(blocks::WorldPoint a, blocks::WorldPoint b, const blocks::Viewport& view) {
    const float x = std::min(a.x, b.x), y = std::min(a.y, b.y);
    const float w = std::max(std::max(a.x, b.x) - x, 1.0f), h = std::max(std::max(a.y, b.y) - y, 1.0f);
    return window_rect({{x, y}, w, h}, view);
}

ui::Bounds window_rect(const blocks::WorldRect& rect, const blocks::Viewport& view) {
    return {{(rect.origin.x - view.pan.x) * view.zoom, (rect.origin.y - view.pan.y) * view.zoom},
            {rect.width * view.zoom, rect.height * view.zoom}};
}

void paint_canvas(ui::PaintContext& cx, ui::Bounds bounds, const CanvasSnapshot& snapshot, const GridPaint& grid) {
    const views::Theme& theme = snapshot.theme;
    paint_grid(cx, bounds, theme, grid);
    // Plates in the culling margin but off the canvas would only be clipped away.
    const ui::Bounds reach{{bounds.left() - 1, bounds.top() - 1}, {bounds.size.width + 2, bounds.size.height + 2}};
    for (const Backplate& plate : snapshot.backplates) {
        if (plate.covered) continue;
        const ui::Bounds quad = window_rect(plate.rect, snapshot.viewport);
        if (quad.right() < reach.left() || reach.right() < quad.left() || quad.bottom() < reach.top() ||
            reach.bottom() < quad.top())
            continue;
        cx.fill(quad, theme[views::Slot::Surface], kBackplateRadius);
        if (plate.selected) cx.stroke(quad, theme[views::Slot::SelectedBorder], 2.0f, kBackplateRadius);
        else cx.stroke(quad, theme[views::Slot::Border], 1.0f, kBackplateRadius);
    }
    if (const auto* drawn = std::get_if<state::Drag::DrawNew>(&snapshot.drag.value)) {
        const ui::Bounds quad = drag_window_rect(drawn->start, drawn->current, snapshot.viewport);
        cx.fill(quad, theme[views::Slot::Selection]);
        cx.stroke(quad, theme[views::Slot::Accent], 1.0f, kDragRadius);
    } else if (const auto* box = std::get_if<state::Drag::ZoomRect>(&snapshot.drag.value)) {
        cx.stroke(drag_window_rect(box->start, box->current, snapshot.viewport), theme[views::Slot::Accent], 2.0f,
                  kDragRadius);
    }
}

ui::Element canvas_element(CanvasSnapshot snapshot) {
    auto shared = std::make_shared<const CanvasSnapshot>(std::move(snapshot));
    auto grid = std::make_shared<GridPaint>();
    return ui::styled_canvas(
               [shared, grid](ui::Bounds bounds, const ui::ResolvedTextStyle& inherited, ui::Window& window) {
                   *grid = prepare_grid(bounds, shared->viewport, shared->theme, inherited, window.text_system());
               },
               [shared, grid](ui::Bounds bounds, ui::PaintContext& cx) { paint_canvas(cx, bounds, *shared, *grid); })
        .id("canvas")
        .size_full();
}

}  // namespace zanfold::app::render
