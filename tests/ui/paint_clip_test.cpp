// Elements wholly outside what their clips let through are left out of the paint: a long column of
// word boxes, scrolled inside a clipping box by the wheel, paints exactly what the same column
// shows through that box's place when nothing clips it.
#include <gtest/gtest.h>

#include <QImage>

#include <memory>
#include <string>

#include "support/ui_test_support.h"
#include "ui/element.h"
#include "ui/test_window.h"

namespace zanfold::ui {
namespace {

constexpr Color kBackdrop = rgba_hex("0b0d10ff");
constexpr Color kText = rgba_hex("abb2bfff");
constexpr Color kRowFill = rgba_hex("16191fff");
constexpr Color kRowBorder = rgba_hex("4a82d6ff");
constexpr Size kWindow = {360, 280};
constexpr Bounds kViewport = {{20, 30}, {300, 200}};

struct Look {
    float text_size = 13;
    bool boxed_rows = false;  // each row a clipping box of its own, with a background and a border
};

// Two hundred rows of words that wrap, as a chat's answer is laid out.
Element column(const Look& look) {
    Element rows = div().id("column").flex_col().gap(2).w(kViewport.size.width);
    for (int row = 0; row < 200; ++row) {
        Element words = div().flex_row().flex_wrap().gap_x(3);
        for (int word = 0; word < 9; ++word)
            words.child(div()
                            .text_size(look.text_size)
                            .text_color(kText)
                            .child(text("w" + std::to_string(row) + "_" + std::to_string(word) +
                                        (word % 3 == 0 ? "gyjq" : ""))));
        if (look.boxed_rows) words.overflow_hidden().bg(kRowFill).border(1, kRowBorder).rounded(3);
        rows.child(std::move(words));
    }
    return rows;
}

QImage viewport_of(const QImage& image, double scale) {
    return image.copy(QRectF(kViewport.left() * scale, kViewport.top() * scale, kViewport.size.width * scale,
                             kViewport.size.height * scale)
                          .toRect());
}

TEST(PaintClip, AScrolledColumnPaintsWhatItShowsUnclippedThroughTheSamePlace) {
    ui_test::qt_app();
    struct Case {
        const char* name;
        Look look;
        double scale;
        int wheel_turns;
    };
    const Case cases[] = {
        {"words in the middle of the column", {}, 1, -12},
        {"device scale 2", {}, 2, -12},
        {"rows that clip, partly shown at both edges", {13, true}, 1, -7},
        {"large text, glyphs reaching past their boxes", {26, false}, 1.5, -9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Look look = c.look;
        TestWindow clipped(
            [&look](Window&) {
                return div().size_full().bg(kBackdrop).child(div()
                                                                 .id("viewport")
                                                                 .absolute()
                                                                 .left(kViewport.left())
                                                                 .top(kViewport.top())
                                                                 .w(kViewport.size.width)
                                                                 .h(kViewport.size.height)
                                                                 .overflow_scroll()
                                                                 .child(column(look)));
            },
            kWindow);
        clipped.draw(true);
        for (int turn = 0; turn < 3; ++turn)
            clipped.scroll({kViewport.left() + 50, kViewport.top() + 50}, {true, {0, float(c.wheel_turns) / 3}});
        const float offset = clipped.window().scroll_offset("viewport").y;
        ASSERT_GT(offset, 100.0f) << "the wheel did not scroll the column";

        // The same column, nothing clipping it, moved up by the scrolled distance.
        TestWindow open(
            [&look, offset](Window&) {
                return div().size_full().bg(kBackdrop).child(
                    div().absolute().left(kViewport.left()).top(kViewport.top() - offset).child(column(look)));
            },
            kWindow);
        open.draw(true);
        ASSERT_EQ(open.bounds("column")->top(), clipped.bounds("column")->top());

        const QImage shown = viewport_of(clipped.grab(c.scale), c.scale);
        const QImage reference = viewport_of(open.grab(c.scale), c.scale);
        EXPECT_EQ(ui_test::differing_pixels(shown, reference), 0);
    }
}

}  // namespace
}  // namespace zanfold::ui
