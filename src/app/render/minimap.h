// The minimap: a box in the bottom-right corner with every block as a small rectangle and the
// current view highlighted; a left press centres the view on the pressed point and the drag that
// follows keeps centring it (the drag itself is handled with the canvas pointer). The blocks' marks
// are an image in a frame fixed to the blocks, made once (by the first paint thread that wants it)
// when the blocks, the selection or the theme change, and drawn scaled into the map; it holds only
// what the box can show, so its size is the box's however far apart the blocks lie. The frame and
// the view rectangle are painted around and over it every frame, so a frame's cost does not grow
// with the canvas.
#pragma once

#include "app/state.h"
#include "model/geometry.h"
#include "ui/element.h"
#include "views/theme.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace zanfold::app {
class Workspace;
}

namespace zanfold::app::render {

// What the minimap paint draws, copied from the workspace when the frame is built.
struct MinimapSnapshot {
    struct Entry {
        std::uint64_t id = 0;
        blocks::WorldRect rect;
    };
    std::vector<Entry> blocks;  // in the order of the canvas
    std::optional<std::uint64_t> selected;
    views::Theme theme;
    blocks::WorldRect view;  // the view rectangle before widening
    state::MinimapGeometry geometry;
};

// One quad of the paint, in window pixels.
struct MinimapQuad {
    blocks::WorldRect at;
    std::optional<views::Slot> fill_slot;  // none: no fill
    std::optional<views::Slot> border_slot;
    float border_width = 0;
    float radius = 0;
    friend bool operator==(const MinimapQuad&, const MinimapQuad&) = default;
};

// The paint's quads in order: the frame, each block (selected: fill `AccentFill`, 1.5 px border
// `SelectedBorder`; else fill `Raised`, 1 px border `Outline`; at least 2 px a side), the view fill
// (`Selection`) and the view outline (1.5 px border `Accent`, radius 3; at least 8 px a side). The frame is the box at `box`.
std::vector<MinimapQuad> minimap_quads(const MinimapSnapshot& snapshot, const blocks::WorldRect& box);

// The "minimap" element, or none when the canvas is empty or the window smaller than 260 × 220.
// While the command palette is open the box lies under its backdrop: dimmed alike, it navigates
// nothing and its presses go no further.
std::optional<ui::Element> render_minimap(Workspace& ws, const views::Theme& theme, ui::Size window);

}  // namespace zanfold::app::render
