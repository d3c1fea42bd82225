// An offscreen picture of a small sample tree (a window with a title, a panel of rows, a
// custom-painted grid and a status pill), saved as PNG and checked by element bounds.
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include <string>

#include "theme.h"
#include "ui/element.h"
#include "ui/test_window.h"
#include "ui_test_support.h"

namespace zanfold::ui {
namespace {

using ui_test::b;

// Builds the tree afresh on each call. The canvas painter keeps grid_paints and a reference to
// theme, and it runs later, when the window paints, so both must outlive the window that holds the
// tree.
Element sample(const Theme& theme, int* grid_paints) {
    Element rows = div().id("rows").flex_col().gap(2);
    // The three rows share the name "row" and differ by number, so ElementId("row", 1) finds the
    // middle one and find_all("row") finds them together.
    for (std::uint64_t i = 0; i < 3; ++i)
        rows.child(div().id("row", i).flex_row().items_center().gap(6).h(22).p_x(8).rounded(4)
                       .bg(i == 1 ? theme[20] : transparent)
                       .child(div().w(8).h(8).rounded_full().bg(theme[14]))
                       .child(text("row " + std::to_string(i)).text_size(12)));
    // The root is relative, so the absolute children are placed from its edges and none of them
    // pushes another. With a window 320 high, bottom(14) puts the pill's lower edge at 306.
    return div().id("workspace").size_full().relative().bg(theme[0]).text_color(theme[9])
        .child(div().id("grid-layer").absolute().left(0).top(0).size_full().child(
            canvas([](Bounds, Window&) {}, [grid_paints, &theme](Bounds bounds, PaintContext& cx) {
                ++*grid_paints;
                // Lines start at the left edge and stop before the right one: a width of 480 gives
                // ten, from 0 to 450.
                for (float x = bounds.left(); x < bounds.right(); x += 50)
                    cx.fill({{x, bounds.top()}, {1, bounds.size.height}}, theme[1]);
            }).size_full()))
        .child(div().id("title").absolute().left(16).top(12).flex_row().items_center().gap(8)
                   .child(div().w(5).h(5).rounded_full().bg(theme[14]))
                   .child(text("zanfold").font_weight(500).text_color(theme[10])))
        .child(div().id("panel").absolute().left(100).top(60).w(240).p(8).gap(6).flex_col().bg(theme[5]).rounded(6)
                   .border(1, theme[7]).child(text("Files").text_size(11).text_color(theme[11])).child(std::move(rows)))
        .child(div().id("status").absolute().left(14).bottom(14).p_x(12).p_y(6).rounded(6).bg(theme[3])
                   .child(text("3 blocks").text_size(11)));
}

TEST(Render, OffscreenPictureOfASampleTreeMatchesItsLayout) {
    ui_test::qt_app();
    Theme theme = Theme::dark();
    int grid_paints = 0;
    TestWindow window([&](Window&) { return sample(theme, &grid_paints); }, {480, 320});
    QImage image = window.grab();
    // Equal sizes mean one image pixel per layout unit, which lets the pixel check at the end use
    // element bounds as image coordinates.
    ASSERT_EQ(image.size(), QSize(480, 320));
    const std::string path = std::string(ZANFOLD_BINARY_DIR) + "/ui_sample_tree.png";
    ASSERT_TRUE(image.save(QString::fromStdString(path), "PNG"));
    QImage reloaded(QString::fromStdString(path));
    EXPECT_EQ(reloaded.size(), image.size());
    EXPECT_EQ(grid_paints, 1);

    EXPECT_EQ(*window.bounds("workspace"), b(0, 0, 480, 320));
    EXPECT_EQ(*window.bounds("grid-layer"), b(0, 0, 480, 320));
    auto panel = *window.bounds("panel");
    EXPECT_EQ(panel.origin, (Point{100, 60}));
    EXPECT_EQ(panel.size.width, 240);
    // The rows stack inside the panel's padding and border, 22 high with 2 between them.
    for (std::uint64_t i = 0; i < 3; ++i) {
        auto row = *window.bounds(ElementId("row", i));
        // 100 for the panel, 1 for its border and 8 for its padding; the width below is 240 less 9
        // on each side, 222.
        EXPECT_EQ(row.left(), 109) << i;
        EXPECT_EQ(row.size, (Size{222, 22})) << i;
        if (i > 0) {
            EXPECT_EQ(row.top(), window.bounds(ElementId("row", i - 1))->bottom() + 2) << i;
        }
    }
    // The panel's height follows its content, and the caption's height depends on the font, so the
    // lower edge is checked from the last row: 8 of padding and 1 of border.
    EXPECT_EQ(panel.bottom(), window.bounds(ElementId("row", 2))->bottom() + 9);
    auto rows = window.find_all("row");
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[1]->style().background, theme[20]);  // the selected row's fill
    auto status = *window.bounds("status");
    EXPECT_EQ(status.left(), 14);
    EXPECT_EQ(status.bottom(), 306);
    EXPECT_EQ(*window.text("status"), "3 blocks");
    EXPECT_EQ(*window.text("title"), "zanfold");
    // The picture is not blank where the panel is filled.
    EXPECT_NE(image.pixelColor(int(panel.left() + 4), int(panel.bottom() - 3)), image.pixelColor(5, 200));
}

}  // namespace
}  // namespace zanfold::ui
