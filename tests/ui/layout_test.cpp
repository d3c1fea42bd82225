// The flex solver against a table of layouts with exact bounds. Fixed-size leaves keep the
// expectations independent of fonts; one group checks text elements against their shaped size.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "ui/element.h"
#include "ui/test_window.h"
#include "support/ui_test_support.h"

namespace zanfold::ui {
namespace {

using ui_test::b;

// A leaf of a fixed size.
Element box(const char* name, float w, float h) { return div().id(name).w(w).h(h); }

// One layout: a tree built in a window of the given size, and the bounds some of its elements must
// get. Bounds are written b(x, y, width, height) in window coordinates, not relative to the
// parent, so a child of a padded root starts at the padding.
struct LayoutCase {
    const char* name;
    // The root element fills this size without asking for it: the first case gives its root only
    // padding and a gap, and still expects 200 × 100.
    Size window;
    // A builder rather than a finished element, because the window needs a fresh tree for each
    // frame it builds.
    std::function<Element()> build;
    // Ids and their bounds. Only the ids listed are checked, so a case may leave out elements that
    // merely push others around.
    std::vector<std::pair<const char*, Bounds>> expected;
};

// Case names readable in the test list.
void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.name; }

// The table is a function-local static, filled on the first call, when gtest lists the parameters
// before any test body runs. It holds builders only, so no element is made until a test has set up
// the Qt application.
const std::vector<LayoutCase>& cases() {
    static const std::vector<LayoutCase> table = {
        {"column_stacks_and_stretches", {200, 100},
         [] { return div().id("root").p(10).gap(5).child(div().id("a").h(20)).child(div().id("b").h(30)); },
         {{"root", b(0, 0, 200, 100)}, {"a", b(10, 10, 180, 20)}, {"b", b(10, 35, 180, 30)}}},
        {"row_gap_padding", {300, 100},
         [] { return div().id("root").flex_row().gap(4).p(8).items_start().child(box("a", 50, 20)).child(box("b", 30, 10)); },
         {{"a", b(8, 8, 50, 20)}, {"b", b(62, 8, 30, 10)}}},
        {"row_grow_shares_free_space", {300, 50},
         [] {
             // The fixed box leaves 300 - 100 = 200 free. Grow factors 1 and 3 divide that into
             // four parts of 50, so g1 gets 50 and g2 gets 150, starting at x = 150.
             return div().id("root").flex_row().child(box("fixed", 100, 10)).child(div().id("g1").grow(1).h(10))
                 .child(div().id("g2").grow(3).h(10));
         },
         {{"fixed", b(0, 0, 100, 10)}, {"g1", b(100, 0, 50, 10)}, {"g2", b(150, 0, 150, 10)}}},
        {"flex_1_spacer_pushes_to_ends", {200, 30},
         [] { return div().id("root").flex_row().items_center().child(box("l", 20, 10)).child(div().id("sp").flex_1()).child(box("r", 30, 20)); },
         {{"l", b(0, 10, 20, 10)}, {"sp", b(20, 15, 150, 0)}, {"r", b(170, 5, 30, 20)}}},
        {"row_shrink_by_basis", {100, 20},
         [] {
             // Two bases of 100 overflow the 100 wide row by 100. Equal bases give up equal
             // shares, 50 each.
             return div().id("root").flex_row().child(div().id("a").basis(px(100)).h(5).overflow_hidden())
                 .child(div().id("b").basis(px(100)).h(5).overflow_hidden());
         },
         {{"a", b(0, 0, 50, 5)}, {"b", b(50, 0, 50, 5)}}},
        {"shrink_stops_at_min_width", {100, 20},
         [] {
             // The two widths come to 160 in a row of 100. An even split would leave 50 each, but
             // a may not go below 70, so b has to give up the rest and ends at 30.
             return div().id("root").flex_row().child(div().id("a").w(80).min_w(px(70)).h(5).overflow_hidden())
                 .child(div().id("b").w(80).h(5).overflow_hidden());
         },
         {{"a", b(0, 0, 70, 5)}, {"b", b(70, 0, 30, 5)}}},
        {"grow_stops_at_max_width", {200, 20},
         [] { return div().id("root").flex_row().child(div().id("a").grow(1).max_w(px(50)).h(5)).child(div().id("b").grow(1).h(5)); },
         {{"a", b(0, 0, 50, 5)}, {"b", b(50, 0, 150, 5)}}},
        {"justify_center_and_end", {100, 40},
         [] {
             // Both rows stretch to the full 100 and take their height of 10 from their box.
             // Centring leaves (100 - 20) / 2 = 40 before c; the end alignment puts e at 100 - 20
             // = 80, one row further down.
             return div().id("root").child(div().id("r1").flex_row().justify_center().child(box("c", 20, 10)))
                 .child(div().id("r2").flex_row().justify_end().child(box("e", 20, 10)));
         },
         {{"c", b(40, 0, 20, 10)}, {"e", b(80, 10, 20, 10)}}},
        {"justify_between", {100, 10},
         [] { return div().id("root").flex_row().justify_between().child(box("a", 10, 10)).child(box("b", 10, 10)).child(box("c", 10, 10)); },
         {{"a", b(0, 0, 10, 10)}, {"b", b(45, 0, 10, 10)}, {"c", b(90, 0, 10, 10)}}},
        {"align_items_in_row", {100, 40},
         [] {
             // An element's own alignment overrides the row's items_end. In a height of 40, a sits
             // at 40 - 10 = 30, m at (40 - 10) / 2 = 15, and s, which has no height of its own, is
             // stretched to 40.
             return div().id("root").flex_row().h(40).items_end().child(box("a", 10, 10))
                 .child(div().id("s").w(10).self_align(Align::Stretch)).child(div().id("m").w(10).h(10).self_align(Align::Center));
         },
         {{"a", b(0, 30, 10, 10)}, {"s", b(10, 0, 10, 40)}, {"m", b(20, 15, 10, 10)}}},
        {"auto_height_row_stretches_to_tallest", {100, 100},
         [] { return div().id("root").items_start().child(div().id("row").flex_row().child(box("tall", 10, 30)).child(div().id("s").w(10))); },
         {{"row", b(0, 0, 10 + 10, 30)}, {"s", b(10, 0, 10, 30)}}},
        {"fractions_of_parent", {200, 100},
         [] { return div().id("root").flex_row().child(div().id("half").w(relative(0.5)).h(full())).child(div().id("q").w(relative(0.25)).h(relative(0.5))); },
         {{"half", b(0, 0, 100, 100)}, {"q", b(100, 0, 50, 50)}}},
        {"margins_in_column", {100, 100},
         [] { return div().id("root").child(div().id("a").h(10).m(5)).child(div().id("b").h(10).mt(3)); },
         {{"a", b(5, 5, 90, 10)}, {"b", b(0, 23, 100, 10)}}},
        {"border_insets_content", {100, 100},
         [] { return div().id("root").border(2, rgb(0)).p(3).child(div().id("a").h(10)); },
         {{"a", b(5, 5, 90, 10)}}},
        {"absolute_insets", {400, 300},
         [] {
             // Right and bottom insets count back from the far edges: x = 400 - 14 - 188 = 198 and
             // y = 300 - 42 - 132 = 126. The last child never calls absolute(), so inset_0() by
             // itself must be enough to lay it over the whole window.
             return div().id("root").relative().child(div().id("tl").absolute().top(10).left(20).w(30).h(40))
                 .child(div().id("br").absolute().right(14).bottom(42).w(188).h(132))
                 .child(div().id("fill").inset_0());
         },
         {{"tl", b(20, 10, 30, 40)}, {"br", b(198, 126, 188, 132)}, {"fill", b(0, 0, 400, 300)}}},
        {"absolute_out_of_flow", {100, 100},
         [] { return div().id("root").child(div().id("abs").absolute().top(50).left(0).w(10).h(10)).child(div().id("flow").h(10)); },
         {{"abs", b(0, 50, 10, 10)}, {"flow", b(0, 0, 100, 10)}}},
        {"nested_absolute_in_padded_parent", {300, 300},
         [] { return div().id("root").child(div().id("panel").relative().m(10).p(7).h(100).child(div().id("x").absolute().top(0).right(0).w(5).h(5))); },
         {{"panel", b(10, 10, 280, 100)}, {"x", b(285, 10, 5, 5)}}},
        {"wrap_breaks_lines", {100, 100},
         [] {
             // Two boxes and a gap take 40 + 6 + 40 = 86 of the 100; a third would need 132 and
             // wraps. The second line starts below the tallest item of the first plus the gap, 20
             // + 6 = 26.
             return div().id("root").flex_row().flex_wrap().gap(6).items_start().child(box("a", 40, 10)).child(box("b", 40, 20))
                 .child(box("c", 40, 10));
         },
         {{"a", b(0, 0, 40, 10)}, {"b", b(46, 0, 40, 20)}, {"c", b(0, 26, 40, 10)}}},
        {"max_height_caps_column", {100, 500},
         [] {
             // The content is 600 high. The cap sets the list's own height to 380, and the rest is
             // left to scrolling.
             return div().id("root").items_start().child(div().id("list").w(50).max_h(px(380)).overflow_y_scroll()
                 .child(div().h(300)).child(div().h(300)));
         },
         {{"list", b(0, 0, 50, 380)}}},
        {"column_grow_fills_rest", {100, 200},
         [] { return div().id("root").p(12).gap(6).child(div().id("head").h(20)).child(div().id("body").flex_1().overflow_y_scroll().child(div().h(1000))); },
         {{"head", b(12, 12, 76, 20)}, {"body", b(12, 38, 76, 150)}}},
        {"column_items_keep_content_height_when_short", {100, 50},
         [] { return div().id("root").child(div().id("a").child(div().h(40))).child(div().id("b").child(div().h(40))); },
         {{"a", b(0, 0, 100, 40)}, {"b", b(0, 40, 100, 40)}}},
        {"items_center_column_uses_content_width", {200, 100},
         [] { return div().id("root").items_center().child(div().id("row").flex_row().gap(2).child(box("x", 10, 10)).child(box("y", 10, 10))); },
         {{"row", b(89, 0, 22, 10)}, {"y", b(101, 0, 10, 10)}}},
        // Separate gaps: x between the items of a row, y between its wrapped lines and between
        // the items of a column.
        {"wrap_gap_x_opens_no_space_between_lines", {100, 100},
         [] {
             // The same boxes as in wrap_breaks_lines with only a horizontal gap: c still wraps,
             // but its line starts directly at 20.
             return div().id("root").flex_row().flex_wrap().gap_x(6).items_start().child(box("a", 40, 10)).child(box("b", 40, 20))
                 .child(box("c", 40, 10));
         },
         {{"a", b(0, 0, 40, 10)}, {"b", b(46, 0, 40, 20)}, {"c", b(0, 20, 40, 10)}}},
        {"wrap_gap_y_spaces_lines_only", {100, 100},
         [] {
             // The reverse: b touches a at x = 40, and the second line starts at 20 + 5 = 25. The
             // third box wraps even without a horizontal gap, as 3 × 40 = 120 exceeds 100.
             return div().id("root").flex_row().flex_wrap().gap_y(5).items_start().child(box("a", 40, 10)).child(box("b", 40, 20))
                 .child(box("c", 40, 10));
         },
         {{"a", b(0, 0, 40, 10)}, {"b", b(40, 0, 40, 20)}, {"c", b(0, 25, 40, 10)}}},
        {"wrap_both_gaps_and_the_line_break_counts_gap_x", {100, 100},
         [] {
             // 3 × 30 + 2 × 6 > 100: the third item wraps although 3 × 30 alone would fit.
             return div().id("root").items_start().child(div().id("row").w(100).flex_row().flex_wrap().gap_x(6).gap_y(2)
                 .child(box("a", 30, 10)).child(box("b", 30, 10)).child(box("c", 30, 10)));
         },
         {{"b", b(36, 0, 30, 10)}, {"c", b(0, 12, 30, 10)}, {"row", b(0, 0, 100, 22)}}},
        {"column_uses_gap_y_not_gap_x", {100, 100},
         [] {
             // Both columns hold two boxes of 10. The vertical gap makes the first 10 + 7 + 10 =
             // 27 high; the horizontal one must not count, so the second stays at 20.
             return div().id("root").flex_row().items_start()
                 .child(div().id("y").w(10).gap_y(7).child(box("y1", 10, 10)).child(box("y2", 10, 10)))
                 .child(div().id("x").w(10).gap_x(7).child(box("x1", 10, 10)).child(box("x2", 10, 10)));
         },
         {{"y2", b(0, 17, 10, 10)}, {"y", b(0, 0, 10, 27)}, {"x2", b(10, 10, 10, 10)}, {"x", b(10, 0, 10, 20)}}},
        {"content_width_counts_gap_x_only", {200, 100},
         [] {
             // The row's own width is its items plus the horizontal gap, 10 + 4 + 10 = 24,
             // whatever the vertical gap says. In r2 the later gap(5) sets both directions and
             // replaces gap_x(2), giving 25; with the calls swapped it would be 22.
             return div().id("root").items_start()
                 .child(div().id("r1").flex_row().gap_x(4).gap_y(30).child(box("a", 10, 10)).child(box("b", 10, 10)))
                 .child(div().id("r2").flex_row().gap_x(2).gap(5).child(box("c", 10, 10)).child(box("d", 10, 10)));
         },
         {{"r1", b(0, 0, 24, 10)}, {"r2", b(0, 10, 25, 10)}}},
        {"justify_end_with_gap_x_is_flush_right", {100, 40},
         [] {
             // The first line uses 40 + 3 + 40 = 83, so the 17 left over goes in front of a. No
             // gap may be counted after a line's last item, or b and c would stop 3 short of the
             // right edge.
             return div().id("root").child(div().id("r").flex_row().flex_wrap().gap_x(3).justify_end()
                 .child(box("a", 40, 10)).child(box("b", 40, 10)).child(box("c", 40, 10)));
         },
         {{"a", b(17, 0, 40, 10)}, {"b", b(60, 0, 40, 10)}, {"c", b(60, 10, 40, 10)}}},
        // Wrapping columns: an item that would pass the column's height starts a new column beside
        // the widest item of the last one; y gaps the items, x gaps the columns.
        {"column_wrap_starts_a_second_column", {100, 100},
         [] {
             // Two boxes and a gap fill 45 of the 50; a third would need 70 and opens a new
             // column. That column starts after the widest item of the first plus the gap, 30 + 5
             // = 35, not after a's 20.
             return div().id("root").child(div().id("col").flex_col().flex_wrap().h(50).gap(5).items_start()
                 .child(box("a", 20, 20)).child(box("b", 30, 20)).child(box("c", 20, 20)));
         },
         {{"col", b(0, 0, 100, 50)}, {"a", b(0, 0, 20, 20)}, {"b", b(0, 25, 30, 20)}, {"c", b(35, 0, 20, 20)}}},
        {"column_wrap_gap_y_between_items_gap_x_between_columns", {100, 100},
         [] {
             // Distinct gaps show which one goes where: b lies at 20 + 2 = 22 and the second
             // column at 30 + 6 = 36.
             return div().id("root").child(div().id("col").flex_col().flex_wrap().h(50).gap_x(6).gap_y(2).items_start()
                 .child(box("a", 20, 20)).child(box("b", 30, 20)).child(box("c", 20, 20)));
         },
         {{"b", b(0, 22, 30, 20)}, {"c", b(36, 0, 20, 20)}}},
        {"column_wrap_stretches_items_to_their_own_column", {100, 100},
         [] {
             // The first column takes a and b (40); c would make it 70. The second holds c and d
             // at exactly 50, so an exact fit must not wrap. The items without a width stretch to
             // the widest in their own column, a to 30 and d to 10, and not to a share of the 100
             // available.
             return div().id("root").child(div().id("col").flex_col().flex_wrap().h(50)
                 .child(div().id("a").h(20)).child(box("b", 30, 20)).child(box("c", 10, 30)).child(div().id("d").h(20)));
         },
         {{"a", b(0, 0, 30, 20)}, {"b", b(0, 20, 30, 20)}, {"c", b(30, 0, 10, 30)}, {"d", b(30, 30, 10, 20)}}},
        {"column_wrap_justifies_and_aligns_each_column", {100, 100},
         [] {
             // Free height is shared out per column: (60 - 40) / 2 = 10 above a, and (60 - 30) / 2
             // = 15 above c. The end alignment also works inside a column, so b, 10 wide in a
             // column of 20, starts at x = 10.
             return div().id("root").child(div().id("col").flex_col().flex_wrap().h(60).justify_center().items_end()
                 .child(box("a", 20, 20)).child(box("b", 10, 20)).child(box("c", 30, 30)));
         },
         {{"a", b(0, 10, 20, 20)}, {"b", b(10, 30, 10, 20)}, {"c", b(20, 15, 30, 30)}}},
        {"column_wrap_at_its_max_height", {100, 100},
         [] {
             // A maximum height limits a column as a fixed height does: 30 + 30 passes 50, so b
             // moves beside a, and the box takes the full 50 though its tallest column is only 30.
             return div().id("root").items_start().child(div().id("col").w(100).max_h(px(50)).flex_col().flex_wrap()
                 .child(box("a", 20, 30)).child(box("b", 20, 30)));
         },
         {{"col", b(0, 0, 100, 50)}, {"a", b(0, 0, 20, 30)}, {"b", b(20, 0, 20, 30)}}},
        {"column_wrap_of_automatic_height_stays_one_column", {100, 100},
         [] {
             // Without a height or a maximum there is nothing to wrap at. The items add up to 120
             // and stay in one column, even though that is higher than the window.
             return div().id("root").items_start().child(div().id("col").w(100).flex_col().flex_wrap()
                 .child(box("a", 20, 30)).child(box("b", 20, 30)).child(box("c", 20, 60)));
         },
         {{"col", b(0, 0, 100, 120)}, {"c", b(0, 60, 20, 60)}}},
    };
    return table;
}

// The fixture carries no state of its own; each row of the table becomes one test through its
// parameter.
class LayoutTable : public ::testing::TestWithParam<LayoutCase> {};

// Builds the case's tree in a window of its size and looks up each expected id in the result.
TEST_P(LayoutTable, GivesExactBounds) {
    ui_test::qt_app();
    const LayoutCase& c = GetParam();
    TestWindow window([&](Window&) { return c.build(); }, c.window);
    for (const auto& [id, expected] : c.expected) {
        auto bounds = window.bounds(id);
        // A missing id ends the case here, because the next line dereferences the optional.
        ASSERT_TRUE(bounds.has_value()) << id;
        // Compared without a tolerance, so a new case needs numbers that come out exactly in
        // floats; halves and quarters do, thirds would not.
        EXPECT_EQ(*bounds, expected) << c.name << ": " << id;
    }
}

// The case names become part of the test names, so gtest requires them to be unique and made of
// letters, digits and underscores only.
INSTANTIATE_TEST_SUITE_P(Flex, LayoutTable, ::testing::ValuesIn(cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// Follows one list's offset through a line turn, a turn past the end, a redraw of the same tree
// and a frame without the list.
TEST(Layout, ScrollOffsetIsRetainedClampedAndPrunedWithItsId) {
    ui_test::qt_app();
    // Read by the builder on every frame; the list is in the tree only while this is true.
    bool show = true;
    TestWindow window(
        [&](Window&) {
            Element root = div().id("root").items_start();
            // Content of 250 in a list of 100 leaves 150 to scroll, which is the limit the checks
            // below run into.
            if (show)
                root.child(
                    div().id("list").w(100).h(100).overflow_y_scroll().child(div().id("content").flex_none().h(250)));
            return root;
        },
        {200, 200});
    // The flag says that the delta is in lines. A negative delta moves down, and two lines move
    // the content by 60, so a line is 30 pixels.
    EXPECT_TRUE(window.scroll({50, 50}, {true, {0, -2}}));  // two lines down
    EXPECT_EQ(window.bounds("content")->top(), -60);
    // Without the flag the delta is in pixels: 60 + 500 would be far past the end, so the offset
    // stops at 150.
    window.scroll({50, 50}, {false, {0, -500}});  // clamped at the end
    EXPECT_EQ(window.bounds("content")->top(), -150);
    EXPECT_FALSE(window.scroll({50, 50}, {true, {0, -1}}));  // nothing left to scroll: not absorbed
    // The tree is built anew here, so the offset can only survive because it is kept under the
    // element's id.
    window.window().notify();
    window.draw();
    EXPECT_EQ(window.bounds("content")->top(), -150);  // kept across frames
    // The frame drawn while the list is gone is what drops the offset. Flipping the flag back
    // before that draw would leave the list scrolled.
    show = false;
    window.window().notify();
    window.draw();
    show = true;
    window.window().notify();
    window.draw();
    EXPECT_EQ(window.bounds("content")->top(), 0);  // the id left the tree: state dropped
}

TEST(Layout, TextTakesItsShapedSizeAndWrapsToTheWidth) {
    ui_test::qt_app();
    TestWindow window(
        [&](Window&) {
            // The text size is set once on the root and has to reach the texts through their
            // parents; the line heights checked below depend on it.
            return div()
                .id("root")
                .items_start()
                .text_size(20)
                .child(text("hello world").id("one"))
                .child(div().id("narrow").w(60).child(text("hello world hello").id("wrapped")))
                .child(div().id("nowrap").w(60).whitespace_nowrap().child(text("hello world hello").id("line")));
        },
        {400, 400});
    auto one = window.bounds("one");
    ASSERT_TRUE(one);
    // The exact width depends on the installed font, so only a lower bound is checked. The height
    // comes from the text size alone and can be exact.
    EXPECT_GT(one->size.width, 40);
    EXPECT_EQ(one->size.height, default_line_height(20));  // 26
    auto wrapped = window.bounds("wrapped");
    // A wrapped text is as wide as the space it was given, not as wide as its longest line.
    EXPECT_EQ(wrapped->size.width, 60);
    // How many lines there are depends on the font, but the text cannot fit into one.
    EXPECT_GE(wrapped->size.height, 2 * default_line_height(20));
    // The parent is just as narrow here, yet without wrapping the text keeps to a single line.
    EXPECT_EQ(window.bounds("line")->size.height, default_line_height(20));
    // Asked of the parent, the text is that of its child, and the breaks made by wrapping do not
    // appear in it.
    EXPECT_EQ(*window.text("narrow"), "hello world hello");
}

// Cache hits are told by pointer: the same object means the cached shaping was returned, another
// one that the text was shaped again.
TEST(Layout, ShapedTextsUnusedGoLeastRecentlyUsedFirstOnlyPastTheBudget) {
    ui_test::qt_app();
    ResolvedTextStyle style;
    style.size_px = 16;
    // Room for four one-letter texts.
    TextSystem system(4 * shaped_cost(1));
    // Holding on to every shaping keeps its memory in use. Otherwise a new shaping could land at
    // the address of a dropped one and pass for a hit.
    std::vector<std::shared_ptr<const ShapedText>> first;
    const std::string letters = "abcdefghij";
    for (char letter : letters) {
        first.push_back(system.shape(std::string(1, letter), style));
        // Each letter gets a frame of its own, so the letters differ in when they were last used
        // and the order of eviction is defined.
        system.end_frame();
    }
    EXPECT_LE(system.cached_bytes(), 4 * shaped_cost(1));
    // The texts shaped last are still the same shapings; the first ones were shaped again.
    EXPECT_EQ(system.shape("j", style).get(), first[9].get());
    EXPECT_EQ(system.shape("i", style).get(), first[8].get());
    // The miss is checked after the hits, since shaping a again adds an entry to a cache that is
    // already full.
    EXPECT_NE(system.shape("a", style).get(), first[0].get());

    // A text beyond the whole budget stays while it is shown and goes once it is not.
    const std::string big(10000, 'x');
    const auto shown = system.shape(big, style);
    // Used once in every frame, the text must survive although it alone is over the budget.
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(system.shape(big, style).get(), shown.get());
        system.end_frame();
    }
    // Now the frames pass without the text being asked for, which makes it free to go.
    for (int i = 0; i < 6; ++i) system.end_frame();
    EXPECT_LE(system.cached_bytes(), 4 * shaped_cost(1));
    // The pointer from before is still held, so a different address proves a new shaping.
    EXPECT_NE(system.shape(big, style).get(), shown.get());
}

TEST(Layout, TextShapingMapsByteOffsetsAndXBothWays) {
    ui_test::qt_app();
    TextSystem system;
    ResolvedTextStyle style;
    style.size_px = 16;
    // The characters start at byte offsets 0, 1, 3 and 6, and the text ends at 7. Offsets in the
    // checks below are bytes, not characters.
    auto line = system.shape("aé€b", style);  // 1 + 2 + 3 + 1 bytes
    ASSERT_EQ(line->line_count(), 1u);
    EXPECT_EQ(line->x_for_index(0), 0);
    float after_e = line->x_for_index(3), after_euro = line->x_for_index(6);
    EXPECT_GT(after_e, line->x_for_index(1));
    EXPECT_GT(after_euro, after_e);
    // A hit slightly right of a boundary still belongs to it: 0.2 pixels past the é gives 3, not
    // the 6 after the next character.
    EXPECT_EQ(line->index_for_x(after_e + 0.2f), 3u);
    // Hits outside the line are clamped to its ends, 0 on the left and the byte length 7 on the
    // right.
    EXPECT_EQ(line->index_for_x(-5), 0u);
    EXPECT_EQ(line->index_for_x(1000), 7u);
    // A second shaping of the same text and style comes from the cache, and stays there unused
    // while the cache is within its budget.
    EXPECT_EQ(system.shape("aé€b", style).get(), line.get());
    for (int i = 0; i < 5; ++i) system.end_frame();
    EXPECT_EQ(system.shape("aé€b", style).get(), line.get());
    // The line break takes byte 2, so c is at 3 and d at 4. Offset 3 therefore lies one line
    // height down, at the start of the second line.
    auto lines = system.shape("ab\ncd", style);
    EXPECT_EQ(lines->line_count(), 2u);
    EXPECT_EQ(lines->line_of(4), 1u);
    EXPECT_EQ(lines->position_for_index(3).y, lines->line_height());
    EXPECT_EQ(lines->index_for_position({1000, 1}), 2u);  // end of the first line, before its break
}

// Invalid UTF-8 shapes one U+FFFD per bad byte, the way byte offsets are counted: every byte offset
// has the x of the same place in the text with each bad byte spelled out as U+FFFD, hit tests come
// back to the offset they started from, and a hit past the end is the text's length.
TEST(Layout, TextShapingCountsEachInvalidByteAsOneReplacement) {
    ui_test::qt_app();
    TextSystem system;
    ResolvedTextStyle style;
    style.size_px = 16;
    // Sequences cut short at the end, before a letter, and after a complete character. One literal
    // is split in two because a hex escape takes in every hex digit that follows, and b is one.
    const std::string cases[] = {"\xE2\x82",
                                 "a\xE2\x82"
                                 "b",
                                 "\xF0\x9F\x98",
                                 "x\xF0\x9F",
                                 "\xC3",
                                 "\xE2\x82\xAC\xE2\x82"};
    for (const std::string& bad : cases) {
        SCOPED_TRACE(testing::PrintToString(bad));
        std::string spelled;                                          // each bad byte as U+FFFD
        std::vector<std::pair<std::size_t, std::size_t>> boundaries;  // (offset in `bad`, offset in `spelled`)
        for (std::size_t offset = 0; offset < bad.size();) {
            // With one replacement of three bytes per bad byte, the second case gives the pairs
            // (0, 0), (1, 1), (2, 4), (3, 7) and, from the push after the loop, (4, 8).
            boundaries.push_back({offset, spelled.size()});
            const text::DecodedChar c = text::decode_at(bad, offset);
            text::append_utf8(spelled, c.code_point);
            // Moving on by at least one byte ends the loop even if a decoded length were 0.
            offset += std::max<std::size_t>(1, c.length);
        }
        // The end of the text is a caret position too, so it goes through the same checks as the
        // starts.
        boundaries.push_back({bad.size(), spelled.size()});
        auto shaped = system.shape(bad, style);
        auto reference = system.shape(spelled, style);
        EXPECT_EQ(shaped->size(), reference->size());
        // Starts below any valid x, so the first offset, at the left edge, passes the strict
        // comparison. The x must grow at each step: two offsets at one x could not both be found
        // again by a hit test.
        float previous = -1;
        for (auto [offset, spelled_offset] : boundaries) {
            const float x = shaped->x_for_index(offset);
            EXPECT_EQ(x, reference->x_for_index(spelled_offset)) << "offset " << offset;
            EXPECT_GT(x, previous) << "offset " << offset;
            previous = x;
            EXPECT_EQ(shaped->index_for_x(x), offset) << "offset " << offset;
        }
        // The end is counted in bytes of the invalid text, not of the spelled-out one: 2 for the
        // first case, where the reference has 6.
        EXPECT_EQ(shaped->index_for_x(1000), bad.size());
        EXPECT_EQ(shaped->index_for_position({1000, 1}), bad.size());
    }
}

}  // namespace
}  // namespace zanfold::ui

namespace zanfold::ui {
namespace {

// A scroll container whose own wheel listener only stops the event still scrolls itself; the
// element around it never sees the turn.
TEST(Layout, ScrollContainerThatStopsTheWheelStillScrolls) {
    ui_test::qt_app();
    // Counts the turns that get past the list to the root.
    int outer_wheels = 0;
    TestWindow window(
        [&](Window&) {
            return div()
                .id("root")
                .size_full()
                .items_start()
                .on_scroll_wheel([&](const ScrollWheelEvent&, EventContext&) { ++outer_wheels; })
                .child(div()
                           .id("palette-list")
                           .w(100)
                           .max_h(px(50))
                           .overflow_y_scroll()
                           .on_scroll_wheel([](const ScrollWheelEvent&, EventContext& cx) { cx.stop_propagation(); })
                           .child(div().id("rows").flex_none().h(200)));
        },
        {200, 200});
    // One line down is 30 pixels, within the 200 - 50 = 150 the list can scroll.
    window.scroll({10, 10}, {true, {0, -1}});
    EXPECT_EQ(window.bounds("rows")->top(), -30);
    // The offset counts positive downwards, while the content's top moves up by the same amount.
    EXPECT_EQ(window.window().scroll_offset("palette-list").y, 30);
    window.scroll({10, 10}, {true, {0, 5}});  // back past the start: clamped at 0, still stopped
    EXPECT_EQ(window.bounds("rows")->top(), 0);
    // Covers both turns: neither the plain one nor the clamped one may reach the root.
    EXPECT_EQ(outer_wheels, 0);
}

}  // namespace
}  // namespace zanfold::ui
