// Block geometry at a zoom.
#include "app/block_geometry.h"

#include <algorithm>
#include <cmath>
#include <variant>

namespace zanfold::app {

namespace {

// The text size an agent block's bands are scaled from.
constexpr float kAgentBaseFontSize = 13.0f;
// The agent header row's height at scale 1.
constexpr float kAgentHeaderRowHeight = 34.0f;
// How far down a body a line scrolled into view comes to rest.
constexpr float kScrolledLineFraction = 0.32f;

// max(v, minimum), a value that is not a number giving the minimum.
float at_least(float v, float minimum) { return v >= minimum ? v : minimum; }

}  // namespace

// ---- Zoom ----

float clamp_zoom(float zoom) { return std::clamp(zoom, kMinZoom, kMaxZoom); }

// Infinity and values that are not a number fail the finite test, and 0 or a negative zoom fails
// the second one. The range 0.25 … 1 is not tested here, so a zoom of 3 counts as usable.
bool usable_zoom(float zoom) { return std::isfinite(zoom) && zoom > 0.0f; }

float usable_zoom_or_one(float zoom) { return usable_zoom(zoom) ? zoom : 1.0f; }

// ---- Text metrics ----

TextMetrics block_text_metrics(float zoom) {
    // The two values are clamped apart, so their ratio shifts at small zooms: at 0.25 the text
    // would be 3.125 and takes 8, the row 4.25 and takes 11.
    return {std::clamp(12.5f * zoom, 8.0f, 22.0f), std::clamp(17.0f * zoom, 11.0f, 30.0f)};
}

TextMetrics agent_text_metrics(float zoom) {
    return {std::clamp(kAgentBaseFontSize * zoom, 9.0f, 23.0f), std::clamp(18.0f * zoom, 12.0f, 32.0f)};
}

float agent_scale(float zoom) { return agent_text_metrics(zoom).font_size / kAgentBaseFontSize; }

// ---- Header and body ----

float agent_header_row_height(float zoom) { return kAgentHeaderRowHeight * agent_scale(zoom); }

float header_height(const blocks::Block& block, float zoom) {
    // The sum is in window pixels, and dividing by the zoom turns it into world units, so the zoom
    // must not be 0. At zoom 0.5 a code block's header is 30 / 0.5 = 60 units.
    if (std::holds_alternative<blocks::AgentBlock>(block.kind.value))
        return (kHeaderHeight + agent_header_row_height(zoom)) / zoom;
    return kHeaderHeight / zoom;
}

float body_height(float frame_height) { return std::max(frame_height - kHeaderHeight, 0.0f); }

// ---- Hit zones ----

bool in_rect(const blocks::WorldRect& r, blocks::WorldPoint p) {
    return r.origin.x <= p.x && p.x <= r.origin.x + r.width && r.origin.y <= p.y && p.y <= r.origin.y + r.height;
}

bool in_header(const blocks::Block& block, float zoom, blocks::WorldPoint at) {
    const blocks::WorldRect& r = block.rect;
    return r.origin.x <= at.x && at.x <= r.origin.x + r.width && r.origin.y <= at.y &&
           at.y <= r.origin.y + header_height(block, zoom);
}

bool in_resize_corner(const blocks::Block& block, const blocks::Viewport& view, ui::Point pointer) {
    const blocks::WorldRect& r = block.rect;
    const blocks::WorldPoint at = blocks::world_from_window(view, {pointer.x, pointer.y});
    // Tested first, so a point in both zones belongs to the header. On a short block at a small
    // zoom the two can overlap.
    if (at.y <= r.origin.y + header_height(block, view.zoom)) return false;
    // The corner is taken to window pixels so that the reach stays the same on screen at every
    // zoom. With x 100, width 300, pan 50 and zoom 0.5 it lies at 175, and pointers from 161 to
    // 189 match.
    const float corner_x = view.zoom * (r.origin.x + r.width - view.pan.x);
    const float corner_y = view.zoom * (r.origin.y + r.height - view.pan.y);
    return std::fabs(pointer.x - corner_x) <= kResizeCornerReach &&
           std::fabs(pointer.y - corner_y) <= kResizeCornerReach;
}

// ---- The view ----

blocks::WorldPoint view_centre(const blocks::Viewport& view, ui::Size canvas) {
    const float zoom = usable_zoom_or_one(view.zoom);
    return {view.pan.x + canvas.width * 0.5f / zoom, view.pan.y + canvas.height * 0.5f / zoom};
}

blocks::WorldPoint pan_centred_on(blocks::WorldPoint centre, ui::Size canvas, float zoom) {
    // The inverse of view_centre for a usable zoom; here the zoom is divided by unchecked.
    return {centre.x - canvas.width / zoom / 2, centre.y - canvas.height / zoom / 2};
}

blocks::Viewport view_fitting(const blocks::WorldRect& rect, float margin, ui::Size canvas) {
    const float framed_w = rect.width + 2 * margin, framed_h = rect.height + 2 * margin;
    // The tighter side decides: a 1000 × 400 rectangle with margin 100 on a 900 × 600 canvas gives
    // min(0.75, 1) = 0.75. At the lower limit of 0.25 a very large rectangle is centred but not
    // shown whole.
    const float zoom = clamp_zoom(std::min(canvas.width / framed_w, canvas.height / framed_h));
    const blocks::WorldPoint centre{rect.origin.x + rect.width / 2, rect.origin.y + rect.height / 2};
    return {pan_centred_on(centre, canvas, zoom), zoom};
}

// ---- Scrolling a line into view ----

float scroll_to_line(std::uint64_t line, float line_height, float body_height, float top_inset) {
    const float body = std::max(body_height, kMinScrollBodyHeight);
    // Row 100 at 17 pixels in a 500 pixel body gives 1700 - 160 = 1540. Row 5 gives 85 - 160, so
    // the offset stays 0 and the row sits higher than the usual place.
    return std::max(line_height * static_cast<float>(line) + top_inset - kScrolledLineFraction * body, 0.0f);
}

// ---- Sizes ----

float at_least_placed_width(float width) { return at_least(width, kMinPlacedWidth); }

float at_least_placed_height(float height) { return at_least(height, kMinPlacedHeight); }

}  // namespace zanfold::app
