// The window's whole frame (tree build, layout, prepaint and paint offscreen at 2000 × 1200) for
// canvases of 20, 200 and 1,000 code blocks of 40 Rust lines each, laid out in seven columns so
// that about 20 blocks lie near the view whatever the canvas holds. Prints, in one run:
// - the mean milliseconds per frame of each canvas and the blocks built per frame (each the best
//   of interleaved rounds), and the ratio of the largest canvas to the smallest: culling keeps the
//   cost with the blocks near the view, so the ratio stays near 1;
// - a bare QPainter drawing of the same visible glyphs (rows and line numbers) from glyph runs
//   shaped once beforehand, into the same image, and the whole frame's ratio to it;
// - pan frames (the view moved 40 pixels per frame) and zoom frames (one zoom step per frame, out
//   and back in) over the 20-block canvas: mean and worst frame of the best round;
// - zoomed out, over canvases of 200, 1,000 and 5,000 smaller code blocks in sixteen columns, the
//   view at their top left corner so that about 150 blocks lie near it whatever the canvas holds: pan frames
//   at zoom 0.25 and the zoom steps from 1 to 0.25, mean and 90th percentile of every frame of
//   interleaved rounds, and the ratio of 5,000 blocks to 1,000. Before the rounds each canvas zooms
//   out once, every step the first of its size (the rows shaped, the glyphs of each new size drawn
//   for the first time on every paint thread): that first zoom-out is printed apart, mean and worst;
//   the rounds are the zoom steps of a canvas zoomed in and out again;
// - pan frames at zoom 1 over a canvas of agent blocks (Markdown transcripts of about 8 KB with a
//   thinking part and a tool card, and their composers), 20 of them on the screen: mean and
//   90th percentile of the best round;
// - paced pans at zoom 1 over the canvases of 20 and 1,000 blocks, one frame every 1/60 s as a
//   display's refresh gives them: the wall time of each frame (mean, 90th percentile) beside the
//   processor time of the whole process per frame (every thread, those that wait between frames
//   too), for the app as it paints, for the UI thread alone (a pool of one), and for the glyph-run
//   baseline drawn once a frame on one thread;
// - pans at zoom 1 over canvases of 5,000 and 20,000 blocks, and the ratio of the two;
// `--far` prints the zoomed-out figures alone, `--agents` the agent blocks' pan alone, `--many` the
// pans over 5,000 and 20,000 blocks alone, `--near` the figures at zoom 1 over code blocks alone. `--save DIR` also writes the last frame of each canvas as PNG, to compare paints between builds.
#include <QApplication>
#include <QGlyphRun>
#include <QImage>
#include <QPainter>
#include <QTextLayout>

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/block_geometry.h"
#include "app/canvas_ops.h"
#include "app/render/block_frame.h"
#include "app/render/root.h"
#include "app/workspace.h"
#include "model/secret_store.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "ui/app.h"
#include "ui/paint_bands.h"
#include "ui/text_system.h"
#include "ui/window.h"
#include "views/code_view.h"
#include "views/fonts.h"

using namespace zanfold;

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kWarmFrames = 5;
constexpr int kRounds = 8;
constexpr int kFramesPerRound = 10;
constexpr int kMotionRounds = 3;
constexpr int kPanFrames = 40;
constexpr float kPanPixels = 40.0f;
constexpr int kColumns = 7;
constexpr float kWidth = 2000, kHeight = 1200;

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The processor time of the whole process so far, every thread's.
double process_cpu_ms() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

std::string rust_lines(std::size_t seed) {
    std::string text;
    for (std::size_t i = 0; i < 40; ++i) {
        text += "pub fn item_" + std::to_string(seed * 100 + i) + "(x: u32) -> u32 { x.wrapping_mul(" +
                std::to_string(i) + ") + 7 }\n";
    }
    return text;
}

// Where block `index` stands on a canvas of `columns` columns of `cell` world units a block.
struct GridLayout {
    std::size_t columns;
    blocks::WorldRect cell;  // origin: the space between blocks; size: the block's
};
constexpr GridLayout kNearGrid{kColumns, {{450, 760}, 420, 720}};
// Zoomed out: at zoom 0.25 a 2000 x 1200 window and its culling margin hold thirteen columns and
// twelve rows of these.
constexpr GridLayout kFarGrid{16, {{700, 500}, 480, 340}};

std::vector<blocks::Block> canvas_of(std::size_t count, const GridLayout& grid = kNearGrid) {
    std::vector<blocks::Block> list;
    for (std::size_t i = 0; i < count; ++i) {
        blocks::Block block;
        block.id = i + 1;
        block.rect = {{float(i % grid.columns) * grid.cell.origin.x, float(i / grid.columns) * grid.cell.origin.y},
                      grid.cell.width,
                      grid.cell.height};
        block.kind.value = blocks::CodeBlock{SharedText("src/item_" + std::to_string(i) + ".rs"),
                                             blocks::Language::Rust,
                                             SharedText(rust_lines(i)),
                                             1,
                                             std::nullopt,
                                             std::nullopt};
        list.push_back(std::move(block));
    }
    return list;
}

// A Markdown answer of about 8 KB: paragraphs, a list and a code fence.
std::string agent_answer(std::size_t seed) {
    std::string text;
    for (std::size_t part = 0; part < 6; ++part) {
        text += "## Part " + std::to_string(part + 1) + "\n\nThe module " + std::to_string(seed) +
                " keeps its **rows** in `Vec<Row>` and walks them once per frame; each row holds its text, "
                "its width and the runs of its colours, measured when they first show.\n\n";
        for (std::size_t item = 0; item < 4; ++item)
            text += "- item " + std::to_string(item) + ": a point about the rows and their *runs*\n";
        text += "\n```rust\n";
        for (std::size_t line = 0; line < 8; ++line)
            text += "let row_" + std::to_string(line) + " = rows[" + std::to_string(line) + "].width() * scale;\n";
        text += "```\n\n";
    }
    return text;
}

// Agent blocks 380 × 280, 400 × 300 apart in `columns` columns: at zoom 1 the window holds five
// columns of four.
std::vector<blocks::Block> agent_canvas_of(std::size_t count, std::size_t columns) {
    using Seg = blocks::AgentSegment;
    std::vector<blocks::Block> list;
    for (std::size_t i = 0; i < count; ++i) {
        blocks::AgentBlock agent;
        agent.title = SharedText("Agent " + std::to_string(i));
        agent.view_mode = blocks::AgentViewMode::Markdown;
        agent.messages = {
            {blocks::ChatRole::User, {Seg{Seg::Text{"How does module " + std::to_string(i) + " keep its rows?"}}}},
            {blocks::ChatRole::Assistant,
             {Seg{Seg::Thinking{"Reading the module and its tests first.", false}},
              Seg{Seg::Tool{"c" + std::to_string(i), "read", "src/rows.rs", "pub struct Row { width: f32 }\n", false,
                            true, false}},
              Seg{Seg::Text{agent_answer(i)}}}}};
        blocks::Block block;
        block.id = i + 1;
        block.rect = {{float(i % columns) * 400, float(i / columns) * 300}, 380, 280};
        block.kind.value = std::move(agent);
        list.push_back(std::move(block));
    }
    return list;
}

// The mean and the worst of a run of frame times.
struct FrameStats {
    double mean_ms = 1e300;
    double worst_ms = 0;
};

FrameStats stats_of(const std::vector<double>& frames_ms) {
    FrameStats stats{0, 0};
    for (double ms : frames_ms) {
        stats.mean_ms += ms;
        stats.worst_ms = std::max(stats.worst_ms, ms);
    }
    stats.mean_ms /= double(std::max<std::size_t>(1, frames_ms.size()));
    return stats;
}

// One canvas in a window of its own.
struct Canvas {
    std::size_t count;
    ui::App app{std::make_unique<ui::MemoryClipboard>(), true};
    std::shared_ptr<app::Workspace> ws;
    std::unique_ptr<ui::Window> window;
    QImage image{int(kWidth), int(kHeight), QImage::Format_ARGB32_Premultiplied};
    double best_ms = 1e300;  // the fastest round's mean frame

    explicit Canvas(std::size_t blocks, const GridLayout& grid = kNearGrid) : Canvas(canvas_of(blocks, grid)) {}
    explicit Canvas(std::vector<blocks::Block> list) : count(list.size()) {
        window = std::make_unique<ui::Window>(
            app, [this](ui::Window& w) { return app::render::render_workspace(*ws, w, Clock::now()); });
        app::WorkspaceHost host;
        host.window = window.get();
        ws = app::Workspace::create(std::filesystem::current_path(), true, std::move(host));
        ws->canvas().mutable_blocks() = std::move(list);
        for (const blocks::Block& block : ws->canvas().blocks())
            if (std::holds_alternative<blocks::AgentBlock>(block.kind.value)) ws->ensure_agent_input(block.id);
        ws->canvas().set_viewport({{0, 0}, 1.0f});
    }
    ~Canvas() { ws.reset(); }
    void frame() {
        window->build_frame({kWidth, kHeight});
        QPainter painter(&image);
        window->paint(painter);
    }
    double timed_frame() {
        const auto start = Clock::now();
        frame();
        return ms_since(start);
    }
    void round() {
        const auto start = Clock::now();
        for (int i = 0; i < kFramesPerRound; ++i) frame();
        best_ms = std::min(best_ms, ms_since(start) / kFramesPerRound);
    }
    std::size_t built() const {
        const ui::Element* layer = window->find("blocks-layer");
        return layer ? layer->child_elements().size() : 0;
    }
};

// The glyphs the last frame of a canvas showed, shaped once into glyph runs at their window
// places: every visible row of every code view and its line number.
struct GlyphBaseline {
    struct Run {
        QPointF origin;
        QColor color;
        QGlyphRun glyphs;
    };
    std::vector<Run> runs;
    std::size_t glyph_count = 0;

    void add(std::string_view text, const QFont& font, QPointF origin, QColor color) {
        QTextLayout layout(text::utf16_for_offsets(text), font);
        QTextOption option;
        option.setWrapMode(QTextOption::NoWrap);
        layout.setTextOption(option);
        layout.beginLayout();
        QTextLine line = layout.createLine();
        if (line.isValid()) line.setNumColumns(int(text.size()) + 1);
        layout.endLayout();
        for (const QGlyphRun& run : layout.glyphRuns()) {
            glyph_count += std::size_t(run.glyphIndexes().size());
            runs.push_back({origin, color, run});
        }
    }

    explicit GlyphBaseline(const Canvas& canvas) {
        const views::LayoutCache& layouts = canvas.ws->canvas().layout_cache();
        const zanfold::views::Theme& theme = canvas.ws->look().theme();
        for (const blocks::Block& block : canvas.ws->canvas().blocks()) {
            const views::TextLayout* layout = layouts->find(block.id);
            if (!layout || !canvas.window->find(ui::ElementId("code-view", block.id))) continue;
            const auto metrics = app::block_text_metrics(canvas.ws->canvas().viewport().zoom);
            const QFont font = views::mono_font(metrics.font_size).font();
            const float row0 = layout->origin.y + layout->top_inset - layout->scroll;
            const auto rows = views::overlapping_rows(layout->row_count(), row0, layout->line_height, layout->origin.y,
                                                      layout->origin.y + layout->size.height);
            if (!rows) continue;
            for (std::size_t row = rows->first; row <= rows->last; ++row) {
                const float y = row0 + layout->line_height * float(row);
                add(views::gutter_number(row + 1), font, QPointF(layout->origin.x + 6, y),
                    ui::to_qcolor(theme[zanfold::views::Slot::LineNumber]));
                add(layout->row_text(row), font, QPointF(layout->text_x, y),
                    ui::to_qcolor(theme[zanfold::views::Slot::Text]));
            }
        }
    }

    void draw(QImage& image) const {
        QPainter painter(&image);
        for (const Run& run : runs) {
            painter.setPen(run.color);
            painter.drawGlyphRun(run.origin, run.glyphs);
        }
    }

    double round(QImage& image) const {
        const auto start = Clock::now();
        for (int i = 0; i < kFramesPerRound; ++i) draw(image);
        return ms_since(start) / kFramesPerRound;
    }
};

// Frames of a canvas whose view `step` moves before each one: the best round's mean and worst.
template <typename Step>
FrameStats motion(Canvas& canvas, int frames, Step step) {
    const blocks::Viewport start = canvas.ws->canvas().viewport();
    FrameStats best;
    for (int r = 0; r < kMotionRounds; ++r) {
        canvas.ws->canvas().set_viewport(start);
        canvas.frame();
        std::vector<double> times;
        for (int i = 0; i < frames; ++i) {
            blocks::Viewport view = canvas.ws->canvas().viewport();
            step(view, i);
            canvas.ws->canvas().set_viewport(view);
            times.push_back(canvas.timed_frame());
        }
        const FrameStats stats = stats_of(times);
        if (stats.mean_ms < best.mean_ms) best = stats;
    }
    canvas.ws->canvas().set_viewport(start);
    return best;
}

// The mean and the 90th percentile of frame times.
struct Spread {
    double mean_ms = 0;
    double p90_ms = 0;
};

Spread spread_of(std::vector<double> frames_ms) {
    Spread out;
    if (frames_ms.empty()) return out;
    for (double ms : frames_ms) out.mean_ms += ms;
    out.mean_ms /= double(frames_ms.size());
    std::sort(frames_ms.begin(), frames_ms.end());
    out.p90_ms = frames_ms[std::min(frames_ms.size() - 1, frames_ms.size() * 9 / 10)];
    return out;
}

// One frame every 1/60 s, as a display's refresh asks for them.
constexpr std::chrono::nanoseconds kFramePeriod{16'666'667};

// Frames paced at the display's rate: the wall time of each, and the processor time the process
// spent from the first frame's start to the end of the last one's period.
struct Paced {
    std::vector<double> wall_ms;
    double cpu_ms = 0;
    int frames = 0;

    template <typename Frame>
    void add(int count, Frame frame) {
        const auto start = Clock::now();
        const double cpu = process_cpu_ms();
        for (int i = 0; i < count; ++i) {
            std::this_thread::sleep_until(start + kFramePeriod * i);
            const auto begun = Clock::now();
            frame(i);
            wall_ms.push_back(ms_since(begun));
        }
        std::this_thread::sleep_until(start + kFramePeriod * count);
        cpu_ms += process_cpu_ms() - cpu;
        frames += count;
    }
    double cpu_per_frame() const { return cpu_ms / std::max(1, frames); }
    void print(const char* what) const {
        const Spread wall = spread_of(wall_ms);
        std::printf("    %-22s wall mean %6.3f ms, p90 %6.3f ms; processor %6.3f ms per frame\n", what, wall.mean_ms,
                    wall.p90_ms, cpu_per_frame());
    }
};

// A zoomed-out canvas and every frame time of its pans and zoom steps.
struct FarCanvas {
    Canvas canvas;
    // The frames painted in bands (or by the UI thread alone where the machine gives one band),
    // and their peers painted by the UI thread alone.
    std::vector<double> pan_ms, zoom_ms, one_thread_pan_ms, one_thread_zoom_ms;
    // The steps of the first zoom-out, before the rounds.
    std::vector<double> first_zoom_ms;
    bool in_bands = true;
    std::size_t visible_at_far = 0;

    explicit FarCanvas(std::size_t count) : canvas(count, kFarGrid) {}

    void use_bands(bool on) {
        in_bands = on;
        canvas.window->set_band_painting(on);
    }

    // The view at zoom 0.25 over the canvas's top left corner, reaching past its left edge (so
    // that the minimap maps a world that moves with the view).
    static blocks::Viewport far_view() { return {{-1200, -800}, 0.25f}; }
    // The view at zoom 1 whose steps out about the window's centre end at the far view.
    static blocks::Viewport near_view() {
        const blocks::Viewport far = far_view();
        return blocks::zoomed_about(far, {kWidth * 0.5f, kHeight * 0.5f}, 1.0f);
    }

    // Forty frames of 40 pixels each at zoom 0.25: down, then back.
    void pan_round() {
        canvas.ws->canvas().set_viewport(far_view());
        canvas.frame();
        visible_at_far = canvas.built();
        for (int i = 0; i < kPanFrames; ++i) {
            blocks::Viewport view = canvas.ws->canvas().viewport();
            const float dy = kPanPixels / view.zoom;
            view.pan.y += i < kPanFrames / 2 ? dy : -dy;
            canvas.ws->canvas().set_viewport(view);
            (in_bands ? pan_ms : one_thread_pan_ms).push_back(canvas.timed_frame());
        }
    }
    // One zoom step a frame from 1 to 0.25 about the window's centre, into `frames_ms` (by default
    // the round's figures).
    void zoom_round(std::vector<double>* frames_ms = nullptr) {
        std::vector<double>& into = frames_ms ? *frames_ms : in_bands ? zoom_ms : one_thread_zoom_ms;
        canvas.ws->canvas().set_viewport(near_view());
        canvas.frame();
        while (canvas.ws->canvas().viewport().zoom > app::kMinZoom) {
            canvas.ws->canvas().set_viewport(app::zoom_step(canvas.ws->canvas().viewport(), {kWidth, kHeight}, false));
            into.push_back(canvas.timed_frame());
        }
    }
};

// The zoom steps of one frame each: four out, eight in, four out, back where it began.
bool zooms_in(int frame) {
    const int phase = frame % 16;
    return phase >= 4 && phase < 12;
}

// Pans at zoom 1 paced at the display's rate, 40 px a frame right and back: the app as it paints,
// the UI thread alone, and the baseline's glyphs drawn once a frame; interleaved rounds, every
// frame counted.
void paced_pan_figures(Canvas& canvas, const GlyphBaseline& baseline, QImage& baseline_image) {
    Paced app, alone, glyphs;
    const blocks::Viewport start = canvas.ws->canvas().viewport();
    const auto pan = [&](Paced& into) {
        canvas.ws->canvas().set_viewport(start);
        canvas.frame();
        into.add(kPanFrames, [&](int frame) {
            blocks::Viewport view = canvas.ws->canvas().viewport();
            const float dx = kPanPixels / view.zoom;
            view.pan.x += frame < kPanFrames / 2 ? dx : -dx;
            canvas.ws->canvas().set_viewport(view);
            canvas.frame();
        });
    };
    for (int r = 0; r < kMotionRounds; ++r) {
        pan(app);
        canvas.window->set_band_painting(false);
        pan(alone);
        canvas.window->set_band_painting(true);
        glyphs.add(kPanFrames, [&](int) { baseline.draw(baseline_image); });
    }
    canvas.ws->canvas().set_viewport(start);
    std::printf("  paced pan at 60 frames a second, %zu blocks (%d frames):\n", canvas.count, app.frames);
    app.print("the app:");
    alone.print("the UI thread alone:");
    glyphs.print("glyph-run baseline:");
    std::printf(
        "    processor per frame, app : baseline = %.2f (target at most 2), app : UI thread alone = %.2f (on two "
        "processors at most 1)\n",
        app.cpu_per_frame() / glyphs.cpu_per_frame(), app.cpu_per_frame() / alone.cpu_per_frame());
}

// The figures over canvases of 20, 200 and 1,000 blocks at zoom 1: whole frames beside the
// glyph-run baseline, pans and zoom steps.
void near_figures(std::vector<std::unique_ptr<Canvas>>& canvases) {
    for (const std::size_t count : {std::size_t(20), std::size_t(200), std::size_t(1000)}) {
        canvases.push_back(std::make_unique<Canvas>(count));
        for (int i = 0; i < kWarmFrames; ++i) canvases.back()->frame();
    }
    Canvas& small = *canvases.front();
    const GlyphBaseline baseline(small);
    QImage baseline_image(int(kWidth), int(kHeight), QImage::Format_ARGB32_Premultiplied);
    baseline_image.fill(Qt::black);
    double baseline_ms = 1e300;
    // The small canvas painted by the UI thread alone too: the baseline draws on one thread.
    double alone_ms = 1e300;
    // Interleaved rounds, so that the load of a shared machine falls on every figure alike.
    for (int r = 0; r < kRounds; ++r) {
        for (auto& canvas : canvases) canvas->round();
        baseline_ms = std::min(baseline_ms, baseline.round(baseline_image));
        small.window->set_band_painting(false);
        const double best = small.best_ms;
        small.best_ms = 1e300;
        small.round();
        alone_ms = std::min(alone_ms, small.best_ms);
        small.best_ms = best;
        small.window->set_band_painting(true);
    }
    for (const auto& canvas : canvases) {
        std::printf("  %5zu blocks: %7.3f ms per frame, %zu blocks built\n", canvas->count, canvas->best_ms,
                    canvas->built());
    }
    std::printf("  ratio 1000 : 20 = %.2f (target at most 1.2)\n", canvases.back()->best_ms / small.best_ms);
    std::printf("  glyph-run baseline: %7.3f ms per frame (%zu runs, %zu glyphs)\n", baseline_ms, baseline.runs.size(),
                baseline.glyph_count);
    std::printf("  ratio frame : baseline = %.2f (target at most 1.5; frame target at most 8 ms)\n",
                small.best_ms / baseline_ms);
    std::printf("  %5zu blocks, UI thread alone (a pool of one): %7.3f ms per frame; ratio to the baseline = %.2f\n",
                small.count, alone_ms, alone_ms / baseline_ms);

    const FrameStats pan = motion(small, kPanFrames, [](blocks::Viewport& view, int frame) {
        // Right for half the frames, then back, so that the view stays over the canvas.
        const float dx = kPanPixels / view.zoom;
        view.pan.x += frame < kPanFrames / 2 ? dx : -dx;
    });
    std::printf("  pan %.0f px per frame: mean %7.3f ms, worst %7.3f ms over %d frames (target at most 8 ms)\n",
                kPanPixels, pan.mean_ms, pan.worst_ms, kPanFrames);
    const FrameStats zoom = motion(small, 32, [](blocks::Viewport& view, int frame) {
        view = app::zoom_step(view, {kWidth, kHeight}, zooms_in(frame));
    });
    std::printf("  zoom one step per frame: mean %7.3f ms, worst %7.3f ms over %d frames (target at most 16 ms)\n",
                zoom.mean_ms, zoom.worst_ms, 32);

    paced_pan_figures(*canvases.front(), baseline, baseline_image);
    paced_pan_figures(*canvases.back(), baseline, baseline_image);
}

// Pans at zoom 1 over canvases of 5,000 and 20,000 blocks, 40 px a frame right and back over the
// same blocks near the view: mean and 90th percentile of every frame of interleaved rounds, and
// the ratio of 20,000 to 5,000 (what a frame costs beside the blocks it shows).
void many_blocks_pan_figures() {
    std::vector<std::unique_ptr<Canvas>> canvases;
    for (const std::size_t count : {std::size_t(5000), std::size_t(20000)}) {
        canvases.push_back(std::make_unique<Canvas>(count));
        for (int i = 0; i < kWarmFrames; ++i) canvases.back()->frame();
    }
    std::vector<std::vector<double>> frames(canvases.size());
    for (int r = 0; r < kRounds; ++r)
        for (std::size_t c = 0; c < canvases.size(); ++c) {
            Canvas& canvas = *canvases[c];
            canvas.ws->canvas().set_viewport({{0, 0}, 1.0f});
            canvas.frame();
            for (int i = 0; i < kPanFrames; ++i) {
                blocks::Viewport view = canvas.ws->canvas().viewport();
                view.pan.x += i < kPanFrames / 2 ? kPanPixels : -kPanPixels;
                canvas.ws->canvas().set_viewport(view);
                frames[c].push_back(canvas.timed_frame());
            }
        }
    for (std::size_t c = 0; c < canvases.size(); ++c) {
        const Spread pan = spread_of(frames[c]);
        std::printf("  pan at zoom 1, %zu blocks: mean %.3f ms, p90 %.3f ms (%zu blocks built)\n", canvases[c]->count,
                    pan.mean_ms, pan.p90_ms, canvases[c]->built());
    }
    std::printf("  ratio 20000 : 5000 blocks, pan p90 %.2f (target at most 1.2)\n",
                spread_of(frames[1]).p90_ms / spread_of(frames[0]).p90_ms);
}

// Pans at zoom 1 over 48 agent blocks in eight columns, 20 of them on the screen at the start:
// rounds of forty frames of 40 pixels each, right and back; the mean and 90th percentile of the
// round with the lowest mean.
void agent_pan_figures() {
    Canvas canvas(agent_canvas_of(48, 8));
    for (int i = 0; i < kWarmFrames; ++i) canvas.frame();
    Spread pan{1e300, 0};
    std::size_t shown = 0;
    for (int r = 0; r < kRounds; ++r) {
        canvas.ws->canvas().set_viewport({{0, 0}, 1.0f});
        canvas.frame();
        shown = canvas.built();
        std::vector<double> times;
        for (int i = 0; i < kPanFrames; ++i) {
            blocks::Viewport view = canvas.ws->canvas().viewport();
            view.pan.x += i < kPanFrames / 2 ? kPanPixels : -kPanPixels;
            canvas.ws->canvas().set_viewport(view);
            times.push_back(canvas.timed_frame());
        }
        const Spread round = spread_of(times);
        if (round.mean_ms < pan.mean_ms) pan = round;
    }
    std::size_t on_screen = 0;
    for (const blocks::Block& block : canvas.ws->canvas().blocks())
        if (block.rect.origin.x + block.rect.width <= kWidth && block.rect.origin.y + block.rect.height <= kHeight)
            ++on_screen;
    std::printf(
        "  pan with %zu agent blocks on the screen (%zu built near the view): mean %.3f ms, p90 %.3f ms "
        "(the best of %d rounds of %d frames)\n",
        on_screen, shown, pan.mean_ms, pan.p90_ms, kRounds, kPanFrames);
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication qapp(argc, argv);
    fonts::register_fonts(qapp);
    std::optional<std::filesystem::path> save_dir;
    bool far_only = false;
    bool agents_only = false;
    bool many_only = false;
    bool near_only = false;
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--save" && i + 1 < argc) save_dir = std::filesystem::absolute(argv[i + 1]);
        if (std::string(argv[i]) == "--far") far_only = true;
        if (std::string(argv[i]) == "--agents") agents_only = true;
        if (std::string(argv[i]) == "--many") many_only = true;
        if (std::string(argv[i]) == "--near") near_only = true;
    }
    // A home of its own: the workspace records its folder in the settings there.
    testing::TempDir dir;
    std::filesystem::create_directories(dir.path() / "project");
    testing::ScopedEnv home("HOME", dir.path().string());
    std::filesystem::current_path(dir.path() / "project");
    secrets::use_process_store(std::make_shared<secrets::MemoryStore>());

    std::printf(
        "render_bench: whole frames at %.0f x %.0f, code blocks of 40 lines; best of %d interleaved rounds of %d frames\n",
        kWidth, kHeight, kRounds, kFramesPerRound);
    if (agents_only) {
        agent_pan_figures();
        return 0;
    }
    if (many_only) {
        many_blocks_pan_figures();
        return 0;
    }
    std::vector<std::unique_ptr<Canvas>> canvases;
    if (near_only) {
        near_figures(canvases);
        return 0;
    }
    if (!far_only) {
        near_figures(canvases);
        agent_pan_figures();
        many_blocks_pan_figures();
    }

    // Zoomed out: the same blocks near the view on canvases of every size.
    std::vector<std::unique_ptr<FarCanvas>> far;
    for (const std::size_t count : {std::size_t(200), std::size_t(1000), std::size_t(5000)}) {
        far.push_back(std::make_unique<FarCanvas>(count));
        far.back()->canvas.ws->canvas().set_viewport(FarCanvas::far_view());
        for (int i = 0; i < kWarmFrames; ++i) far.back()->canvas.frame();
    }
    // Each round also paints every frame on the UI thread alone, the peer of the paint in bands.
    const bool bands = far.front()->canvas.window->paints_in_bands(int(kHeight), 1.0);
    // The first zoom-out of each canvas, painted as the figures are; then once on the UI thread
    // alone, whose glyphs of each size are new to it too.
    for (auto& canvas : far) {
        canvas->use_bands(bands);
        canvas->zoom_round(&canvas->first_zoom_ms);
        std::vector<double> unused;
        if (bands) {
            canvas->use_bands(false);
            canvas->zoom_round(&unused);
        }
    }
    for (int r = 0; r < kRounds; ++r) {
        for (const bool in_bands : {true, false}) {
            if (in_bands && !bands) continue;
            for (auto& canvas : far) canvas->use_bands(in_bands);
            for (auto& canvas : far) canvas->pan_round();
            for (auto& canvas : far) canvas->zoom_round();
        }
    }
    const ui::PaintPool& pool = far.front()->canvas.app.paint_pool();
    std::printf("  paint threads: %d%s (%s)\n", pool.threads(), pool.caller_paints() ? " and the UI thread" : "",
                bands ? "frames painted in bands" : "one band: frames painted by the UI thread alone");
    // Where the machine gives one band, the frames of the UI thread alone are the figures.
    if (!bands)
        for (auto& canvas : far) {
            canvas->pan_ms = canvas->one_thread_pan_ms;
            canvas->zoom_ms = canvas->one_thread_zoom_ms;
        }
    for (const auto& canvas : far) {
        const Spread pan_spread = spread_of(canvas->pan_ms);
        std::printf("  pan at zoom 0.25, %zu blocks: mean %.3f ms, p90 %.3f ms (%zu blocks built)\n",
                    canvas->canvas.count, pan_spread.mean_ms, pan_spread.p90_ms, canvas->visible_at_far);
    }
    for (const auto& canvas : far) {
        const FrameStats first = stats_of(canvas->first_zoom_ms);
        std::printf(
            "  first zoom-out from 1 to 0.25 (every size new: rows shaped, glyphs drawn the first time), %zu blocks: "
            "mean %.3f ms, worst %.3f ms over %zu steps\n",
            canvas->canvas.count, first.mean_ms, first.worst_ms, canvas->first_zoom_ms.size());
    }
    for (const auto& canvas : far) {
        const Spread zoom_spread = spread_of(canvas->zoom_ms);
        std::printf("  zoom step from 1 to 0.25, %zu blocks: mean %.3f ms, p90 %.3f ms\n", canvas->canvas.count,
                    zoom_spread.mean_ms, zoom_spread.p90_ms);
    }
    for (const auto& canvas : far) {
        const Spread pan_spread = spread_of(canvas->one_thread_pan_ms);
        const Spread zoom_spread = spread_of(canvas->one_thread_zoom_ms);
        std::printf(
            "  the UI thread alone, %zu blocks: pan mean %.3f ms, p90 %.3f ms; zoom step mean %.3f ms, p90 %.3f ms\n",
            canvas->canvas.count, pan_spread.mean_ms, pan_spread.p90_ms, zoom_spread.mean_ms, zoom_spread.p90_ms);
    }
    std::printf(
        "  ratio 5000 : 1000 blocks: pan p90 %.2f, zoom step p90 %.2f (target at most 1.2; every p90 at most 8 ms)\n",
        spread_of(far[2]->pan_ms).p90_ms / spread_of(far[1]->pan_ms).p90_ms,
        spread_of(far[2]->zoom_ms).p90_ms / spread_of(far[1]->zoom_ms).p90_ms);

    if (save_dir) {
        std::filesystem::create_directories(*save_dir);
        for (const auto& canvas : canvases) {
            canvas->frame();
            const auto path = *save_dir / ("frame-" + std::to_string(canvas->count) + ".png");
            canvas->image.save(QString::fromStdString(path.string()));
        }
        // Views at fractional pans and other zooms, where rounding shows first.
        for (const auto& [name, view] : {std::pair{"zoom-in", blocks::Viewport{{-33.3f, -17.7f}, 1.44f}},
                                         std::pair{"zoom-out", blocks::Viewport{{13.3f, 7.1f}, 0.694f}}}) {
            if (canvases.empty()) break;
            Canvas& small = *canvases.front();
            small.ws->canvas().set_viewport(view);
            small.frame();
            small.image.save(QString::fromStdString((*save_dir / (std::string(name) + ".png")).string()));
        }
    }
    return 0;
}
