// Minimap geometry and the navigation it drives.
#include "app/minimap.h"

#include "app/block_geometry.h"
#include "app/workspace.h"
#include "party/client.h"

#include <algorithm>

namespace zanfold::app {

// The inverse of `map_rect` for a point, clamped to the mapped world, so positions in the inset or
// outside the box give its nearest edge. With the box at x 798 and scale 0.1, pointer x 858 lies
// (858 - 798 - 10) / 0.1 = 500 units right of the world's left edge.
blocks::WorldPoint state::MinimapGeometry::map_to_world(float x, float y) const {
    const float wx = world.origin.x + (x - top_left.x - minimap::kInset) / scale;
    const float wy = world.origin.y + (y - top_left.y - minimap::kInset) / scale;
    return {std::clamp(wx, world.origin.x, world.origin.x + world.width),
            std::clamp(wy, world.origin.y, world.origin.y + world.height)};
}

namespace minimap {

// Zoom divides, so it must not be zero. At zoom 2 a window 1000 pixels wide sees 500 world units.
blocks::WorldRect view_rect(const blocks::Viewport& view, float window_width, float window_height) {
    return {view.pan, std::max(window_width / view.zoom, 1.0f), std::max(window_height / view.zoom, 1.0f)};
}

state::MinimapGeometry geometry(const std::vector<blocks::Block>& blocks, const blocks::Viewport& view,
                                float window_width, float window_height) {
    // Stays empty without blocks; starting from a zero rectangle would pull the world's origin
    // into every map.
    std::optional<BlockRects::Extent> extent;
    for (const auto& block : blocks) {
        const blocks::WorldRect& r = block.rect;
        const BlockRects::Extent own{r.origin.x, r.origin.y, r.origin.x + r.width, r.origin.y + r.height};
        extent = extent ? BlockRects::Extent{std::min(extent->left, own.left), std::min(extent->top, own.top),
                                             std::max(extent->right, own.right), std::max(extent->bottom, own.bottom)}
                        : own;
    }
    return geometry(extent, view, window_width, window_height);
}

blocks::WorldRect blocks_world(const BlockRects::Extent& e) {
    return {{e.left - kWorldMargin, e.top - kWorldMargin},
            e.right - e.left + 2 * kWorldMargin,
            e.bottom - e.top + 2 * kWorldMargin};
}

state::MinimapGeometry geometry(const std::optional<BlockRects::Extent>& extent, const blocks::Viewport& view,
                                float window_width, float window_height) {
    const blocks::WorldRect seen = view_rect(view, window_width, window_height);
    // Starts from the view and only grows, so panning far from the blocks widens the world and
    // shrinks the scale.
    float left = seen.origin.x, top = seen.origin.y;
    float right = left + seen.width, bottom = top + seen.height;
    if (extent) {
        left = std::min(left, extent->left);
        top = std::min(top, extent->top);
        right = std::max(right, extent->right);
        bottom = std::max(bottom, extent->bottom);
    }
    state::MinimapGeometry out;
    out.world = {
        {left - kWorldMargin, top - kWorldMargin}, right - left + 2 * kWorldMargin, bottom - top + 2 * kWorldMargin};
    const float area_w = kBoxWidth - 2 * kInset, area_h = kBoxHeight - 2 * kInset;
    // One scale for both axes keeps proportions, and the smaller ratio makes both sides fit. A
    // 1000 × 600 view holding all blocks gives a world of 1480 × 1080: 168 / 1480 = 0.114 and 112
    // / 1080 = 0.104, so 0.104 wins. The floor keeps `map_to_world` from dividing by a vanishing
    // scale.
    out.scale = std::max(std::min(area_w / out.world.width, area_h / out.world.height), 0.0001f);
    out.top_left = {window_width - kRightInset - kBoxWidth, window_height - kBottomInset - kBoxHeight};
    return out;
}

bool shown(std::size_t block_count, float window_width, float window_height) {
    return block_count > 0 && window_width >= kMinWindowWidth && window_height >= kMinWindowHeight;
}

// `min_side` extends a small rectangle right and down, its top-left staying exact: 40 units at
// scale 0.1 are 4 pixels, drawn as 6 when `min_side` is 6.
blocks::WorldRect map_rect(const state::MinimapGeometry& g, const blocks::WorldRect& world, float min_side) {
    return {{g.top_left.x + (world.origin.x - g.world.origin.x) * g.scale + kInset,
             g.top_left.y + (world.origin.y - g.world.origin.y) * g.scale + kInset},
            std::max(world.width * g.scale, min_side),
            std::max(world.height * g.scale, min_side)};
}

}  // namespace minimap

void Workspace::begin_minimap_navigation(const state::MinimapGeometry& geometry, float x, float y) {
    // The drag gets the geometry of the press: panning can change the mapped world, so one
    // computed later could send the same pointer position elsewhere.
    canvas().set_drag(state::Drag{state::Drag::Minimap{geometry}});
    minimap_navigate_to(geometry, x, y);
}

void Workspace::minimap_navigate_to(const state::MinimapGeometry& geometry, float x, float y) {
    const blocks::WorldPoint p = geometry.map_to_world(x, y);
    // The pan is set first because the frame broadcast below reads it back from the canvas.
    canvas().set_pan(pan_centred_on(p, {canvas().canvas_width(), canvas().canvas_height()}, canvas().viewport().zoom));
    if (party_session().party()) {
        party_session().live_party()->follow.reset();
        if (party_session().party()->conn)
            party_session().party()->conn->broadcast(
                party::Frame{party::frames::Viewport{canvas().viewport().pan, canvas().viewport().zoom}});
    }
    notify();
}

}  // namespace zanfold::app
