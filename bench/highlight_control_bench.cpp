// Control calls while a canvas highlights: 120 code blocks of about 430 KB of Rust each, all in
// view at zoom 0.25 in a 2000 x 1200 window that draws a frame whenever it is asked for one (as the
// window on the screen does), so that every block asks for its runs at once. list_canvas calls go
// one after another, 5 ms apart, from a client thread through the window's control socket: first
// while the highlight jobs run, then, beside them in the same run, for as long on the same canvas
// with every block highlighted (the peer: what a call costs with nothing highlighting). Prints
// each phase's calls and their p50, p99 and worst, and how long the highlighting took.
#include <QApplication>
#include <QCoreApplication>
#include <QImage>
#include <QPainter>
#include <QTimer>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/render/root.h"
#include "app/workspace.h"
#include "ui/app.h"
#include "ui/window.h"
#include "views/fonts.h"

#include "canvas_sample.h"
#include "control_load.h"
#include "scratch_home.h"

using namespace zanfold;

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kBlocks = 120;
constexpr std::size_t kTextBytes = 430'000;
constexpr int kColumns = 12;
constexpr float kWidth = 2000, kHeight = 1200;
constexpr auto kCallGap = std::chrono::milliseconds(5);
const std::string kListCanvas = "{\"method\":\"list_canvas\",\"args\":{}}\n";
constexpr auto kGiveUpAfter = std::chrono::seconds(180);

double ms_between(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

double at(std::vector<double> v, double q) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(q * double(v.size())))];
}

void print_phase(const char* label, const std::vector<double>& ms, int failures) {
    fmt::print(
        "highlight_control_bench: list_canvas {}: {} calls ({} failed), p50 {:.2f} ms, p99 {:.2f} ms, max "
        "{:.2f} ms\n",
        label, ms.size(), failures, at(ms, 0.5), at(ms, 0.99),
        ms.empty() ? 0.0 : *std::max_element(ms.begin(), ms.end()));
}

}  // namespace

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication qapp(argc, argv);
    fonts::register_fonts(qapp);
    const bench::ScratchHome scratch;
    std::filesystem::current_path(scratch.project());

    ui::App app{std::make_unique<ui::MemoryClipboard>(), true};
    std::shared_ptr<app::Workspace> ws;
    ui::Window window(app, [&](ui::Window& w) { return app::render::render_workspace(*ws, w, Clock::now()); });
    app::WorkspaceHost host;
    host.window = &window;
    ws = app::Workspace::create(scratch.project(), true, std::move(host));
    if (!ws->control_server) {
        fmt::print("highlight_control_bench: the control server did not start\n");
        return 1;
    }
    {
        std::vector<blocks::Block> list;
        for (int i = 0; i < kBlocks; ++i) {
            blocks::Block block;
            block.id = std::uint64_t(i + 1);
            block.rect = {{float(i % kColumns) * 620.0f, float(i / kColumns) * 420.0f}, 540.0f, 360.0f};
            block.kind.value = blocks::CodeBlock{SharedText("src/file_" + std::to_string(i) + ".rs"),
                                                 blocks::Language::Rust,
                                                 SharedText(bench::source_text(i, kTextBytes)),
                                                 1,
                                                 std::nullopt,
                                                 std::nullopt};
            list.push_back(std::move(block));
        }
        ws->canvas().mutable_blocks() = std::move(list);
    }
    ws->canvas().set_viewport({{-40, -40}, 0.25f});

    // Frames as the window draws them: whenever one was asked for.
    QImage image(int(kWidth), int(kHeight), QImage::Format_ARGB32_Premultiplied);
    int frames = 0;
    const auto draw = [&] {
        window.build_frame({kWidth, kHeight});
        QPainter painter(&image);
        window.paint(painter);
        ++frames;
    };
    QTimer frame_timer;
    QObject::connect(&frame_timer, &QTimer::timeout, [&] {
        if (window.needs_frame()) draw();
    });
    frame_timer.start(8);

    // Highlighted: every code block in the render cache holds the runs of its text.
    const auto all_highlighted = [&] {
        const views::RenderCache& cache = ws->canvas().render_cache();
        int ready = 0;
        for (const blocks::Block& block : ws->canvas().blocks()) {
            const views::CodeRenderCache* entry = cache->find(block.id);
            if (entry && entry->runs_ready()) ++ready;
        }
        return ready;
    };

    const std::string path = ws->control_server->path();
    const auto start = Clock::now();
    draw();  // the first frame asks for every block's runs
    bench::ControlLoad during(path, kListCanvas, kCallGap);
    int ready = 0;
    while ((ready = all_highlighted()) < kBlocks && Clock::now() - start < kGiveUpAfter)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
    const auto highlighted = Clock::now();
    const std::vector<double> during_ms = during.finish();

    bench::ControlLoad after(path, kListCanvas, kCallGap);
    const auto peer_for = std::min(highlighted - start, Clock::duration(std::chrono::seconds(10)));
    const auto peer_start = Clock::now();
    while (Clock::now() - peer_start < peer_for)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
    const std::vector<double> after_ms = after.finish();

    fmt::print(
        "highlight_control_bench: {} code blocks of {} KB at zoom 0.25, {} highlighted in {:.0f} ms, {} frames\n",
        kBlocks, kTextBytes / 1000, ready, ms_between(start, highlighted), frames);
    print_phase("while highlighting", during_ms, during.failures());
    print_phase("all highlighted (peer)", after_ms, after.failures());
    std::fflush(stdout);
    ws.reset();
    return ready == kBlocks ? 0 : 1;
}
