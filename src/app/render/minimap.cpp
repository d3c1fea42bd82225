// The minimap element and its paint.
#include "app/render/minimap.h"

#include "app/canvas_input.h"
#include "app/minimap.h"
#include "app/render/kit.h"
#include "app/workspace.h"

#include <memory>
#include <utility>

namespace zanfold::app::render {

std::vector<MinimapQuad> minimap_quads(const MinimapSnapshot& s, const blocks::WorldRect& box) {
    std::vector<MinimapQuad> quads;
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
    for (const auto& block : ws.canvas().blocks()) snapshot->blocks.push_back({block.id, block.rect});
    snapshot->selected = ws.canvas().selected_block();
    snapshot->theme = theme;
    snapshot->view = minimap::view_rect(ws.canvas().viewport(), window.width, window.height);
    snapshot->geometry = minimap::geometry(ws.canvas().blocks(), ws.canvas().viewport(), window.width, window.height);
    const state::MinimapGeometry geometry = snapshot->geometry;

    auto paint = [snapshot](ui::Bounds bounds, ui::PaintContext& cx) {
        const blocks::WorldRect box{{bounds.origin.x, bounds.origin.y}, bounds.size.width, bounds.size.height};
        // The paint draws where the box was laid out, which is the geometry's corner.
        for (const MinimapQuad& quad : minimap_quads(*snapshot, box)) {
            const ui::Bounds at{{quad.at.origin.x, quad.at.origin.y}, {quad.at.width, quad.at.height}};
            if (quad.fill_slot) cx.fill(at, snapshot->theme[*quad.fill_slot], quad.radius);
            if (quad.border_slot) cx.stroke(at, snapshot->theme[*quad.border_slot], quad.border_width, quad.radius);
        }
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
