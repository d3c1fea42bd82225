// The minimap's geometry: the world rectangle it maps (the view and every block, widened by a
// margin), where its box stands in the window and its scale. The render draws with it and the
// navigation maps pointer positions through it (Workspace::begin_minimap_navigation).
#pragma once

#include "app/canvas_state.h"
#include "app/state.h"
#include "model/block.h"
#include "model/geometry.h"

#include <optional>
#include <vector>

namespace zanfold::app::minimap {

// The box: 188 × 132 window pixels, 14 from the right edge and 42 from the bottom edge.
inline constexpr float kBoxWidth = 188.0f;
inline constexpr float kBoxHeight = 132.0f;
inline constexpr float kRightInset = 14.0f;
inline constexpr float kBottomInset = 42.0f;
// The drawing area's inset inside the box on every side.
inline constexpr float kInset = 10.0f;
// World units added around the view and the blocks on every side.
inline constexpr float kWorldMargin = 240.0f;
// The smallest window the minimap is shown in.
inline constexpr float kMinWindowWidth = 260.0f;
inline constexpr float kMinWindowHeight = 220.0f;

// The view rectangle in world units: origin pan, size window / zoom (each side at least 1).
blocks::WorldRect view_rect(const blocks::Viewport& view, float window_width, float window_height);

// The geometry of one frame: the view rectangle grown to contain every block, widened by the
// margin; scale max(min(168 / w, 112 / h), 0.0001); top-left (W − 202, H − 174).
state::MinimapGeometry geometry(const std::vector<blocks::Block>& blocks, const blocks::Viewport& view,
                                float window_width, float window_height);
// The same from the blocks' extent (none: no blocks).
state::MinimapGeometry geometry(const std::optional<BlockRects::Extent>& extent, const blocks::Viewport& view,
                                float window_width, float window_height);
// The world rectangle the map shows when the view lies inside the blocks' extent: the extent
// widened by the margin (the smallest the mapped rectangle ever is).
blocks::WorldRect blocks_world(const BlockRects::Extent& extent);

// Whether a frame shows the minimap: at least one block and a window of at least 260 × 220.
bool shown(std::size_t block_count, float window_width, float window_height);

// Where a world rectangle is drawn on the map (window pixels), each side at least `min_side`.
blocks::WorldRect map_rect(const state::MinimapGeometry& geometry, const blocks::WorldRect& world, float min_side);

}  // namespace zanfold::app::minimap
