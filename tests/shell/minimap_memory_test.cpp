// The minimap's memory does not grow with the distance between blocks: the real `zanfold` program
// on a virtual display, its blocks moved through the control socket ten times, once close together
// and once 3e9 world units apart (where the map is far larger than its box); the program's resident
// memory, read from /proc, stays within 10 MB of the close case, and the map shows the blocks'
// marks in both.
#include <QColor>
#include <QImage>
#include <QRect>
#include <QThread>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "model/canvas_file.h"
#include "support/control_client.h"
#include "support/real_window.h"
#include "support/screen_checks.h"
#include "support/temp_dir.h"
#include "support/virtual_display.h"
#include "ui/element.h"
#include "views/theme.h"

namespace zanfold {
namespace {

using testing::near;
using testing::VirtualDisplay;

// A code block of a few lines at (x, y), 80000 × 60000 world units: a few pixels on the map at its
// smallest scale.
blocks::Block big_block(std::uint64_t id, float x, float y) {
    blocks::Block block;
    block.id = id;
    block.rect = {{x, y}, 80000, 60000};
    block.kind.value = blocks::CodeBlock{SharedText("b" + std::to_string(id) + ".rs"),
                                         blocks::Language::Rust,
                                         SharedText("fn main() {}\n"),
                                         1,
                                         std::nullopt,
                                         std::nullopt};
    return block;
}

// The resident memory of process `pid` in kilobytes (VmRSS in /proc), or none.
std::optional<long> resident_kb(qint64 pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return std::nullopt;
}

struct Seen {
    std::optional<long> resident_kb;
    int mark_pixels = -1;  // pixels of the marks' fill inside the minimap's box
};

// Starts the program on a canvas of two blocks side by side under a view far up and left of them
// (the map's world then starts at the view, and the marks lie clear of its "MAP" label), moves the
// second block to `x0 + k × step` (and the same in y) for k = 1 … 10 through the control socket,
// lets the window settle and reads its memory and its minimap.
Seen move_ten_times(const VirtualDisplay& x, const std::filesystem::path& dir, const char* name, double x0,
                    double step) {
    const auto home = dir / name / "home";
    const auto project = dir / name / "minimap-project";
    std::filesystem::create_directories(project);
    Seen seen;
    if (!persist::save(project / "canvas.zanfold", {{-3e5f, -3e5f}, 1.0f},
                       {big_block(1, 0, 0), big_block(2, 90000, 0)}))
        return seen;
    testing::RunningProgram program(x, home, project);
    if (!program.window) {
        ADD_FAILURE() << name << ": no project window appeared: " << testing::what_it_said(program.app.process);
        return seen;
    }
    const QRect window = *program.window;
    const QColor raised = testing::qcolor(views::Theme::dark()[views::Slot::Raised]);
    // The box: 188 × 132, 14 from the window's right edge and 42 from its bottom.
    const QRect box(window.right() + 1 - 202, window.bottom() + 1 - 174, 188, 132);
    const auto marks = [&](const QImage& image) {
        int count = 0;
        for (int yy = box.top() + 1; yy < box.bottom(); ++yy)
            for (int xx = box.left() + 1; xx < box.right(); ++xx) count += near(image.pixelColor(xx, yy), raised, 3);
        return count;
    };
    // The control socket answers once the canvas file is in.
    const auto listed = [&] {
        const auto blocks = testing::list_canvas(program.socket);
        return blocks && blocks->size() == 2;
    };
    for (int i = 0; i < 200 && !listed(); ++i) QThread::msleep(100);
    for (int k = 1; k <= 10; ++k) {
        const double at = x0 + step * k;
        const std::string request = R"({"method":"move_block","args":{"id":2,"x":)" + std::to_string(at) + R"(,"y":)" +
                                    std::to_string(at) + "}}\n";
        const auto reply = testing::send_request(program.socket, request);
        EXPECT_TRUE(reply && reply->find("\"ok\":true") != std::string::npos)
            << name << ": move " << k << ": " << reply.value_or("no reply");
        // Each move is painted before the next: the map shows the moved block's world.
        testing::settled_screenshot(
            x.display, dir / name / "move.png", [](const QImage&) { return true; }, std::chrono::seconds(5));
    }
    const QImage image =
        testing::settled_screenshot(x.display, dir / name / "last.png", [&](const QImage& i) { return marks(i) > 0; });
    if (!image.isNull()) {
        seen.mark_pixels = marks(image);
        image.copy(box).save(QString::fromStdString(
            (testing::kept_pictures_dir("minimap-memory") / (std::string(name) + ".png")).string()));
    }
    seen.resident_kb = resident_kb(program.app.process.processId());
    return seen;
}

TEST(MinimapMemory, BlocksFarApartCostNoMoreThanBlocksSideBySideAndShowTheirMarks) {
    if (!testing::have_x_tools())
        GTEST_SKIP() << "Xvfb, ImageMagick's import, xwininfo or xdotool is not installed (scripts/install-deps)";
    VirtualDisplay x;
    if (x.display.isEmpty()) GTEST_SKIP() << "Xvfb could not start: " << x.error.toStdString();
    testing::TempDir dir;
    const Seen close = move_ten_times(x, dir.path(), "close", 90000, 100);
    const Seen far = move_ten_times(x, dir.path(), "far", 3e9, 1e7);
    ASSERT_TRUE(close.resident_kb && far.resident_kb);
    std::printf("resident memory after ten moves: side by side %ld kB, 3e9 apart %ld kB\n", *close.resident_kb,
                *far.resident_kb);
    EXPECT_LT(*far.resident_kb - *close.resident_kb, 10 * 1024) << "the far blocks' map took the memory";
    EXPECT_GT(close.mark_pixels, 20) << "no marks on the map of blocks side by side";
    EXPECT_GT(far.mark_pixels, 10) << "no marks on the map of blocks far apart";
}

}  // namespace
}  // namespace zanfold
