// Where new blocks go: a free spot inside the visible canvas, and the blocks made there.
#include "app/workspace.h"

#include "app/block_geometry.h"
#include "app/party_routing.h"

#include "model/language.h"
#include "app/canvas_changes.h"

#include <algorithm>
#include <cmath>

namespace zanfold::app {

namespace {

// World units, so the space between blocks shrinks on screen with the zoom, while the margin below
// is in screen pixels and gets divided by the zoom.
constexpr float kGap = 28.0f;
constexpr float kMarginPx = 42.0f;
constexpr int kRings = 6;

// Strict tests on both sides make this agree with overlaps(): rectangles that only share an edge
// have area 0 and do not overlap, so a block exactly kGap away from another counts as clear.
float intersection_area(const blocks::WorldRect& a, const blocks::WorldRect& b) {
    const float w = std::min(a.origin.x + a.width, b.origin.x + b.width) - std::max(a.origin.x, b.origin.x);
    const float h = std::min(a.origin.y + a.height, b.origin.y + b.height) - std::max(a.origin.y, b.origin.y);
    return (w > 0 && h > 0) ? w * h : 0.0f;
}

bool overlaps(const blocks::WorldRect& a, const blocks::WorldRect& b) {
    return a.origin.x < b.origin.x + b.width && b.origin.x < a.origin.x + a.width &&
           a.origin.y < b.origin.y + b.height && b.origin.y < a.origin.y + a.height;
}

}  // namespace

// Tries the wanted position first, moved into the view. If that is taken, it searches rings of
// positions around three seeds and returns the first clear one. In a full view it returns the
// candidate with the least overlap, so callers get a rectangle in every case but cannot rely on it
// being free.
blocks::WorldRect Workspace::place_new_rect(float x, float y, float w, float h) const {
    const float width = at_least_placed_width(w), height = at_least_placed_height(h);
    // Zooms outside 0.25 … 1.0 only come from outside; an unusable zoom counts as 1.
    const float zoom = usable_zoom_or_one(canvas().viewport().zoom);
    const blocks::WorldPoint view = canvas().viewport().pan;
    // The floor of 1 keeps the extent positive when the canvas has no width yet; clamp_axis then
    // falls back to the near margin.
    const float view_w = std::max((view.x + canvas().canvas_width() / zoom) - view.x, 1.0f);
    const float view_h = std::max((view.y + canvas().canvas_height() / zoom) - view.y, 1.0f);
    // Constant on screen: 42 world units at zoom 1, 84 at zoom 0.5.
    const float margin = kMarginPx / std::max(zoom, kMinZoom);
    auto clamp_axis = [margin](float v, float origin, float extent, float size) {
        const float lo = origin + margin, hi = origin + extent - size - margin;
        // A block too big for the view is pinned to its left or top margin, so its start stays
        // visible. Otherwise, with origin 0, extent 1000, margin 42 and size 700, positions are
        // held to 42 … 258.
        if (hi < lo) return lo;
        if (!(v >= lo)) return lo;  // also a wanted position that is not a number
        return std::min(v, hi);
    };
    auto clamp_x = [&](float v) { return clamp_axis(v, view.x, view_w, width); };
    auto clamp_y = [&](float v) { return clamp_axis(v, view.y, view_h, height); };

    // Only the existing blocks grow by the gap; candidates keep their real size. Growing both
    // would double the spacing.
    std::vector<blocks::WorldRect> inflated;
    inflated.reserve(canvas().blocks().size());
    for (const auto& block : canvas().blocks()) {
        const auto& r = block.rect;
        inflated.push_back({{r.origin.x - kGap, r.origin.y - kGap}, r.width + 2 * kGap, r.height + 2 * kGap});
    }
    const blocks::WorldRect start{{clamp_x(x), clamp_y(y)}, width, height};
    if (std::none_of(inflated.begin(), inflated.end(), [&](const auto& r) { return overlaps(r, start); })) return start;

    // Area covered by several blocks counts once for each, so the fallback prefers spots over
    // fewer stacked blocks.
    auto cost = [&](const blocks::WorldRect& candidate) {
        float sum = 0;
        for (const auto& r : inflated) sum += intersection_area(candidate, r);
        return sum;
    };
    float best = cost(start);
    blocks::WorldPoint result = start.origin;
    const blocks::WorldPoint seeds[] = {
        start.origin,
        {view.x + kGap, view.y + kGap},
        {view.x + (view_w - width) * 0.5f, view.y + (view_h - height) * 0.5f},
    };
    for (const auto& seed : seeds) {
        for (int ring = 0; ring <= kRings; ++ring) {
            for (int dx = -ring; dx <= ring; ++dx) {
                for (int dy = -ring; dy <= ring; ++dy) {
                    // Visits only the outline of the square, since inner cells belonged to earlier
                    // rings: ring 0 is the seed itself, ring 1 has 8 cells, ring 2 has 16. Each
                    // step is a whole block plus the gap, and clamping can fold outer cells onto
                    // the view's edge.
                    if (std::abs(dx) != ring && std::abs(dy) != ring) continue;
                    const blocks::WorldRect candidate{{clamp_x(seed.x + (width + kGap) * static_cast<float>(dx)),
                                                       clamp_y(seed.y + (height + kGap) * static_cast<float>(dy))},
                                                      width,
                                                      height};
                    const float c = cost(candidate);
                    // Strictly less, so among equal costs the earliest candidate wins, and the
                    // start position stays unless something improves on it.
                    if (c < best) {
                        if (c <= 0) return candidate;
                        best = c;
                        result = candidate.origin;
                    }
                }
            }
        }
    }
    return {result, width, height};
}

// Uses the rectangle as given and changes the canvas directly, without placement or submit(). The
// new block goes last in the list and becomes the selection.
std::uint64_t Workspace::append_code_block(std::string title, std::string source, const blocks::WorldRect& rect) {
    blocks::Block block = canvas_changes::code_block(std::move(title), std::move(source), rect);
    // Must come before the push: the selection and the returned id are both read back from the
    // stored block.
    block.id = fresh_id();
    canvas().mutable_blocks().push_back(std::move(block));
    canvas().select_block(canvas().blocks().back().id);
    return canvas().blocks().back().id;
}

// Works on its own copy and replaces the rectangle of whichever request it holds, so each
// alternative of the variant needs a `rect` member.
party::AddSpec Workspace::place_add_spec(party::AddSpec spec) const {
    std::visit(
        [this](auto& request) {
            const blocks::WorldRect& r = request.rect;
            request.rect = place_new_rect(r.origin.x, r.origin.y, r.width, r.height);
        },
        spec.value);
    return spec;
}

void Workspace::add_code_block_at_viewport_center(std::string title, std::string source) {
    const blocks::WorldPoint centre =
        view_centre(canvas().viewport(), {canvas().canvas_width(), canvas().canvas_height()});
    // Half of 700 by 460 is subtracted to turn the centre into a top left corner.
    const auto rect = place_new_rect(centre.x - 350.0f, centre.y - 230.0f, 700.0f, 460.0f);
    // In a party the host reads the file from its own project: the request names the path only.
    party::AddSpec request{party::AddSpec::File{title, rect}};
    // The lambda refers to locals and moves the source out, so it is good for one call, made
    // before this function returns. The title is copied in both places because the request and the
    // lambda each need it.
    const auto done = submit(canvas_changes::AddBlock{
        [&]() -> Result<blocks::Block> { return canvas_changes::code_block(title, std::move(source), rect); },
        std::move(request)});
    // The id is used only when the change was applied; the notification goes out either way.
    if (done.applied()) canvas().select_block(done.id);
    notify();
}

}  // namespace zanfold::app
