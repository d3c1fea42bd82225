// The window's cost of saving a 5 MB canvas (the sample of 200 blocks): the time the save key's
// operation and an autosave tick hold the UI thread, beside the time until the write has ended
// and reported back, and the synchronous save (text and atomic replace) the window once made on
// its own thread. The process's first save is shown alone, then 20 rounds each with the median
// and the worst.

#include "app/workspace.h"
#include "model/canvas_file.h"

#include "canvas_sample.h"
#include "scratch_home.h"

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <vector>

namespace {

using namespace zanfold;
using Clock = std::chrono::steady_clock;

constexpr int kRounds = 20;
// The most a save may hold the window.
constexpr double kUiBudgetMs = 2;

double elapsed_ms(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

struct Figures {
    std::vector<double> ms;
    double median() {
        std::sort(ms.begin(), ms.end());
        return ms[ms.size() / 2];
    }
    double worst() const { return *std::max_element(ms.begin(), ms.end()); }
};

// Runs the event loop until the workspace's writes have reported back.
bool wait_for_writes(const app::Workspace& ws) {
    QElapsedTimer timer;
    timer.start();
    while (ws.canvas_writes_in_flight != 0) {
        if (timer.elapsed() > 60000) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 10);
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    const bench::ScratchHome scratch;
    const std::filesystem::path& project = scratch.project();

    const persist::CanvasFile canvas = bench::make_canvas();
    const auto file = project / "canvas.zanfold";
    if (!persist::save(file, canvas.viewport, canvas.blocks)) return 1;
    const auto size_mb = static_cast<double>(std::filesystem::file_size(file)) / 1e6;
    auto ws = app::Workspace::create(project, true);
    if (ws->canvas().blocks().size() != canvas.blocks.size()) {
        fmt::print("canvas_save_bench: the canvas did not load\n");
        return 1;
    }

    // The first save of the process also starts the run-time threads; it is shown on its own.
    const auto first = Clock::now();
    ws->save_canvas();
    const double first_ui_ms = elapsed_ms(first);
    if (!wait_for_writes(*ws)) return 1;

    Figures save_ui, save_total, autosave_ui, synchronous;
    for (int round = 0; round < kRounds; ++round) {
        const auto start = Clock::now();
        ws->save_canvas();
        save_ui.ms.push_back(elapsed_ms(start));
        if (!wait_for_writes(*ws)) return 1;
        save_total.ms.push_back(elapsed_ms(start));

        // A changed canvas, so the tick's write is not skipped.
        ws->canvas().set_zoom(round % 2 == 0 ? 0.5f : 0.75f);
        const auto tick = Clock::now();
        ws->autosave_tick();
        autosave_ui.ms.push_back(elapsed_ms(tick));
        if (!wait_for_writes(*ws)) return 1;

        const auto sync = Clock::now();
        if (!persist::save(file, ws->canvas().viewport(), ws->canvas().blocks())) return 1;
        synchronous.ms.push_back(elapsed_ms(sync));
    }
    const bool saved =
        ws->overlays().flash_message() && ws->overlays().flash_message()->message.view().starts_with("Saved");
    fmt::print("canvas save of {:.2f} MB ({} blocks), {} rounds{}\n", size_mb, ws->canvas().blocks().size(), kRounds,
               saved ? "" : " (the last save did not report success!)");
    fmt::print("  first save of the process, UI thread: {:.3f} ms\n", first_ui_ms);
    fmt::print("  save key, UI thread:      median {:7.3f} ms  worst {:7.3f} ms  (target at most {:.0f} ms)\n",
               save_ui.median(), save_ui.worst(), kUiBudgetMs);
    fmt::print("  autosave tick, UI thread: median {:7.3f} ms  worst {:7.3f} ms\n", autosave_ui.median(),
               autosave_ui.worst());
    fmt::print("  save key until its toast: median {:7.3f} ms  worst {:7.3f} ms  (written on a run-time thread)\n",
               save_total.median(), save_total.worst());
    fmt::print("  synchronous save (before): median {:7.3f} ms  worst {:7.3f} ms  (ratio UI/synchronous {:.3f})\n",
               synchronous.median(), synchronous.worst(), save_ui.median() / synchronous.median());
    return 0;
}
