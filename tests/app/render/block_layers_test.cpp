// Block frames painted through cached layer images: each input that changes what a frame draws
// shows in the very next paint, exactly as a direct paint shows it, and again once the frame is
// blitted from its new image; whole windows at zoom 1, at a fractional zoom and panned equal their
// direct paints; a canvas of many blocks keeps the images within their byte budget.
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
    for (int i = 0; i < count; ++i)
        text += "pub fn item_" + std::to_string(i) + "(x: u32) -> u32 { x.wrapping_mul(" + std::to_string(i) +
                ") + 7 } // note\n";
    return text;
}

class BlockLayers : public RenderFixture {
protected:
    ui::LayerCache& layers() { return window->window().layer_cache(); }

    // The last frame with every layer painted directly.
    QImage direct() {
        layers().set_enabled(false);
        QImage image = window->grab();
        layers().set_enabled(true);
        return image;
    }

    // Paints until a paint takes every cacheable frame from its image, and returns that paint.
    QImage settled() {
        for (int i = 0; i < 12; ++i) {
            const ui::LayerStats before = layers().stats();
            QImage image = window->grab();
            const ui::LayerStats& after = layers().stats();
            if (after.hits > before.hits && after.rasters == before.rasters && after.changing == before.changing &&
                after.deferred == before.deferred)
                return image;
        }
        ADD_FAILURE() << "the frames never came from their images";
        return window->grab();
    }

    // A code block, a diff block and an agent block at zoom 1.
    void show_canvas() {
        open_window(true, {1400, 900});
        fonts::register_font_files(fonts::bundled_font_files());
        // The diff block stands clear of the code block's comments beside it.
        show({code_at(1, rect(40, 80, 400, 300), rust_rows(40)),
              diff_at(2, rect(760, 80, 300, 300),
                      "diff --git a/x b/x\n@@ -1,3 +1,3 @@\n context\n-removed line\n+added line\n context\n"),
              agent_at(3, rect(1080, 80, 300, 300))});
    }

    // The middle of a row of the code block as its last paint placed it.
    ui::Point code_row(int row, float x_in_text) {
        const views::TextLayout* layout = ws->canvas().layout_cache()->find(1);
        if (!layout) return {};
        return {layout->text_x + x_in_text,
                layout->origin.y + layout->top_inset + (float(row) + 0.5f) * layout->line_height - layout->scroll};
    }
};

TEST_F(BlockLayers, EachInputShowsInTheNextPaintAsADirectPaintShowsIt) {
    show_canvas();
    // Each input comes with where the pointer rests before it, so that no hover change shows the
    // input's change for it.
    struct Case {
        const char* name;
        std::function<ui::Point()> rest;
        std::function<void()> act;
    };
    const auto stay = [&] { return window->window().mouse_position(); };
    const auto over_rows = [&] { return code_row(10, 4); };
    const Case cases[] = {
        {"the highlight runs arrive", stay, [&] { ASSERT_TRUE(wait_for_runs(ws->canvas().render_cache(), 1)); }},
        {"a wheel turn scrolls the code block", over_rows,
         [&] {
             window->scroll(code_row(10, 4), {true, {0, -3}});
         }},
        {"a press and a drag start a selection", over_rows,
         [&] {
             window->mouse_down(code_row(10, 4));
             window->mouse_move(code_row(12, 120));
             ASSERT_TRUE(ws->canvas().text_sel());
         }},
        {"the drag goes on to another row", stay,
         [&] {
             window->mouse_move(code_row(14, 60));
             window->mouse_up(code_row(14, 60));
         }},
        {"the selection becomes a comment", stay,
         [&] {
             window->click(ui::ElementId("add-comment-btn", 1));
             ASSERT_EQ(ws->find_block(1)->comments.size(), 1u);
         }},
        {"the pointer comes onto the diff block's header", stay,
         [&] {
             window->mouse_move(window->center(ui::ElementId("blk-title", 2)));
             ASSERT_TRUE(window->window().is_hovered(ui::ElementId("blk-frame", 2)));
         }},
        {"the pointer leaves it", stay,
         [&] {
             window->mouse_move({700, 700});
         }},
        {"a press selects the diff block", stay, [&] { window->click(window->center(ui::ElementId("blk-title", 2))); }},
        {"typing into the agent block's composer", stay,
         [&] {
             window->click(window->center(ui::ElementId("agent-composer", 3)));
             window->type_text("run the tests");
         }},
        {"the theme toggles", stay, [&] { window->dispatch_action(actions::ToggleTheme{}); }},
        {"a zoom step", stay, [&] { window->dispatch_action(actions::ZoomOut{}); }},
        {"a pan by the middle button", stay,
         [&] {
             window->mouse_down({700, 700}, ui::MouseButton::Middle);
             window->mouse_move({737, 723}, {});
             window->mouse_up({737, 723}, ui::MouseButton::Middle);
         }},
    };
    for (const Case& c : cases) {
        window->mouse_move(c.rest());
        const QImage before = settled();
        c.act();
        window->draw();
        const QImage want = direct();
        EXPECT_GT(differing_pixels(before, want), 0) << c.name << ": the input changes the picture";
        EXPECT_EQ(differing_pixels(window->grab(), want), 0) << c.name << ": the next paint";
        EXPECT_EQ(differing_pixels(settled(), want), 0) << c.name << ": painted from the images";
    }
}

TEST_F(BlockLayers, AWindowFromItsImagesEqualsItsDirectPaint) {
    show_canvas();
    ASSERT_TRUE(wait_for_runs(ws->canvas().render_cache(), 1));
    struct Case {
        const char* name;
        std::function<void()> act;
    };
    const Case cases[] = {
        {"zoom 1", [] {}},
        {"a fractional zoom",
         [&] {
             window->dispatch_action(actions::ZoomOut{});
             window->dispatch_action(actions::ZoomOut{});
         }},
        {"a panned view",
         [&] {
             window->mouse_down({700, 700}, ui::MouseButton::Middle);
             window->mouse_move({653, 671}, {});
             window->mouse_up({653, 671}, ui::MouseButton::Middle);
         }},
    };
    for (const Case& c : cases) {
        c.act();
        window->draw();
        const QImage cached = settled();
        EXPECT_EQ(differing_pixels(cached, direct()), 0) << c.name;
    }
}

TEST_F(BlockLayers, ManyBlocksKeepTheImagesWithinTheirBudget) {
    open_window(true, {1400, 900});
    std::vector<blocks::Block> list;
    for (std::uint64_t i = 0; i < 48; ++i)
        list.push_back(code_at(i + 1, rect(float(i % 8) * 450, float(i / 8) * 330, 420, 300), rust_rows(16)));
    show(std::move(list), {{0, 0}, 0.5f});
    constexpr std::size_t kBudget = std::size_t(2) << 20;  // room for about sixteen frames of 210 × 150
    layers().set_budget_bytes(kBudget);
    std::uint64_t images = 0;
    // Pan across the canvas a step per frame, so that frames come into the view and leave it.
    window->mouse_down({700, 450}, ui::MouseButton::Middle);
    for (int step = 0; step < 40; ++step) {
        const ui::LayerStats before = layers().stats();
        for (int paint = 0; paint < 3; ++paint) (void)window->grab();
        images += layers().stats().rasters - before.rasters;
        EXPECT_LE(layers().bytes(), kBudget) << "step " << step;
        window->mouse_move({700.0f - float(step % 20) * 20.0f, 450.0f - float(step / 20) * 40.0f});
    }
    window->mouse_up({700, 450}, ui::MouseButton::Middle);
    EXPECT_GT(images * 210 * 150 * 4, kBudget) << "more images were painted than the budget holds";
    EXPECT_GT(layers().stats().dropped, 0u);
}

}  // namespace
}  // namespace zanfold::testing
