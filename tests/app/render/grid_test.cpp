// The canvas grid as a plan (steps, lines, thickness, colours, labels) checked against the worked
// example, and the dragged rectangles' window geometry; far views (from a canvas file, or a far
// block reached through the minimap) paint their frame with a grid in step.
#include "app/render/grid.h"

#include "app/minimap.h"
#include "model/canvas_file.h"
#include "support/render_test_support.h"
#include "support/ui_test_support.h"

#include <QImage>
#include <QPainter>

#include "ui/test_window.h"
#include "ui/text_system.h"

#include <gtest/gtest.h>

#include <functional>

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
    EXPECT_EQ(verticals[2], (GridLine{true, 250, 1.5f, views::Slot::Axis})) << "the y axis";
    EXPECT_EQ(verticals[7], (GridLine{true, 750, 1.0f, views::Slot::Border})) << "world x 500";
    EXPECT_EQ(verticals[12], (GridLine{true, 1250, 1.0f, views::Slot::Border})) << "world x 1000";
    EXPECT_EQ(verticals[3], (GridLine{true, 350, 0.5f, views::Slot::GridMinor}));

    ASSERT_EQ(horizontals.size(), 9u);  // y = 20, 120, …, 820
    EXPECT_FLOAT_EQ(horizontals.front().at, 20);
    EXPECT_FLOAT_EQ(horizontals.back().at, 820);
    EXPECT_EQ(horizontals[1], (GridLine{false, 120, 1.5f, views::Slot::Axis})) << "the x axis";
    EXPECT_EQ(horizontals[6], (GridLine{false, 620, 1.0f, views::Slot::Border})) << "world y 500";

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

// ---- Far views ----

// The vertical lines of a plan, left to right.
std::vector<GridLine> verticals(const GridPlan& plan) {
    std::vector<GridLine> out;
    for (const GridLine& line : plan.lines)
        if (line.vertical) out.push_back(line);
    return out;
}

// Every pair of neighbouring vertical lines lies `spacing` window pixels apart.
void expect_spacing(const GridPlan& plan, float spacing, const char* name) {
    const std::vector<GridLine> lines = verticals(plan);
    for (std::size_t i = 1; i < lines.size(); ++i) EXPECT_NEAR(lines[i].at - lines[i - 1].at, spacing, 0.01f) << name;
}

class GridFarView : public testing::RenderFixture {};

// Past about 2.2e9 world units a 32-bit float no longer moves by one grid step; the paint still ends
// with a grid whose lines keep their step on screen.
TEST_F(GridFarView, ACanvasFileSavedFarAwayPaintsItsFrame) {
    struct Case {
        const char* name;
        blocks::Viewport view;
        std::size_t lines;  // vertical lines in the 1400-pixel window
    };
    const Case cases[] = {
        {"pan 3e9 at zoom 1", {{3e9f, 3e9f}, 1.0f}, 14},
        {"pan 1e15 at zoom 0.25", {{1e15f, -1e15f}, 0.25f}, 28},
        {"pan -1e15 at zoom 1", {{-1e15f, 1e15f}, 1.0f}, 14},
        {"pan 3e9 at a zoom of a million", {{3e9f, 3e9f}, 1e6f}, 1},  // lines 5e7 px apart, one at x 0
        {"pan 1e15 at a zoom of a million", {{1e15f, 1e15f}, 1e6f}, 0},
        {"pan 3e9 at a zoom too small for a grid", {{3e9f, 0}, 1e-6f}, 0},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(
            persist::save(canvas_file(), c.view, {testing::code_at(1, {{c.view.pan.x, c.view.pan.y}, 600, 400})}));
        ws.reset();  // the previous case's window goes with its workspace
        open_window(true);
        ASSERT_EQ(ws->canvas().viewport(), c.view) << c.name;
        const QImage image = window->grab();  // returns: the paint ends
        EXPECT_FALSE(image.isNull()) << c.name;
        const GridPlan plan = plan_grid(ui_test::b(0, 0, 1400, 900), ws->canvas().viewport());
        EXPECT_EQ(verticals(plan).size(), c.lines) << c.name;
        expect_spacing(plan, c.view.zoom * grid_step(c.view.zoom), c.name);
    }
}

TEST_F(GridFarView, AFarBlockReachedThroughTheMinimapPaintsItsFrame) {
    // The map's world starts at the far block, so its top-left corner leads there.
    const blocks::WorldRect far{{-3e9f, -3e9f}, 600, 400};
    ASSERT_TRUE(persist::save(canvas_file(), {{0, 0}, 1.0f},
                              {testing::code_at(1, {{0, 0}, 600, 400}), testing::code_at(2, far)}));
    open_window(true);
    // Where the minimap draws the far block.
    const auto geometry = app::minimap::geometry(ws->canvas().blocks(), ws->canvas().viewport(), 1400, 900);
    const blocks::WorldRect mark = app::minimap::map_rect(geometry, far, 2.0f);
    const ui::Point at{mark.origin.x + 1, mark.origin.y + 1};
    ASSERT_TRUE(window->bounds("minimap")->contains(at));
    window->mouse_down(at);
    window->mouse_up(at);
    EXPECT_LT(ws->canvas().viewport().pan.x, -2.9e9f) << "the press took the view to the far block";
    EXPECT_FALSE(window->grab().isNull());
    expect_spacing(plan_grid(ui_test::b(0, 0, 1400, 900), ws->canvas().viewport()), 100, "after the minimap");
    EXPECT_EQ(verticals(plan_grid(ui_test::b(0, 0, 1400, 900), ws->canvas().viewport())).size(), 14u);
}

// The grid paint puts the same pixels as filling the background and then each line of the plan
// across the bounds one by one, whatever the view, the height (tiles of rows cut at the bottom)
// and the theme (a theme change after a paint of the same lines must not reuse the old colours).
class GridPaint : public testing::RenderFixture {};

TEST_F(GridPaint, PaintsWhatFillingEachLineOfThePlanPaints) {
    struct Case {
        const char* name;
        blocks::Viewport view;
        ui::Size size;
        bool light;
    };
    const Case cases[] = {
        {"zoom 1 from the origin", {{0, 0}, 1.0f}, {1400, 900}, false},
        {"the same lines in the light theme", {{0, 0}, 1.0f}, {1400, 900}, true},
        {"fractional line places", {{13.3f, 7.1f}, 0.694f}, {1401, 517}, false},
        {"a fine grid, shorter than a tile", {{-33.3f, -17.7f}, 1.44f}, {640, 120}, true},
        {"the axes inside a zoomed-out view", {{-700, -300}, 0.3f}, {1000, 1000}, false},
    };
    ui::TestWindow host([](ui::Window&) { return ui::div().size_full(); }, {100, 100});
    ui::ResolvedTextStyle labels;
    labels.size_px = 10;
    for (const Case& c : cases) {
        const views::Theme theme = c.light ? views::Theme::light() : views::Theme::dark();
        const ui::Bounds bounds{{0, 0}, c.size};
        const auto image = [&](const std::function<void(QPainter&, ui::PaintContext&)>& paint) {
            QImage out(int(c.size.width), int(c.size.height), QImage::Format_ARGB32_Premultiplied);
            out.fill(Qt::transparent);
            QPainter painter(&out);
            painter.setRenderHint(QPainter::Antialiasing, true);
            ui::PaintContext cx(painter, host.window());
            paint(painter, cx);
            return out;
        };
        const QImage painted = image([&](QPainter&, ui::PaintContext& cx) {
            paint_grid(cx, bounds, theme, prepare_grid(bounds, c.view, theme, labels, host.window().text_system()));
        });
        const QImage expected = image([&](QPainter&, ui::PaintContext& cx) {
            cx.fill(bounds, theme[views::Slot::Canvas]);
            const GridPlan plan = plan_grid(bounds, c.view);
            for (const GridLine& line : plan.lines) {
                const float half = line.thickness / 2;
                cx.fill(line.vertical ? ui::Bounds{{line.at - half, 0}, {line.thickness, c.size.height}}
                                      : ui::Bounds{{0, line.at - half}, {c.size.width, line.thickness}},
                        theme[line.slot]);
            }
            ui::ResolvedTextStyle style = labels;
            style.line_height_px = 12;
            style.wrap = false;
            for (const GridLabel& label : plan.labels)
                cx.draw_text(*host.window().text_system().shape(label.text, style), label.origin,
                             theme[views::Slot::TextDim]);
        });
        int differing = 0;
        for (int y = 0; y < painted.height(); ++y)
            for (int x = 0; x < painted.width(); ++x) differing += painted.pixel(x, y) != expected.pixel(x, y);
        EXPECT_EQ(differing, 0) << c.name;
    }
}

}  // namespace
}  // namespace zanfold::app::render
