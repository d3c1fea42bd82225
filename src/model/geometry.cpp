/*
 * Converts points between window and world coordinates, two inverse mappings up to float rounding,
 * and re-zooms a view; zooms must be nonzero.
 */
#include "model/geometry.h"

namespace zanfold::blocks {

WorldPoint world_from_window(const Viewport& view, WorldPoint window) {
    return {window.x / view.zoom + view.pan.x, window.y / view.zoom + view.pan.y};
}

WorldPoint window_from_world(const Viewport& view, WorldPoint world) {
    return {(world.x - view.pan.x) * view.zoom, (world.y - view.pan.y) * view.zoom};
}

Viewport zoomed_about(const Viewport& view, WorldPoint s, float new_zoom) {
    Viewport out = view;
    // With pan 0, zoom 1, s.x 100 and new_zoom 2, pan becomes 50, and 100 / 2 + 50 is still world
    // 100.
    out.pan.x = view.pan.x + s.x / view.zoom - s.x / new_zoom;
    out.pan.y = view.pan.y + s.y / view.zoom - s.y / new_zoom;
    out.zoom = new_zoom;
    return out;
}

}  // namespace zanfold::blocks
