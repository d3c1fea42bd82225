// The project window on a real X display, its canvas below the window's own menu bar, driven
// through the X server by xdotool: an agent block holding a 200 KB Markdown answer and a code block
// with a long comment. After each input (the transcript wheeled down to its middle and its end, a
// streamed delta from the agent, a drag that selects code, a comment edited by typing, the theme
// toggled from the command palette, a zoom step with Control and the wheel, half way down the
// transcript and with the transcript and the comment list at their ends) the window's next
// frame, as the X server holds it, shows the change and has the pixels of the same frame built
// anew with every kept subtree, kept row and layer image dropped; and the transcript's text shows
// in its scrolled body, none of it outside.
#include <QImage>
#include <QMenuBar>
#include <QProcessEnvironment>
#include <QScreen>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "actions/key_bindings.h"
#include "agent/pi_protocol.h"
#include "app/workspace.h"
#include "model/canvas_file.h"
#include "shell/windows.h"
#include "support/highlight_jobs.h"
#include "support/markdown_answers.h"
#include "support/real_window.h"
#include "support/render_test_support.h"
#include "support/screen_checks.h"
#include "support/temp_dir.h"
#include "support/ui_test_support.h"
#include "support/virtual_display.h"
#include "real_project_window.h"
#include "ui/app.h"
#include "ui/layer_cache.h"
#include "ui/window.h"
#include "views/text_rows.h"

namespace zanfold {
namespace {

constexpr char kProjectVariable[] = "ZANFOLD_NEXT_FRAME_PROJECT";
constexpr char kScenarioVariable[] = "ZANFOLD_NEXT_FRAME_SCENARIO";
// The minimap's translucent shapes are composed over the canvas in two steps; its antialiased
// edges may round a few levels apart between two paints. A wrong frame differs by whole glyphs.
constexpr int kLevels = 8;
constexpr std::uint64_t kAgent = 1;
constexpr std::uint64_t kCode = 2;
constexpr std::uint64_t kComment = 3;

std::vector<blocks::Block> canvas_blocks() {
    using Seg = blocks::AgentSegment;
    blocks::Block agent = testing::agent_at(
        kAgent, {{20, 20}, 680, 620},
        {testing::message(blocks::ChatRole::User, {Seg{Seg::Text{"Write it all down"}}}),
         testing::message(blocks::ChatRole::Assistant, {Seg{Seg::Text{testing::answer_of_size(200 * 1024)}}})});
    std::get<blocks::AgentBlock>(agent.kind.value).view_mode = blocks::AgentViewMode::Markdown;
    std::string source;
    for (int line = 0; line < 30; ++line)
        source += "pub fn item_" + std::to_string(line) + "(x: u32) -> u32 { x + " + std::to_string(line) + " }\n";
    blocks::Block code = testing::code_at(kCode, {{740, 20}, 380, 420}, source, "items.rs");
    std::string body;
    for (int line = 0; line < 200; ++line) body += "comment line " + std::to_string(line) + " with some words\n";
    code.comments.push_back({kComment, 1, 1, "pub fn item_1(x: u32) -> u32 { x + 1 }", body, false});
    return {agent, code};
}

ui::Point middle(const ui::Bounds& b) { return {b.left() + b.size.width / 2, b.top() + b.size.height / 2}; }

// Runs the child on a fresh canvas file on a virtual display, playing `scenario`.
void run_child(const char* scenario) {
    if (!testing::have_x_tools())
        GTEST_SKIP() << "Xvfb, ImageMagick's import, xwininfo or xdotool is not installed (scripts/install-deps)";
    testing::VirtualDisplay x;
    if (x.display.isEmpty()) GTEST_SKIP() << "Xvfb could not start: " << x.error.toStdString();
    testing::TempDir dir;
    const auto project = dir.path() / "next-frame";
    std::filesystem::create_directories(project);
    std::filesystem::create_directories(dir.path() / "home");
    ASSERT_TRUE(persist::save(project / "canvas.zanfold", {{0, 0}, 1.0f}, canvas_blocks()));
    std::printf("pictures in %s\n", testing::kept_pictures_dir(std::string("next-frame-") + scenario).string().c_str());
    QProcessEnvironment env;
    env.insert("HOME", QString::fromStdString((dir.path() / "home").string()));
    env.insert(kProjectVariable, QString::fromStdString(project.string()));
    env.insert(kScenarioVariable, scenario);
    env.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/zanfold-test-bus");  // no user keyring
    const testing::ChildRun run =
        testing::run_on_display(x, "NextFrameOnScreenChild.EachInputShowsInTheNextFrame", 1.0, env);
    EXPECT_TRUE(run.finished && run.exit_code == 0) << run.output;
}

// The transcript wheeled in turns to its end, with a zoom step out and back in half way; then a
// streamed delta, a selecting drag, a comment typed and saved, the theme toggled.
TEST(NextFrameOnScreen, EachInputShowsInTheNextFrameAsInAFrameBuiltAnew) { run_child("inputs"); }

// A zoom step out while the transcript and the comment list are scrolled to their ends: both grow
// shorter, and the next frame shows their last rows.
TEST(NextFrameOnScreen, AZoomStepWithLongTextsAtTheirEndsShowsTheirLastRows) { run_child("zoom-at-end"); }

// Run by the tests above on their X display: one project window on the canvas file it was given.
TEST(NextFrameOnScreenChild, EachInputShowsInTheNextFrame) {
    const char* folder = std::getenv(kProjectVariable);
    if (!testing::is_real_window_child() || !folder) GTEST_SKIP() << "runs only as the child of NextFrameOnScreen";
    testing::RealProjectWindow opened;
    ASSERT_TRUE(opened.open(folder, QRect(0, 0, 1400, 900), 2)) << opened.error;
    windows::ProjectWindow& window = opened.window();
    QWidget* canvas = window.centralWidget();
    app::Workspace& ws = window.workspace();
    ui::Window& frames = window.element_window();
    const QString display = QString::fromLocal8Bit(qgetenv("DISPLAY"));
    const std::string scenario = std::getenv(kScenarioVariable) ? std::getenv(kScenarioVariable) : "inputs";
    const bool all_inputs = scenario == "inputs";
    const std::filesystem::path pictures = testing::kept_pictures_dir("next-frame-" + scenario);
    const auto keep = [&](const QImage& image, const std::string& what) {
        image.save(QString::fromStdString((pictures / (what + ".png")).string()));
    };
    // The window's pixels as the X server holds them now, without painting.
    const auto on_screen = [&] {
        QImage image = window.screen()->grabWindow(window.winId()).toImage().convertToFormat(QImage::Format_RGB32);
        image.setDevicePixelRatio(1);
        return image;
    };
    // Pumps events until the window has painted every frame it asked for and `arrived` holds.
    const auto settle = [&](const std::function<bool()>& arrived, int timeout_ms = 20000) {
        return testing::pump_events_until(
            [&] {
                testing::drain_highlight_jobs();
                return arrived() && !frames.needs_frame();
            },
            timeout_ms);
    };
    // The frame on screen built anew: no kept subtree, no kept row, every layer painted directly.
    const auto rebuilt = [&] {
        frames.set_retained_subtrees(false);
        frames.layer_cache().set_enabled(false);
        views::text_rows_of(ws.shared_from_this()).clear();
        QImage image = testing::grab_painted(window);
        frames.layer_cache().set_enabled(true);
        frames.set_retained_subtrees(true);
        testing::grab_painted(window);
        return image;
    };
    // A point of the canvas (window pixels of the element layer) on the screen.
    const auto screen_at = [&](ui::Point p) { return canvas->mapToGlobal(QPoint(int(p.x), int(p.y))); };
    const auto bounds = [&](const ui::ElementId& id) -> std::optional<ui::Bounds> {
        const ui::Element* e = frames.find(id);
        if (!e) return std::nullopt;
        return e->bounds();
    };
    const QPoint origin = canvas->geometry().topLeft();
    const auto in_image = [&](const ui::Bounds& b) {
        return QRect(origin + QPoint(int(b.left()), int(b.top())), QSize(int(b.size.width), int(b.size.height)));
    };

    // The window settled on its first frames (the highlighting of the code has come in).
    ASSERT_TRUE(settle([] { return true; }));
    QImage before = testing::grab_painted(window);
    keep(before, "0-loaded");
    EXPECT_EQ(ui_test::pixels_off_by_more_than(before, rebuilt(), kLevels), 0) << "the loaded frame";

    // The frame on screen after an input: it differs from the one before the input and equals
    // the frame built anew.
    const auto check_frame = [&](const std::string& name) {
        const QImage next = on_screen();
        keep(next, name);
        EXPECT_GT(ui_test::differing_pixels(next, before), 0) << "the frame after the input shows nothing new";
        // One more frame from what is kept: a fault that a later frame mends shows here as a difference.
        const float scrolled = frames.scroll_offset(ui::ElementId("agent-scroll", kAgent)).y;
        const QImage again = testing::grab_painted(window);
        const QImage anew = rebuilt();
        const int off = ui_test::pixels_off_by_more_than(next, anew, kLevels);
        EXPECT_EQ(off, 0) << "the frame on screen differs from one built anew: "
                          << ui_test::where_they_differ(next, anew) << "; a second kept frame differs from it at "
                          << ui_test::differing_pixels(again, next) << " pixels; the transcript's offset was "
                          << scrolled << ", built anew "
                          << frames.scroll_offset(ui::ElementId("agent-scroll", kAgent)).y;
        if (off > 0) keep(anew, name + "-built-anew");
        before = next;
    };
    // Sends the input, waits until its frame is painted and checks it.
    const auto check_input = [&](const std::string& name, const std::function<void()>& send,
                                 const std::function<bool()>& arrived) {
        SCOPED_TRACE(name);
        const std::uint64_t count = frames.frame_count();
        send();
        ASSERT_TRUE(settle([&] { return frames.frame_count() > count && arrived(); })) << "the input never showed";
        check_frame(name);
    };

    // ---- The transcript wheeled down in turns of 300 lines to its end ----
    const ui::ElementId scroll("agent-scroll", kAgent);
    const auto offset = [&] { return frames.scroll_offset(scroll).y; };
    ASSERT_TRUE(bounds(scroll)) << "the transcript is not drawn";
    // Text rows inside the transcript's body; none below the frame, right of it, in the frame's
    // header between its title and its buttons, nor in the agent's header row above the body.
    const auto check_text_places = [&](const QImage& shot) {
        const std::optional<ui::Bounds> body = bounds(scroll);
        const std::optional<ui::Bounds> frame = bounds(ui::ElementId("blk-frame", kAgent));
        ASSERT_TRUE(body && frame);
        const QRect inside = in_image(*body);
        int rows = 0;
        for (int y = inside.top(); y <= inside.bottom(); ++y)
            rows += testing::bright_pixels(shot, QRect(inside.left(), y, inside.width(), 1)) > 0;
        EXPECT_GE(rows, 40) << "few text rows in the transcript's body";
        const QRect outer = in_image(*frame);
        EXPECT_EQ(testing::bright_pixels(shot, QRect(outer.left() + 4, outer.bottom() + 3, outer.width() - 8, 30)), 0)
            << "text below the agent block";
        EXPECT_EQ(testing::bright_pixels(shot, QRect(outer.right() + 3, outer.top() + 4, 12, outer.height() - 8)), 0)
            << "text right of the agent block";
        const QRect header(outer.left() + 160, outer.top() + 3, outer.width() - 330, 24);
        EXPECT_EQ(testing::bright_pixels(shot, header), 0) << "text in the agent block's header";
        // The agent's own header row above the transcript, between its model name and its buttons.
        const std::optional<ui::Bounds> agent_header = bounds(ui::ElementId("agent-header", kAgent));
        ASSERT_TRUE(agent_header);
        const QRect row = in_image(*agent_header);
        EXPECT_EQ(
            testing::bright_pixels(shot, QRect(row.left() + 240, row.top() + 2, row.width() - 440, row.height() - 4)),
            0)
            << "text in the agent's header row";
    };
    check_text_places(before);
    // One wheel turn with Control over the canvas beside the blocks zooms out a step.
    const QPoint beside_blocks = screen_at({1000, 700});
    const auto zoom_out = [&](const std::string& name) {
        const float zoom = ws.canvas().viewport().zoom;
        check_input(
            name,
            [&] {
                ASSERT_TRUE(testing::xdotool_pumping(
                    display, testing::move_pointer_to(beside_blocks) +
                                 QStringList{"keydown", "ctrl", "click", "5", "keyup", "ctrl"}));
            },
            [&] { return ws.canvas().viewport().zoom < zoom; });
        check_text_places(before);
    };
    // Turns of the wheel over the transcript until one moves it no further (within a few
    // seconds); in the middle, a zoom step out and a zoom key back in.
    std::vector<float> offsets;
    for (int turn = 1; turn <= 40; ++turn) {
        const std::string name = "1-wheeled-" + std::to_string(turn);
        SCOPED_TRACE(name);
        const float last = offset();
        ASSERT_TRUE(
            testing::xdotool_pumping(display, testing::move_pointer_to(screen_at(middle(*bounds(scroll)))) +
                                                  QStringList{"click", "--repeat", "300", "--delay", "1", "5"}));
        if (!settle([&] { return offset() != last; }, 3000) && offset() == last) {
            EXPECT_EQ(ui_test::differing_pixels(on_screen(), before), 0) << "a turn at the end changed the frame";
            break;
        }
        offsets.push_back(offset());
        if (!all_inputs) {
            before = on_screen();
            continue;
        }
        check_frame(name);
        check_text_places(before);
        if (turn == 10) {
            zoom_out("1-zoomed-out-half-way");
            check_input(
                "1-zoomed-back-in",
                [&] {
                    ASSERT_TRUE(testing::xdotool_pumping(display, {"key", "ctrl+equal"}));
                },
                [&] { return ws.canvas().viewport().zoom == 1.0f; });
            check_text_places(before);
        }
    }
    ASSERT_GE(offsets.size(), 3u) << "the transcript did not scroll in turns";
    bool saw_middle = false;
    for (float o : offsets) saw_middle = saw_middle || (o > 0.3f * offsets.back() && o < 0.7f * offsets.back());
    EXPECT_TRUE(saw_middle) << "no turn stopped near the transcript's middle";
    std::printf("transcript offsets: first %.0f, end %.0f after %zu turns\n", offsets.front(), offsets.back(),
                offsets.size());
    if (!all_inputs) {
        // The code block's comment list scrolled to its end as well.
        const ui::ElementId list("comments-list", kCode);
        ASSERT_TRUE(bounds(list));
        ASSERT_TRUE(
            testing::xdotool_pumping(display, testing::move_pointer_to(screen_at(middle(*bounds(list)))) +
                                                  QStringList{"click", "--repeat", "200", "--delay", "1", "5"}));
        ASSERT_TRUE(settle([&] { return frames.scroll_offset(list).y > 0; }));
        before = on_screen();
        zoom_out("2-zoomed-out-at-the-end");
        return;
    }

    // ---- A streamed delta at the end of the answer ----
    check_input(
        "2-streamed-delta",
        [&] {
            ws.handle_pi_event(kAgent, agent_pi::PiEvent{agent_pi::PiEvent::TextDelta{" and **one more** line"}}, 0);
        },
        [] { return true; });

    // ---- A drag over code rows selects them ----
    const auto code_row = [&](int row, float x_in_text) {
        const views::TextLayout* layout = ws.canvas().layout_cache()->find(kCode);
        return ui::Point{layout->text_x + x_in_text, layout->origin.y + layout->top_inset +
                                                         (float(row) + 0.5f) * layout->line_height - layout->scroll};
    };
    ASSERT_NE(ws.canvas().layout_cache()->find(kCode), nullptr);
    check_input(
        "3-selected",
        [&] {
            ASSERT_TRUE(testing::xdotool_pumping(
                display, testing::drag_args(screen_at(code_row(4, 4)), screen_at(code_row(7, 120)))));
        },
        [&] {
            return ws.canvas().text_sel() && ws.canvas().text_sel()->cursor_line > ws.canvas().text_sel()->anchor_line;
        });

    // ---- The comment edited through its menu and by typing ----
    const std::optional<ui::Bounds> card = bounds(ui::ElementId("comment-card", kComment));
    ASSERT_TRUE(card) << "the comment's card is not drawn";
    const QPoint head = screen_at({card->left() + 20, card->top() + 10});
    ASSERT_TRUE(testing::xdotool_pumping(display, testing::move_pointer_to(head) + QStringList{"click", "3"}));
    ASSERT_TRUE(settle([&] { return frames.find(ui::ElementId("ctxmenu-item", 1)) != nullptr; }));
    const QPoint edit = screen_at(middle(*bounds(ui::ElementId("ctxmenu-item", 1))));
    ASSERT_TRUE(testing::xdotool_pumping(display, testing::move_pointer_to(edit) + QStringList{"click", "1"}));
    ASSERT_TRUE(settle([&] { return frames.find(ui::ElementId("save-comment-btn", kComment)) != nullptr; }))
        << "the comment's editor did not open";
    before = on_screen();
    check_input(
        "4-comment-typed",
        [&] {
            ASSERT_TRUE(testing::xdotool_pumping(display, {"key", "Home", "type", "--delay", "10", "typed words "}));
        },
        [&] { return frames.find(ui::ElementId("save-comment-btn", kComment)) != nullptr; });
    check_input(
        "5-comment-saved",
        [&] {
            ASSERT_TRUE(testing::xdotool_pumping(display, {"key", "Return"}));
        },
        [&] { return frames.find(ui::ElementId("save-comment-btn", kComment)) == nullptr; });
    const auto& comments = ws.find_block(kCode)->comments;
    ASSERT_EQ(comments.size(), 1u);
    EXPECT_EQ(comments[0].body.rfind("typed words comment line 0", 0), 0u) << comments[0].body.substr(0, 60);

    // ---- The theme toggled from the command palette ----
    const bool was_light = ws.look().is_light();
    ASSERT_TRUE(testing::xdotool_pumping(
        display, testing::move_pointer_to(screen_at({1000, 700})) +
                     QStringList{"key", "ctrl+p", "sleep", "0.3", "type", "--delay", "10", ">Toggle Theme"}));
    ASSERT_TRUE(settle([] { return true; }));
    before = on_screen();
    check_input(
        "6-theme-toggled",
        [&] {
            ASSERT_TRUE(testing::xdotool_pumping(display, {"key", "Return"}));
        },
        [&] { return ws.look().is_light() != was_light; });
}

}  // namespace
}  // namespace zanfold
