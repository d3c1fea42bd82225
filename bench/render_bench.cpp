// The window's whole frame (tree build, layout, prepaint and paint offscreen at 2000 × 1200) for
// canvases of 20, 200 and 1,000 code blocks of 40 Rust lines each, laid out in seven columns so
// that about 20 blocks lie near the view whatever the canvas holds. Prints the mean milliseconds
// per frame of each canvas, the blocks built per frame, and the ratio of the largest canvas to the
// smallest (each the best of interleaved rounds): culling keeps the cost with the blocks near the view, so the ratio stays near 1.
#include <QApplication>
#include <QImage>
#include <QPainter>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "app/render/root.h"
#include "app/workspace.h"
#include "model/secret_store.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "ui/app.h"
#include "ui/window.h"
#include "views/fonts.h"

using namespace zanfold;

namespace {

constexpr int kWarmFrames = 5;
constexpr int kRounds = 8;
constexpr int kFramesPerRound = 10;
constexpr int kColumns = 7;
constexpr float kWidth = 2000, kHeight = 1200;

std::string rust_lines(std::size_t seed) {
    std::string text;
    for (std::size_t i = 0; i < 40; ++i) {
        text += "pub fn item_" + std::to_string(seed * 100 + i) + "(x: u32) -> u32 { x.wrapping_mul(" +
                std::to_string(i) + ") + 7 }\n";
    }
    return text;
}

std::vector<blocks::Block> canvas_of(std::size_t count) {
    std::vector<blocks::Block> list;
    for (std::size_t i = 0; i < count; ++i) {
        blocks::Block block;
        block.id = i + 1;
        block.rect = {{float(i % kColumns) * 450.0f, float(i / kColumns) * 760.0f}, 420, 720};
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

// One canvas in a window of its own.
struct Canvas {
    std::size_t count;
    ui::App app{std::make_unique<ui::MemoryClipboard>(), true};
    std::shared_ptr<app::Workspace> ws;
    std::unique_ptr<ui::Window> window;
    QImage image{int(kWidth), int(kHeight), QImage::Format_ARGB32_Premultiplied};
    double best_ms = 1e300;  // the fastest round's mean frame

    explicit Canvas(std::size_t blocks) : count(blocks) {
        window = std::make_unique<ui::Window>(app, [this](ui::Window& w) {
            return app::render::render_workspace(*ws, w, std::chrono::steady_clock::now());
        });
        app::WorkspaceHost host;
        host.window = window.get();
        ws = app::Workspace::create(std::filesystem::current_path(), true, std::move(host));
        ws->blocks = canvas_of(blocks);
        ws->viewport = {{0, 0}, 1.0f};
    }
    ~Canvas() { ws.reset(); }
    void frame() {
        window->build_frame({kWidth, kHeight});
        QPainter painter(&image);
        window->paint(painter);
    }
    void round() {
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < kFramesPerRound; ++i) frame();
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        best_ms = std::min(best_ms, ms / kFramesPerRound);
    }
    std::size_t built() const {
        const ui::Element* layer = window->find("blocks-layer");
        return layer ? layer->child_elements().size() : 0;
    }
};

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication qapp(argc, argv);
    fonts::register_fonts(qapp);
    // A home of its own: the workspace records its folder in the settings there.
    testing::TempDir dir;
    std::filesystem::create_directories(dir.path() / "project");
    testing::ScopedEnv home("HOME", dir.path().string());
    std::filesystem::current_path(dir.path() / "project");
    secrets::use_process_store(std::make_shared<secrets::MemoryStore>());

    std::printf(
        "render_bench: whole frames at %.0f x %.0f, code blocks of 40 lines; best of %d interleaved rounds of %d frames\n",
        kWidth, kHeight, kRounds, kFramesPerRound);
    std::vector<std::unique_ptr<Canvas>> canvases;
    for (const std::size_t count : {std::size_t(20), std::size_t(200), std::size_t(1000)}) {
        canvases.push_back(std::make_unique<Canvas>(count));
        for (int i = 0; i < kWarmFrames; ++i) canvases.back()->frame();
    }
    // Interleaved rounds, so that the load of a shared machine falls on every canvas alike.
    for (int r = 0; r < kRounds; ++r) {
        for (auto& canvas : canvases) canvas->round();
    }
    for (const auto& canvas : canvases) {
        std::printf("  %5zu blocks: %7.3f ms per frame, %zu blocks built\n", canvas->count, canvas->best_ms,
                    canvas->built());
    }
    std::printf("  ratio 1000 : 20 = %.2f (target at most 1.2)\n",
                canvases.back()->best_ms / canvases.front()->best_ms);
    return 0;
}
