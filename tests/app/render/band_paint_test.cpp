// A window painted in bands on the paint threads gives the pixels the UI thread alone gives: a
// canvas of code (with a comment, a selection and grid labels), a diff, a Markdown agent block
// (bold, code, a list, a fence) and the minimap, at zoom 1, from the frames' images, at a
// fractional zoom, panned by a fraction of a pixel, with a hover, and at two device pixels per
// pixel. A frame that shows a text drawn through its layout (a link's underline) is painted by the
// UI thread alone. Layer images painted on the paint threads, before the bands, hold what a direct
// paint gives.
#include "support/highlight_jobs.h"
#include "support/render_test_support.h"
#include "support/ui_test_support.h"

#include "actions/actions.h"
#include "ui/layer_cache.h"
#include "views/fonts.h"

#include <QImage>

#include <functional>
#include <string>

#include <gtest/gtest.h>

namespace zanfold::testing {
namespace {

using ui_test::differing_pixels;

std::string rust_rows(int count) {
    std::string text;
    for (int i = 0; i < count; ++i) text += "pub fn item_" + std::to_string(i) + "(x: u32) -> u32 { x + 7 } // é\n";
    return text;
}

class BandPaint : public RenderFixture {
protected:
    ui::Window& win() { return window->window(); }

    void show_canvas() {
        open_window(true, {1400, 900});
        // Every frame that can go in bands does, whatever the window has learnt of their gain.
        win().set_bands_always(true);
        fonts::register_font_files(fonts::bundled_font_files());
        blocks::Block code = code_at(1, rect(40, 80, 420, 320), rust_rows(40));
        code.comments = {blocks::Comment{7, 2, 3, "pub fn item_2", "look here @ai", false}};
        blocks::Block agent = agent_at(
            3, rect(820, 80, 420, 420),
            {message(blocks::ChatRole::User, {blocks::AgentSegment{blocks::AgentSegment::Text{"Explain"}}}),
             message(blocks::ChatRole::Assistant, {blocks::AgentSegment{blocks::AgentSegment::Text{
                                                      "It reads **the files** and `item_2`, as the docs say.\n\n"
                                                      "- one\n- two\n\n```rust\nfn main() {}\n```\n"}}})});
        std::get<blocks::AgentBlock>(agent.kind.value).view_mode = blocks::AgentViewMode::Markdown;
        show({std::move(code),
              diff_at(2, rect(40, 460, 420, 260),
                      "diff --git a/x b/x\n@@ -1,3 +1,3 @@\n context\n-removed line\n+added line\n context\n"),
              std::move(agent), code_at(4, rect(1300, 900, 300, 200), rust_rows(8))});
        ws->ensure_agent_input(3);
        ASSERT_TRUE(wait_for_runs(ws->canvas().render_cache(), 1));
        window->draw(true);
    }

    // The last frame painted by the UI thread alone.
    QImage one_thread(double ratio = 1.0) {
        win().set_band_painting(false);
        QImage image = window->grab(ratio);
        win().set_band_painting(true);
        return image;
    }

    // The last frame painted in bands (failing when the paint did not go in bands).
    QImage in_bands(double ratio = 1.0) {
        const std::uint64_t before = win().band_paints();
        QImage image = window->grab(ratio);
        EXPECT_EQ(win().band_paints(), before + 1) << "the paint went in bands";
        return image;
    }
};

TEST_F(BandPaint, AFrameInBandsEqualsTheUiThreadsPaint) {
    show_canvas();
    if (!win().paints_in_bands(900, 1.0)) GTEST_SKIP() << "one hardware thread: no bands";
    const ui::ElementId code_view("code-view", 1);
    struct Case {
        const char* name;
        std::function<void()> act;
        double ratio = 1.0;
    };
    const Case cases[] = {
        {"zoom 1, the frames changing", [] {}},
        {"zoom 1, the frames from their images",
         [&] {
             for (int i = 0; i < 4; ++i) (void)window->grab();
         }},
        {"a selection dragged over rows",
         [&] {
             const std::optional<ui::Bounds> view = window->bounds(code_view);
             ASSERT_TRUE(view);
             window->mouse_down({view->left() + 80, view->top() + 30});
             window->mouse_move({view->left() + 200, view->top() + 90});
             window->mouse_up({view->left() + 200, view->top() + 90});
             ASSERT_TRUE(ws->canvas().text_sel());
         }},
        {"a hover over the diff block",
         [&] {
             window->mouse_move({200, 560});
         }},
        {"a fractional zoom",
         [&] {
             window->dispatch_action(actions::ZoomOut{});
             window->dispatch_action(actions::ZoomOut{});
         }},
        {"a view panned by a fraction of a pixel",
         [&] {
             blocks::Viewport view = ws->canvas().viewport();
             view.pan.x += 13.37f;
             view.pan.y -= 7.61f;
             ws->canvas().set_viewport(view);
         }},
        {"two device pixels per pixel", [] {}, 2.0},
    };
    for (const Case& c : cases) {
        c.act();
        window->draw();
        const QImage want = one_thread(c.ratio);
        EXPECT_EQ(differing_pixels(in_bands(c.ratio), want), 0) << c.name;
        // Again once the frames have settled into their images.
        for (int i = 0; i < 3; ++i) (void)window->grab(c.ratio);
        const ui::LayerStats before = win().layer_cache().stats();
        const QImage settled = in_bands(c.ratio);
        EXPECT_GT(win().layer_cache().stats().hits, before.hits) << c.name << ": bands blit the frames' images";
        EXPECT_EQ(differing_pixels(settled, one_thread(c.ratio)), 0) << c.name << ", settled";
    }
}

TEST_F(BandPaint, LayerImagesPaintedOnThePaintThreadsEqualDirectPaints) {
    show_canvas();
    if (!win().paints_in_bands(900, 1.0)) GTEST_SKIP() << "one hardware thread: no bands";
    for (const double ratio : {1.0, 2.0}) {
        win().layer_cache().clear();
        (void)in_bands(ratio);  // every frame is new: painted directly, its image wanted next time
        const ui::LayerStats before = win().layer_cache().stats();
        const QImage rastered = in_bands(ratio);
        EXPECT_GT(win().layer_cache().stats().rasters, before.rasters) << ratio << ": images painted in the band paint";
        const QImage blitted = in_bands(ratio);
        win().layer_cache().set_enabled(false);
        const QImage direct = one_thread(ratio);
        win().layer_cache().set_enabled(true);
        EXPECT_EQ(differing_pixels(rastered, direct), 0) << ratio << ": the paint that made the images";
        EXPECT_EQ(differing_pixels(blitted, direct), 0) << ratio << ": the next paint, from them";
    }
}

TEST_F(BandPaint, AFrameWithALinkIsPaintedByTheUiThreadAlone) {
    show_canvas();
    if (!win().paints_in_bands(900, 1.0)) GTEST_SKIP() << "one hardware thread: no bands";
    blocks::Block* agent = ws->find_block(3);
    ASSERT_TRUE(agent);
    auto& messages = std::get<blocks::AgentBlock>(agent->kind.value).messages;
    messages.push_back(
        message(blocks::ChatRole::Assistant,
                {blocks::AgentSegment{blocks::AgentSegment::Text{"See [the docs](https://example.com)."}}}));
    std::get<blocks::AgentBlock>(agent->kind.value).messages_stamp.renew();
    window->draw(true);
    const std::uint64_t before = win().band_paints();
    const QImage painted = window->grab();
    EXPECT_EQ(win().band_paints(), before);
    EXPECT_EQ(differing_pixels(painted, one_thread()), 0);
}

}  // namespace
}  // namespace zanfold::testing
