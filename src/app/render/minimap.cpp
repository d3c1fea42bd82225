// The minimap element and its paint.
#include "app/render/minimap.h"

#include "app/canvas_input.h"
#include "app/minimap.h"
#include "app/render/kit.h"
#include "app/workspace.h"
#include "ui/layer.h"

#include <QPainter>

#include <algorithm>
#include <array>
#include <memory>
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

// The layer of the frame and the blocks, keyed by the quads it draws in the theme's colours. A few
// are kept, one per window showing a map.
struct MapLayer {
    std::vector<MinimapQuad> quads;
    views::Theme theme;
    ui::PaintLayer layer;
    std::uint64_t last_used = 0;
};
constexpr std::size_t kKeptMapLayers = 4;

void paint_map_layer(ui::PaintContext& cx, ui::Bounds bounds, std::vector<MinimapQuad> quads,
                     const views::Theme& theme) {
    QPainter& painter = cx.painter();
    if (!ui::PaintLayer::fits(painter)) {
        paint_quads(cx, quads, theme);
        return;
    }
    thread_local std::array<MapLayer, kKeptMapLayers> kept;
    thread_local std::uint64_t uses = 0;
    const QRectF area = bounds.to_qt();
    auto found = std::find_if(kept.begin(), kept.end(), [&](const MapLayer& m) {
        return m.layer.holds(painter, area) && m.quads == quads && m.theme == theme;
    });
    if (found == kept.end()) {
        found = std::min_element(kept.begin(), kept.end(),
                                 [](const MapLayer& a, const MapLayer& b) { return a.last_used < b.last_used; });
        found->quads = std::move(quads);
        found->theme = theme;
        found->layer.record(painter, area, [&](QPainter& recorder) {
            ui::PaintContext into(recorder, cx.window());
            paint_quads(into, found->quads, theme);
        });
    }
    found->last_used = ++uses;
    found->layer.draw(painter);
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
    auto snapshot = std::make_shared<MinimapSnapshot>();
    snapshot->blocks.reserve(ws.canvas().blocks().size());
    for (const auto& block : ws.canvas().blocks()) snapshot->blocks.push_back({block.id, block.rect});
    snapshot->selected = ws.canvas().selected_block();
    snapshot->theme = theme;
    snapshot->view = minimap::view_rect(ws.canvas().viewport(), window.width, window.height);
    snapshot->geometry = minimap::geometry(ws.canvas().blocks(), ws.canvas().viewport(), window.width, window.height);
    const state::MinimapGeometry geometry = snapshot->geometry;

    auto paint = [snapshot](ui::Bounds bounds, ui::PaintContext& cx) {
        const blocks::WorldRect box{{bounds.origin.x, bounds.origin.y}, bounds.size.width, bounds.size.height};
        // The paint draws where the box was laid out, which is the geometry's corner.
        std::vector<MinimapQuad> quads = minimap_quads(*snapshot, box);
        // The view's fill and outline come last; the frame and the blocks under them change
        // seldom while the view moves, and go through a layer kept while they stay the same.
        std::vector<MinimapQuad> view(quads.end() - 2, quads.end());
        quads.erase(quads.end() - 2, quads.end());
        paint_map_layer(cx, bounds, std::move(quads), snapshot->theme);
        paint_quads(cx, view, snapshot->theme);
    };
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
