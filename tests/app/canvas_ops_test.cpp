/*
 * Checks the canvas arithmetic as plain functions: wheel input becomes pixels, then a zoom, a pan
 * or a block's scroll offset, and positions in a text layout become selections and copied text.
 * Views go in and come back as values, so each test compares a result with its input and no window
 * is needed. Zooming is checked by mapping one window point to the world before and after, which
 * must give the same place. Text positions are a row and a byte offset, with the end byte
 * excluded. A null layout stands for text not laid out and has its own expected result.
 */
#include "app/canvas_ops.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using namespace zanfold;
using blocks::Viewport;

// The row height of 17 and the inset of 4 above and below set the scroll limits expected later:
// two rows need 2 × 17 + 8 = 42, well within the default height of 100.
views::TextLayout layout_of(std::vector<std::string> rows, float view_height = 100) {
    views::TextLayout layout;
    layout.lines = std::make_shared<const views::Rows>(std::move(rows));
    layout.line_height = 17;
    layout.top_inset = 4;
    layout.size = {300, view_height};
    return layout;
}

app::state::TextSelection selection(std::uint64_t anchor_line, std::uint64_t anchor_byte, std::uint64_t cursor_line,
                                    std::uint64_t cursor_byte) {
    app::state::TextSelection s;
    // The word tests pass block id 7 as well, so whole selections can be compared with ones built
    // here.
    s.block_id = 7;
    s.anchor_line = anchor_line;
    s.anchor_byte = anchor_byte;
    s.cursor_line = cursor_line;
    s.cursor_byte = cursor_byte;
    return s;
}

// ---- Wheel ----

TEST(Wheel, LinesCountThirtyPixelsAndControlOrCommandZooms) {
    ui::ScrollWheelEvent lines;
    lines.delta = {true, {1, -2}};
    EXPECT_EQ(app::wheel_pixels(lines).x, 30);
    EXPECT_EQ(app::wheel_pixels(lines).y, -60);
    ui::ScrollWheelEvent pixels;
    pixels.delta = {false, {3, 4}};
    EXPECT_EQ(app::wheel_pixels(pixels).y, 4);

    EXPECT_TRUE(app::wheel_zooms({.control = true}));
    EXPECT_TRUE(app::wheel_zooms({.platform = true}));
    EXPECT_FALSE(app::wheel_zooms({.alt = true, .shift = true}));
}

TEST(Wheel, ZoomKeepsTheWorldPointUnderThePointer) {
    const Viewport view{{100, 50}, 0.5f};
    const ui::Point pointer{200, 120};
    // The pointer is over world point (100 + 200 / 0.5, 50 + 120 / 0.5) = (500, 290). At 0.65 the
    // pan has to become about (192.3, 105.4) to keep it there.
    const Viewport zoomed = app::zoomed_by_wheel(view, pointer, 60);  // factor 1.3
    EXPECT_FLOAT_EQ(zoomed.zoom, 0.65f);
    const auto before = blocks::world_from_window(view, {pointer.x, pointer.y});
    const auto after = blocks::world_from_window(zoomed, {pointer.x, pointer.y});
    EXPECT_NEAR(after.x, before.x, 1e-3);
    EXPECT_NEAR(after.y, before.y, 1e-3);

    // The factor is held to 0.5 … 2 and the zoom to 0.25 … 1.
    EXPECT_FLOAT_EQ(app::zoomed_by_wheel(view, pointer, 10000).zoom, 1.0f);
    // The two limits act one after the other. From 0.8 the halving factor gives 0.4, which is in
    // range; from 0.3 it gives 0.15, which the zoom limit raises to 0.25.
    EXPECT_FLOAT_EQ(app::zoomed_by_wheel({{0, 0}, 0.8f}, pointer, -10000).zoom, 0.4f);
    EXPECT_FLOAT_EQ(app::zoomed_by_wheel({{0, 0}, 0.3f}, pointer, -10000).zoom, 0.25f);
    // At the window origin only the zoom changes.
    const Viewport at_origin = app::zoomed_by_wheel(view, {0, 0}, -60);
    // A pointer at zero adds nothing to the pan at either zoom, so the pan can be compared exactly
    // here.
    EXPECT_EQ(at_origin.pan, view.pan);
}

TEST(Wheel, PanMovesByTheDeltaInWorldUnits) {
    const Viewport panned = app::panned_by_wheel({{10, 20}, 0.5f}, {30, -60});
    // The delta is divided by the zoom and subtracted: 10 − 30 / 0.5 = −50 and 20 + 60 / 0.5 =
    // 140.
    EXPECT_EQ(panned.pan, (blocks::WorldPoint{-50, 140}));
    EXPECT_FLOAT_EQ(panned.zoom, 0.5f);
}

TEST(Wheel, BlockScrollStaysWithinItsRows) {
    // 20 rows of 17 plus 2 x 4 inset in a 100-high view: at most 248.
    const views::TextLayout tall = layout_of(std::vector<std::string>(20, "x"));
    const views::TextLayout fits = layout_of({"one", "two"});
    struct Case {
        float offset;
        float dy;
        const views::TextLayout* layout;
        float expected;
    };
    // The wheel delta is subtracted from the offset, then the result is held between 0 and the
    // limit: 240 + 30 = 270 is cut to 248. Without a layout only the lower bound applies, so 10 −
    // 40 still stops at 0.
    const Case cases[] = {
        {0, 30, &tall, 0},          // scrolling up at the top stays at 0
        {0, -30, &tall, 30},        // one line down
        {240, -30, &tall, 248},     // capped at the last row
        {0, -30, &fits, 0},         // text that fits cannot scroll
        {0, -5000, nullptr, 5000},  // no layout, no upper bound
        {10, 40, nullptr, 0},
    };
    for (const Case& c : cases) {
        EXPECT_FLOAT_EQ(app::block_scroll_after(c.offset, c.dy, c.layout), c.expected)
            << "offset " << c.offset << " dy " << c.dy;
    }
}

// ---- Zoom steps ----

TEST(ZoomStep, StepsAboutTheCanvasCentreWithinTheLimits) {
    const ui::Size canvas{800, 600};
    const Viewport full{{5, 5}, 1.0f};
    // Whole views are compared, so a pan that drifts while the zoom is stuck at its limit would
    // fail.
    EXPECT_EQ(app::zoom_step(full, canvas, true), full);  // already at the limit: nothing moves
    const Viewport least{{5, 5}, 0.25f};
    EXPECT_EQ(app::zoom_step(least, canvas, false), least);

    // The step in from 0.9 is cut short at 1, while the step out divides by the full 1.2. Steps
    // therefore do not undo each other next to a limit.
    const Viewport in = app::zoom_step({{0, 0}, 0.9f}, canvas, true);
    EXPECT_EQ(in.zoom, 1.0f);
    EXPECT_EQ(app::zoom_step(in, canvas, false).zoom, 0.8333333f);  // not back to 0.9

    const Viewport view{{100, -40}, 0.5f};
    const Viewport out = app::zoom_step(view, canvas, false);
    const auto before = blocks::world_from_window(view, {400, 300});
    const auto after = blocks::world_from_window(out, {400, 300});
    EXPECT_NEAR(after.x, before.x, 1e-3);
    EXPECT_NEAR(after.y, before.y, 1e-3);
}

// ---- Selections ----

TEST(SelectedText, CutsTheRowsBetweenTheEnds) {
    const views::TextLayout layout = layout_of({"fn main() {", "    let x = 1;", "}"});
    struct Case {
        app::state::TextSelection selection;
        const char* expected;
    };
    // Offsets past a row's end are pulled back to it, so starting at byte 99 of row 0 yields only
    // the line break and three spaces. When the end row does not exist, the last real row is taken
    // whole with its line break.
    const Case cases[] = {
        {selection(0, 3, 0, 7), "main"},
        {selection(0, 7, 0, 3), "main"},  // either direction
        {selection(0, 3, 2, 1), "main() {\n    let x = 1;\n}"},
        {selection(2, 1, 0, 3), "main() {\n    let x = 1;\n}"},
        {selection(1, 8, 1, 99), "x = 1;"},  // an end past the row stops at its end
        {selection(0, 99, 1, 3), "\n   "},
        {selection(1, 4, 9, 0), "let x = 1;\n}\n"},  // stops at the first missing line
        {selection(5, 0, 5, 3), ""},
    };
    for (const Case& c : cases) EXPECT_EQ(app::selected_text(&layout, c.selection), c.expected);
    EXPECT_EQ(app::selected_text(nullptr, selection(0, 0, 0, 3)), "");
}

TEST(SelectedText, CutsAtCharacterBoundaries) {
    const views::TextLayout layout = layout_of({"h\xC3\xA9llo"});
    // The é fills bytes 1 and 2, so offset 2 falls inside it and moves back to 1. As an end this
    // leaves the é out, and as a start it takes it in whole, so a copy never holds half a
    // character.
    EXPECT_EQ(app::selected_text(&layout, selection(0, 0, 0, 2)), "h");
    EXPECT_EQ(app::selected_text(&layout, selection(0, 2, 0, 4)), "\xC3\xA9l");
}

TEST(WordSelection, SelectsTheIdentifierAroundThePoint) {
    const views::TextLayout layout = layout_of({"let value = other;", "  ();  "});
    const auto inside = app::word_selection_at(&layout, 7, 0, 6);
    ASSERT_TRUE(inside);
    EXPECT_EQ(*inside, selection(0, 4, 0, 9));
    // Byte 17 is the semicolon, but a point touching the end of a word still selects that word,
    // here bytes 12 to 17.
    const auto past_end = app::word_selection_at(&layout, 7, 0, 17);  // just past "other"
    ASSERT_TRUE(past_end);
    EXPECT_EQ(*past_end, selection(0, 12, 0, 17));
    EXPECT_FALSE(app::word_selection_at(&layout, 7, 1, 3));  // punctuation and spaces only
    EXPECT_FALSE(app::word_selection_at(&layout, 7, 2, 0));  // past the last row
    EXPECT_FALSE(app::word_selection_at(nullptr, 7, 0, 0));
}

}  // namespace
