// An offscreen picture of a small sample tree (a window with a title, a panel of rows, a
// custom-painted grid and a status pill), saved as PNG and checked by element bounds.
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include <span>
#include <string>

#include "views/theme.h"
#include "ui/element.h"
#include "ui/test_window.h"
#include "ui/text_system.h"
#include "support/ui_test_support.h"

namespace zanfold::ui {
namespace {

using ui_test::b;

Element sample(const views::Theme& theme, int* grid_paints) {
    Element rows = div().id("rows").flex_col().gap(2);
    for (std::uint64_t i = 0; i < 3; ++i)
        rows.child(div()
                       .id("row", i)
                       .flex_row()
                       .items_center()
                       .gap(6)
                       .h(22)
                       .p_x(8)
                       .rounded(4)
                       .bg(i == 1 ? theme[views::Slot::Selection] : transparent)
                       .child(div().w(8).h(8).rounded_full().bg(theme[views::Slot::Accent]))
                       .child(text("row " + std::to_string(i)).text_size(12)));
    return div()
        .id("workspace")
        .size_full()
        .relative()
        .bg(theme[views::Slot::Canvas])
        .text_color(theme[views::Slot::Text])
        .child(
            div()
                .id("grid-layer")
                .absolute()
                .left(0)
                .top(0)
                .size_full()
                .child(
                    canvas([](Bounds, Window&) {},
                           [grid_paints, &theme](Bounds bounds, PaintContext& cx) {
                               ++*grid_paints;
                               for (float x = bounds.left(); x < bounds.right(); x += 50)
                                   cx.fill({{x, bounds.top()}, {1, bounds.size.height}}, theme[views::Slot::GridMinor]);
                           })
                        .size_full()))
        .child(div()
                   .id("title")
                   .absolute()
                   .left(16)
                   .top(12)
                   .flex_row()
                   .items_center()
                   .gap(8)
                   .child(div().w(5).h(5).rounded_full().bg(theme[views::Slot::Accent]))
                   .child(text("zanfold").font_weight(500).text_color(theme[views::Slot::TextStrong])))
        .child(div()
                   .id("panel")
                   .absolute()
                   .left(100)
                   .top(60)
                   .w(240)
                   .p(8)
                   .gap(6)
                   .flex_col()
                   .bg(theme[views::Slot::Sunken])
                   .rounded(6)
                   .border(1, theme[views::Slot::Outline])
                   .child(text("Files").text_size(11).text_color(theme[views::Slot::TextSecondary]))
                   .child(std::move(rows)))
        .child(div()
                   .id("status")
                   .absolute()
                   .left(14)
                   .bottom(14)
                   .p_x(12)
                   .p_y(6)
                   .rounded(6)
                   .bg(theme[views::Slot::Raised])
                   .child(text("3 blocks").text_size(11)));
}

TEST(Render, OffscreenPictureOfASampleTreeMatchesItsLayout) {
    ui_test::qt_app();
    views::Theme theme = views::Theme::dark();
    int grid_paints = 0;
    TestWindow window([&](Window&) { return sample(theme, &grid_paints); }, {480, 320});
    // Painted by the UI thread alone, the canvas paints once (in bands, once a band).
    window.window().set_band_painting(false);
    QImage image = window.grab();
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
        EXPECT_EQ(row.left(), 109) << i;
        EXPECT_EQ(row.size, (Size{222, 22})) << i;
        if (i > 0) {
            EXPECT_EQ(row.top(), window.bounds(ElementId("row", i - 1))->bottom() + 2) << i;
        }
    }
    EXPECT_EQ(panel.bottom(), window.bounds(ElementId("row", 2))->bottom() + 9);
    auto rows = window.find_all("row");
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[1]->style().background, theme[views::Slot::Selection]);  // the selected row's fill
    auto status = *window.bounds("status");
    EXPECT_EQ(status.left(), 14);
    EXPECT_EQ(status.bottom(), 306);
    EXPECT_EQ(*window.text("status"), "3 blocks");
    EXPECT_EQ(*window.text("title"), "zanfold");
    // The picture is not blank where the panel is filled.
    EXPECT_NE(image.pixelColor(int(panel.left() + 4), int(panel.bottom() - 3)), image.pixelColor(5, 200));
}

// ---- Text decorations ---------------------------------------------------------------------------

constexpr QRgb kPaper = 0xffffffff;

// A shaped text painted black on white, its top-left corner at (10, 10).
QImage picture_of(const ShapedText& shaped) {
    QImage image(int(shaped.size().width) + 20, int(shaped.size().height) + 20, QImage::Format_ARGB32);
    image.fill(kPaper);
    QPainter painter(&image);
    shaped.paint(painter, {10, 10}, rgb(0x000000));
    return image;
}

// The rows of a picture inked without a break from x0 to x1 (a line, not glyphs).
std::vector<int> solid_rows(const QImage& image, int x0, int x1) {
    std::vector<int> rows;
    for (int y = 0; y < image.height(); ++y) {
        bool solid = true;
        for (int x = x0; x <= x1 && solid; ++x) solid = image.pixel(x, y) != kPaper;
        if (solid) rows.push_back(y);
    }
    return rows;
}

// The strike-through style, set on an ancestor, draws one line across the words and the spaces
// between them, through the glyphs' middle rather than under them.
TEST(TextDecoration, StrikethroughIsInheritedAndCrossesTheWholeText) {
    ui_test::qt_app();
    TextSystem system;
    ResolvedTextStyle style;
    style.size_px = 20;
    auto plain = system.shape("a b c", style);
    style.strikethrough = true;
    auto struck = system.shape("a b c", style);
    EXPECT_NE(plain.get(), struck.get());  // a cache entry of its own
    const int x0 = 12, x1 = 10 + int(plain->size().width) - 2;
    EXPECT_TRUE(solid_rows(picture_of(*plain), x0, x1).empty());
    std::vector<int> rows = solid_rows(picture_of(*struck), x0, x1);
    ASSERT_FALSE(rows.empty());
    EXPECT_GT(rows.front(), 10 + plain->line_height() / 4);
    EXPECT_LT(rows.back(), 10 + plain->line_height() * 3 / 4);

    TestWindow window(
        [](Window&) { return div().id("root").strikethrough().child(div().id("inner").child(text("x").id("t"))); },
        {100, 50});
    window.draw();
    EXPECT_EQ(window.find("root")->style().text.strikethrough, true);
    EXPECT_FALSE(window.find("inner")->style().text.strikethrough.has_value());
    EXPECT_FALSE(ResolvedTextStyle{}.strikethrough);
}

// Underline ranges: only the bytes in a range get the font's underline; ranges are clamped to the
// text, empty ones dropped, and the cache tells shapings with other ranges apart.
TEST(TextDecoration, UnderlineRangesUnderlineExactlyTheirBytes) {
    ui_test::qt_app();
    TextSystem system;
    ResolvedTextStyle style;
    style.size_px = 20;
    const TextRange word{6, 11};  // "world"
    auto plain = system.shape("hello world", style);
    auto marked = system.shape("hello world", style, std::nullopt, std::span(&word, 1));
    EXPECT_NE(plain.get(), marked.get());
    EXPECT_EQ(system.shape("hello world", style, std::nullopt, std::span(&word, 1)).get(), marked.get());
    EXPECT_EQ(marked->underlines(), (std::vector<TextRange>{word}));
    EXPECT_EQ(marked->size(), plain->size());
    EXPECT_EQ(marked->x_for_index(6), plain->x_for_index(6));

    QImage a = picture_of(*plain), b = picture_of(*marked);
    const float from = 10 + marked->x_for_index(6), to = 10 + marked->x_for_index(11);
    int changed = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            if (a.pixel(x, y) != b.pixel(x, y)) {
                ++changed;
                EXPECT_GE(x, int(from) - 1) << x << "," << y;
                EXPECT_LE(x, int(to) + 1) << x << "," << y;
            }
    EXPECT_GT(changed, 0);
    EXPECT_FALSE(solid_rows(b, int(from) + 1, int(to) - 1).empty());

    const TextRange odd[] = {{3, 3}, {9, 500}, {8, 2}};
    auto clamped = system.shape("hello world", style, std::nullopt, odd);
    EXPECT_EQ(clamped->underlines(), (std::vector<TextRange>{{9, 11}}));
}

// A canvas's prepaint step may take the text style resolved for it from its ancestors.
TEST(TextDecoration, CanvasPrepaintReceivesTheInheritedTextStyle) {
    ui_test::qt_app();
    std::optional<ResolvedTextStyle> seen;
    std::vector<int> painted;
    TestWindow window(
        [&](Window&) {
            return div()
                .id("root")
                .font_family("Serif")
                .text_size(17)
                .text_color(rgb(0x123456))
                .italic()
                .child(canvas([&](Bounds, const ResolvedTextStyle& style, Window&) { seen = style; },
                              [](Bounds, PaintContext&) {})
                           .h(10))
                .child(div().font_weight(700).child(
                    canvas<int>([](Bounds, const ResolvedTextStyle& style, Window&) { return style.weight; },
                                [&](Bounds, int& weight, PaintContext&) { painted.push_back(weight); })
                        .h(10)));
        },
        {100, 50});
    window.draw();
    ASSERT_TRUE(seen.has_value());
    EXPECT_EQ(seen->family, "Serif");
    EXPECT_EQ(seen->size_px, 17);
    EXPECT_EQ(seen->color, rgb(0x123456));
    EXPECT_TRUE(seen->italic);
    window.grab();
    EXPECT_EQ(painted, (std::vector<int>{700}));
}

}  // namespace
}  // namespace zanfold::ui
