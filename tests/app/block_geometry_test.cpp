// Block geometry at a zoom: text metrics, the zoom range and the usable-zoom test, header and body
// heights, the press zones, the view's centre and fitted views, a line scrolled into view and the
// smallest placed size.
#include "app/block_geometry.h"
#include "support/render_test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace zanfold::testing {
namespace {

using app::TextMetrics;

// NaN compares false with every number, so a range check written only as "too small" or "too
// large" lets it through. Both constants feed the tables that pin down what unusable input turns
// into.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// ---- Text metrics ----

TEST(BlockGeometryMetrics, TextSizesAndRowsAreClampedScalesOfTheZoom) {
    // Between its bounds a size is the zoom times its size at zoom 1, and past them it stays put.
    // Code text at 0.8 is 12.5 × 0.8 = 10 on a row of 17 × 0.8 = 13.6. At 0.25 the product 3.125
    // is below the floor of 8, and at 2 the product 25 is above the ceiling of 22.
    struct Case {
        float zoom, font, line;
    };
    const Case code_cases[] = {
        {1.0f, 12.5f, 17.0f}, {0.25f, 8.0f, 11.0f}, {0.5f, 8.0f, 11.0f}, {0.8f, 10.0f, 13.6f}, {2.0f, 22.0f, 30.0f}};
    for (const Case& c : code_cases) {
        const TextMetrics m = app::block_text_metrics(c.zoom);
        EXPECT_FLOAT_EQ(m.font_size, c.font) << c.zoom;
        EXPECT_FLOAT_EQ(m.line_height, c.line) << c.zoom;
    }
    // Agent text has its own base and bounds: 13 on a row of 18, held to 9 … 23 and 12 … 32. At
    // zoom 2 the plain products 26 and 36 are cut to 23 and 32.
    const Case agent_cases[] = {{1.0f, 13.0f, 18.0f}, {0.25f, 9.0f, 12.0f}, {0.8f, 10.4f, 14.4f}, {2.0f, 23.0f, 32.0f}};
    for (const Case& c : agent_cases) {
        const TextMetrics m = app::agent_text_metrics(c.zoom);
        EXPECT_FLOAT_EQ(m.font_size, c.font) << "agent " << c.zoom;
        EXPECT_FLOAT_EQ(m.line_height, c.line) << "agent " << c.zoom;
        // The agent bands scale with the clamped text size, not with the zoom itself.
        EXPECT_FLOAT_EQ(app::agent_scale(c.zoom), c.font / 13) << "agent " << c.zoom;
        EXPECT_FLOAT_EQ(app::agent_header_row_height(c.zoom), 34 * c.font / 13) << "agent " << c.zoom;
    }
}

// ---- Zoom ----

TEST(BlockGeometryZoom, TheRangeIsAQuarterToOneAndOnlyFinitePositiveZoomsAreUsable) {
    // Infinities clamp like other out-of-range numbers, each to the end on its own side. NaN has
    // no nearer end, so it is tried only in the usable-zoom table below.
    struct ClampCase {
        float zoom, clamped;
    };
    const ClampCase clamps[] = {{0.1f, 0.25f}, {0.25f, 0.25f}, {0.6f, 0.6f}, {1.0f, 1.0f},
                                {3.0f, 1.0f},  {-2.0f, 0.25f}, {kInf, 1.0f}, {-kInf, 0.25f}};
    for (const ClampCase& c : clamps) EXPECT_FLOAT_EQ(app::clamp_zoom(c.zoom), c.clamped) << c.zoom;

    // Usable is a wider test than in range: 4 and 1e-30 lie outside 0.25 … 1 yet come back
    // unchanged. Negative zero equals zero, so it fails the test and is replaced by 1, as are
    // negative, infinite and NaN zooms.
    struct UsableCase {
        float zoom;
        bool usable;
        float or_one;
    };
    const UsableCase usable[] = {
        {1.0f, true, 1.0f},   {0.25f, true, 0.25f}, {4.0f, true, 4.0f},  {1e-30f, true, 1e-30f}, {0.0f, false, 1.0f},
        {-0.0f, false, 1.0f}, {-1.0f, false, 1.0f}, {kInf, false, 1.0f}, {-kInf, false, 1.0f},   {kNaN, false, 1.0f},
    };
    for (const UsableCase& c : usable) {
        EXPECT_EQ(app::usable_zoom(c.zoom), c.usable) << c.zoom;
        EXPECT_FLOAT_EQ(app::usable_zoom_or_one(c.zoom), c.or_one) << c.zoom;
    }
}

// ---- Header, body and press zones ----

TEST(BlockGeometryZones, HeadersAreThirtyPixelsAndAgentHeadersAddTheirTitleRow) {
    // The expected height is in world units: the header's window height divided by the zoom. A
    // 30-pixel header at 0.5 covers 30 / 0.5 = 60 units. An agent header adds a 34-pixel row
    // scaled by the clamped text size, so at 0.25 it is (30 + 34 × 9 / 13) / 0.25, about 214.
    struct Case {
        const char* name;
        blocks::Block block;
        float zoom, header;
    };
    const Case cases[] = {
        {"code at 1", code_at(1, rect(0, 0, 400, 300)), 1.0f, 30},
        {"code at 0.5", code_at(1, rect(0, 0, 400, 300)), 0.5f, 60},
        {"diff at 0.25", diff_at(1, rect(0, 0, 400, 300), "@@"), 0.25f, 120},
        {"agent at 1", agent_at(1, rect(0, 0, 400, 300)), 1.0f, 64},
        {"agent at 0.25: title text at its 9 px floor", agent_at(1, rect(0, 0, 400, 300)), 0.25f,
         (30 + 34 * 9.0f / 13) / 0.25f},
        {"agent at 2: title text at its 23 px ceiling", agent_at(1, rect(0, 0, 400, 300)), 2.0f,
         (30 + 34 * 23.0f / 13) / 2},
    };
    for (const Case& c : cases) EXPECT_FLOAT_EQ(app::header_height(c.block, c.zoom), c.header) << c.name;

    // The body is what remains of the frame's height below a 30-unit header: 300 − 30 = 270. A
    // difference below zero is held at zero, so later layout never gets a negative height.
    EXPECT_FLOAT_EQ(app::body_height(300), 270);
    EXPECT_FLOAT_EQ(app::body_height(30), 0);
    EXPECT_FLOAT_EQ(app::body_height(12), 0);  // a frame shorter than its header has no body
}

TEST(BlockGeometryZones, PressZonesIncludeTheirBoundsAndTheCornerReachesPastTheBlock) {
    // A code block at (100, 100), 400 × 300; its bottom-right corner is at (500, 400) in the world.
    const blocks::Block code = code_at(1, rect(100, 100, 400, 300));
    // The agent block has the same frame as the code block, so different answers for the two come
    // from the taller agent header alone.
    const blocks::Block agent = agent_at(2, rect(100, 100, 400, 300));
    struct HeaderCase {
        const char* name;
        const blocks::Block* block;
        float zoom;
        blocks::WorldPoint at;
        bool in_header, in_rect;
    };
    // At zoom 1 the code header spans y 100 to 130, both ends included, and the agent header 100
    // to 164. At 0.25 the code header is 30 / 0.25 = 120 units high and reaches y 220, which puts
    // 219 inside it. The header zone therefore needs the zoom, while the frame test needs only the
    // world rectangle.
    const HeaderCase headers[] = {
        {"top-left corner", &code, 1, {100, 100}, true, true},
        {"header's bottom edge", &code, 1, {300, 130}, true, true},
        {"just below the header", &code, 1, {300, 130.5f}, false, true},
        {"right edge", &code, 1, {500, 110}, true, true},
        {"past the right edge", &code, 1, {500.5f, 110}, false, false},
        {"above the block", &code, 1, {300, 99.5f}, false, false},
        {"zoomed out: the header covers 120 world units", &code, 0.25f, {300, 219}, true, true},
        {"agent header row is part of the header", &agent, 1, {300, 160}, true, true},
        {"below the agent header row", &agent, 1, {300, 165}, false, true},
        {"bottom-right corner of the body", &code, 1, {500, 400}, false, true},
    };
    for (const HeaderCase& c : headers) {
        EXPECT_EQ(app::in_header(*c.block, c.zoom, c.at), c.in_header) << c.name;
        EXPECT_EQ(app::in_rect(c.block->rect, c.at), c.in_rect) << c.name;
    }

    // The pointer is in window pixels here, unlike the world points above, so the view is needed
    // to place the block's corner on the screen. The reach is measured on each axis separately: 14
    // pixels off on both is still a hit, though the straight distance is nearly 20.
    struct CornerCase {
        const char* name;
        blocks::Block block;
        blocks::Viewport view;
        ui::Point pointer;
        bool in_corner;
    };
    const blocks::Viewport at_one{{0, 0}, 1.0f};
    const blocks::Viewport half{{-100, -100}, 0.5f};  // the corner at (300, 250) on the screen
    // In the half-zoom view 14 window pixels are 28 world units, so a reach kept in world units
    // would fail these rows. The 35-high block ends at y 135 with its header ending at 130: a
    // press at 128 is only 7 pixels from the corner but belongs to the header, and one at 131
    // resizes.
    const CornerCase corners[] = {
        {"on the corner", code, at_one, {500, 400}, true},
        {"14 px inside on both axes", code, at_one, {486, 386}, true},
        {"14 px outside on both axes", code, at_one, {514, 414}, true},
        {"15 px left of it", code, at_one, {485, 400}, false},
        {"15 px below it", code, at_one, {500, 415}, false},
        {"zoomed: the reach stays 14 window pixels", code, half, {314, 264}, true},
        {"zoomed: 15 window pixels is out", code, half, {315, 250}, false},
        {"a block whose corner lies in its header", code_at(3, rect(100, 100, 400, 35)), at_one, {500, 128}, false},
        {"  …but below the header still resizes", code_at(3, rect(100, 100, 400, 35)), at_one, {500, 131}, true},
    };
    for (const CornerCase& c : corners)
        EXPECT_EQ(app::in_resize_corner(c.block, c.view, c.pointer), c.in_corner) << c.name;
}

// ---- The view ----

TEST(BlockGeometryView, TheCentreAndTheCentringPanAreInverses) {
    // The centre is the pan plus half the canvas divided by the zoom. With pan 10, width 800 and
    // zoom 0.5 that is 10 + 400 / 0.5 = 810.
    struct Case {
        const char* name;
        blocks::Viewport view;
        ui::Size canvas;
        blocks::WorldPoint centre;
    };
    const Case cases[] = {
        {"zoom 1", {{0, 0}, 1.0f}, {800, 600}, {400, 300}},
        {"zoom 0.5 doubles the world seen", {{10, 20}, 0.5f}, {800, 600}, {810, 620}},
        {"negative pan", {{-1000, -500}, 0.25f}, {1000, 400}, {1000, 300}},
        {"zero zoom counts as 1", {{10, 20}, 0.0f}, {800, 600}, {410, 320}},
        {"NaN zoom counts as 1", {{10, 20}, kNaN}, {800, 600}, {410, 320}},
    };
    for (const Case& c : cases) {
        const blocks::WorldPoint centre = app::view_centre(c.view, c.canvas);
        EXPECT_FLOAT_EQ(centre.x, c.centre.x) << c.name;
        EXPECT_FLOAT_EQ(centre.y, c.centre.y) << c.name;
        // A zoom of zero or NaN is read as 1 when finding the centre. The way back is checked only
        // for zooms that can be divided by as they stand.
        if (!app::usable_zoom(c.view.zoom)) continue;
        // The expected centre goes in, not the computed one, so an error in one function cannot
        // cancel out an error in the other.
        const blocks::WorldPoint pan = app::pan_centred_on(c.centre, c.canvas, c.view.zoom);
        EXPECT_FLOAT_EQ(pan.x, c.view.pan.x) << c.name;
        EXPECT_FLOAT_EQ(pan.y, c.view.pan.y) << c.name;
    }
}

TEST(BlockGeometryView, AFittedViewCentresTheRectangleAtTheLargestZoomInRange) {
    // The zoom is the smaller of the two ratios of canvas side to rectangle side plus twice the
    // margin, then held to 0.25 … 1. For 640 × 460 with margin 80 in a 400 × 620 canvas the ratios
    // are 400 / 800 and 620 / 620, so 0.5 wins.
    struct Case {
        const char* name;
        blocks::WorldRect rect;
        float margin;
        ui::Size canvas;
        float zoom;
    };
    const Case cases[] = {
        {"a small rectangle stays at zoom 1", rect(100, 100, 200, 100), 0, {800, 600}, 1.0f},
        {"the narrower axis decides", rect(0, 0, 1600, 600), 0, {800, 600}, 0.5f},
        {"the margin counts on both sides", rect(0, 0, 640, 460), 80, {800, 620}, 1.0f},
        {"the margin shrinks the zoom", rect(0, 0, 640, 460), 80, {400, 620}, 0.5f},
        {"a huge rectangle stops at 0.25", rect(-5000, -5000, 20000, 20000), 0, {800, 600}, 0.25f},
    };
    for (const Case& c : cases) {
        const blocks::Viewport view = app::view_fitting(c.rect, c.margin, c.canvas);
        EXPECT_FLOAT_EQ(view.zoom, c.zoom) << c.name;
        // The rectangle's centre lies at the canvas's centre.
        const blocks::WorldPoint centre = app::view_centre(view, c.canvas);
        // Centring holds even where the zoom was clamped and the rectangle does not fit: the
        // 20000-wide one is still centred on (5000, 5000).
        EXPECT_FLOAT_EQ(centre.x, c.rect.origin.x + c.rect.width / 2) << c.name;
        EXPECT_FLOAT_EQ(centre.y, c.rect.origin.y + c.rect.height / 2) << c.name;
    }
}

// ---- Scrolling a line into view ----

TEST(BlockGeometryScroll, ALineComesAThirdDownABodyOfAtLeast160AndNeverAboveTheTop) {
    struct Case {
        const char* name;
        std::uint64_t line;
        float line_height, body_height, top_inset, scroll;
    };
    const Case cases[] = {
        {"the first line stays at the top", 0, 17, 270, 0, 0},
        {"a line near the top stays at the top", 3, 17, 270, 6, 0},
        {"a third down", 20, 17, 270, 0, 340 - 0.32f * 270},
        {"the top inset moves it down", 20, 17, 270, 6, 346 - 0.32f * 270},
        {"a short body counts as 160", 20, 17, 40, 0, 340 - 0.32f * 160},
        {"no body at all counts as 160", 20, 11, 0, 0, 220 - 0.32f * 160},
        {"a far line", 100000, 30, 800, 6, 3000006 - 0.32f * 800},
    };
    for (const Case& c : cases)
        EXPECT_FLOAT_EQ(app::scroll_to_line(c.line, c.line_height, c.body_height, c.top_inset), c.scroll) << c.name;
}

// ---- Sizes ----

TEST(BlockGeometrySizes, PlacedBlocksAreAtLeast80By60AndANaNSideTakesTheMinimum) {
    // One wanted side is tried against both minimums: 70 is too narrow and becomes 80, but is high
    // enough and stays 70. Positive infinity passes through because these functions set no upper
    // bound.
    struct Case {
        float wanted, width, height;
    };
    const Case cases[] = {{100, 100, 100}, {80, 80, 80},   {70, 80, 70},    {60, 80, 60},      {10, 80, 60},
                          {-50, 80, 60},   {kNaN, 80, 60}, {-kInf, 80, 60}, {kInf, kInf, kInf}};
    for (const Case& c : cases) {
        EXPECT_EQ(app::at_least_placed_width(c.wanted), c.width) << c.wanted;
        EXPECT_EQ(app::at_least_placed_height(c.wanted), c.height) << c.wanted;
    }
}

}  // namespace
}  // namespace zanfold::testing
