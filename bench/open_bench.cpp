// Opening a project whose canvas file holds 200 blocks (the 5 MB sample: code, diffs and agent
// chats of about 24 KB each), the way the application opens a project window: the window made,
// shown and run until its first frame has been painted (the canvas file is read on a thread of its
// own meanwhile; a read that has ended by then comes into that frame, else the frame shows the
// empty canvas), and on until the first frame that shows the canvas's blocks. Beside it, in the
// same run, a bare Qt window of the same size shown until its first paint event has run. Prints the
// best of interleaved rounds, the ratios of both frames to the bare window's, and the parts: making
// the window, its first frame, the wait for the canvas and the first frame with the blocks.
// Runs on the offscreen platform and then, in a child process, on a virtual X display of its own
// (xcb) when Xvfb is installed; QT_QPA_PLATFORM set names the one platform to run on (xcb with
// DISPLAY set runs it on that display). The platform is printed.
#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QGuiApplication>
#include <QMainWindow>
#include <QPainter>
#include <QProcess>
#include <QProcessEnvironment>
#include <QWidget>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>

#include "app/workspace.h"
#include "model/canvas_file.h"
#include "model/secret_store.h"
#include "shell/windows.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/virtual_display.h"
#include "ui/app.h"
#include "views/fonts.h"

#include "canvas_sample.h"

using namespace zanfold;

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kRounds = 7;
constexpr qint64 kPaintTimeoutMs = 60000;

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Notes that a paint event reached the widget it watches.
class PaintWatch : public QObject {
public:
    bool painted = false;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint) painted = true;
        return QObject::eventFilter(watched, event);
    }
};

// Runs the event loop until `watch` has seen a paint event and it has been handled.
bool run_until_painted(const PaintWatch& watch) {
    QElapsedTimer timer;
    timer.start();
    while (!watch.painted) {
        if (timer.elapsed() > kPaintTimeoutMs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
    return true;
}

// A plain widget that fills itself, as a window's first paint does at the least.
class BareWidget : public QWidget {
protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), QColor(30, 30, 30));
    }
};

// Milliseconds from creating a bare window to the end of its first paint; negative when no paint came.
double bare_window_first_frame() {
    const auto start = Clock::now();
    auto window = std::make_unique<QMainWindow>();
    auto* widget = new BareWidget;
    window->setCentralWidget(widget);
    window->resize(windows::kWindowWidth, windows::kWindowHeight);
    PaintWatch watch;
    widget->installEventFilter(&watch);
    window->show();
    if (!run_until_painted(watch)) return -1;
    const double ms = ms_since(start);
    widget->removeEventFilter(&watch);
    return ms;
}

struct OpenTimes {
    double window_ms = -1;        // the project window made and shown
    double first_start_ms = -1;   // ... until its first paint starts
    double total_ms = -1;         // ... and has been painted (the canvas may still be loading)
    double blocks_start_ms = -1;  // ... until the first frame that shows blocks starts
    double blocks_ms = -1;        // ... and has been painted
};

// Times the paints of a project window: the start and end of its first one, and of the first one
// that shows the canvas's blocks (the first one itself when the canvas was in by then).
class ProjectPaintWatch : public QObject {
public:
    ProjectPaintWatch(Clock::time_point start, const app::Workspace& workspace)
        : start_(start), workspace_(workspace) {}
    OpenTimes times;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::Paint) return QObject::eventFilter(watched, event);
        const double begun = ms_since(start_);
        // The widget's own paint, run here so that its end is known. A read that has ended comes
        // into the frame at its start, so whether the frame showed the blocks is known after it.
        static_cast<QObject*>(watched)->event(event);
        const double ended = ms_since(start_);
        const bool with_blocks = !workspace_.canvas_loading() && !workspace_.canvas().blocks().empty();
        if (times.total_ms < 0) {
            times.first_start_ms = begun;
            times.total_ms = ended;
        }
        if (with_blocks && times.blocks_ms < 0) {
            times.blocks_start_ms = begun;
            times.blocks_ms = ended;
        }
        return true;
    }

private:
    Clock::time_point start_;
    const app::Workspace& workspace_;
};

// Opens `folder` as the application opens a project window, until the first frame with its blocks
// has been painted.
OpenTimes open_project(windows::Shell& shell, const std::filesystem::path& folder) {
    const auto start = Clock::now();
    windows::open_project_window_full(shell, folder, std::nullopt, false, true);
    const double window_ms = ms_since(start);
    windows::ProjectWindow* window = shell.windows().back();
    ProjectPaintWatch watch(start, window->workspace());
    window->centralWidget()->installEventFilter(&watch);
    QElapsedTimer timer;
    timer.start();
    while (watch.times.blocks_ms < 0 && timer.elapsed() < kPaintTimeoutMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    window->centralWidget()->removeEventFilter(&watch);
    OpenTimes times = watch.times;
    times.window_ms = window_ms;
    shell.close_all();
    return times;
}

// The benchmark on this process's platform; 0 when every window showed its blocks.
int measure() {
    // A home of its own (the window records its folder in the settings there) and a project
    // folder holding the sample canvas file.
    testing::TempDir dir;
    const testing::ScopedEnv home("HOME", dir.path().string());
    const std::filesystem::path project = dir.path() / "project";
    std::filesystem::create_directories(project);
    secrets::use_process_store(std::make_shared<secrets::MemoryStore>());
    const persist::CanvasFile canvas = bench::make_canvas();
    const auto canvas_path = project / "canvas.zanfold";
    if (!persist::save(canvas_path, canvas.viewport, canvas.blocks)) {
        std::printf("open_bench: could not write the canvas file\n");
        return 1;
    }
    const auto file_bytes = std::filesystem::file_size(canvas_path);

    ui::App app(std::make_unique<ui::MemoryClipboard>());
    windows::Shell shell(app, [] {});
    shell.install_menus();

    std::printf(
        "open_bench: %zu blocks, canvas file %.2f MB, window %d x %d, platform %s; best of %d interleaved "
        "rounds\n",
        canvas.blocks.size(), double(file_bytes) / 1e6, windows::kWindowWidth, windows::kWindowHeight,
        qPrintable(QGuiApplication::platformName()), kRounds);
    // The first window of the process pays for fonts, styles and the platform: one of each first.
    bare_window_first_frame();
    open_project(shell, project);

    double bare_ms = 1e300, load_ms = 1e300;
    OpenTimes first{1e300, 1e300, 1e300, 1e300, 1e300};   // the round with the quickest first frame
    OpenTimes blocks{1e300, 1e300, 1e300, 1e300, 1e300};  // the round with the quickest frame with blocks
    for (int round = 0; round < kRounds; ++round) {
        const double bare = bare_window_first_frame();
        const OpenTimes open = open_project(shell, project);
        const auto load_start = Clock::now();
        const bool loaded = persist::load(canvas_path).has_value();
        const double load = ms_since(load_start);
        if (bare < 0 || open.total_ms < 0 || open.blocks_ms < 0 || !loaded) {
            std::printf(
                "open_bench: a window was never painted, never showed its blocks, or the canvas file did "
                "not load\n");
            return 1;
        }
        bare_ms = std::min(bare_ms, bare);
        if (open.total_ms < first.total_ms) first = open;
        if (open.blocks_ms < blocks.blocks_ms) blocks = open;
        load_ms = std::min(load_ms, load);
    }
    const auto met = [](double ratio) { return ratio <= 2.0 ? "met" : "not met"; };
    std::printf("  bare Qt window, first frame:          %8.2f ms\n", bare_ms);
    std::printf("  project window, first frame (made, shown, painted; the canvas may still be loading):\n");
    std::printf("                                        %8.2f ms, ratio to the bare window %.2f (<= 2x: %s)\n",
                first.total_ms, first.total_ms / bare_ms, met(first.total_ms / bare_ms));
    std::printf("  until the frame with the blocks (read, build, first frame with blocks):\n");
    std::printf("                                        %8.2f ms, ratio to the bare window %.2f (<= 2x: %s)\n",
                blocks.blocks_ms, blocks.blocks_ms / bare_ms, met(blocks.blocks_ms / bare_ms));
    std::printf("    window made and shown:               %7.2f ms (reading the canvas file alone: %.2f ms)\n",
                blocks.window_ms, load_ms);
    std::printf("    until its first paint starts:        %7.2f ms\n", blocks.first_start_ms - blocks.window_ms);
    if (blocks.blocks_start_ms == blocks.first_start_ms) {
        // The read ended before the first paint: that frame brought the blocks in.
        std::printf("    its first frame, with the blocks:    %7.2f ms\n", blocks.blocks_ms - blocks.blocks_start_ms);
    } else {
        std::printf("    its first frame, without them:       %7.2f ms\n", blocks.total_ms - blocks.first_start_ms);
        std::printf("    waiting for the canvas (read and turned into records off the UI thread, installed):\n");
        std::printf("                                         %7.2f ms\n", blocks.blocks_start_ms - blocks.total_ms);
        std::printf("    the first frame with the blocks:     %7.2f ms\n", blocks.blocks_ms - blocks.blocks_start_ms);
    }
    return 0;
}

// The same benchmark in a child process on a virtual X display of its own, where both windows pay
// what a real display costs (mapping, the shared-memory backing store, the first expose).
void measure_on_virtual_display() {
    testing::VirtualDisplay x;
    if (x.display.isEmpty()) {
        std::printf("open_bench: no virtual X display for the xcb platform (%s)\n", qPrintable(x.error.trimmed()));
        return;
    }
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "xcb");
    env.insert("DISPLAY", x.display);
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::ForwardedOutputChannel);
    child.start(QCoreApplication::applicationFilePath(), {});
    if (!child.waitForFinished(kPaintTimeoutMs * 5)) {
        child.kill();
        child.waitForFinished(5000);
        std::printf("open_bench: the run on the virtual display did not end\n");
    }
}

}  // namespace

// Runs on the offscreen platform and then, when the platform was not chosen and Xvfb is there, on
// a virtual X display too.
int main(int argc, char** argv) {
    const bool platform_chosen = !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM");
    if (!platform_chosen) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication qapp(argc, argv);
    fonts::register_fonts(qapp);
    const int status = measure();
    std::fflush(stdout);
    if (status == 0 && !platform_chosen) measure_on_virtual_display();
    return status;
}