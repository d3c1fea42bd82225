// Block frames kept from frame to frame: after each input (a zoom step, a theme change, a move, a
// resize, a selection, a hover, a new comment, a pan; on an agent block a wheel turn, a streamed
// delta, a collapse, typing, a view-mode switch) the next frame shows exactly what a frame built
// anew shows, the frames the input did not change are taken over rather than built, and the kept
// frames still answer the pointer where they now stand.
#include "support/highlight_jobs.h"
#include "support/render_test_support.h"
#include "support/ui_test_support.h"

#include "actions/actions.h"
#include "agent/pi_protocol.h"
#include "app/render/agent_body.h"
#include "app/render/block_frame.h"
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
    for (int i = 0; i < count; ++i) text += "pub fn item_" + std::to_string(i) + "(x: u32) -> u32 { x + 7 }\n";
    return text;
}

class KeptFrames : public RenderFixture {
protected:
    ui::Window& win() { return window->window(); }

    // Two code blocks, a diff block and an agent block at zoom 1, their runs arrived.
    void show_canvas() {
        open_window(true, {1400, 900});
        fonts::register_font_files(fonts::bundled_font_files());
        show({code_at(1, rect(40, 80, 400, 300), rust_rows(30)), code_at(2, rect(480, 80, 300, 300), rust_rows(12)),
              diff_at(3, rect(820, 80, 300, 300),
                      "diff --git a/x b/x\n@@ -1,3 +1,3 @@\n context\n-removed line\n+added line\n context\n"),
              agent_at(4, rect(40, 420, 400, 300))});
        ASSERT_TRUE(wait_for_runs(ws->canvas().render_cache(), 1));
        ASSERT_TRUE(wait_for_runs(ws->canvas().render_cache(), 2));
        window->draw(true);
    }

    // The last frame rebuilt with no frame kept, painted directly; the window keeps frames again
    // from the rebuilt one on.
    QImage rebuilt() {
        win().set_retained_subtrees(false);
        window->draw(true);
        win().layer_cache().set_enabled(false);
        QImage image = window->grab();
        win().layer_cache().set_enabled(true);
        win().set_retained_subtrees(true);
        window->draw(true);
        return image;
    }

    // The middle of a row of code block `id` as its last paint placed it.
    ui::Point code_row(std::uint64_t id, int row, float x_in_text) {
        (void)window->grab();
        const views::TextLayout* layout = ws->canvas().layout_cache()->find(id);
        if (!layout) return {};
        return {layout->text_x + x_in_text,
                layout->origin.y + layout->top_inset + (float(row) + 0.5f) * layout->line_height - layout->scroll};
    }

    // Where block `id`'s frame stands in the window for the current view.
    ui::Bounds frame_place(std::uint64_t id) {
        return app::render::frame_geometry(ws->find_block(id)->rect, ws->canvas().viewport()).frame;
    }
};

TEST_F(KeptFrames, EachInputShowsInTheNextFrameAsAFrameBuiltAnew) {
    show_canvas();
    struct Case {
        const char* name;
        std::function<void()> act;
        bool others_kept;  // the frames the input leaves alone are taken over
    };
    const Case cases[] = {
        {"a press selects code block 2", [&] { window->click(window->center(ui::ElementId("blk-title", 2))); }, true},
        {"the pointer comes onto the diff block's header",
         [&] {
             window->mouse_move(window->center(ui::ElementId("blk-title", 3)));
             ASSERT_TRUE(win().is_hovered(ui::ElementId("blk-frame", 3)));
         },
         true},
        {"a header drag moves code block 2",
         [&] {
             window->mouse_down({540, 95});
             window->mouse_move({600, 140});
             window->mouse_move({620, 160});
             window->mouse_up({620, 160});
             ASSERT_EQ(ws->find_block(2)->rect.origin.x, 560.0f);
         },
         true},
        {"a corner drag resizes code block 2",
         [&] {
             const ui::Bounds at = frame_place(2);
             const ui::Point corner{at.right() - 3, at.bottom() - 3};
             window->mouse_down(corner);
             window->mouse_move({corner.x + 30, corner.y + 40});
             window->mouse_up({corner.x + 30, corner.y + 40});
             ASSERT_GT(ws->find_block(2)->rect.width, 300.0f);
         },
         true},
        {"a drag selects rows of code block 1",
         [&] {
             window->mouse_down(code_row(1, 4, 4));
             window->mouse_move(code_row(1, 6, 100));
             window->mouse_up(code_row(1, 6, 100));
             ASSERT_TRUE(ws->canvas().text_sel());
         },
         true},
        {"the selection becomes a comment",
         [&] {
             window->click(ui::ElementId("add-comment-btn", 1));
             ASSERT_EQ(ws->find_block(1)->comments.size(), 1u);
         },
         true},
        {"a pan by the middle button",
         [&] {
             window->mouse_down({700, 800}, ui::MouseButton::Middle);
             window->mouse_move({737, 823}, {});
             window->mouse_up({737, 823}, ui::MouseButton::Middle);
         },
         true},
        {"the theme toggles", [&] { window->dispatch_action(actions::ToggleTheme{}); }, false},
        {"a zoom step", [&] { window->dispatch_action(actions::ZoomOut{}); }, false},
    };
    for (const Case& c : cases) {
        const QImage before = window->grab();
        const std::uint64_t reused = win().retained_reused();
        c.act();
        window->draw();
        const QImage next = window->grab();
        const std::uint64_t taken_over = win().retained_reused() - reused;
        const QImage want = rebuilt();
        EXPECT_GT(differing_pixels(before, want), 0) << c.name << ": the input changes the picture";
        EXPECT_EQ(differing_pixels(next, want), 0) << c.name << ": the next frame";
        if (c.others_kept) EXPECT_GT(taken_over, 0u) << c.name << ": frames taken over";
        else EXPECT_EQ(taken_over, 0u) << c.name << ": every frame built anew";
        for (std::uint64_t id : {1, 2, 3}) {
            const auto at = window->bounds(ui::ElementId("blk-frame", id));
            ASSERT_TRUE(at) << c.name;
            EXPECT_EQ(*at, frame_place(id)) << c.name << ": frame " << id << " stands at its block";
        }
    }
}

// A kept frame painted from its layer's image, whose colours arrive from the highlighter only
// afterwards: what its code view draws is part of the layer's key, so the colours show in the
// next frame although the frame itself is taken over.
TEST_F(KeptFrames, ColoursThatArriveLaterShowThroughAKeptLayer) {
    open_window(true, {1400, 900});
    fonts::register_font_files(fonts::bundled_font_files());
    show({code_at(1, rect(40, 80, 400, 300), rust_rows(30))});
    // No events pumped yet: the runs are still on their way. The later paints blit the layer.
    for (int i = 0; i < 3; ++i) (void)window->grab();
    ASSERT_FALSE(ws->canvas().render_cache()->find(1)->runs_ready());
    const QImage plain = window->grab();
    ASSERT_GT(win().layer_cache().stats().hits, 0u);
    ASSERT_TRUE(wait_for_runs(ws->canvas().render_cache(), 1));
    const std::uint64_t reused = win().retained_reused();
    window->draw(true);
    EXPECT_GT(win().retained_reused(), reused) << "the frame is taken over";
    const QImage coloured = window->grab();
    const QImage want = rebuilt();
    EXPECT_GT(differing_pixels(plain, want), 0) << "the colours change the picture";
    EXPECT_EQ(differing_pixels(coloured, want), 0);
}

// A canvas of a code block and two Markdown agent blocks: block 4 with an open thinking part, an
// open tool card and a long answer, block 5 with a short exchange, both with their composers.
class KeptAgentFrames : public KeptFrames {
protected:
    using Seg = blocks::AgentSegment;

    static blocks::Block markdown_agent(std::uint64_t id, blocks::WorldRect at,
                                        std::vector<blocks::AgentMessage> messages) {
        blocks::Block block = agent_at(id, at, std::move(messages));
        std::get<blocks::AgentBlock>(block.kind.value).view_mode = blocks::AgentViewMode::Markdown;
        return block;
    }

    void show_agents() {
        open_window(true, {1400, 900});
        fonts::register_font_files(fonts::bundled_font_files());
        std::string answer;
        for (int i = 0; i < 40; ++i)
            answer += "Paragraph " + std::to_string(i) + " of the answer, with **bold** and `code` words.\n\n";
        show({code_at(1, rect(40, 80, 400, 300), rust_rows(30)),
              markdown_agent(
                  4, rect(480, 80, 460, 520),
                  {message(blocks::ChatRole::User, {Seg{Seg::Text{"Explain the module"}}}),
                   message(blocks::ChatRole::Assistant,
                           {Seg{Seg::Thinking{"Reading the files first, then the tests.", false}},
                            Seg{Seg::Tool{"c1", "read", "src/lib.rs", "pub fn item() {}\n", false, true, false}},
                            Seg{Seg::Text{answer}}})}),
              markdown_agent(5, rect(980, 80, 380, 360),
                             {message(blocks::ChatRole::User, {Seg{Seg::Text{"Hello"}}}),
                              message(blocks::ChatRole::Assistant, {Seg{Seg::Text{"Hello! What shall we do?"}}})})});
        for (std::uint64_t id : {4, 5}) ws->ensure_agent_input(id);
        ASSERT_TRUE(wait_for_runs(ws->canvas().render_cache(), 1));
        window->draw(true);
    }

    const blocks::AgentBlock& agent(std::uint64_t id) {
        return std::get<blocks::AgentBlock>(ws->find_block(id)->kind.value);
    }
};

TEST_F(KeptAgentFrames, EachInputOnAnAgentBlockShowsInTheNextFrame) {
    show_agents();
    const ui::ElementId transcript("agent-scroll", 4);
    struct Case {
        const char* name;
        std::function<void()> act;
        std::uint64_t built;  // the frames the input changes, each built anew once; the others are taken over
    };
    const Case cases[] = {
        {"a press folds the thinking part",
         [&] {
             const ui::ElementId toggle = app::render::segment_id("agent-think-toggle", 4, 1, 0);
             window->mouse_down(window->center(toggle));
             window->mouse_up(window->center(toggle));
             ASSERT_TRUE(std::get<Seg::Thinking>(agent(4).messages[1].segments[0].value).collapsed);
         },
         1},
        {"the wheel scrolls the long transcript",
         [&] {
             // Past the rows built beyond the view's edge.
             window->scroll(window->center(transcript), ui::ScrollDelta{true, {0, -20}});
             ASSERT_EQ(win().scroll_offset(transcript).y, 20 * ui::kScrollLinePx);
         },
         1},
        {"a streamed delta grows the short answer",
         [&] { ws->handle_pi_event(5, agent_pi::PiEvent{agent_pi::PiEvent::TextDelta{" Tell me **more**."}}, 0); }, 1},
        {"the answer's end brings its final text, as long as the streamed one",
         [&] {
             std::string text = std::get<Seg::Text>(agent(5).messages[1].segments[0].value).content;
             ASSERT_EQ(text.substr(0, 6), "Hello!");
             text.replace(0, 6, "Howdy!");
             ws->handle_pi_event(5, agent_pi::PiEvent{agent_pi::PiEvent::TextEnd{text}}, 0);
         },
         1},
        {"a tool starts: its card shows and the header names it",
         [&] {
             ws->handle_pi_event(5,
                                 agent_pi::PiEvent{agent_pi::PiEvent::ToolStart{
                                     "c9", "grep", json::parse_value("{\"pattern\":\"rows\"}").value()}},
                                 0);
             ASSERT_TRUE(std::holds_alternative<blocks::AgentStatus::ToolRunning>(agent(5).status.value));
         },
         1},
        {"the answer ends in an error: the banner shows",
         [&] {
             ws->handle_pi_event(
                 5, agent_pi::PiEvent{agent_pi::PiEvent::MessageEnd{"assistant", "error", "rate limited"}}, 0);
             ASSERT_TRUE(std::holds_alternative<blocks::AgentStatus::Failed>(agent(5).status.value));
         },
         1},
        {"a press focuses the composer", [&] { window->click(ui::ElementId("text-input", 4)); }, 0},
        {"typing into the composer",
         [&] {
             window->type_text("run the tests");
             ASSERT_EQ(ws->agents().agent_inputs().at(4)->content, "run the tests");
         },
         0},
        {"the caret moves", [&] { window->key("left"); }, 0},
        {"a second line makes the composer higher",
         [&] {
             window->key("shift-enter");
             window->type_text("and the lints");
             ASSERT_EQ(ws->agents().agent_inputs().at(4)->content, "run the test\nand the lintss");
         },
         1},
        {"the pointer comes onto the model control",
         [&] { window->mouse_move(window->center(ui::ElementId("agent-model", 5))); }, 0},
        {"a press switches the short transcript to raw text",
         [&] {
             window->mouse_down(window->center(ui::ElementId("agent-view-mode", 5)));
             window->mouse_up(window->center(ui::ElementId("agent-view-mode", 5)));
             ASSERT_EQ(agent(5).view_mode, blocks::AgentViewMode::RawText);
         },
         1},
        {"the theme toggles", [&] { window->dispatch_action(actions::ToggleTheme{}); }, 3},
        {"a zoom step", [&] { window->dispatch_action(actions::ZoomOut{}); }, 3},
    };
    for (const Case& c : cases) {
        const QImage before = window->grab();
        const std::uint64_t reused = win().retained_reused();
        const std::uint64_t built = win().retained_built();
        c.act();
        window->draw();
        const QImage next = window->grab();
        const std::uint64_t taken_over = win().retained_reused() - reused;
        const std::uint64_t built_anew = win().retained_built() - built;
        const QImage want = rebuilt();
        EXPECT_GT(differing_pixels(before, want), 0) << c.name << ": the input changes the picture";
        EXPECT_EQ(differing_pixels(next, want), 0) << c.name << ": the next frame";
        if (c.built < 3) {
            EXPECT_EQ(built_anew, c.built) << c.name << ": frames built anew";
            EXPECT_GT(taken_over, 0u) << c.name << ": frames taken over";
        } else {
            // A scrolled transcript whose rows changed their heights holds its view where it stood,
            // which moves its offset: it is built once more in the frame after.
            EXPECT_GE(built_anew, c.built) << c.name << ": frames built anew";
        }
    }
}

TEST_F(KeptAgentFrames, UnchangedAgentFramesAreTakenOverFrameAfterFrame) {
    show_agents();
    window->draw(true);
    for (int frame = 0; frame < 5; ++frame) {
        const std::uint64_t reused = win().retained_reused();
        const std::uint64_t built = win().retained_built();
        window->draw(true);
        EXPECT_EQ(win().retained_reused() - reused, 3u) << "frame " << frame;
        EXPECT_EQ(win().retained_built(), built) << "frame " << frame;
    }
}

TEST_F(KeptFrames, AKeptFrameAnswersThePointerWhereItNowStands) {
    show_canvas();
    // A pan moves every frame; the next frames take them over, moved.
    window->mouse_down({700, 800}, ui::MouseButton::Middle);
    window->mouse_move({650, 780}, {});
    window->mouse_up({650, 780}, ui::MouseButton::Middle);
    const std::uint64_t reused = win().retained_reused();
    window->mouse_move(window->center(ui::ElementId("blk-title", 3)));
    window->draw(true);
    ASSERT_GT(win().retained_reused(), reused) << "the frames were taken over";

    // A press on a kept header selects its block and raises it; a click on a kept close button
    // removes its block.
    window->click(window->center(ui::ElementId("blk-title", 3)));
    EXPECT_EQ(ws->canvas().selected_block(), std::optional<std::uint64_t>(3));
    EXPECT_EQ(ws->canvas().blocks().back().id, 3u);
    window->mouse_move(window->center(ui::ElementId("blk-title", 2)));
    window->draw(true);
    const std::uint64_t before_close = win().retained_reused();
    window->click(window->center(ui::ElementId("close-btn", 2)));
    EXPECT_GT(win().retained_reused(), before_close);
    EXPECT_EQ(ws->find_block(2), nullptr);
    EXPECT_EQ(window->find(ui::ElementId("blk-frame", 2)), nullptr);
}

}  // namespace
}  // namespace zanfold::testing
