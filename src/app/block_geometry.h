// Block geometry at a zoom, in one place: the zoom range and the usable-zoom test, the text sizes
// and row heights of the block views, the header's height, the zones a press hits (header, body,
// resize corner), the view's centre and the view that fits a rectangle, the scroll offset that
// brings a line into view, and the smallest sizes a block is given. Pure functions over plain
// values; it includes nothing else of app/, so both the Workspace operations and app/render/ use
// it, and every module that needs one of these numbers asks here instead of deriving it again.
#pragma once

#include <cstdint>

#include "model/block.h"
#include "model/geometry.h"
#include "ui/geometry.h"

namespace zanfold::app {

// ---- Zoom ----

// The zoom range of every view this window takes: the wheel, the zoom steps, a zoom box, a framed
// new block and a followed peer's view.
inline constexpr float kMinZoom = 0.25f;
inline constexpr float kMaxZoom = 1.0f;

// The zoom kept within 0.25 … 1.
float clamp_zoom(float zoom);
// Whether a view can be drawn and divided by at this zoom: finite and above 0.
bool usable_zoom(float zoom);
// The zoom when it is usable, else 1.
float usable_zoom_or_one(float zoom);

// ---- Text metrics ----

// A view's text size and row height, in window pixels.
struct TextMetrics {
    float font_size = 12.5f;
    float line_height = 17.0f;
};
// The code and diff views' text at a zoom: 12.5 × zoom in 8 … 22, rows 17 × zoom in 11 … 30.
TextMetrics block_text_metrics(float zoom);
// An agent block's text at a zoom: 13 × zoom in 9 … 23, rows 18 × zoom in 12 … 32.
TextMetrics agent_text_metrics(float zoom);
// How much an agent block's bands grow at a zoom: its text size over 13.
float agent_scale(float zoom);

// ---- Header and body ----

// The frame header's height in window pixels at every zoom, and where the body starts below the
// frame's top (the header and a 1 px divider).
inline constexpr float kHeaderHeight = 30.0f;
inline constexpr float kBodyTop = 31.0f;
// The agent header row under an agent block's frame header: 34 × the agent scale, in pixels.
float agent_header_row_height(float zoom);
// The height a block's press zone for moving it reaches, in world units: the frame header for
// code and diff blocks, the frame header and the agent header row for agent blocks.
float header_height(const blocks::Block& block, float zoom);
// The body's height in window pixels below the header of a frame `frame_height` pixels high, at least 0.
float body_height(float frame_height);

// ---- Hit zones ----

// How far from a block's bottom-right corner, in window pixels on each axis, a press resizes it.
inline constexpr float kResizeCornerReach = 14.0f;

// `at` (world) lies within the rectangle, bounds included.
bool in_rect(const blocks::WorldRect& rect, blocks::WorldPoint at);
// `at` (world) lies on the block's header, bounds included.
bool in_header(const blocks::Block& block, float zoom, blocks::WorldPoint at);
// `pointer` (window pixels) lies below the header and within the corner reach of the block's
// bottom-right corner, which extends past the block.
bool in_resize_corner(const blocks::Block& block, const blocks::Viewport& view, ui::Point pointer);

// ---- The view ----

// The world point at the middle of a canvas area `canvas` pixels large, an unusable zoom counting as 1.
blocks::WorldPoint view_centre(const blocks::Viewport& view, ui::Size canvas);
// The pan that puts world point `centre` at the middle of a canvas area `canvas` pixels large.
blocks::WorldPoint pan_centred_on(blocks::WorldPoint centre, ui::Size canvas, float zoom);
// The view that shows `rect` with `margin` world units around it as large as the zoom range
// allows, centred: zoom min(W / (w + 2m), H / (h + 2m)) in 0.25 … 1.
blocks::Viewport view_fitting(const blocks::WorldRect& rect, float margin, ui::Size canvas);

// ---- Scrolling a line into view ----

// A body shorter than this, in pixels, counts as this high when a line is scrolled into view.
inline constexpr float kMinScrollBodyHeight = 160.0f;
// The scroll offset that puts row `line` about a third (0.32) of the way down a body `body_height`
// pixels high (at least 160), with rows `line_height` high under `top_inset`; never below 0.
float scroll_to_line(std::uint64_t line, float line_height, float body_height, float top_inset = 0);

// ---- Sizes ----

// The smallest block that placement makes or a peer's resize leaves, in world units.
inline constexpr float kMinPlacedWidth = 80.0f;
inline constexpr float kMinPlacedHeight = 60.0f;
// The width and height at least 80 × 60, a side that is not a number taking the minimum.
float at_least_placed_width(float width);
float at_least_placed_height(float height);

// The smallest size a resize by the pointer leaves, in world units.
inline constexpr float kMinBlockWidth = 280.0f;
inline constexpr float kMinBlockHeight = 160.0f;

}  // namespace zanfold::app
