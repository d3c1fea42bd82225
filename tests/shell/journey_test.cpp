// A new user's first minutes with the real `zanfold` program on a virtual X display, its window
// with its own menu bar above the canvas, driven through the X server by xdotool: on a canvas of
// two overlapping code blocks, after start-up, a pointer move, Escape, a click, the palette opened
// and closed, and a block dragged, every screenshot shows each block's header rule where its frame
// puts it (the frame's top + the 30-pixel header) and no block text outside what of its frame
// shows; and a drag that starts on the header as drawn moves that block, as the control socket
// reads back.
#include <QColor>
#include <QImage>
#include <QProcessEnvironment>
#include <QString>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "json/json.h"
#include "model/canvas_file.h"
#include "support/control_client.h"
#include "support/real_window.h"
#include "support/screen_checks.h"
#include "support/temp_dir.h"
#include "support/virtual_display.h"

namespace zanfold {
namespace {

using testing::bright_pixels;
using testing::list_canvas;
using testing::near;
using testing::Placed;
using testing::VirtualDisplay;

constexpr int kHeader = 30;                // a frame's header, above its rule
const QColor kBorder(0x22, 0x26, 0x2f);    // dark theme slot 6: frame borders and the header rule
const QColor kSelected(0x4a, 0x82, 0xd6);  // dark theme slot 8: a selected frame's border

// A code block of 40 long lines, so that its text fills its body to the bottom edge.
blocks::Block code_block(std::uint64_t id, float x, float y) {
    std::string source;
    for (int line = 0; line < 40; ++line)
        source += "let value_" + std::to_string(line) + " = compute(" + std::to_string(line) +
                  ", \"a fairly long string argument that reaches across\");\n";
    blocks::Block block;
    block.id = id;
    block.rect = {{x, y}, 520, 360};
    block.kind.value = blocks::CodeBlock{SharedText("b" + std::to_string(id) + ".rs"),
                                         blocks::Language::Rust,
                                         SharedText(source),
                                         1,
                                         std::nullopt,
                                         std::nullopt};
    return block;
}

// What a screenshot shows of one block.
struct FrameSeen {
    int top = -1;   // the frame's top border row (screen)
    int rule = -1;  // the header rule's row below it (screen)
};

// In screen column `x`, from `from` down: the first frame border row, then the next rule row.
FrameSeen frame_in_column(const QImage& image, int x, int from, int to) {
    FrameSeen seen;
    for (int y = from; y < to && y < image.height(); ++y) {
        const QColor c = image.pixelColor(x, y);
        if (seen.top < 0) {
            if (near(c, kBorder) || near(c, kSelected)) seen.top = y;
        } else if (y > seen.top + 1 && near(c, kBorder)) {
            seen.rule = y;
            break;
        }
    }
    return seen;
}

TEST(Journey, FramesDrawTheirContentWhereTheyAreAndTheDrawnHeaderDrags) {
    if (!testing::have_x_tools())
        GTEST_SKIP() << "Xvfb, ImageMagick's import, xwininfo or xdotool is not installed (scripts/install-deps)";
    VirtualDisplay x;
    if (x.display.isEmpty()) GTEST_SKIP() << "Xvfb could not start: " << x.error.toStdString();

    testing::TempDir dir;
    const auto home = dir.path() / "home";
    const auto project = dir.path() / "journey-project";
    std::filesystem::create_directories(home);
    std::filesystem::create_directories(project);
    // Block 2 lies over block 1's lower right; the view is at pan (0, 0) and zoom 1, so canvas
    // points are window points below the menu bar.
    ASSERT_TRUE(
        persist::save(project / "canvas.zanfold", {{0, 0}, 1.0f}, {code_block(1, 120, 120), code_block(2, 380, 300)}));
    const std::filesystem::path pictures = testing::kept_pictures_dir("journey");
    std::printf("pictures in %s\n", pictures.string().c_str());

    testing::RunningProgram program(x, home, project);
    const std::optional<QRect>& window = program.window;
    ASSERT_TRUE(window) << "no project window appeared: " << testing::what_it_said(program.app.process);
    const std::string& socket = program.socket;

    // Where the canvas starts in the window, from the block frames' borders: the menu bar's height.
    std::optional<int> canvas_top;
    std::vector<Placed> placed = {{1, 120, 120, 520, 360}, {2, 380, 300, 520, 360}};
    // A header column of each block, clear of its title, its buttons and the other block's frame.
    const auto column = [](const Placed& b, const Placed& other) {
        for (float f : {0.6f, 0.45f, 0.75f}) {
            const float x = b.x + b.w * f;
            if (x < other.x || x > other.x + other.w || other.y > b.y + kHeader) return int(x);
        }
        return int(b.x + b.w * 0.6f);
    };

    // Checks one screenshot: each block's rule lies a header below its frame's top, and no text
    // shows in the canvas under each frame's bottom nor in the upper block's header.
    const auto check = [&](const char* step) {
        SCOPED_TRACE(step);
        const auto drawn = [&](const QImage& image) {
            const FrameSeen seen = frame_in_column(image, window->left() + column(placed[0], placed[1]),
                                                   window->top() + 1, window->bottom());
            return seen.rule > 0;
        };
        const QImage screen = testing::settled_screenshot(x.display, pictures / "screen.png", drawn);
        ASSERT_FALSE(screen.isNull()) << "no screenshot could be taken";
        const QImage shot = screen.copy(*window);
        shot.save(QString::fromStdString((pictures / (std::string(step) + ".png")).string()));
        for (std::size_t i = 0; i < placed.size(); ++i) {
            const Placed& b = placed[i];
            const Placed& other = placed[1 - i];
            const int cx = column(b, other);
            const FrameSeen seen = frame_in_column(shot, cx, 1, shot.height());
            ASSERT_GE(seen.top, 0) << "no frame border of block " << b.id << " in column " << cx;
            if (!canvas_top) canvas_top = seen.top - int(b.y);
            EXPECT_GT(*canvas_top, 0) << "the canvas does not lie below a menu bar";
            EXPECT_NEAR(seen.top, *canvas_top + int(b.y), 1) << "block " << b.id << "'s frame";
            EXPECT_NEAR(seen.rule, seen.top + kHeader, 1) << "block " << b.id << "'s header rule";
        }
        const int top = canvas_top.value_or(0);
        // Under the lower block's frame, left of the upper one; under the upper block's frame.
        const Placed& lower = placed[0];
        const Placed& upper = placed[1];
        const int lower_bottom = top + int(lower.y + lower.h);
        const int lower_right = std::min(int(lower.x + lower.w), int(upper.x) - 2);
        EXPECT_EQ(bright_pixels(shot, QRect(QPoint(int(lower.x) + 4, lower_bottom + 2),
                                            QPoint(lower_right - 4, lower_bottom + 24))),
                  0)
            << "text below block " << lower.id << "'s frame";
        const int upper_bottom = top + int(upper.y + upper.h);
        EXPECT_EQ(bright_pixels(shot, QRect(QPoint(int(upper.x) + 4, upper_bottom + 2),
                                            QPoint(int(upper.x + upper.w) - 4, upper_bottom + 24))),
                  0)
            << "text below block " << upper.id << "'s frame";
        // The upper header between its title and its buttons, where the lower block lies under it.
        const int header_top = top + int(upper.y);
        EXPECT_EQ(bright_pixels(shot, QRect(QPoint(int(upper.x) + 100, header_top + 3),
                                            QPoint(int(upper.x + upper.w) - 80, header_top + kHeader - 3))),
                  0)
            << "text in block " << upper.id << "'s header";
    };
    const auto at = [&](float cx, float cy) {
        return window->topLeft() + QPoint(int(cx), canvas_top.value_or(0) + int(cy));
    };
    // The canvas as the control socket lists it once `wanted` holds of it (the window takes the
    // pointer's events in its own time), or as it was when a generous bound passed.
    const auto listing_once = [&](const std::function<bool(const std::vector<Placed>&)>& wanted) {
        std::optional<std::vector<Placed>> listed;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline) {
            listed = list_canvas(socket);
            if (listed && listed->size() == 2 && wanted(*listed)) break;
            QThread::msleep(200);
        }
        return listed;
    };

    check("0-start-up");
    ASSERT_TRUE(canvas_top) << "the blocks were never drawn";
    ASSERT_TRUE(testing::xdotool(x.display, testing::move_pointer_to(at(300, 400))));
    check("1-pointer-moved");
    ASSERT_TRUE(testing::xdotool(x.display, {"key", "Escape"}));
    check("2-escape");
    ASSERT_TRUE(testing::xdotool(x.display, testing::move_pointer_to(at(1000, 150)) + QStringList{"click", "1"}));
    check("3-click-on-the-canvas");
    ASSERT_TRUE(testing::xdotool(x.display, {"key", "ctrl+p"}));
    // The palette opens over the canvas (kept as a picture; the frames are checked once it has closed).
    testing::settled_screenshot(x.display, pictures / "screen.png", [](const QImage&) { return true; })
        .copy(*window)
        .save(QString::fromStdString((pictures / "4-palette-open.png").string()));
    ASSERT_TRUE(testing::xdotool(x.display, {"key", "Escape"}));
    check("5-palette-closed");
    // Block 2 dragged by its header (as its frame places it) by (40, 20); it stays on top.
    ASSERT_TRUE(testing::drag_pointer(x.display, at(placed[1].x + 300, placed[1].y + 15),
                                      at(placed[1].x + 340, placed[1].y + 35)));
    // The window may still be taking the drag's last motions when the first move lists: wait for
    // where the drag let go (the last listing, when it never gets there).
    const auto second_moved = listing_once([](const std::vector<Placed>& l) { return l[1].x == 420 && l[1].y == 320; });
    ASSERT_TRUE(second_moved && second_moved->size() == 2) << "the control socket did not list the two blocks";
    placed = *second_moved;
    EXPECT_EQ(placed[1].id, 2u);
    EXPECT_EQ(placed[1].x, 420);
    EXPECT_EQ(placed[1].y, 320);
    check("6-block-dragged");

    // A drag that starts on block 1's header as drawn, half a header above its drawn rule, moves it.
    const QImage screen = testing::screenshot(x.display, pictures / "screen.png");
    ASSERT_FALSE(screen.isNull());
    const int cx = column(placed[0], placed[1]);
    const FrameSeen seen = frame_in_column(screen, window->left() + cx, window->top() + 1, window->bottom());
    ASSERT_GT(seen.rule, 0) << "block 1's header rule is not drawn";
    const QPoint press(window->left() + cx, seen.rule - kHeader / 2);
    ASSERT_TRUE(testing::drag_pointer(x.display, press, press + QPoint(-60, 50)));
    const auto listed =
        listing_once([](const std::vector<Placed>& l) { return l[1].id == 1 && l[1].x == 60 && l[1].y == 170; });
    ASSERT_TRUE(listed && listed->size() == 2);
    const Placed& moved = listed->back();  // the pressed block comes to the front
    EXPECT_EQ(moved.id, 1u) << "the drag on the drawn header did not take block 1";
    EXPECT_EQ(moved.x, 60) << "block 1 did not move with the drag on its drawn header";
    EXPECT_EQ(moved.y, 170);
    testing::settled_screenshot(x.display, pictures / "screen.png", [](const QImage&) { return true; })
        .copy(*window)
        .save(QString::fromStdString((pictures / "7-dragged-by-drawn-header.png").string()));
}

}  // namespace
}  // namespace zanfold
