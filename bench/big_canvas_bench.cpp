// Big canvases in a window: a project whose canvas file holds 5,000 blocks (about 36 MB) and one
// whose canvas file holds one code block of 42 million lines (about 250 MB), each opened the way
// the application opens a project window and then left in it. Each canvas runs in a process of its
// own, beside an empty project in a process too, so that each resident size is that canvas's.
// While the window opens, shows the canvas and lives on through a few autosave periods (scrolled
// through its first block meanwhile), the benchmark watches two things: how long the window's
// event loop goes without turning (a timer every 10 ms notes each gap), and how long the control
// socket takes to answer a `list_canvas` call sent over and over from another thread (which reads
// each reply to its end and keeps none of it: it stands in for a client of a process of its own).
// It prints "canvas N MB: RSS X MB, longest unanswered Y ms" (MB of 10^6 bytes, the file's and the
// resident size alike), with the peak resident size of the process and
// the longest of both waits, and the parts of it beneath. `--only big` or `--only huge` runs that
// canvas alone (with no empty project beside it).
#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTimer>
#include <QWheelEvent>

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/workspace.h"
#include "control/control_server.h"
#include "model/canvas_file.h"
#include "model/secret_store.h"
#include "shell/windows.h"
#include "support/control_client.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "ui/app.h"
#include "views/fonts.h"

#include "canvas_sample.h"

using namespace zanfold;

namespace {

using Clock = std::chrono::steady_clock;

// How long a canvas lives in its window after its blocks are in: a few autosave periods.
constexpr auto kLiveFor = std::chrono::seconds(6);
// The longest a canvas may take to come in before the run gives up on it.
constexpr auto kGiveUpAfter = std::chrono::seconds(300);
// Sends one request and reads the reply to its end, keeping none of it: the caller stands in for
// a client in a process of its own, whose buffers are no part of the program's resident size. The
// bytes read; none when connecting fails.
std::optional<std::size_t> reply_bytes(const std::string& path, const std::string& request) {
    const int fd = testing::connect_control(path);
    if (fd < 0) return std::nullopt;
    std::size_t sent = 0;
    while (sent < request.size()) {
        const ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<std::size_t>(n);
    }
    std::size_t received = 0;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        received += static_cast<std::size_t>(n);
    }
    ::close(fd);
    return received;
}

constexpr int kBigBlocks = 5000;
constexpr std::size_t kBigBlockBytes = 5'400;
constexpr std::size_t kHugeLines = 42'000'000;

double ms_between(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

// A field of /proc/self/status in kB ("VmRSS", "VmHWM"), 0 when it cannot be read.
long status_kb(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string prefix = std::string(field) + ":";
    while (std::getline(status, line))
        if (line.rfind(prefix, 0) == 0) return std::atol(line.c_str() + prefix.size());
    return 0;
}

// 5,000 blocks of code and diffs of about 5.4 KB of text each, three comments on each: about 36 MB.
persist::CanvasFile big_canvas() {
    persist::CanvasFile canvas;
    canvas.viewport = {{-100.0f, -100.0f}, 0.5f};
    for (int i = 0; i < kBigBlocks; ++i) {
        blocks::Block block;
        block.id = std::uint64_t(i + 1);
        block.rect = {{float(i % 70) * 620.0f, float(i / 70) * 420.0f}, 560.0f, 380.0f};
        std::string text = bench::source_text(i, kBigBlockBytes);
        if (i % 10 == 1) {
            block.kind.value = blocks::DiffBlock{"diff " + std::to_string(i), std::move(text)};
        } else {
            block.kind.value = blocks::CodeBlock{"src/file_" + std::to_string(i) + ".rs",
                                                 blocks::Language::Rust,
                                                 std::move(text),
                                                 1,
                                                 std::nullopt,
                                                 std::nullopt};
        }
        for (int c = 0; c < 3; ++c)
            block.comments.push_back({std::uint64_t(100'000 + i * 3 + c), std::uint64_t(c), std::uint64_t(c + 2),
                                      "let value = compute();", "Why is this computed twice?", c == 1});
        canvas.blocks.push_back(std::move(block));
    }
    return canvas;
}

// One Rust code block of 42 million short lines.
persist::CanvasFile huge_canvas() {
    static constexpr const char* kLines[] = {"x=1;", "y+=x", "f();", "//ok"};
    std::string text;
    text.reserve(kHugeLines * 5);
    for (std::size_t line = 0; line < kHugeLines; ++line) {
        text += kLines[line % 4];
        text += '\n';
    }
    persist::CanvasFile canvas;
    canvas.viewport = {{-100.0f, -100.0f}, 1.0f};
    blocks::Block block;
    block.id = 1;
    block.rect = {{0, 0}, 700, 600};
    block.kind.value =
        blocks::CodeBlock{"huge.rs", blocks::Language::Rust, std::move(text), 1, std::nullopt, std::nullopt};
    canvas.blocks.push_back(std::move(block));
    return canvas;
}

struct Watch {
    double window_gap_ms = 0;   // the longest the event loop went without turning
    double control_max_ms = 0;  // the slowest control answer (or the wait of one still open at the end)
    std::size_t control_calls = 0;
    double shown_ms = -1;  // from opening until the canvas was in
    long peak_kb = 0;
    long end_kb = 0;
};

// Opens the project in `folder` in a window and watches it until its canvas has lived `kLiveFor`.
Watch watch_project(const std::filesystem::path& folder, bool expect_blocks) {
    ui::App app(std::make_unique<ui::MemoryClipboard>());
    windows::Shell shell(app, [] {});
    shell.install_menus();
    Watch out;
    const auto opened = Clock::now();
    windows::open_project_window_full(shell, folder, std::nullopt, false, true);
    windows::ProjectWindow& window = *shell.windows().back();
    const app::Workspace& ws = window.workspace();

    // The event loop's turns.
    auto last_turn = Clock::now();
    QTimer ticks;
    ticks.setInterval(10);
    QObject::connect(&ticks, &QTimer::timeout, [&] {
        const auto now = Clock::now();
        out.window_gap_ms = std::max(out.window_gap_ms, ms_between(last_turn, now));
        last_turn = now;
    });
    ticks.start();

    // The control socket, called over and over once the window listens.
    std::atomic<bool> stop{false};
    std::mutex control_mutex;
    Clock::time_point call_started{};
    bool call_open = false;
    std::thread caller([&] {
        const std::string socket = control_server::default_socket_path();
        while (!stop) {
            {
                std::lock_guard lock(control_mutex);
                call_started = Clock::now();
                call_open = true;
            }
            const auto reply = reply_bytes(socket, R"({"method":"list_canvas","args":{}})"
                                                   "\n");
            std::lock_guard lock(control_mutex);
            call_open = false;
            if (reply) {
                // Connected: answered, or given up by the client's read timeout (counted all the same).
                out.control_max_ms = std::max(out.control_max_ms, ms_between(call_started, Clock::now()));
                if (*reply > 0) ++out.control_calls;
            } else {
                // Not listening yet: the window counts from its start.
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        }
    });

    // The resident size, sampled.
    std::thread sampler([&] {
        while (!stop) {
            out.peak_kb = std::max(out.peak_kb, status_kb("VmRSS"));
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });

    std::optional<Clock::time_point> shown;
    int wheel_turns = 0;
    while (true) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        const auto now = Clock::now();
        if (!shown && window.ready() && !ws.canvas_loading() && (!expect_blocks || !ws.canvas().blocks().empty())) {
            shown = now;
            out.shown_ms = ms_between(opened, now);
        }
        if (shown && now - *shown > kLiveFor) break;
        if (!shown && now - opened > kGiveUpAfter) break;
        // Scrolls through the first block, row by row, as a reader would.
        if (shown && wheel_turns < 200) {
            const QPointF at(400, 300);
            QWheelEvent wheel(at, at, QPoint(0, -120), QPoint(0, -120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase,
                              false);
            QCoreApplication::sendEvent(window.centralWidget(), &wheel);
            ++wheel_turns;
        }
    }
    stop = true;
    {
        std::lock_guard lock(control_mutex);
        if (call_open) out.control_max_ms = std::max(out.control_max_ms, ms_between(call_started, Clock::now()));
    }
    out.end_kb = status_kb("VmRSS");
    out.peak_kb = std::max({out.peak_kb, out.end_kb, status_kb("VmHWM")});
    ticks.stop();
    // The caller may wait on a call the closing window no longer answers: end it by closing.
    shell.close_all();
    QCoreApplication::processEvents();
    caller.join();
    sampler.join();
    return out;
}

// The run for one canvas file, in this process.
int measure_one(const std::filesystem::path& folder) {
    testing::TempDir home;
    const testing::ScopedEnv home_env("HOME", home.path().string());
    secrets::use_process_store(std::make_shared<secrets::MemoryStore>());
    const auto canvas = folder / app::kCanvasFileName;
    std::error_code ec;
    const double file_mb = std::filesystem::exists(canvas, ec) ? double(std::filesystem::file_size(canvas)) / 1e6 : 0;
    const Watch w = watch_project(folder, file_mb > 0);
    const double longest = std::max(w.window_gap_ms, w.control_max_ms);
    // Resident sizes come in KiB; every size is printed in MB of 10^6 bytes, as the file's is.
    const auto mb = [](long kib) { return double(kib) * 1024 / 1e6; };
    if (file_mb > 0) {
        std::printf("canvas %.0f MB: RSS %.0f MB, longest unanswered %.0f ms\n", file_mb, mb(w.peak_kb), longest);
        std::printf(
            "  (%.2f MB file; peak RSS %.1f MB = %.2fx the file, %.0f MB at the end; canvas in after %.0f ms; window "
            "%.0f ms and control socket %.0f ms at the longest, %zu control answers)\n",
            file_mb, mb(w.peak_kb), mb(w.peak_kb) / file_mb, mb(w.end_kb), w.shown_ms, w.window_gap_ms,
            w.control_max_ms, w.control_calls);
    } else {
        std::printf("an empty project for scale: RSS %.0f MB, longest unanswered %.0f ms\n", mb(w.peak_kb), longest);
    }
    std::fflush(stdout);
    return w.shown_ms < 0 && file_mb > 0 ? 1 : 0;
}

// Runs this program again on `folder` in a child process, its output forwarded.
void run_child(const std::filesystem::path& folder) {
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedChannels);
    child.start(QCoreApplication::applicationFilePath(), {"--project", QString::fromStdString(folder.string())});
    if (!child.waitForFinished(int(std::chrono::milliseconds(kGiveUpAfter * 2).count()))) {
        child.kill();
        child.waitForFinished(5000);
        std::printf("big_canvas_bench: the run on %s did not end\n", folder.c_str());
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication qapp(argc, argv);
    fonts::register_fonts(qapp);
    if (argc == 3 && std::strcmp(argv[1], "--project") == 0) return measure_one(argv[2]);
    const char* only = argc == 3 && std::strcmp(argv[1], "--only") == 0 ? argv[2] : nullptr;

    testing::TempDir dir;
    std::printf(
        "big_canvas_bench: each canvas opened in a project window of a process of its own and left in it %lld s after "
        "it is in (scrolled meanwhile); RSS is the process's peak resident size; longest unanswered is the longest "
        "the window's event loop or a control call waited\n",
        static_cast<long long>(kLiveFor.count()));
    std::fflush(stdout);
    if (!only) {
        const auto empty = dir.path() / "empty";
        std::filesystem::create_directories(empty);
        run_child(empty);
    }
    const std::pair<const char*, persist::CanvasFile (*)()> canvases[] = {{"big", big_canvas}, {"huge", huge_canvas}};
    for (const auto& [name, make] : canvases) {
        if (only && std::strcmp(only, name) != 0) continue;
        const auto folder = dir.path() / name;
        std::filesystem::create_directories(folder);
        {
            const persist::CanvasFile canvas = make();
            if (!persist::save(folder / app::kCanvasFileName, canvas.viewport, canvas.blocks)) {
                std::printf("big_canvas_bench: could not write the %s canvas\n", name);
                return 1;
            }
        }
        run_child(folder);
        std::filesystem::remove_all(folder);
    }
    return 0;
}
