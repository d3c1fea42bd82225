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

// The marks of the blocks as an image in a frame fixed to the blocks, not to the view: the
// blocks' world (their extent widened by the map's margin) at `scale` window pixels per world
// unit, a pad around. It is drawn scaled into the map, so that a view moving beyond the blocks
// (which moves and rescales the map) blits it instead of painting every block again. It is made
// again only when the blocks, the selection, the theme, the device scale or the halving of the
// map's scale below the blocks' own change.
struct MarksImage {
    std::uint64_t revision = 0;
    std::optional<std::uint64_t> selected;
    views::Theme theme;
    float scale = 0;
    qreal device_scale = 0;
    QImage image;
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

QImage marks_image(const MapPaint& map, const blocks::WorldRect& world, float scale, qreal device_scale,
                   ui::Window& window) {
    KeptMarks& kept = kept_marks();
    const auto same = [&](const MarksImage& m) {
        return m.revision == map.rects->revision && m.selected == map.selected && m.scale == scale &&
               m.device_scale == device_scale && m.theme == map.theme;
    };
    {
        std::lock_guard lock(kept.mutex);
        const auto found = std::find_if(kept.images.begin(), kept.images.end(), same);
        if (found != kept.images.end()) {
            found->last_used = ++kept.uses;
            return found->image;
        }
    }
    // Painted outside the lock: another thread may paint the same image meanwhile, and the last
    // one stays.
    const QSizeF logical(world.width * scale + 2 * kMarksPad, world.height * scale + 2 * kMarksPad);
    QImage image(std::max(1, int(std::ceil(logical.width() * device_scale))),
                 std::max(1, int(std::ceil(logical.height() * device_scale))), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter recorder(&image);
        recorder.setRenderHint(QPainter::Antialiasing, true);
        recorder.scale(device_scale, device_scale);
        ui::PaintContext into(recorder, window);
        paint_quads(into, mark_quads(map, world, scale), map.theme);
    }
    std::lock_guard lock(kept.mutex);
    auto slot = std::find_if(kept.images.begin(), kept.images.end(), same);
    if (slot == kept.images.end())
        slot = std::min_element(kept.images.begin(), kept.images.end(),
                                [](const MarksImage& a, const MarksImage& b) { return a.last_used < b.last_used; });
    *slot = {map.rects->revision, map.selected, map.theme, scale, device_scale, image, ++kept.uses};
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
        const QImage image = marks_image(map, world, scale, device.m11(), cx.window());
        const float ratio = s / scale;
        const QRectF target(map.geometry.top_left.x + minimap::kInset +
                                (world.origin.x - map.geometry.world.origin.x) * s - kMarksPad * ratio,
                            map.geometry.top_left.y + minimap::kInset +
                                (world.origin.y - map.geometry.world.origin.y) * s - kMarksPad * ratio,
                            image.width() / device.m11() * ratio, image.height() / device.m11() * ratio);
        painter.save();
        painter.setRenderHint(QPainter::SmoothPixmapTransform, ratio != 1.0f);
        painter.drawImage(target, image);
        painter.restore();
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
