// The project window's cached layers on a real X display, its canvas below the window's own menu
// bar, at device scales 1 and 1.5 and at whole and fractional pans: blocks read from the canvas
// file are drawn from their images exactly where a direct paint of the same frame draws them: each
// frame painted with the layers is compared with the frame painted with the window's layers off
// (the minimap's own layer is drawn from its image in both).
#include <QImage>
#include <QMenuBar>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "actions/key_bindings.h"
#include "app/workspace.h"
#include "model/canvas_file.h"
#include "shell/windows.h"
#include "support/highlight_jobs.h"
#include "support/real_window.h"
#include "support/temp_dir.h"
#include "support/ui_test_support.h"
#include "support/virtual_display.h"
#include "real_project_window.h"
#include "ui/app.h"
#include "ui/layer_cache.h"
#include "ui/window.h"

namespace zanfold {
namespace {

constexpr char kProjectVariable[] = "ZANFOLD_WINDOW_LAYERS_PROJECT";
constexpr char kNameVariable[] = "ZANFOLD_WINDOW_LAYERS_NAME";
// A translucent layer (the minimap's shapes) is composed over the canvas in two steps, so the
// antialiased edges of its shapes may round a few levels apart from a direct paint's; a misplaced
// layer differs by whole glyphs and rules, by a hundred levels and more.
constexpr int kLevels = 8;

// Two overlapping code blocks of a few lines each, the second over the first's lower right.
std::vector<blocks::Block> overlapping_blocks() {
    std::vector<blocks::Block> list;
    for (std::uint64_t id : {1u, 2u}) {
        std::string source;
        for (int line = 0; line < 30; ++line)
            source += "fn item_" + std::to_string(line) + "() -> u32 { " + std::to_string(line * 7) + " }\n";
        blocks::Block block;
        block.id = id;
        block.rect = id == 1 ? blocks::WorldRect{{80, 70}, 460, 320} : blocks::WorldRect{{300, 230}, 460, 300};
        block.kind.value = blocks::CodeBlock{SharedText("item_" + std::to_string(id) + ".rs"),
                                             blocks::Language::Rust,
                                             SharedText(source),
                                             1,
                                             std::nullopt,
                                             std::nullopt};
        list.push_back(std::move(block));
    }
    return list;
}

TEST(WindowLayersOnScreen, CachedLayersLandWhereDirectPaintsDoBelowTheMenuBar) {
    testing::VirtualDisplay x;
    if (x.display.isEmpty()) GTEST_SKIP() << "Xvfb could not start: " << x.error.toStdString();
    testing::TempDir dir;
    std::printf("pictures in %s\n", testing::kept_pictures_dir("window-layers-on-screen").string().c_str());
    struct View {
        const char* name;
        blocks::Viewport viewport;
    };
    const View views[] = {
        {"whole-pan", {{0, 0}, 1.0f}},
        {"fractional-pan", {{-20.37f, -15.71f}, 1.0f}},
        {"fractional-pan-zoomed", {{-33.3f, -21.6f}, 0.85f}},
    };
    for (const double scale : {1.0, 1.5}) {
        for (const View& view : views) {
            const std::string name = std::string(view.name) + "-scale-" + QString::number(scale).toStdString();
            const auto project = dir.path() / name;
            std::filesystem::create_directories(project);
            ASSERT_TRUE(persist::save(project / "canvas.zanfold", view.viewport, overlapping_blocks()));
            QProcessEnvironment env;
            env.insert("HOME", QString::fromStdString((dir.path() / ("home-" + name)).string()));
            env.insert(kProjectVariable, QString::fromStdString(project.string()));
            env.insert(kNameVariable, QString::fromStdString(name));
            env.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/zanfold-test-bus");  // no user keyring
            std::filesystem::create_directories(dir.path() / ("home-" + name));
            const testing::ChildRun run =
                testing::run_on_display(x, "WindowLayersOnScreenChild.CachedFramesMatchDirectOnes", scale, env);
            EXPECT_TRUE(run.finished && run.exit_code == 0) << name << ":\n" << run.output;
        }
    }
}

// Run by the test above on its X display: one project window, at the device scale and on the
// canvas file it was given.
TEST(WindowLayersOnScreenChild, CachedFramesMatchDirectOnes) {
    const char* folder = std::getenv(kProjectVariable);
    if (!testing::is_real_window_child() || !folder) GTEST_SKIP() << "runs only as the child of WindowLayersOnScreen";
    const std::string name = std::getenv(kNameVariable) ? std::getenv(kNameVariable) : "window";
    testing::RealProjectWindow opened;
    // Small enough for the screen at device scale 1.5 (a grab must lie on the screen).
    ASSERT_TRUE(opened.open(folder, QRect(0, 0, 1000, 620), 2)) << opened.error;
    windows::ProjectWindow& window = opened.window();
    ui::LayerCache& cache = window.element_window().layer_cache();
    const std::filesystem::path pictures = testing::kept_pictures_dir("window-layers-on-screen");
    const auto keep = [&](const QImage& image, const std::string& what) {
        image.save(QString::fromStdString((pictures / (name + "-" + what + ".png")).string()));
    };

    keep(testing::grab_painted(window), "0-loaded");
    // The frame painted with every layer drawn directly, once the highlighting of the code has
    // come in (after the blocks) and the window shows the same frame twice.
    cache.set_enabled(false);
    QImage direct = testing::grab_painted(window);
    ASSERT_TRUE(testing::pump_events_until(
        [&] {
            testing::drain_highlight_jobs();
            QImage again = testing::grab_painted(window);
            const bool same = again == direct;
            direct = std::move(again);
            return same;
        },
        30000))
        << "the window never showed the same frame twice";
    cache.set_enabled(true);
    keep(direct, "1-direct");
    const ui::LayerStats before = cache.stats();
    // A changed layer is painted directly, its image next, then the image is blitted.
    for (int paint = 0; paint < 3; ++paint) {
        const QImage cached = testing::grab_painted(window);
        if (paint == 2) keep(cached, "2-cached");
        EXPECT_EQ(ui_test::pixels_off_by_more_than(cached, direct, kLevels), 0)
            << "paint " << paint << ": " << ui_test::where_they_differ(cached, direct);
    }
    EXPECT_GE(cache.stats().hits - before.hits, 2u) << "the block frames were not drawn from their images";
}

}  // namespace
}  // namespace zanfold
