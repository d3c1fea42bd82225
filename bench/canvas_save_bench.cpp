// The cost of a window's canvas saves at 200, 2,000 and 5,000 blocks (the sample's blocks with
// about 7 KB of text each, 45 MB at 5,000): the work an autosave tick causes while nothing
// changed, the rate at which a save builds the file's text and the time until the save key's
// toast, and how long control requests (get_block over the real socket, answered by the window)
// take while saves run. Rounds of each kind alternate with the others; the first save of a
// window (which always writes) is left out. Then the view pans for 6 s with the window's autosave
// loop running and stands still for 4 s: the writes and megabytes written while it moved, and
// when the first write after it came.
//
// The build rate is the save path's build (the text built into one kept buffer reserved from the
// size written last) in thread CPU time, so that other work on a shared machine does not count;
// beside it, in the same rounds, the writer thread's wall-clock rate and the build as it was
// before (a fresh buffer grown from 128 bytes).

#include "app/canvas_writer.h"
#include "app/workspace.h"
#include "control/control_server.h"
#include "model/canvas_file.h"

#include "canvas_sample.h"
#include "control_load.h"
#include "scratch_home.h"

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>

#include <fmt/format.h>

#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <numeric>
#include <utility>
#include <vector>

namespace {

using namespace zanfold;
using Clock = std::chrono::steady_clock;

constexpr int kRounds = 8;
constexpr std::size_t kTextBytes = 7'000;  // 5,000 blocks make a file of about 36 MB
// How long the view pans with the autosave loop running, and how long it then stands still.
constexpr auto kPanFor = std::chrono::seconds(6);
constexpr auto kStillFor = std::chrono::seconds(4);

double elapsed_ms(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The calling thread's CPU time in milliseconds.
double thread_cpu_ms() {
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

double mean(const std::vector<double>& v) { return std::accumulate(v.begin(), v.end(), 0.0) / double(v.size()); }

double percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(p * double(v.size())))];
}

// Runs the event loop until the workspace's writes have reported back.
bool wait_for_writes(const app::Workspace& ws) {
    QElapsedTimer timer;
    timer.start();
    while (ws.canvas_writes_in_flight != 0) {
        if (timer.elapsed() > 120000) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
    }
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    return true;
}

// Writes the window's canvas through the writer as its saves do; the outcome once reported.
app::canvas_writer::Outcome write_through_writer(const app::Workspace& ws, const std::filesystem::path& file) {
    std::optional<app::canvas_writer::Outcome> outcome;
    app::canvas_writer::Request request;
    request.path = file;
    request.viewport = ws.canvas().viewport();
    request.blocks = ws.canvas().blocks_snapshot();
    request.done = [&outcome](const app::canvas_writer::Outcome& o) { outcome = o; };
    app::canvas_writer::submit(std::move(request));
    while (!outcome) QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
    return *outcome;
}

int run(int block_count, const std::filesystem::path& project) {
    const persist::CanvasFile canvas = bench::make_canvas(block_count, kTextBytes);
    const auto file = project / "canvas.zanfold";
    std::filesystem::remove(file);
    if (!persist::save(file, canvas.viewport, canvas.blocks)) return 1;
    const double size_mb = static_cast<double>(std::filesystem::file_size(file)) / 1e6;
    auto ws = app::Workspace::create(project, true);
    QElapsedTimer loading;
    loading.start();
    while (ws->canvas().blocks().size() != canvas.blocks.size() && loading.elapsed() < 120000) {
        ws->install_ended_canvas_read();
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
    }
    if (ws->canvas().blocks().size() != canvas.blocks.size() || !ws->control_server) {
        fmt::print("canvas_save_bench: the canvas of {} blocks did not load, or its control server did not start\n",
                   block_count);
        return 1;
    }
    // The window's first tick writes whatever the file holds; the rounds start after it.
    ws->autosave_tick();
    if (!wait_for_writes(*ws)) return 1;

    std::vector<double> idle_ms, build_rate, writer_wall_rate, before_rate, save_total_ms;
    std::string kept;  // the writer's buffer, kept between builds
    for (int round = 0; round < kRounds; ++round) {
        // An idle tick: from the tick until whatever it set going has reported back.
        const auto tick = Clock::now();
        ws->autosave_tick();
        if (!wait_for_writes(*ws)) return 1;
        idle_ms.push_back(elapsed_ms(tick));

        // A changed canvas saved by the writer, then by the save key until its toast.
        ws->canvas().set_zoom(round % 2 == 0 ? 0.5f : 0.75f);
        const app::canvas_writer::Outcome outcome = write_through_writer(*ws, file);
        if (!outcome.written || outcome.build_ms <= 0) return 1;
        writer_wall_rate.push_back(double(outcome.bytes) / 1e6 / (outcome.build_ms / 1000.0));
        double cpu = thread_cpu_ms();
        persist::build_canvas_text(kept, ws->canvas().viewport(), ws->canvas().blocks(),
                                   ws->project().last_written_bytes());
        build_rate.push_back(double(kept.size()) / 1e6 / ((thread_cpu_ms() - cpu) / 1000.0));
        cpu = thread_cpu_ms();
        const std::string fresh = persist::canvas_text(ws->canvas().viewport(), ws->canvas().blocks());
        before_rate.push_back(double(fresh.size()) / 1e6 / ((thread_cpu_ms() - cpu) / 1000.0));
        if (fresh != kept) return 1;
        ws->canvas().set_zoom(round % 2 == 0 ? 0.75f : 0.5f);
        const auto save = Clock::now();
        ws->save_canvas();
        if (!wait_for_writes(*ws)) return 1;
        save_total_ms.push_back(elapsed_ms(save));
    }

    // Control requests while the canvas changes before every tick, so every tick saves.
    bench::ControlLoad load(
        control_server::default_socket_path(),
        fmt::format(R"({{"method":"get_block","args":{{"id":{}}}}})", ws->canvas().blocks()[block_count / 2].id) +
            "\n");
    for (int save = 0; save < kRounds; ++save) {
        ws->canvas().set_zoom(save % 2 == 0 ? 0.5f : 0.75f);
        ws->autosave_tick();
        if (!wait_for_writes(*ws)) return 1;
        // A pause between saves, as the autosave period gives, for requests served without one.
        const auto until = Clock::now() + std::chrono::milliseconds(50);
        while (Clock::now() < until) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    const std::vector<double> control_ms = load.finish();
    if (control_ms.empty()) return 1;

    // Panning for kPanSeconds at 60 moves a second, with the autosave loop running as in a window,
    // then standing still: the writes of the canvas file during the motion and after it.
    struct PanWrites {
        int during = 0, after = 0;
        double mb_during = 0;
        double first_after_ms = -1;  // from the last move to the first write after it
    } pan;
    {
        const auto identity = [&] {
            struct stat st {};
            if (::stat(file.c_str(), &st) != 0) return std::pair<ino_t, long long>{0, 0};
            return std::pair<ino_t, long long>{st.st_ino, st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec};
        };
        auto last = identity();
        const auto start = Clock::now();
        Clock::time_point next_move = start;
        blocks::WorldPoint at = ws->canvas().viewport().pan;
        while (Clock::now() - start < kPanFor) {
            if (Clock::now() >= next_move) {
                at.x += 4;
                ws->canvas().set_pan(at);
                next_move += std::chrono::milliseconds(16);
            }
            QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
            if (const auto now = identity(); now != last) {
                last = now;
                ++pan.during;
                pan.mb_during += double(std::filesystem::file_size(file)) / 1e6;
            }
        }
        const auto stopped = Clock::now();
        while (Clock::now() - stopped < kStillFor) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            if (const auto now = identity(); now != last) {
                last = now;
                if (pan.after++ == 0) pan.first_after_ms = elapsed_ms(stopped);
            }
        }
        if (!wait_for_writes(*ws)) return 1;
    }

    fmt::print("canvas of {} blocks, {:.1f} MB, {} rounds\n", block_count, size_mb, kRounds);
    fmt::print("autosave idle, {} blocks: {:.3f} ms of work per tick\n", block_count, mean(idle_ms));
    fmt::print("save {} blocks: build {:.0f} MB/s, total {:.1f} ms\n", block_count, percentile(build_rate, 0.5),
               percentile(save_total_ms, 0.5));
    fmt::print(
        "  (writer thread, wall clock: {:.0f} MB/s; the build before, a fresh buffer from 128 bytes: {:.0f} MB/s)\n",
        percentile(writer_wall_rate, 0.5), percentile(before_rate, 0.5));
    fmt::print("control get_block p99 during saves, {} blocks: {:.1f} ms ({} requests, {} failed, median {:.2f} ms)\n",
               block_count, percentile(control_ms, 0.99), control_ms.size(), load.failures(),
               percentile(control_ms, 0.5));
    fmt::print(
        "pan {} s, {} blocks: {} writes, {:.0f} MB written while the view moved; then {} write(s), "
        "the first {:.0f} ms after the last move\n",
        std::chrono::duration<double>(kPanFor).count(), block_count, pan.during, pan.mb_during, pan.after,
        pan.first_after_ms);
    std::fflush(stdout);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    const bench::ScratchHome scratch;
    for (const int blocks : {200, 2000, 5000}) {
        if (const int failed = run(blocks, scratch.project()); failed != 0) return failed;
    }
    return 0;
}
