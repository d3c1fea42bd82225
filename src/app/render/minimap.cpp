// The minimap element and its paint.
#include "app/render/minimap.h"

#include "app/canvas_input.h"
#include "app/minimap.h"
#include "app/render/kit.h"
#include "app/workspace.h"
#include "ui/window.h"

#include <QImage>
#include <QPainter>

#include <algorithm>
#include <array>
#include <cmath>
#include <future>
#include <memory>
#include <mutex>
#include <utility>

namespace zanfold::app::render {

namespace {

void paint_quads(ui::PaintContext& cx, const std::vector<MinimapQuad>& quads, const views::Theme& theme) {
    for (const MinimapQuad& quad : quads) {
        const ui::Bounds at{{quad.at.origin.x, quad.at.origin.y}, {quad.at.width, quad.at.height}};
        if (quad.fill_slot) cx.fill(at, theme[*quad.fill_slot], quad.radius);
        if (quad.border_slot) cx.stroke(at, theme[*quad.border_slot], quad.border_width, quad.radius);
    }
}

// What the map's paint reads: the blocks' rectangles of one revision (shared, not copied per
// frame), the selection, the theme, the view and the mapping.
struct MapPaint {
    std::shared_ptr<const BlockRects> rects;
    std::optional<std::uint64_t> selected;
    views::Theme theme;
    blocks::WorldRect view;
    state::MinimapGeometry geometry;
};

// Room around the marks' image for the antialiased edges of its outer marks (logical pixels).
constexpr float kMarksPad = 2.0f;
// The most times in a row the marks' scale halves below the blocks' own (the mapped rectangle of a
// view far from every block); beyond it the marks are drawn smaller still from the last image.
constexpr int kMaxHalvings = 24;

// The device pixels of the marks' image that are made: the part the map's box can show, so that
// an image never holds more than about twice the box's pixels however far apart the blocks lie.
struct MarksCut {
    int left = 0, top = 0, right = 0, bottom = 0;
    bool empty() const { return right <= left || bottom <= top; }
    friend bool operator==(const MarksCut&, const MarksCut&) = default;
};

// The marks of the blocks as an image in a frame fixed to the blocks, not to the view: the
// blocks' world (their extent widened by the map's margin) at `scale` window pixels per world
// unit, a pad around, cut to what the box shows. It is drawn scaled into the map, so that a view
// moving beyond the blocks (which moves and rescales the map) blits it instead of painting every
// block again. It is made again only when the blocks, the selection, the theme, the device scale,
// the halving of the map's scale below the blocks' own or the cut change; the cut changes with
// the view only where the map is larger than its box (blocks too far apart for the smallest scale).
struct MarksImage {
    std::uint64_t revision = 0;
    std::optional<std::uint64_t> selected;
    views::Theme theme;
    float scale = 0;
    qreal device_scale = 0;
    MarksCut cut;
    // Made by the first thread that wants it; the others wait for it instead of making it too.
    std::shared_future<QImage> image;
    std::uint64_t last_used = 0;
};
constexpr std::size_t kKeptMarkImages = 4;

// The marks' quads in the image's logical pixels.
std::vector<MinimapQuad> mark_quads(const MapPaint& map, const blocks::WorldRect& world, float scale) {
    MinimapSnapshot snapshot;
    snapshot.selected = map.selected;
    snapshot.geometry.world = world;
    snapshot.geometry.scale = scale;
    snapshot.geometry.top_left = {kMarksPad - minimap::kInset, kMarksPad - minimap::kInset};
    snapshot.blocks.reserve(map.rects->entries.size());
    for (const BlockRects::Entry& entry : map.rects->entries) snapshot.blocks.push_back({entry.id, entry.rect});
    std::vector<MinimapQuad> quads = minimap_quads(snapshot, {});
    // Only the blocks: the frame first, the view's two quads last.
    return {quads.begin() + 1, quads.end() - 2};
}

// The marks' images kept for every window and thread: a paint thread that paints the map for the
// first time finds the image another made (a canvas of thousands of blocks takes many milliseconds
// to mark).
struct KeptMarks {
    std::mutex mutex;
    std::array<MarksImage, kKeptMarkImages> images;
    std::uint64_t uses = 0;
};

KeptMarks& kept_marks() {
    static KeptMarks kept;
    return kept;
}

// The cut of the image of the blocks' `world` at `scale` (device pixels) that the box shows when
// the map draws it at its own scale: the box's room around the drawing area, in the image's pixels,
// a pixel more on every side for the smoothing of a scaled draw.
MarksCut marks_cut(const state::MinimapGeometry& map, const blocks::WorldRect& world, float scale, qreal device_scale) {
    const double ratio = double(map.scale) / double(scale);
    const auto axis = [&](double map_origin, double world_origin, double world_size, double box, int& from, int& to) {
        // Where the map's world origin lies in the image, and the box's edges around the inset.
        const double at = (map_origin - world_origin) * double(scale) + double(kMarksPad);
        const double low = at - double(minimap::kInset) / ratio;
        const double high = at + (box - double(minimap::kInset)) / ratio;
        const double whole = std::ceil((world_size * double(scale) + 2.0 * double(kMarksPad)) * device_scale);
        from = int(std::clamp(std::floor(low * device_scale) - 1.0, 0.0, std::max(1.0, whole)));
        to = int(std::clamp(std::ceil(high * device_scale) + 1.0, 0.0, std::max(1.0, whole)));
    };
    MarksCut cut;
    axis(map.world.origin.x, world.origin.x, world.width, minimap::kBoxWidth, cut.left, cut.right);
    axis(map.world.origin.y, world.origin.y, world.height, minimap::kBoxHeight, cut.top, cut.bottom);
    return cut;
}

QImage paint_marks(const MapPaint& map, const blocks::WorldRect& world, float scale, qreal device_scale,
                   const MarksCut& cut, ui::Window& window) {
    QImage image(cut.right - cut.left, cut.bottom - cut.top, QImage::Format_ARGB32_Premultiplied);
    if (image.isNull()) return image;
    image.fill(Qt::transparent);
    QPainter recorder(&image);
    recorder.setRenderHint(QPainter::Antialiasing, true);
    recorder.translate(-cut.left, -cut.top);
    recorder.scale(device_scale, device_scale);
    ui::PaintContext into(recorder, window);
    paint_quads(into, mark_quads(map, world, scale), map.theme);
    return image;
}

QImage marks_image(const MapPaint& map, const blocks::WorldRect& world, float scale, qreal device_scale,
                   const MarksCut& cut, ui::Window& window) {
    KeptMarks& kept = kept_marks();
    const auto same = [&](const MarksImage& m) {
        return m.image.valid() && m.revision == map.rects->revision && m.selected == map.selected && m.scale == scale &&
               m.device_scale == device_scale && m.cut == cut && m.theme == map.theme;
    };
    std::promise<QImage> making;
    {
        std::unique_lock lock(kept.mutex);
        const auto found = std::find_if(kept.images.begin(), kept.images.end(), same);
        if (found != kept.images.end()) {
            found->last_used = ++kept.uses;
            const std::shared_future<QImage> image = found->image;
            // Waited for outside the lock: another thread may still be making it.
            lock.unlock();
            return image.get();
        }
        const auto slot =
            std::min_element(kept.images.begin(), kept.images.end(),
                             [](const MarksImage& a, const MarksImage& b) { return a.last_used < b.last_used; });
        *slot = {map.rects->revision,         map.selected, map.theme, scale, device_scale, cut,
                 making.get_future().share(), ++kept.uses};
    }
    // Painted outside the lock; a thread that wants the same image meanwhile waits for this one.
    QImage image;
    try {
        image = paint_marks(map, world, scale, device_scale, cut, window);
    } catch (...) {
        image = QImage();
    }
    making.set_value(image);
    return image;
}

// Paints the frame, the blocks' marks and the view rectangle.
void paint_map(ui::PaintContext& cx, ui::Bounds bounds, const MapPaint& map) {
    const blocks::WorldRect box{{bounds.origin.x, bounds.origin.y}, bounds.size.width, bounds.size.height};
    MinimapSnapshot frame_and_view;
    frame_and_view.view = map.view;
    frame_and_view.geometry = map.geometry;
    const std::vector<MinimapQuad> quads = minimap_quads(frame_and_view, box);
    paint_quads(cx, {quads.front()}, map.theme);
    QPainter& painter = cx.painter();
    const QTransform device = painter.deviceTransform();
    if (map.rects->extent && device.type() <= QTransform::TxScale && device.m11() == device.m22() && device.m11() > 0) {
        // The blocks' world holds the mapped world, so the map's scale is at most the blocks'
        // own; the image is made at that scale halved as often as keeps it within twice the map's.
        const blocks::WorldRect world = minimap::blocks_world(*map.rects->extent);
        const float own = std::max(std::min((minimap::kBoxWidth - 2 * minimap::kInset) / world.width,
                                            (minimap::kBoxHeight - 2 * minimap::kInset) / world.height),
                                   0.0001f);
        const float s = map.geometry.scale;
        float scale = own;
        for (int i = 0; i < kMaxHalvings && scale * 0.5f >= s; ++i) scale *= 0.5f;
        const qreal device_scale = device.m11();
        const MarksCut cut = marks_cut(map.geometry, world, scale, device_scale);
        const QImage image = cut.empty() ? QImage() : marks_image(map, world, scale, device_scale, cut, cx.window());
        if (!image.isNull()) {
            // The whole image's top-left in the window, then the cut's place in it.
            const double ratio = double(s) / double(scale);
            const double left = double(map.geometry.top_left.x) + minimap::kInset +
                                (double(world.origin.x) - map.geometry.world.origin.x) * s - kMarksPad * ratio;
            const double top = double(map.geometry.top_left.y) + minimap::kInset +
                               (double(world.origin.y) - map.geometry.world.origin.y) * s - kMarksPad * ratio;
            const QRectF target(left + cut.left / device_scale * ratio, top + cut.top / device_scale * ratio,
                                image.width() / device_scale * ratio, image.height() / device_scale * ratio);
            painter.save();
            painter.setRenderHint(QPainter::SmoothPixmapTransform, ratio != 1.0);
            painter.drawImage(target, image);
            painter.restore();
        }
    } else {
        paint_quads(cx, mark_quads(map, map.geometry.world, map.geometry.scale), map.theme);
    }
    paint_quads(cx, {quads.end() - 2, quads.end()}, map.theme);
}

}  // namespace

std::vector<MinimapQuad> minimap_quads(const MinimapSnapshot& s, const blocks::WorldRect& box) {
    std::vector<MinimapQuad> quads;
    quads.reserve(s.blocks.size() + 3);
    quads.push_back({box, views::Slot::Surface, views::Slot::Border, 1.0f, 7.0f});
    for (const auto& block : s.blocks) {
        const blocks::WorldRect at = minimap::map_rect(s.geometry, block.rect, 2.0f);
        if (s.selected == block.id)
            quads.push_back({at, views::Slot::AccentFill, views::Slot::SelectedBorder, 1.5f, 2.0f});
        else quads.push_back({at, views::Slot::Raised, views::Slot::Outline, 1.0f, 2.0f});
    }
    const blocks::WorldRect view = minimap::map_rect(s.geometry, s.view, 8.0f);
    quads.push_back({view, views::Slot::Selection, std::nullopt, 0.0f, 0.0f});
    quads.push_back({view, std::nullopt, views::Slot::Accent, 1.5f, 3.0f});
    return quads;
}

std::optional<ui::Element> render_minimap(Workspace& ws, const views::Theme& theme, ui::Size window) {
    if (!minimap::shown(ws.canvas().blocks().size(), window.width, window.height)) return std::nullopt;
    auto map = std::make_shared<MapPaint>();
    map->rects = ws.canvas().block_rects();
    map->selected = ws.canvas().selected_block();
    map->theme = theme;
    map->view = minimap::view_rect(ws.canvas().viewport(), window.width, window.height);
    map->geometry = minimap::geometry(map->rects->extent, ws.canvas().viewport(), window.width, window.height);
    const state::MinimapGeometry geometry = map->geometry;

    // The paint draws where the box was laid out, which is the geometry's corner.
    auto paint = [map](ui::Bounds bounds, ui::PaintContext& cx) { paint_map(cx, bounds, *map); };
    ui::Element box = ui::div()
                          .id("minimap")
                          .absolute()
                          .right(minimap::kRightInset)
                          .bottom(minimap::kBottomInset)
                          .w(minimap::kBoxWidth)
                          .h(minimap::kBoxHeight)
                          .rounded(7)
                          .overflow_hidden()
                          .occlude()
                          .child(ui::canvas([](ui::Bounds, ui::Window&) {}, std::move(paint)).size_full())
                          .child(ui::div()
                                     .absolute()
                                     .left(10)
                                     .top(8)
                                     .text_size(9)
                                     .text_color(theme[views::Slot::TextDim])
                                     .whitespace_nowrap()
                                     .child(ui::text("MAP")));
    // Under the palette's backdrop: dimmed like the canvas, and inert.
    if (ws.overlays().palette())
        return std::move(box).child(ui::div().absolute().left(0).top(0).size_full().bg(kModalScrim));
    return std::move(box)
        .cursor_pointer()
        .on_mouse_down(ui::MouseButton::Left,
                       on_workspace<ui::MouseDownEvent>(
                           ws.weak_from_this(),
                           [geometry](Workspace& w, const ui::MouseDownEvent& event, ui::EventContext& cx) {
                               w.begin_minimap_navigation(geometry, event.position.x, event.position.y);
                               cx.stop_propagation();
                           }))
        // A release over the box ends whatever drag the canvas had (the box takes the release).
        .on_mouse_up(ui::MouseButton::Left, on_workspace<ui::MouseUpEvent>(
                                                ws.weak_from_this(), [](Workspace& w, const ui::MouseUpEvent& event,
                                                                        ui::EventContext&) { pointer_up(w, event); }));
}

}  // namespace zanfold::app::render
