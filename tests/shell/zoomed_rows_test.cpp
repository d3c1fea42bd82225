// The real `zanfold` program on a virtual X display: code blocks zoomed by a Control+wheel turn
// show their rows as a window that opens at that zoom shows them. The first window shapes its
// rows at zoom 1 and moves them to the new font size without shaping them again; the second
// shapes them at the new size. Every pixel of the block frames must be the same in both.
#include <QImage>
#include <QString>
#include <QThread>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "model/canvas_file.h"
#include "support/real_window.h"
#include "support/render_test_support.h"
#include "support/screen_checks.h"
#include "support/temp_dir.h"
#include "support/virtual_display.h"
#include "views/theme.h"

namespace zanfold {
namespace {

// Highlighted code with tabs, operators that the fonts join, and a long line cut at the frame.
constexpr const char* kSource =
    "use std::collections::HashMap;\n"
    "\n"
    "/// Counts the words of a text.\n"
    "pub fn count_words(text: &str) -> HashMap<String, usize> {\n"
    "\tlet mut counts = HashMap::new();\n"
    "\tfor word in text.split_whitespace() {\n"
    "\t\t*counts.entry(word.to_lowercase()).or_insert(0) += 1;\n"
    "\t}\n"
    "\tif counts.len() >= 2 && counts.len() != 3 { return counts; } // a => b, c <= d, e === f\n"
    "\tcounts\n"
    "}\n";

std::vector<blocks::Block> code_blocks() {
    std::vector<blocks::Block> list;
    for (int i = 0; i < 3; ++i)
        list.push_back(testing::code_at(std::uint64_t(i + 1), {{float(i % 2) * 560, float(i / 2) * 300}, 520, 260},
                                        kSource, "src/words" + std::to_string(i) + ".rs"));
    return list;
}

// The block frames' rectangles inside the window, for the view `view` and the canvas's top.
std::vector<QRect> frames_on_screen(const std::vector<blocks::Block>& list, const blocks::Viewport& view,
                                    QPoint canvas_origin) {
    std::vector<QRect> out;
    for (const blocks::Block& block : list) {
        const int left = int(std::floor((block.rect.origin.x - view.pan.x) * view.zoom));
        const int top = int(std::floor((block.rect.origin.y - view.pan.y) * view.zoom));
        const int right = int(std::ceil((block.rect.origin.x + block.rect.width - view.pan.x) * view.zoom));
        const int bottom = int(std::ceil((block.rect.origin.y + block.rect.height - view.pan.y) * view.zoom));
        out.push_back(QRect(canvas_origin + QPoint(left, top), canvas_origin + QPoint(right, bottom)));
    }
    return out;
}

TEST(ZoomedRowsOnScreen, RowsMovedToANewSizeShowAsRowsShapedAtIt) {
    if (!testing::have_x_tools())
        GTEST_SKIP() << "Xvfb, ImageMagick's import, xwininfo or xdotool is not installed (scripts/install-deps)";
    testing::VirtualDisplay x;
    if (x.display.isEmpty()) GTEST_SKIP() << "Xvfb could not start: " << x.error.toStdString();
    testing::TempDir dir;
    // Both projects have the same name, so that both windows show the same title and label.
    const auto zoomed_project = dir.path() / "first" / "words";
    const auto opened_project = dir.path() / "second" / "words";
    std::filesystem::create_directories(zoomed_project);
    std::filesystem::create_directories(opened_project);
    const blocks::Viewport start{{-40, -40}, 1.0f};
    ASSERT_TRUE(persist::save(zoomed_project / "canvas.zanfold", start, code_blocks()));
    const std::filesystem::path pictures = testing::kept_pictures_dir("zoomed-rows");
    const QPoint away(1598, 998);  // the virtual screen is 1600 × 1000
    const auto settled = [&](const char* name) {
        EXPECT_TRUE(testing::xdotool(x.display, testing::move_pointer_to(away)));
        // The rows are drawn plain until their colours come: settled is two equal screenshots.
        QImage screen =
            testing::settled_screenshot(x.display, pictures / "screen.png", [](const QImage&) { return true; });
        screen.save(QString::fromStdString((pictures / (std::string(name) + ".png")).string()));
        return screen;
    };

    QImage zoomed;
    QRect zoomed_window;
    blocks::Viewport view = start;
    {
        testing::RunningProgram program(x, dir.path() / "home-1", zoomed_project);
        ASSERT_TRUE(program.window) << "no project window appeared: " << testing::what_it_said(program.app.process);
        zoomed_window = *program.window;
        settled("0-zoom-1");
        // One wheel turn towards the user with Control, over the canvas: one step out.
        const QPoint pointer = zoomed_window.topLeft() + QPoint(500, 300);
        ASSERT_TRUE(testing::xdotool(x.display, testing::move_pointer_to(pointer) +
                                                    QStringList{"keydown", "ctrl", "click", "5", "keyup", "ctrl"}));
        zoomed = settled("1-zoomed");
        // Saved, the file holds the view the turn left. Without a window manager the keys go to
        // the window under the pointer.
        ASSERT_TRUE(testing::xdotool(x.display, testing::move_pointer_to(pointer) + QStringList{"key", "ctrl+s"}));
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline) {
            const auto file = persist::load(zoomed_project / "canvas.zanfold");
            if (file && file->viewport.zoom < 1.0f) {
                view = file->viewport;
                break;
            }
            QThread::msleep(100);
        }
        ASSERT_LT(view.zoom, 1.0f) << "the zoom never reached the canvas file";
        // The step changes the text size (smaller zooms all show the least size).
        ASSERT_GT(view.zoom, 0.7f);
    }

    ASSERT_TRUE(persist::save(opened_project / "canvas.zanfold", view, code_blocks()));
    testing::RunningProgram program(x, dir.path() / "home-2", opened_project);
    ASSERT_TRUE(program.window) << "no project window appeared: " << testing::what_it_said(program.app.process);
    ASSERT_EQ(*program.window, zoomed_window);
    const QImage opened = settled("2-opened");

    // The canvas's top below the menu bar, from block 1's top border in a column of its header:
    // a border pixel with the canvas above it and the frame below.
    const QColor border = testing::qcolor(views::Theme::dark()[views::Slot::Border]);
    const QColor canvas_colour = testing::qcolor(views::Theme::dark()[views::Slot::Canvas]);
    const int column = zoomed_window.left() + int(std::lround((0 - view.pan.x) * view.zoom)) + 60;
    const std::optional<int> canvas_top =
        testing::top_border_row(opened, column, zoomed_window.top() + 3, zoomed_window.bottom(), border, canvas_colour);
    ASSERT_TRUE(canvas_top) << "no block frame found in the opened window";
    const int frame_top = int(std::floor((0 - view.pan.y) * view.zoom));
    const QPoint canvas_origin(zoomed_window.left(), *canvas_top - frame_top);

    const QColor surface = testing::qcolor(views::Theme::dark()[views::Slot::Surface]);
    for (const QRect& frame : frames_on_screen(code_blocks(), view, canvas_origin)) {
        const QRect shown = frame.intersected(zoomed_window);
        ASSERT_FALSE(shown.isEmpty());
        int differing = 0, text = 0;
        for (int y = shown.top(); y <= shown.bottom(); ++y)
            for (int x_ = shown.left(); x_ <= shown.right(); ++x_) {
                if (zoomed.pixel(x_, y) != opened.pixel(x_, y)) ++differing;
                if (!testing::near(opened.pixelColor(x_, y), surface) &&
                    !testing::near(opened.pixelColor(x_, y), border))
                    ++text;
            }
        EXPECT_EQ(differing, 0) << "pixels of the frame at (" << frame.left() << ", " << frame.top()
                                << ") differ between the zoomed window and the one opened at that zoom";
        EXPECT_GT(text, 2000) << "the frame at (" << frame.left() << ", " << frame.top() << ") shows no rows";
    }
}

}  // namespace
}  // namespace zanfold
