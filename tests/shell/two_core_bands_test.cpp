// The project window on a real X display, driven through the X server by xdotool: the same canvas
// zoomed out a step with Control and the wheel and then panned by wheel turns, once in a process
// that may run on two processors only (as under `taskset -c 0,1`), where no frame is painted in
// bands, and once where every frame that can be is painted in bands on the paint threads. Each
// frame the input brought shows the same pixels in both windows.
#include <QImage>
#include <QProcessEnvironment>
#include <QScreen>

#include <gtest/gtest.h>

#include <sched.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "model/canvas_file.h"
#include "shell/windows.h"
#include "support/highlight_jobs.h"
#include "support/real_window.h"
#include "support/render_test_support.h"
#include "support/temp_dir.h"
#include "support/ui_test_support.h"
#include "support/virtual_display.h"
#include "real_project_window.h"
#include "ui/app.h"
#include "ui/paint_bands.h"
#include "ui/window.h"

namespace zanfold {
namespace {

constexpr char kProjectVariable[] = "ZANFOLD_TWO_CORE_PROJECT";
constexpr char kModeVariable[] = "ZANFOLD_TWO_CORE_MODE";
constexpr char kPicturesVariable[] = "ZANFOLD_TWO_CORE_PICTURES";
constexpr std::size_t kBlocks = 12;
// The frames compared, in the order the child shows them.
const char* const kFrames[] = {"zoomed", "panned"};

std::vector<blocks::Block> canvas_blocks() {
    std::vector<blocks::Block> list;
    for (std::size_t i = 0; i < kBlocks; ++i) {
        std::string source;
        for (int line = 0; line < 36; ++line)
            source += "pub fn item_" + std::to_string(i * 100 + std::size_t(line)) + "(x: u32) -> u32 { x * " +
                      std::to_string(line) + " + 7 } // gjpqy\n";
        list.push_back(testing::code_at(i + 1, {{float(i % 4) * 500, float(i / 4) * 600}, 430, 520}, source,
                                        "src/item_" + std::to_string(i) + ".rs"));
    }
    return list;
}

// Whether this process can narrow itself to two processors and still have more to paint on.
bool more_than_two_processors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    return sched_getaffinity(0, sizeof(set), &set) == 0 && CPU_COUNT(&set) > 2;
}

// Lets this process run on the first two of its processors only.
bool narrow_to_two_processors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) != 0) return false;
    cpu_set_t two;
    CPU_ZERO(&two);
    int kept = 0;
    for (int cpu = 0; cpu < CPU_SETSIZE && kept < 2; ++cpu)
        if (CPU_ISSET(cpu, &set)) {
            CPU_SET(cpu, &two);
            ++kept;
        }
    return kept == 2 && sched_setaffinity(0, sizeof(two), &two) == 0;
}

TEST(TwoCoreBandsOnScreen, AFrameWithoutBandsOnTwoProcessorsEqualsOneInBands) {
    if (!testing::have_x_tools())
        GTEST_SKIP() << "Xvfb, ImageMagick's import, xwininfo or xdotool is not installed (scripts/install-deps)";
    if (!more_than_two_processors()) GTEST_SKIP() << "two processors or fewer: no frame is painted in bands";
    testing::VirtualDisplay x;
    if (x.display.isEmpty()) GTEST_SKIP() << "Xvfb could not start: " << x.error.toStdString();
    testing::TempDir dir;
    const std::filesystem::path pictures = testing::kept_pictures_dir("two-core-bands");
    std::printf("pictures in %s\n", pictures.string().c_str());
    for (const char* mode : {"two-processors", "bands"}) {
        const auto project = dir.path() / mode / "items";
        std::filesystem::create_directories(project);
        std::filesystem::create_directories(dir.path() / mode / "home");
        ASSERT_TRUE(persist::save(project / "canvas.zanfold", {{-20, -20}, 1.0f}, canvas_blocks()));
        QProcessEnvironment env;
        env.insert("HOME", QString::fromStdString((dir.path() / mode / "home").string()));
        env.insert(kProjectVariable, QString::fromStdString(project.string()));
        env.insert(kModeVariable, mode);
        env.insert(kPicturesVariable, QString::fromStdString(pictures.string()));
        env.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/zanfold-test-bus");  // no user keyring
        const testing::ChildRun run = testing::run_on_display(x, "TwoCoreBandsOnScreenChild.PansAndZooms", 1.0, env);
        ASSERT_TRUE(run.finished && run.exit_code == 0) << mode << ":\n" << run.output;
    }
    for (const char* frame : kFrames) {
        const auto load = [&](const char* mode) {
            return QImage(QString::fromStdString((pictures / (std::string(mode) + "-" + frame + ".png")).string()))
                .convertToFormat(QImage::Format_RGB32);
        };
        const QImage alone = load("two-processors");
        const QImage banded = load("bands");
        ASSERT_FALSE(alone.isNull() || banded.isNull()) << frame;
        ASSERT_EQ(alone.size(), banded.size()) << frame;
        EXPECT_EQ(ui_test::differing_pixels(alone, banded), 0)
            << frame << ": " << ui_test::where_they_differ(alone, banded);
    }
}

// Run by the test above on its X display: one project window, on two processors or in bands.
TEST(TwoCoreBandsOnScreenChild, PansAndZooms) {
    const char* folder = std::getenv(kProjectVariable);
    const char* mode_name = std::getenv(kModeVariable);
    const char* pictures = std::getenv(kPicturesVariable);
    if (!testing::is_real_window_child() || !folder || !mode_name || !pictures)
        GTEST_SKIP() << "runs only as the child of TwoCoreBandsOnScreen";
    const std::string mode = mode_name;
    const bool two_processors = mode == "two-processors";
    // Before the paint threads are made: they are sized for the processors the process may use.
    if (two_processors) {
        ASSERT_TRUE(narrow_to_two_processors());
    }
    testing::RealProjectWindow opened;
    ASSERT_TRUE(opened.open(folder, QRect(0, 0, 1400, 900), kBlocks)) << opened.error;
    windows::ProjectWindow& window = opened.window();
    QWidget* canvas = window.centralWidget();
    app::Workspace& ws = window.workspace();
    ui::Window& frames = window.element_window();
    const ui::PaintPool& pool = frames.app().paint_pool();
    if (two_processors) {
        EXPECT_EQ(pool.bands(), 1) << "bands on two processors";
    } else {
        ASSERT_GT(pool.bands(), 1);
        frames.set_bands_always(true);
    }
    const QString display = QString::fromLocal8Bit(qgetenv("DISPLAY"));
    const auto on_screen = [&] {
        QImage image = window.screen()->grabWindow(window.winId()).toImage().convertToFormat(QImage::Format_RGB32);
        image.setDevicePixelRatio(1);
        return image;
    };
    const auto settle = [&](const std::function<bool()>& arrived) {
        return testing::pump_events_until(
            [&] {
                testing::drain_highlight_jobs();
                return arrived() && !frames.needs_frame();
            },
            20000);
    };
    ASSERT_TRUE(settle([] { return true; }));
    (void)testing::grab_painted(window);
    // Between the blocks (the world's point 465, 560), where the wheel moves the canvas and not a
    // block's rows; a zoom about it keeps it there.
    const QPoint over_canvas = canvas->mapToGlobal(QPoint(485, 580));
    const auto input = [&](const char* name, const QStringList& args) {
        SCOPED_TRACE(name);
        const blocks::Viewport view = ws.canvas().viewport();
        const std::uint64_t count = frames.frame_count();
        const std::uint64_t banded = frames.band_paints();
        ASSERT_TRUE(testing::xdotool_pumping(display, testing::move_pointer_to(over_canvas) + args));
        ASSERT_TRUE(settle([&] {
            const blocks::Viewport now = ws.canvas().viewport();
            return frames.frame_count() > count &&
                   (now.pan.x != view.pan.x || now.pan.y != view.pan.y || now.zoom != view.zoom);
        })) << "the input never showed";
        if (two_processors) {
            EXPECT_EQ(frames.band_paints(), 0u) << "a frame went in bands";
        } else {
            EXPECT_GT(frames.band_paints(), banded) << "the input's frames did not go in bands";
        }
        on_screen().save(
            QString::fromStdString((std::filesystem::path(pictures) / (mode + "-" + name + ".png")).string()));
    };
    input(kFrames[0], {"keydown", "ctrl", "click", "5", "keyup", "ctrl"});
    input(kFrames[1], {"click", "--repeat", "3", "--delay", "30", "5"});
}

}  // namespace
}  // namespace zanfold
