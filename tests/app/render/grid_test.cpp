// The canvas grid as a plan (steps, lines, thickness, colours, labels) checked against the worked
// example, and the dragged rectangles' window geometry.
#include "app/render/grid.h"

#include "support/ui_test_support.h"

#include <gtest/gtest.h>

namespace zanfold::app::render {
namespace {

using ui_test::b;

TEST(GridPlan, StepFollowsTheZoomAndTooFineGridsAreDropped) {
    struct Case {
        float zoom;
        float step;   // the planned step, 0 when nothing is drawn
        float major;  // labels every major step
    };
    const Case cases[] = {{1.2f, 50, 250},    {1.0f, 100, 500},   {0.5f, 100, 500}, {0.4f, 200, 1000},
                          {0.05f, 200, 1000}, {0.04f, 200, 1000}, {0.035f, 0, 0}};
    for (const Case& c : cases) {
        EXPECT_EQ(plan_grid(b(0, 0, 1400, 900), {{0, 0}, c.zoom}).step, c.step) << c.zoom;
        if (c.step == 0) {
            const GridPlan plan = plan_grid(b(0, 0, 1400, 900), {{0, 0}, c.zoom});
            EXPECT_TRUE(plan.lines.empty() && plan.labels.empty()) << c.zoom;
        }
    }
}

TEST(GridPlan, WorkedExampleAtPanMinus250Minus120) {
    const GridPlan plan = plan_grid(b(0, 0, 1400, 900), {{-250, -120}, 1.0f});
    std::vector<GridLine> verticals, horizontals;
    for (const GridLine& line : plan.lines) (line.vertical ? verticals : horizontals).push_back(line);

    ASSERT_EQ(verticals.size(), 14u);  // x = 50, 150, …, 1350
    for (std::size_t i = 0; i < verticals.size(); ++i) EXPECT_FLOAT_EQ(verticals[i].at, 50.0f + 100.0f * i);
    EXPECT_EQ(verticals[2], (GridLine{true, 250, 1.5f, 15})) << "the y axis";
    EXPECT_EQ(verticals[7], (GridLine{true, 750, 1.0f, 6})) << "world x 500";
    EXPECT_EQ(verticals[12], (GridLine{true, 1250, 1.0f, 6})) << "world x 1000";
    EXPECT_EQ(verticals[3], (GridLine{true, 350, 0.5f, 1}));

    ASSERT_EQ(horizontals.size(), 9u);  // y = 20, 120, …, 820
    EXPECT_FLOAT_EQ(horizontals.front().at, 20);
    EXPECT_FLOAT_EQ(horizontals.back().at, 820);
    EXPECT_EQ(horizontals[1], (GridLine{false, 120, 1.5f, 15})) << "the x axis";
    EXPECT_EQ(horizontals[6], (GridLine{false, 620, 1.0f, 6})) << "world y 500";

    const std::vector<GridLabel> expected = {
        {"0, 0", {256, 124}},     {"0, 500", {256, 624}},   {"500, 0", {756, 124}},
        {"500, 500", {756, 624}}, {"1000, 0", {1256, 124}}, {"1000, 500", {1256, 624}},
    };
    EXPECT_EQ(plan.labels, expected);
}

TEST(GridPlan, NegativeCoordinatesAndOffsetBounds) {
    const GridPlan plan = plan_grid(b(0, 0, 600, 400), {{-1100, -600}, 1.0f});
    ASSERT_FALSE(plan.labels.empty());
    EXPECT_EQ(plan.labels.front(), (GridLabel{"-1000, -500", {106, 104}}));
    EXPECT_EQ(grid_label_text(-0.0f, 3e12f), "0, 2147483647");
    // Lines left of the bounds are skipped, positions stay window coordinates.
    for (const GridLine& line : plan_grid(b(200, 0, 400, 400), {{0, 0}, 1.0f}).lines) {
        if (line.vertical) EXPECT_GE(line.at, 200);
    }
}

TEST(GridDrag, RectanglesFromEitherCornerAndClicksOfOneUnit) {
    const blocks::Viewport view{{0, 0}, 1.0f};
    EXPECT_EQ(drag_window_rect({100, 100}, {40, 300}, view), b(40, 100, 60, 200));
    EXPECT_EQ(drag_window_rect({100, 100}, {100, 100}, view), b(100, 100, 1, 1));
    EXPECT_EQ(drag_window_rect({100, 100}, {40, 300}, {{20, 50}, 0.5f}), b(10, 25, 30, 100));
}

}  // namespace
}  // namespace zanfold::app::render
