// Canvas geometry: points, rectangles and the view, in world units, with their JSON forms.
#pragma once

#include "json/json.h"

namespace zanfold::blocks {

// A point on the canvas plane: x grows to the right, y downwards.
struct WorldPoint {
    float x = 0;
    float y = 0;
    friend bool operator==(const WorldPoint&, const WorldPoint&) = default;
};

// A rectangle: its top-left corner and its extent (not checked: any width and height).
struct WorldRect {
    WorldPoint origin;
    float width = 0;
    float height = 0;
    friend bool operator==(const WorldRect&, const WorldRect&) = default;
};

// The view onto the canvas: `pan` is the world point at the canvas area's top-left
// corner, `zoom` the window pixels per world unit.
struct Viewport {
    WorldPoint pan;
    float zoom = 1;
    friend bool operator==(const Viewport&, const Viewport&) = default;
};

// The world point under window point p (measured from the canvas area's corner): p / zoom + pan.
WorldPoint world_from_window(const Viewport& view, WorldPoint window);
// Where a world point is drawn: (p - pan) * zoom.
WorldPoint window_from_world(const Viewport& view, WorldPoint world);
// The view zoomed to `new_zoom` about window point s, keeping the world point under s in place.
Viewport zoomed_about(const Viewport& view, WorldPoint s, float new_zoom);

constexpr auto json_schema(json::Tag<WorldPoint>) {
    return json::record<WorldPoint>("WorldPoint", json::required("x", &WorldPoint::x),
                                    json::required("y", &WorldPoint::y));
}
constexpr auto json_schema(json::Tag<WorldRect>) {
    return json::record<WorldRect>("WorldRect", json::required("origin", &WorldRect::origin),
                                   json::required("width", &WorldRect::width),
                                   json::required("height", &WorldRect::height));
}
constexpr auto json_schema(json::Tag<Viewport>) {
    return json::record<Viewport>("Viewport", json::required("pan", &Viewport::pan),
                                  json::required("zoom", &Viewport::zoom));
}

}  // namespace zanfold::blocks
