// Offscreen pictures of a canvas holding a code, a diff and an agent block, in both themes, saved
// as PNG in the build folder and checked by colour where the frame, the grid and the overlays fix it.
#include "support/render_test_support.h"

#include "app/render/block_frame.h"
#include "views/fonts.h"

#include <QImage>

#include <gtest/gtest.h>

namespace zanfold::testing {
namespace {

// Within one step of rounding on every channel.
::testing::AssertionResult near_colour(const QColor& seen, const Rgba& wanted, const char* where) {
    const QColor want = ui::to_qcolor(wanted);
    const int d = std::max({std::abs(seen.red() - want.red()), std::abs(seen.green() - want.green()),
                            std::abs(seen.blue() - want.blue())});
    if (d <= 2) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << where << ": saw " << seen.name().toStdString() << ", wanted "
                                         << want.name().toStdString();
}

// `top` over `bottom` at `alpha`.
Rgba blend(const Rgba& top, float alpha, const Rgba& bottom) {
    return {top.r * alpha + bottom.r * (1 - alpha), top.g * alpha + bottom.g * (1 - alpha),
            top.b * alpha + bottom.b * (1 - alpha), 1};
}

class CanvasImages : public RenderFixture, public ::testing::WithParamInterface<bool> {};

TEST_P(CanvasImages, ThreeBlocksInTheTheme) {
    const bool light = GetParam();
    open_window(true, {1400, 900});
    // The bundled monospace faces, as the program registers them at start-up (none in a build without them).
    fonts::register_font_files(fonts::bundled_font_files());
    ws->look().use_theme(light);
    using Seg = blocks::AgentSegment;
    show({code_at(1, {{60, 80}, 420, 300}, "fn main() {\n    let answer = 42;\n    println!(\"{}\", answer);\n}\n"),
          diff_at(2, {{540, 80}, 420, 300},
                  "diff --git a/x b/x\n@@ -1,2 +1,2 @@\n context\n-removed line\n+added line\n"),
          agent_at(3, {{1020, 80}, 340, 300},
                   {message(blocks::ChatRole::User, {Seg{Seg::Text{"Explain main"}}}),
                    message(blocks::ChatRole::Assistant, {Seg{Seg::Text{"It prints 42."}}})})},
         {{-40, -40}, 1.0f});
    ws->canvas().select_block(2);
    ws->flash("Saved → canvas.zanfold");
    window->draw(true);
    const QImage image = window->grab();
    const auto dir = std::filesystem::path(ZANFOLD_TEST_IMAGES_DIR);
    std::filesystem::create_directories(dir);
    ASSERT_TRUE(image.save(QString::fromStdString((dir / (light ? "canvas-light.png" : "canvas-dark.png")).string())));

    const views::Theme& t = ws->look().theme();
    // An empty point between grid lines: the canvas background.
    EXPECT_TRUE(near_colour(image.pixelColor(730, 560), t[views::Slot::Canvas], "background"));
    // The y axis (world x 0) is 1.5 px wide centred on window x 40: pixel 40 holds three quarters of it.
    EXPECT_TRUE(
        near_colour(image.pixelColor(40, 700), blend(t[views::Slot::Axis], 0.75f, t[views::Slot::Canvas]), "y axis"));
    // The selected diff frame's border (slot 8), an unselected code frame's border (slot 6).
    const ui::Bounds diff = *window->bounds(ui::ElementId("blk-frame", 2));
    const ui::Bounds code = *window->bounds(ui::ElementId("blk-frame", 1));
    EXPECT_TRUE(near_colour(image.pixelColor(int(diff.left() + 200), int(diff.top())), t[views::Slot::SelectedBorder],
                            "selected border"));
    EXPECT_TRUE(near_colour(image.pixelColor(int(code.left() + 200), int(code.top())), t[views::Slot::Border],
                            "unselected border"));
    // The header's panel surface, and each kind's accent strip at 0.6 over it.
    EXPECT_TRUE(
        near_colour(image.pixelColor(int(code.right() - 60), int(code.top() + 5)), t[views::Slot::Surface], "header"));
    struct Strip {
        std::uint64_t id;
        views::Slot slot;
    };
    for (const Strip s :
         {Strip{1, views::Slot::CodeAccent}, Strip{2, views::Slot::AccentGreen}, Strip{3, views::Slot::Accent}}) {
        const ui::Bounds frame = *window->bounds(ui::ElementId("blk-frame", s.id));
        EXPECT_TRUE(near_colour(image.pixelColor(int(frame.left() + 1), int(frame.top() + 15)),
                                blend(t[s.slot], 0.6f, t[views::Slot::Surface]), "accent strip"))
            << s.id;
    }
    // The divider under the header.
    EXPECT_TRUE(
        near_colour(image.pixelColor(int(code.left() + 200), int(code.top() + 31)), t[views::Slot::Border], "divider"));
    // The status pill and the toast surfaces.
    const ui::Bounds pill = *window->bounds("status-pill");
    EXPECT_TRUE(near_colour(image.pixelColor(int(pill.left() + 3), int(pill.top() + pill.size.height / 2)),
                            t[views::Slot::Surface], "pill"));
    const ui::Bounds toast = *window->bounds("toast");
    EXPECT_TRUE(near_colour(image.pixelColor(int(toast.left() + 4), int(toast.top() + toast.size.height / 2)),
                            t[views::Slot::Raised], "toast"));
    // The diff body paints its added line's background, so the body differs from the bare panel.
    EXPECT_NE(window->find(ui::ElementId("diff-view", 2)), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Themes, CanvasImages, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Light" : "Dark"; });

TEST_F(RenderFixture, ZoomBoxAndNewBlockRectanglePaintOverTheCanvas) {
    open_window(true, {600, 400});
    show({}, {{0, 0}, 1.0f});
    ws->canvas().set_drag(app::state::Drag{app::state::Drag::DrawNew{{130, 130}, {330, 230}}});
    window->draw(true);
    QImage image = window->grab();
    const views::Theme& t = ws->look().theme();
    EXPECT_TRUE(near_colour(image.pixelColor(230, 190),
                            blend(t[views::Slot::Selection], t[views::Slot::Selection].a, t[views::Slot::Canvas]),
                            "new-block fill"));
    EXPECT_TRUE(near_colour(image.pixelColor(230, 130), t[views::Slot::Accent], "new-block outline"));
    ws->canvas().set_drag(app::state::Drag{app::state::Drag::ZoomRect{{130, 130}, {330, 230}}});
    window->draw(true);
    image = window->grab();
    EXPECT_TRUE(near_colour(image.pixelColor(230, 131), t[views::Slot::Accent], "zoom box outline"));
    EXPECT_TRUE(near_colour(image.pixelColor(230, 190), t[views::Slot::Canvas], "zoom box has no fill"));
}

}  // namespace
}  // namespace zanfold::testing
