// A 10,000-line Rust file in a code block, scrolled through in 200 frames of 50 rows each (the
// whole file), built, laid out and painted offscreen at zoom 1. Prints the first frame apart: the
// UI thread's share (it splits the file and shapes the visible rows plain; the runs are made on a
// worker) beside the total until the runs are in and a frame has drawn them; then the mean and
// worst frame time of the scrolled frames, the mean of frames that do not scroll, and how many
// rows each scrolled frame shaped against the rows the body shows.
#include <QApplication>
#include <QCoreApplication>
#include <QImage>
#include <QPainter>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

#include "views/code_view.h"
#include "views/fonts.h"
#include "rt/runtime.h"
#include "ui/test_window.h"

using namespace zanfold;
using namespace zanfold::blocks;

namespace {

constexpr std::size_t kLines = 10000;
constexpr int kFrames = 200;
constexpr float kRowsPerFrame = 50;
constexpr float kBodyWidth = 900, BODY_HEIGHT = 700;

std::string rust_source() {
    std::string text;
    for (std::size_t i = 0; i < kLines; ++i) {
        switch (i % 5) {
            case 0: text += "/// Item " + std::to_string(i) + " of the table.\n"; break;
            case 1: text += "pub fn item_" + std::to_string(i) + "(x: u32, name: &str) -> Option<String> {\n"; break;
            case 2: text += "    let value = x.wrapping_mul(" + std::to_string(i) + ") + 7; // scaled\n"; break;
            case 3: text += "    if value > 100 { Some(format!(\"{}: {}\", name, value)) } else { None }\n"; break;
            default: text += "}\n"; break;
        }
    }
    return text;
}

double ms_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    fonts::register_fonts(app);

    const SharedText source(rust_source());
    auto render = zanfold::views::render_cache::new_render_cache();
    auto layouts = zanfold::views::layout_cache::new_cache();
    float scroll = 0;
    // A small plain block is shown first, so that the fonts' first use and the run time's start
    // (both made once per process, when the window opens) are not counted as the big file's.
    bool warming_up = true;
    const SharedText small_text("fn warm_up() -> u32 {\n    1234567890\n}\n");
    ui::TestWindow window(
        [&](ui::Window&) {
            zanfold::views::CodeView view;
            view.block_id = warming_up ? 2 : 1;
            view.text = warming_up ? small_text : source;
            view.language = warming_up ? Language::PlainText : Language::Rust;
            view.layout_cache = layouts;
            view.render_cache = render;
            view.theme = zanfold::views::Theme::dark();
            view.metrics = {12.5f, 17.0f, scroll, kBodyWidth, BODY_HEIGHT};
            return ui::div()
                .size_full()
                .bg(zanfold::views::Theme::dark()[zanfold::views::Slot::Canvas])
                .child(ui::div()
                           .absolute()
                           .left(40)
                           .top(60)
                           .w(kBodyWidth)
                           .h(BODY_HEIGHT)
                           .overflow_hidden()
                           .child(std::move(view).element()));
        },
        {1000, 800});
    QImage image(1000, 800, QImage::Format_ARGB32_Premultiplied);

    const auto frame = [&] {
        const auto start = std::chrono::steady_clock::now();
        window.window().build_frame(window.size());
        QPainter painter(&image);
        window.window().paint(painter);
        painter.end();
        return ms_since(start);
    };
    const auto shaped = [&] { return render->find(1) ? render->find(1)->shaped_count() : 0; };

    frame();
    rt::RUNTIME.get();
    warming_up = false;
    const auto ready = [&] { return render->find(1) != nullptr && render->find(1)->runs_ready(); };
    const auto first_start = std::chrono::steady_clock::now();
    const double first_ms = frame();
    const std::size_t first_shaped = shaped();
    while (!ready()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    const double runs_in_ms = ms_since(first_start);
    const double coloured_ms = frame();
    const double total_first_ms = ms_since(first_start);
    double split_ms = 1e300;
    for (int i = 0; i < 5; ++i) {
        const auto start = std::chrono::steady_clock::now();
        const zanfold::views::Rows rows =
            zanfold::views::Rows::of_text(source, zanfold::text::CarriageReturn::Keep, true);
        split_ms = std::min(split_ms, ms_since(start));
        if (rows.size() != kLines) return 1;
    }
    double total_ms = 0, worst_ms = 0;
    std::size_t most_shaped = 0, total_shaped = 0;
    for (int i = 1; i <= kFrames; ++i) {
        scroll = std::min(float(i) * kRowsPerFrame * 17.0f, float(kLines) * 17.0f);
        const std::size_t before = shaped();
        const double ms = frame();
        const std::size_t rows = shaped() - before;
        total_ms += ms;
        worst_ms = std::max(worst_ms, ms);
        total_shaped += rows;
        most_shaped = std::max(most_shaped, rows);
    }
    // The same view again without scrolling: nothing left to shape.
    double still_ms = 0;
    for (int i = 0; i < 50; ++i) still_ms += frame();
    const int visible_rows = int(BODY_HEIGHT / 17.0f) + 1;
    std::printf("views_bench: %zu-line Rust file, body %.0f x %.0f, %d scrolled frames of %.0f rows\n", kLines,
                kBodyWidth, BODY_HEIGHT, kFrames, kRowsPerFrame);
    std::printf(
        "  first frame on the UI thread (split + shape, plain rows): %.2f ms (target <= 20 ms), %zu rows shaped;"
        " split alone %.2f ms\n",
        first_ms, first_shaped, split_ms);
    std::printf(
        "  first frame until coloured: %.2f ms total (runs in after %.2f ms from a worker, then a %.2f ms frame"
        " shapes them)\n",
        total_first_ms, runs_in_ms, coloured_ms);
    std::printf("  scrolled frames: mean %.3f ms, worst %.3f ms\n", total_ms / kFrames, worst_ms);
    std::printf("  frames without scrolling: mean %.3f ms\n", still_ms / 50);
    std::printf("  rows shaped per frame: mean %.1f, most %zu (rows visible: %d; row window: visible + 16)\n",
                double(total_shaped) / kFrames, most_shaped, visible_rows);
    return 0;
}
