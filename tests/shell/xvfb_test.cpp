// Windows on a virtual X display, seen on screenshots taken with ImageMagick's `import`: the real
// `zanfold` program opens its welcome window titled after its folder over the canvas background,
// carrying the program's icon;
// a welcome window that opens a folder holding a canvas file (through the workspace's folder
// choice, run by this test program in a child process) draws that canvas's blocks; and in such a
// window the mouse, moved by xdotool through the X server, moves, resizes, selects and zooms; text
// selected in a block gets a comment (through the header's button or the block menu) whose card
// shows beside the block; the settings keep an agent API key in the secret store, never in
// state.json, and the light theme redraws the window; a saved key survives "Save" on the reopened
// modal, and a keyring that stores nothing costs no other setting; a palette prompt runs the real
// agent, whose answer streams into its block; space held down keeps a pan going past the key's
// auto-repeat; and the model button lists the models the agent program names.
#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>

#include <QApplication>
#include <QCoreApplication>
#include <QDir>

#include <cstdlib>

#include "actions/key_bindings.h"
#include "app/workspace.h"
#include "base/logging.h"
#include "base/perf.h"
#include "json/json.h"
#include "model/canvas_file.h"
#include "shell/windows.h"
#include "model/global_state.h"
#include "model/secret_store.h"
#include "support/private_keyring.h"
#include "support/scripted_model_server.h"
#include "support/temp_dir.h"
#include "support/real_window.h"
#include "support/screen_checks.h"
#include "support/virtual_display.h"
#include "ui/app.h"
#include "ui/geometry.h"
#include "views/theme.h"

namespace {

using Clock = std::chrono::steady_clock;
using zanfold::testing::Child;
using zanfold::testing::near;
using zanfold::testing::run_x_tool;
using zanfold::testing::VirtualDisplay;
using zanfold::testing::wait_for_x_window;
using zanfold::testing::xdotool;

// Whether the tools the test needs are installed.
bool have_tools() {
    for (const char* tool : {"Xvfb", "import", "xwininfo"}) {
        if (QStandardPaths::findExecutable(tool).isEmpty()) return false;
    }
    return true;
}

// Takes screenshots of the whole screen until `done` accepts one (at most 15 s); the last one.
QImage screenshot_until(const QString& display, const std::filesystem::path& file,
                        const std::function<bool(const QImage&)>& done) {
    QImage image;
    const auto deadline = Clock::now() + std::chrono::seconds(15);
    while (Clock::now() < deadline) {
        image = zanfold::testing::screenshot(display, file);
        if (!image.isNull() && done(image)) break;
        QThread::msleep(300);
    }
    return image;
}

const QColor kCanvas(0x0f, 0x11, 0x15);  // dark theme slot 0
const QColor kPanel(0x16, 0x19, 0x1f);   // dark theme slot 2: a block frame's surface
const QColor kAccent(0x4a, 0x82, 0xd6);  // dark theme slot 14: the welcome button

TEST(Xvfb, TheProgramOpensItsWelcomeWindowOnAVirtualDisplay) {
    if (!have_tools())
        GTEST_SKIP() << "Xvfb, ImageMagick's import or xwininfo is not installed (scripts/install-deps installs them)";
    VirtualDisplay x;
    if (x.display.isEmpty()) GTEST_SKIP() << "Xvfb could not start: " << x.error.toStdString();

    zanfold::testing::TempDir dir;
    const auto home = dir.path() / "home";
    const auto site = dir.path() / "site";
    std::filesystem::create_directories(home);
    std::filesystem::create_directories(site);

    Child app;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DISPLAY", x.display);
    env.insert("QT_QPA_PLATFORM", "xcb");
    env.insert("HOME", QString::fromStdString(home.string()));
    app.process.setProcessEnvironment(env);
    app.process.setWorkingDirectory(QString::fromStdString(site.string()));
    app.process.start(ZANFOLD_EXE, {});
    ASSERT_TRUE(app.process.waitForStarted(10000)) << "zanfold did not start";

    const auto window = wait_for_x_window(x.display, "site", app.process);
    ASSERT_TRUE(window) << "no window titled \"site\" appeared: " << app.process.readAllStandardError().toStdString();
    EXPECT_EQ(window->width(), 1400);
    EXPECT_EQ(window->height(), 900);

    // The window carries the program's icon, in each size the build renders (Qt gives X the ones up
    // to 128 px), and its class names the program.
    const QString xprop = QStandardPaths::findExecutable("xprop");
    const auto info = run_x_tool(x.display, "xwininfo", {"-display", x.display, "-name", "site"});
    const auto id = QRegularExpression("Window id: (0x[0-9a-f]+)").match(info.value_or(""));
    if (xprop.isEmpty()) {
        std::printf("xprop (x11-utils) is not installed: the window's icon is not checked\n");
    } else {
        ASSERT_TRUE(id.hasMatch()) << info.value_or("").toStdString();
        const auto props =
            run_x_tool(x.display, xprop, {"-display", x.display, "-id", id.captured(1), "WM_CLASS", "_NET_WM_ICON"})
                .value_or("");
        EXPECT_TRUE(props.contains("WM_CLASS(STRING) = \"zanfold\", \"Zanfold\"")) << props.left(400).toStdString();
        for (const int size : {16, 24, 32, 48, 64, 128}) {
            EXPECT_TRUE(props.contains(QString("Icon (%1 x %1)").arg(size)))
                << size << ": " << props.left(400).toStdString();
        }
    }

    // Between grid lines the canvas background shows; the welcome button sits in the middle.
    const QPoint empty = window->topLeft() + QPoint(250, 250);
    const auto has_button = [&](const QImage& image) {
        for (int dy = -60; dy <= 60; dy += 2) {
            if (near(image.pixelColor(window->center().x() - 40, window->center().y() + dy), kAccent)) return true;
        }
        return false;
    };
    const QImage image = screenshot_until(x.display, dir.path() / "screen.png", [&](const QImage& i) {
        return near(i.pixelColor(empty), kCanvas) && has_button(i);
    });
    ASSERT_FALSE(image.isNull()) << "no screenshot could be taken";
    EXPECT_EQ(image.size(), QSize(1600, 1000));
    EXPECT_EQ(image.pixelColor(empty).name().toStdString(), kCanvas.name().toStdString()) << "no canvas background";
    EXPECT_TRUE(has_button(image)) << "no welcome button in the window's middle";
}

// Run in a child process on the virtual display by the next test: a welcome window that opens the
// folder in ZANFOLD_XVFB_PROJECT the way the welcome screen's folder choice does, then the event loop.
TEST(XvfbChild, WelcomeWindowOpensTheChosenFolder) {
    const char* folder = std::getenv("ZANFOLD_XVFB_PROJECT");
    if (!folder) GTEST_SKIP() << "runs only as the child of Xvfb.ProjectWindowDrawsTheBlocksOfItsCanvas";
    qputenv("QT_QPA_PLATFORM", "xcb");
    static int argc = 1;
    static char name[] = "zanfold-xvfb-child";
    static char* argv[] = {name, nullptr};
    QApplication qapp(argc, argv);
    // With the performance flag the frame log goes to standard error, where the parent reads it.
    if (zanfold::perf::enabled()) zanfold::logging::init(folder);
    zanfold::ui::App app;
    zanfold::actions::install_default_key_bindings(app);
    zanfold::windows::Shell shell(app, [] { QCoreApplication::quit(); });
    zanfold::windows::open_blank_window(shell);
    ASSERT_EQ(shell.windows().size(), 1u);
    shell.windows().front()->workspace().open_project_with(folder, false);
    ASSERT_EQ(shell.windows().size(), 2u);
    qapp.exec();
}

// A project window of this test program (XvfbChild) on `x`, opened on `project` whose canvas holds
// `blocks` seen from `view` (zoom 1 from pan (0, 0) unless given), with HOME at `home` and `extra`
// in its environment.
struct ProjectWindow {
    Child child;
    std::optional<QRect> window;

    ProjectWindow(const VirtualDisplay& x, const std::filesystem::path& home, const std::filesystem::path& project,
                  const std::vector<zanfold::blocks::Block>& blocks, const QProcessEnvironment& extra = {},
                  const zanfold::blocks::Viewport& view = {{0, 0}, 1.0f}) {
        std::filesystem::create_directories(home);
        std::filesystem::create_directories(project);
        if (!zanfold::persist::save(project / "canvas.zanfold", view, blocks)) return;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(extra);
        env.insert("DISPLAY", x.display);
        env.insert("HOME", QString::fromStdString(home.string()));
        env.insert("ZANFOLD_XVFB_PROJECT", QString::fromStdString(project.string()));
        child.process.setProcessEnvironment(env);
        child.process.start(QString::fromStdString(std::filesystem::read_symlink("/proc/self/exe").string()),
                            {"--gtest_filter=XvfbChild.*"});
        if (!child.process.waitForStarted(10000)) return;
        window = wait_for_x_window(x.display, QString::fromStdString(project.filename().string()), child.process);
    }
    QString errors() { return QString::fromUtf8(child.process.readAllStandardError()); }
    // The screen point of window point (wx, wy).
    QPoint at(int wx, int wy) const { return window->topLeft() + QPoint(wx, wy); }
};

TEST(Xvfb, ProjectWindowDrawsTheBlocksOfItsCanvas) {
    if (!have_tools())
        GTEST_SKIP() << "Xvfb, ImageMagick's import or xwininfo is not installed (scripts/install-deps installs them)";
    VirtualDisplay x;
    if (x.display.isEmpty()) GTEST_SKIP() << "Xvfb could not start: " << x.error.toStdString();

    zanfold::testing::TempDir dir;
    // Two code blocks at a saved view: pan (-50, -60), zoom 0.5.
    std::vector<zanfold::blocks::Block> saved(2);
    for (std::size_t i = 0; i < saved.size(); ++i) {
        saved[i].id = i + 1;
        saved[i].rect = {{100.0f + 900.0f * float(i), 100.0f}, 600, 500};
        saved[i].kind.value = zanfold::blocks::CodeBlock{zanfold::SharedText("main.rs"),
                                                         zanfold::blocks::Language::Rust,
                                                         zanfold::SharedText("fn main() {}\n"),
                                                         1,
                                                         std::nullopt,
                                                         std::nullopt};
    }
    ProjectWindow app(x, dir.path() / "home", dir.path() / "canvas-project", saved, {}, {{-50, -60}, 0.5f});
    const auto& window = app.window;
    ASSERT_TRUE(window) << "no project window appeared: " << app.errors().toStdString();

    // Block i's frame covers window x (100 + 900 i + 50) × 0.5 …, y (100 + 60) × 0.5 = 80 … 330.
    const QPoint inside_first = window->topLeft() + QPoint(int((100 + 50) * 0.5 + 280), 300);
    const QPoint inside_second = window->topLeft() + QPoint(int((1000 + 50) * 0.5 + 280), 300);
    const QPoint between = window->topLeft() + QPoint(int((800 + 50) * 0.5 - 25), 300);
    const auto drawn = [&](const QImage& i) {
        return near(i.pixelColor(inside_first), kPanel) && near(i.pixelColor(inside_second), kPanel);
    };
    const QImage image = screenshot_until(x.display, dir.path() / "project.png", drawn);
    ASSERT_FALSE(image.isNull()) << "no screenshot could be taken";
    EXPECT_EQ(image.pixelColor(inside_first).name().toStdString(), kPanel.name().toStdString()) << "first block";
    EXPECT_EQ(image.pixelColor(inside_second).name().toStdString(), kPanel.name().toStdString()) << "second block";
    EXPECT_EQ(image.pixelColor(between).name().toStdString(), kCanvas.name().toStdString()) << "canvas between them";
}

// Presses the left button at `from`, moves to `to` and releases there (screen points).
bool drag(const QString& display, QPoint from, QPoint to) {
    const auto at = [](QPoint p) {
        return QStringList{"mousemove", "--sync", QString::number(p.x()), QString::number(p.y())};
    };
    return xdotool(display, at(from) + QStringList{"mousedown", "1"} + at(to) + QStringList{"mouseup", "1"});
}

// The pixels of `image` within `area` close to `colour`.
int count_near(const QImage& image, const QRect& area, const QColor& colour) {
    int count = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) count += near(image.pixelColor(x, y), colour);
    return count;
}

// Saves the window's part of a screenshot beside the other test pictures.
void save_window_shot(const QImage& screen, const QRect& window, const char* name) {
    const std::filesystem::path dir = ZANFOLD_TEST_IMAGES_DIR;
    std::filesystem::create_directories(dir);
    screen.copy(window).save(QString::fromStdString((dir / name).string()));
}

// xdotool's arguments that move the pointer to screen point `p`.
QStringList move_to(QPoint p) { return {"mousemove", "--sync", QString::number(p.x()), QString::number(p.y())}; }

// The code block of the pointer and comment tests: at (100, 100), 600 × 400, three lines of Rust.
zanfold::blocks::Block answer_block() {
    zanfold::blocks::Block block;
    block.id = 1;
    block.rect = {{100, 100}, 600, 400};
    block.kind.value = zanfold::blocks::CodeBlock{zanfold::SharedText("main.rs"),
                                                  zanfold::blocks::Language::Rust,
                                                  zanfold::SharedText("fn main() {\n    let answer = 42;\n}\n"),
                                                  1,
                                                  std::nullopt,
                                                  std::nullopt};
    return block;
}

// The file's text once it contains `needle` (waiting up to `seconds` for the autosave), else its last text.
std::string wait_for_text(const std::filesystem::path& file, const std::string& needle, int seconds = 30) {
    const auto deadline = Clock::now() + std::chrono::seconds(seconds);
    std::string text;
    while (Clock::now() < deadline) {
        std::ifstream in(file);
        text.assign(std::istreambuf_iterator<char>(in), {});
        if (text.find(needle) != std::string::npos) break;
        QThread::msleep(200);
    }
    return text;
}

bool have_xdotool() { return have_tools() && !QStandardPaths::findExecutable("xdotool").isEmpty(); }

// A project window driven by the mouse through the X server: a code block moved by its header,
// resized by its corner, its text selected by a drag, and the canvas zoomed with Ctrl and the wheel.
TEST(Xvfb, TheMouseMovesResizesSelectsAndZooms) {
    if (!have_xdotool())
        GTEST_SKIP() << "Xvfb, import, xwininfo or xdotool is not installed (scripts/install-deps installs them)";
    VirtualDisplay x;
    if (x.display.isEmpty()) GTEST_SKIP() << "Xvfb could not start: " << x.error.toStdString();

    zanfold::testing::TempDir dir;
    // One code block at (100, 100), 600 × 400, at pan (0, 0) and zoom 1: world units are window pixels.
    ProjectWindow app(x, dir.path() / "home", dir.path() / "pointer-project", {answer_block()});
    ASSERT_TRUE(app.window) << "no project window appeared: " << app.errors().toStdString();
    const auto& window = app.window;
    const auto at = [&](int wx, int wy) { return app.at(wx, wy); };
    const auto panel = [&](const QImage& i, int wx, int wy) { return near(i.pixelColor(at(wx, wy)), kPanel); };
    const auto shot = [&](const char* name, const std::function<bool(const QImage&)>& done) {
        const QImage image = screenshot_until(x.display, dir.path() / name, done);
        if (!image.isNull()) save_window_shot(image, *window, name);
        return image;
    };

    QImage image = shot("xvfb-pointer-0-start.png", [&](const QImage& i) { return panel(i, 400, 300); });
    ASSERT_TRUE(panel(image, 400, 300)) << "the block is not drawn";
    ASSERT_FALSE(panel(image, 850, 550));

    // The header (window y 100 … 130) dragged by (200, 100): the block now spans (300, 200) … (900, 600).
    ASSERT_TRUE(drag(x.display, at(300, 115), at(500, 215)));
    image = shot("xvfb-pointer-1-moved.png", [&](const QImage& i) { return panel(i, 850, 550); });
    EXPECT_TRUE(panel(image, 850, 550)) << "the block did not move";
    EXPECT_FALSE(panel(image, 150, 150)) << "the block's old place still shows it";

    // Its bottom-right corner dragged by (200, 100): (300, 200) … (1100, 700).
    ASSERT_TRUE(drag(x.display, at(898, 598), at(1098, 698)));
    image = shot("xvfb-pointer-2-resized.png", [&](const QImage& i) { return panel(i, 1050, 650); });
    EXPECT_TRUE(panel(image, 1050, 650)) << "the block did not grow";
    EXPECT_TRUE(panel(image, 850, 550)) << "the block's origin moved";

    // A drag along the second row ("    let answer = 42;") to past its end fills it with the
    // selection colour: slot 20 (0x4a82d6 at alpha 0x40) over the body.
    const QColor selection(0x23, 0x33, 0x4d);
    const QRect body(at(300, 232), QSize(800, 60));
    const int before = count_near(image, body, selection);
    ASSERT_TRUE(drag(x.display, at(360, 262), at(1000, 262)));
    image = shot("xvfb-pointer-3-selected.png",
                 [&](const QImage& i) { return count_near(i, body, selection) > before + 200; });
    EXPECT_GT(count_near(image, body, selection), before + 200) << "no selection drawn on the second row";

    // Two wheel steps down with Ctrl at (700, 450): zoom 0.85² about the pointer, the block now
    // spans about (411, 269) … (989, 631).
    ASSERT_TRUE(
        xdotool(x.display, {"mousemove", "--sync", QString::number(at(700, 450).x()), QString::number(at(700, 450).y()),
                            "keydown", "ctrl", "click", "5", "click", "5", "keyup", "ctrl"}));
    image = shot("xvfb-pointer-4-zoomed.png", [&](const QImage& i) { return !panel(i, 1050, 650); });
    EXPECT_FALSE(panel(image, 1050, 650)) << "the canvas did not zoom out";
    EXPECT_TRUE(panel(image, 950, 600)) << "the block left the pointer's place";
    EXPECT_FALSE(panel(image, 400, 260)) << "the block's top-left did not come closer to the pointer";
}

TEST(Xvfb, ACommentOnSelectedCodeShowsItsCardBesideTheBlock) {
    if (!have_xdotool())
        GTEST_SKIP() << "Xvfb, ImageMagick's import, xwininfo or xdotool is not installed (scripts/install-deps)";
    VirtualDisplay x;
    if (x.display.isEmpty()) GTEST_SKIP() << "Xvfb could not start: " << x.error.toStdString();

    zanfold::testing::TempDir dir;
    const auto project = dir.path() / "comment-project";
    const auto canvas = project / "canvas.zanfold";
    // One code block at (100, 100), 600 × 400, seen at zoom 1 from pan (0, 0).
    ProjectWindow app(x, dir.path() / "home", project, {answer_block()});
    ASSERT_TRUE(app.window) << "no project window appeared: " << app.errors().toStdString();
    const QPoint origin = app.window->topLeft();
    const auto at = [&](int wx, int wy) {
        const QPoint p = origin + QPoint(wx, wy);
        return QStringList{"mousemove", QString::number(p.x()), QString::number(p.y())};
    };
    // Wait for the block to be drawn before pointing at it.
    const QPoint body = origin + QPoint(400, 300);
    screenshot_until(x.display, dir.path() / "before.png",
                     [&](const QImage& i) { return near(i.pixelColor(body), kPanel); });

    // Drag across the second row (body top 131, inset 6, rows 17 high), then the header's comment button.
    ASSERT_TRUE(xdotool(x.display, at(170, 162)));
    ASSERT_TRUE(xdotool(x.display, {"mousedown", "1"}));
    ASSERT_TRUE(xdotool(x.display, at(330, 162)));
    ASSERT_TRUE(xdotool(x.display, at(360, 162)));
    ASSERT_TRUE(xdotool(x.display, {"mouseup", "1"}));
    ASSERT_TRUE(xdotool(x.display, at(665, 115)));  // "add-comment-btn": 18 px left of the close button, 2 px apart
    ASSERT_TRUE(xdotool(x.display, {"click", "1"}));
    ASSERT_TRUE(xdotool(x.display, {"type", "--delay", "20", "looks fine"}));
    ASSERT_TRUE(xdotool(x.display, {"key", "Return"}));

    // The card beside the block: the sidebar starts 12 px right of the frame, the card at line 1's
    // top (17 + 6 + 1) below the 30-pixel header.
    const QPoint card = origin + QPoint(700 + 12 + 130, 100 + 30 + 24 + 4);
    const QImage image = screenshot_until(x.display, dir.path() / "comment.png",
                                          [&](const QImage& i) { return near(i.pixelColor(card), kPanel); });
    ASSERT_FALSE(image.isNull()) << "no screenshot could be taken";
    EXPECT_EQ(image.pixelColor(card).name().toStdString(), kPanel.name().toStdString()) << "no comment card";
    // The saved comment reaches the canvas file with the autosave.
    const std::string text = wait_for_text(canvas, "looks fine", 20);
    EXPECT_NE(text.find("\"looks fine\""), std::string::npos) << text;
    EXPECT_NE(text.find("let answer = 42;"), std::string::npos);
}

TEST(Xvfb, TheBlockMenuAddsACommentOnTheSelectionWhoseCardShowsBesideTheBlock) {
    if (!have_xdotool())
        GTEST_SKIP() << "Xvfb, ImageMagick's import, xwininfo or xdotool is not installed (scripts/install-deps)";
    VirtualDisplay x;
    if (x.display.isEmpty()) GTEST_SKIP() << "Xvfb could not start: " << x.error.toStdString();

    zanfold::testing::TempDir dir;
    const auto project = dir.path() / "menu-comment-project";
    ProjectWindow app(x, dir.path() / "home", project, {answer_block()});
    ASSERT_TRUE(app.window) << "no project window appeared: " << app.errors().toStdString();
    const auto shot = [&](const char* name, const std::function<bool(const QImage&)>& done) {
        const QImage image = screenshot_until(x.display, dir.path() / name, done);
        if (!image.isNull()) save_window_shot(image, *app.window, name);
        return image;
    };
    shot("xvfb-menu-comment-0-start.png",
         [&](const QImage& i) { return near(i.pixelColor(app.at(400, 300)), kPanel); });

    // A drag along the second row (body top 131, inset 6, rows 17 high: y 154 … 171) selects it.
    const QColor selection(0x23, 0x33, 0x4d);
    const QRect row(app.at(180, 156), QSize(150, 12));
    ASSERT_TRUE(drag(x.display, app.at(170, 162), app.at(360, 162)));
    QImage image =
        shot("xvfb-menu-comment-1-selected.png", [&](const QImage& i) { return count_near(i, row, selection) > 500; });
    ASSERT_GT(count_near(image, row, selection), 500) << "no selection drawn on the second row";

    // A right press on the selection opens the block menu with its top-left corner there, covering
    // the selection below and right of the pointer.
    ASSERT_TRUE(xdotool(x.display, move_to(app.at(200, 160)) + QStringList{"click", "3"}));
    const QRect covered(app.at(210, 164), QSize(110, 6));
    image =
        shot("xvfb-menu-comment-2-menu.png", [&](const QImage& i) { return count_near(i, covered, selection) == 0; });
    ASSERT_EQ(count_near(image, covered, selection), 0) << "no block menu over the selection";

    // "Add Comment" is the third row: panel border 1 and padding 4, "Jump to Definition" 25 high,
    // the separator 7: window y 160 + 5 + 25 + 7 + 12.
    ASSERT_TRUE(xdotool(x.display, move_to(app.at(260, 209)) + QStringList{"click", "1"}));
    ASSERT_TRUE(xdotool(x.display, {"type", "--delay", "20", "menu note"}));
    ASSERT_TRUE(xdotool(x.display, {"key", "Return"}));

    // The card beside the block, as after the header's button: at line 1's top in the sidebar.
    const QPoint card = app.at(700 + 12 + 130, 100 + 30 + 24 + 4);
    image = shot("xvfb-menu-comment-3-card.png", [&](const QImage& i) { return near(i.pixelColor(card), kPanel); });
    EXPECT_EQ(image.pixelColor(card).name().toStdString(), kPanel.name().toStdString()) << "no comment card";
    const std::string text = wait_for_text(project / "canvas.zanfold", "menu note");
    EXPECT_NE(text.find("\"menu note\""), std::string::npos) << text;
}

// The settings through the palette's command mode: an agent API key typed into its masked field and
// saved lands in the secret store, never in state.json; then the light theme redraws the canvas.
// The keyring is the private one scripts/run-tests starts; without it the window is kept away from
// any session bus and keeps the key in memory, and only state.json is checked.
TEST(Xvfb, SettingsKeepTheAgentKeyOutOfStateJsonAndTheLightThemeRedraws) {
    if (!have_xdotool())
        GTEST_SKIP() << "Xvfb, ImageMagick's import, xwininfo or xdotool is not installed (scripts/install-deps)";
    VirtualDisplay x;
    if (x.display.isEmpty()) GTEST_SKIP() << "Xvfb could not start: " << x.error.toStdString();
    const bool keyring = std::getenv("ZANFOLD_TEST_KEYRING") != nullptr;

    zanfold::testing::TempDir dir;
    const auto home = dir.path() / "home";
    QProcessEnvironment extra;
    if (!keyring) extra.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/zanfold-test-bus");
    ProjectWindow app(x, home, dir.path() / "settings-project", {answer_block()}, extra);
    ASSERT_TRUE(app.window) << "no project window appeared: " << app.errors().toStdString();
    const auto shot = [&](const char* name, const std::function<bool(const QImage&)>& done) {
        const QImage image = screenshot_until(x.display, dir.path() / name, done);
        if (!image.isNull()) save_window_shot(image, *app.window, name);
        return image;
    };
    const QPoint canvas = app.at(1150, 350);  // between grid lines, away from the modal and the block
    shot("xvfb-settings-0-start.png", [&](const QImage& i) { return near(i.pixelColor(app.at(400, 300)), kPanel); });

    // Ctrl+P, then ">" for the commands: "Open Settings".
    ASSERT_TRUE(xdotool(x.display, move_to(canvas) + QStringList{"key", "ctrl+p"}));
    ASSERT_TRUE(xdotool(x.display, {"type", "--delay", "20", ">Open Settings"}));
    ASSERT_TRUE(xdotool(x.display, {"key", "Return"}));
    // The modal's dim layer darkens the canvas around the card (to within the rounding of the
    // blend, which differs by a level between compilers).
    const QColor dimmed(0x08, 0x0a, 0x0c);
    QImage image =
        shot("xvfb-settings-1-open.png", [&](const QImage& i) { return near(i.pixelColor(canvas), dimmed); });
    ASSERT_TRUE(near(image.pixelColor(canvas), dimmed))
        << "no settings modal: " << image.pixelColor(canvas).name().toStdString();

    // The "Agent API key" well (window x 540 … 928, y 485 … 517) and its "Save" button at (960, 500).
    const std::string key = "sk-xvfb-4242-secret";
    const QRect well(app.at(545, 490), QSize(370, 22));
    ASSERT_TRUE(xdotool(x.display, move_to(app.at(729, 500)) + QStringList{"click", "1"}));
    ASSERT_TRUE(xdotool(x.display, {"type", "--delay", "20", QString::fromStdString(key)}));
    const auto changed = [&](const QImage& a, const QImage& b) {
        int count = 0;
        for (int yy = well.top(); yy <= well.bottom(); ++yy)
            for (int xx = well.left(); xx <= well.right(); ++xx)
                count += !near(a.pixelColor(xx, yy), b.pixelColor(xx, yy));
        return count;
    };
    const QImage typed = shot("xvfb-settings-2-key-typed.png", [&](const QImage& i) { return changed(i, image) > 50; });
    EXPECT_GT(changed(typed, image), 50) << "the typed key does not show in its field";
    ASSERT_TRUE(xdotool(x.display, move_to(app.at(960, 500)) + QStringList{"click", "1"}));

    // "Done" closes the modal; the palette command switches to the light theme, whose background
    // (slot 0) fills the canvas.
    ASSERT_TRUE(xdotool(x.display, move_to(app.at(966, 737)) + QStringList{"click", "1"}));
    image = shot("xvfb-settings-3-closed.png", [&](const QImage& i) { return near(i.pixelColor(canvas), kCanvas); });
    ASSERT_EQ(image.pixelColor(canvas).name().toStdString(), kCanvas.name().toStdString()) << "the modal stayed open";
    ASSERT_TRUE(xdotool(x.display, move_to(canvas) + QStringList{"key", "ctrl+p"}));
    ASSERT_TRUE(xdotool(x.display, {"type", "--delay", "20", ">Change Theme: Light"}));
    ASSERT_TRUE(xdotool(x.display, {"key", "Return"}));
    const QColor light = zanfold::ui::to_qcolor(zanfold::views::Theme::light()[zanfold::views::Slot::Canvas]);
    image = shot("xvfb-settings-4-light.png", [&](const QImage& i) { return near(i.pixelColor(canvas), light); });
    EXPECT_EQ(image.pixelColor(canvas).name().toStdString(), light.name().toStdString()) << "no light canvas";
    EXPECT_EQ(image.pixelColor(app.at(50, 650)).name().toStdString(), light.name().toStdString());
    EXPECT_EQ(
        image.pixelColor(app.at(400, 300)).name().toStdString(),
        zanfold::ui::to_qcolor(zanfold::views::Theme::light()[zanfold::views::Slot::Surface]).name().toStdString())
        << "the block's surface is not redrawn in the light theme";

    // The theme is saved after the key, so once state.json names it the key's save is done too.
    const std::string state = wait_for_text(home / ".zanfold" / "state.json", "\"light\"");
    EXPECT_NE(state.find("\"light\""), std::string::npos) << state;
    EXPECT_EQ(state.find(key), std::string::npos) << "the key is in state.json: " << state;
    if (keyring) {
        auto store = zanfold::secrets::connect_secret_service();
        ASSERT_TRUE(store) << store.error();
        const auto read = store.value()->read(zanfold::persist::kAgentApiKeySlot);
        EXPECT_EQ(read.status, zanfold::secrets::SecretRead::Status::Found) << read.error;
        EXPECT_EQ(read.value, key);
        EXPECT_TRUE(store.value()->remove(zanfold::persist::kAgentApiKeySlot));
    }
}

// The agent key through the settings modal against two real keyrings: the run's private one, where
// "Save" on the reopened modal (whose key field starts empty) leaves the saved key in the keyring;
// and one of this test's own that answers but has no collection to store in, where the key reaches
// no file in clear and the theme and the recent project are saved all the same.
TEST(Xvfb, TheSettingsKeepTheSavedKeyAndEveryOtherSettingWhateverTheKeyring) {
    if (!have_xdotool())
        GTEST_SKIP() << "Xvfb, ImageMagick's import, xwininfo or xdotool is not installed (scripts/install-deps)";
    struct Case {
        const char* name;
        bool keyring_without_collection;
    };
    for (const Case& c : {Case{"the run's keyring", false}, Case{"a keyring without a collection", true}}) {
        SCOPED_TRACE(c.name);
        std::optional<zanfold::testing::PrivateKeyring> own;
        QProcessEnvironment extra;
        if (c.keyring_without_collection) {
            if (!zanfold::testing::PrivateKeyring::available()) continue;
            own.emplace(zanfold::testing::PrivateKeyring::Collection::None);
            ASSERT_TRUE(own->ready()) << own->error();
            extra.insert("DBUS_SESSION_BUS_ADDRESS", QString::fromStdString(own->bus_address()));
        } else if (std::getenv("ZANFOLD_TEST_KEYRING") == nullptr) {
            continue;  // only scripts/run-tests starts the run's private keyring
        }
        VirtualDisplay x;
        ASSERT_FALSE(x.display.isEmpty()) << x.error.toStdString();
        zanfold::testing::TempDir dir;
        const auto home = dir.path() / "home";
        const auto project = dir.path() / "keyring-project";
        ProjectWindow app(x, home, project, {answer_block()}, extra);
        ASSERT_TRUE(app.window) << "no project window appeared: " << app.errors().toStdString();
        const QPoint canvas = app.at(1150, 350);
        const QColor dimmed(0x08, 0x0a, 0x0c);
        const auto modal_is = [&](bool open, const char* name) {
            const QImage image = screenshot_until(x.display, dir.path() / name, [&](const QImage& i) {
                return near(i.pixelColor(canvas), open ? dimmed : kCanvas);
            });
            return near(image.pixelColor(canvas), open ? dimmed : kCanvas);
        };
        const auto command = [&](const char* text) {
            return xdotool(x.display, move_to(canvas) + QStringList{"key", "ctrl+p"}) &&
                   xdotool(x.display, {"type", "--delay", "20", text}) && xdotool(x.display, {"key", "Return"});
        };
        // "Done" at the card's foot closes the modal. A save just before it talks to the keyring on
        // the window's thread, which a loaded machine can hold up for a while: the press is given
        // again while the modal stays open, and the screen is kept when it never closes.
        const auto done = [&](bool with_key, const char* name) {
            for (int attempt = 0; attempt < 3; ++attempt) {
                if (!xdotool(x.display, move_to(app.at(966, 737)) + QStringList{"click", "1"})) return false;
                if (modal_is(false, name)) return true;
            }
            save_window_shot(QImage(QString::fromStdString((dir.path() / name).string())), *app.window, name);
            ADD_FAILURE() << "the settings modal stayed open" << (with_key ? " after the key was saved" : "");
            return false;
        };
        ASSERT_TRUE(modal_is(false, "keyring-0.png"));

        // The key typed into its field and saved ("Save" at the row's end, (960, 500)), then "Done".
        const std::string key = "sk-xvfb-kept-7777";
        ASSERT_TRUE(command(">Open Settings"));
        ASSERT_TRUE(modal_is(true, "keyring-1.png")) << "no settings modal";
        ASSERT_TRUE(xdotool(x.display, move_to(app.at(700, 500)) + QStringList{"click", "1"}));
        ASSERT_TRUE(xdotool(x.display, {"type", "--delay", "20", QString::fromStdString(key)}));
        ASSERT_TRUE(xdotool(x.display, move_to(app.at(960, 500)) + QStringList{"click", "1"}));
        ASSERT_TRUE(done(true, "keyring-2.png"));

        // Reopened, its key field empty: "Save" at once, then "Done".
        ASSERT_TRUE(command(">Set Agent API Key"));
        ASSERT_TRUE(modal_is(true, "keyring-3.png"));
        ASSERT_TRUE(xdotool(x.display, move_to(app.at(960, 500)) + QStringList{"click", "1"}));
        ASSERT_TRUE(done(false, "keyring-4.png"));

        // The theme is saved last, so once state.json names it every save before it is done.
        ASSERT_TRUE(command(">Change Theme: Light"));
        const std::string state = wait_for_text(home / ".zanfold" / "state.json", "\"light\"");
        EXPECT_NE(state.find("\"light\""), std::string::npos) << state;
        EXPECT_NE(state.find(project.string()), std::string::npos) << "the recent project is lost: " << state;
        EXPECT_EQ(state.find(key), std::string::npos) << "the key is in state.json: " << state;
        if (!c.keyring_without_collection) {
            auto store = zanfold::secrets::connect_secret_service();
            ASSERT_TRUE(store) << store.error();
            const auto read = store.value()->read(zanfold::persist::kAgentApiKeySlot);
            EXPECT_EQ(read.status, zanfold::secrets::SecretRead::Status::Found) << read.error;
            EXPECT_EQ(read.value, key) << "the empty field's save deleted the key";
            EXPECT_TRUE(store.value()->remove(zanfold::persist::kAgentApiKeySlot));
        }
    }
}

// The real program on its project folder, with the real pi agent (the pinned npm package under
// Node) pointed at a loopback model server: a palette prompt ("?…") opens an agent block whose
// transcript receives the streamed answer.
TEST(Xvfb, APalettePromptStreamsTheRealAgentsAnswerIntoItsBlock) {
    if (!have_xdotool())
        GTEST_SKIP() << "Xvfb, ImageMagick's import, xwininfo or xdotool is not installed (scripts/install-deps)";
    const auto node = zanfold::testing::find_node();
    if (!node) GTEST_SKIP() << "Node.js is not installed, so the real pi agent cannot run";
    if (!std::filesystem::exists(zanfold::testing::kRealPi))
        GTEST_SKIP() << "pi is missing: run scripts/install-deps (npm ci in tests/support/node)";
    VirtualDisplay x;
    if (x.display.isEmpty()) GTEST_SKIP() << "Xvfb could not start: " << x.error.toStdString();

    using zanfold::testing::chunk;
    zanfold::testing::ScriptedModelServer server({
        {chunk(R"({"role":"assistant","content":"Hello back from "})", nullptr),
         chunk(R"({"content":"the scripted model."})", nullptr), chunk("{}", "stop")},
    });

    zanfold::testing::TempDir dir;
    const auto home = dir.path() / "home";
    const auto project = dir.path() / "agent-project";
    const auto agent_dir = dir.path() / "agent";
    const auto bin = dir.path() / "bin";
    for (const auto& folder : {home / ".zanfold", project, agent_dir, bin}) std::filesystem::create_directories(folder);
    // The agent finds its model in its own folder; the settings make that provider active, its key
    // in clear text as a hand-edited file would hold it.
    std::ofstream(agent_dir / "models.json")
        << R"({"providers":{"zanfold-test":{"baseUrl":"http://127.0.0.1:)" << server.port()
        << R"(/v1","api":"openai-completions","apiKey":"ZANFOLD_TEST_API_KEY","models":[{"id":"scripted","reasoning":false}]}}})";
    std::ofstream(home / ".zanfold" / "state.json")
        << R"({"recent_projects":[],"providers":[{"id":"test","provider":"zanfold-test","model":"scripted",)"
           R"("api_key":"test-key"}],"active_provider":"test"})";
    std::filesystem::create_symlink(zanfold::testing::kRealPi, bin / "pi");

    QProcessEnvironment env;
    env.insert("PATH", QString::fromStdString(bin.string() + ":" + node->parent_path().string() + ":/usr/bin:/bin"));
    env.insert("PI_CODING_AGENT_DIR", QString::fromStdString(agent_dir.string()));
    env.insert("PI_OFFLINE", "1");
    env.insert("TMPDIR", QString::fromStdString(dir.path().string()));
    env.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/zanfold-test-bus");  // no user keyring
    ProjectWindow app(x, home, project, {}, env);
    ASSERT_TRUE(app.window) << "no project window appeared: " << app.errors().toStdString();
    const auto at = [&](int wx, int wy) { return app.at(wx, wy); };
    const auto shot = [&](const char* name, const std::function<bool(const QImage&)>& done) {
        const QImage image = screenshot_until(x.display, dir.path() / name, done);
        if (!image.isNull()) save_window_shot(image, *app.window, name);
        return image;
    };
    shot("xvfb-agent-0-start.png", [&](const QImage& i) { return near(i.pixelColor(at(1150, 350)), kCanvas); });

    ASSERT_TRUE(xdotool(x.display, move_to(at(1150, 350)) + QStringList{"key", "ctrl+p"}));
    ASSERT_TRUE(xdotool(x.display, {"type", "--delay", "20", "?hello there"}));
    ASSERT_TRUE(xdotool(x.display, {"key", "Return"}));

    // The autosave writes the transcript into the canvas file once the answer has streamed in
    // (a bound for a loaded machine: the agent starts under Node).
    const std::string text = wait_for_text(project / "canvas.zanfold", "the scripted model.", 90);
    EXPECT_NE(text.find("Hello back from the scripted model."), std::string::npos) << text;
    EXPECT_NE(text.find("hello there"), std::string::npos) << "the prompt is not in the transcript";
    // The block opens in the view's middle: its first answer line at window y 337 … 358, under the
    // prompt's bubble, drawn in the light text colour over the block's surface.
    const QRect answer_line(at(392, 337), QSize(260, 21));
    const auto lit = [&](const QImage& i) {
        int count = 0;
        for (int yy = answer_line.top(); yy <= answer_line.bottom(); ++yy)
            for (int xx = answer_line.left(); xx <= answer_line.right(); ++xx)
                count += i.pixelColor(xx, yy).lightness() > 120;
        return count;
    };
    const QImage image = shot("xvfb-agent-1-answer.png", [&](const QImage& i) { return lit(i) > 150; });
    EXPECT_GT(lit(image), 150) << "no answer text in the transcript";
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_NE(requests[0].first.find("Bearer test-key"), std::string::npos) << "the provider's key did not reach it";
    EXPECT_NE(requests[0].second.find("hello there"), std::string::npos) << requests[0].second;
}

// Space held with xdotool's keydown while the left button drags the empty canvas: the pan goes on
// for well over the X server's auto-repeat delay (its repeats must not end it), step by step.
TEST(Xvfb, HoldingSpaceKeepsPanningPastTheKeysAutoRepeat) {
    if (!have_xdotool())
        GTEST_SKIP() << "Xvfb, import, xwininfo or xdotool is not installed (scripts/install-deps installs them)";
    VirtualDisplay x;
    if (x.display.isEmpty()) GTEST_SKIP() << "Xvfb could not start: " << x.error.toStdString();

    zanfold::testing::TempDir dir;
    // The block spans window x 100 … 700 at pan (0, 0), zoom 1; the pointer drags right of it.
    ProjectWindow app(x, dir.path() / "home", dir.path() / "pan-project", {answer_block()});
    ASSERT_TRUE(app.window) << "no project window appeared: " << app.errors().toStdString();
    const auto at = [&](int wx, int wy) { return app.at(wx, wy); };
    // The block's right edge lies at window x `edge`: its surface just left of it, none just right.
    const auto edge_at = [&](const QImage& i, int edge) {
        return near(i.pixelColor(at(edge - 8, 300)), kPanel) && !near(i.pixelColor(at(edge + 8, 300)), kPanel);
    };
    const auto shot = [&](const char* name, const std::function<bool(const QImage&)>& done) {
        return screenshot_until(x.display, dir.path() / name, done);
    };
    ASSERT_TRUE(edge_at(shot("pan-0.png", [&](const QImage& i) { return edge_at(i, 700); }), 700));

    const QPoint start = at(900, 600);
    ASSERT_TRUE(xdotool(x.display, move_to(start) + QStringList{"keydown", "space", "mousedown", "1"}));
    const auto held_since = Clock::now();
    int moved = 0;
    // Each step moves the pointer 15 px right and waits until the block has followed it.
    while (Clock::now() - held_since < std::chrono::milliseconds(2000) && moved < 450) {
        moved += 15;
        ASSERT_TRUE(xdotool(x.display, move_to(start + QPoint(moved, 0))));
        const QImage image = shot("pan-step.png", [&](const QImage& i) { return edge_at(i, 700 + moved); });
        const auto since = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - held_since);
        ASSERT_TRUE(edge_at(image, 700 + moved))
            << "the pan stopped " << since.count() << " ms after space went down, at " << moved << " px";
    }
    const auto held_for = Clock::now() - held_since;
    ASSERT_TRUE(xdotool(x.display, {"mouseup", "1", "keyup", "space"}));
    EXPECT_GT(held_for, std::chrono::milliseconds(1000)) << "space was not held past the auto-repeat delay";
    const QImage image = shot("pan-end.png", [&](const QImage& i) { return edge_at(i, 700 + moved); });
    save_window_shot(image, *app.window, "xvfb-space-pan.png");
    EXPECT_TRUE(edge_at(image, 700 + moved)) << "the block is not where the pointer took it";
}

// The model button of an agent block, pressed through the X server in a window whose `pi` (the
// stand-in) lists models: the menu fills with the listed models, the one clicked becomes the
// block's, and the next prompt's child is started with it.
TEST(Xvfb, TheModelButtonListsModelsAndTheChosenOneRunsTheNextPrompt) {
    if (!have_xdotool())
        GTEST_SKIP() << "Xvfb, ImageMagick's import, xwininfo or xdotool is not installed (scripts/install-deps)";
    VirtualDisplay x;
    if (x.display.isEmpty()) GTEST_SKIP() << "Xvfb could not start: " << x.error.toStdString();

    zanfold::testing::TempDir dir;
    const auto home = dir.path() / "home";
    const auto bin = dir.path() / "bin";
    const auto log = dir.path() / "pi.log";
    for (const auto& folder : {home / ".zanfold", bin}) std::filesystem::create_directories(folder);
    std::filesystem::create_symlink(ZANFOLD_FAKE_PI, bin / "pi");
    std::ofstream(home / ".zanfold" / "state.json")
        << R"({"recent_projects":[],"providers":[{"id":"work","provider":"openai","model":"gpt-4o"}],)"
           R"("active_provider":"work"})";
    // One agent block at (100, 100), 600 × 400, at zoom 1; a long model name makes its button wide.
    zanfold::blocks::Block block;
    block.id = 1;
    block.rect = {{100, 100}, 600, 400};
    zanfold::blocks::AgentBlock agent;
    agent.title = zanfold::SharedText("agent");
    agent.provider = zanfold::SharedText("work");
    agent.model = zanfold::SharedText("a-model-with-a-rather-long-name");
    agent.view_mode = zanfold::blocks::AgentViewMode::Markdown;
    block.kind.value = agent;

    QProcessEnvironment env;
    env.insert("PATH", QString::fromStdString(bin.string() + ":/usr/bin:/bin"));
    env.insert("PI_FAKE_LOG", QString::fromStdString(log.string()));
    env.insert("PI_FAKE_MODELS_OUT", "openai gpt-4o\\nopenai o3\\nopenai o4-mini\\n");
    env.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/zanfold-test-bus");  // no user keyring
    ProjectWindow app(x, home, dir.path() / "model-project", {block}, env);
    ASSERT_TRUE(app.window) << "no project window appeared: " << app.errors().toStdString();
    const auto shot = [&](const char* name, const std::function<bool(const QImage&)>& done) {
        const QImage image = screenshot_until(x.display, dir.path() / name, done);
        if (!image.isNull()) save_window_shot(image, *app.window, name);
        return image;
    };
    shot("xvfb-model-0-start.png", [&](const QImage& i) { return near(i.pixelColor(app.at(400, 300)), kPanel); });

    // The model button ends 14 px plus the "md" and "rw" buttons left of the frame's right edge, in
    // the header row below the 30-pixel frame header. Its menu opens at the press and reaches past
    // the block over the canvas; with three models it is three rows (25 high) deep.
    ASSERT_TRUE(xdotool(x.display, move_to(app.at(612, 149)) + QStringList{"click", "1"}));
    const QRect lower_rows(app.at(730, 200), QSize(50, 28));  // over the canvas, right of the rows' texts
    const auto listed = [&](const QImage& i) { return count_near(i, lower_rows, kPanel) > 50 * 28 * 9 / 10; };
    QImage image = shot("xvfb-model-1-menu.png", listed);
    ASSERT_TRUE(listed(image)) << "the model menu never listed models";

    // "o3", the second row: the panel's border and padding (5) and one row below the press.
    ASSERT_TRUE(xdotool(x.display, move_to(app.at(640, 149 + 5 + 25 + 12)) + QStringList{"click", "1"}));
    image = shot("xvfb-model-2-chosen.png", [&](const QImage& i) { return !listed(i); });
    ASSERT_FALSE(listed(image)) << "the menu stayed open";

    // A prompt typed into the composer (the block's bottom 46 pixels) runs with the chosen model.
    ASSERT_TRUE(xdotool(x.display, move_to(app.at(400, 477)) + QStringList{"click", "1"}));
    ASSERT_TRUE(xdotool(x.display, {"type", "--delay", "20", "which model?"}));
    ASSERT_TRUE(xdotool(x.display, {"key", "Return"}));
    std::vector<std::string> prompt_args;
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    while (prompt_args.empty() && Clock::now() < deadline) {
        std::ifstream in(log);
        for (std::string line; std::getline(in, line);) {
            auto entry = zanfold::json::parse_value(line);
            const zanfold::json::Value* argv = entry ? entry.value().find("argv") : nullptr;
            if (!argv || !argv->is_array()) continue;
            std::vector<std::string> args;
            for (const auto& arg : argv->as_array()) args.push_back(arg.as_string());
            if (std::find(args.begin(), args.end(), "--list-models") == args.end()) prompt_args = args;
        }
        if (prompt_args.empty()) QThread::msleep(200);
    }
    ASSERT_FALSE(prompt_args.empty()) << "no prompt reached pi";
    const auto model = std::find(prompt_args.begin(), prompt_args.end(), "--model");
    ASSERT_NE(model, prompt_args.end());
    ASSERT_NE(model + 1, prompt_args.end());
    EXPECT_EQ(*(model + 1), "o3");
    const auto provider = std::find(prompt_args.begin(), prompt_args.end(), "--provider");
    ASSERT_NE(provider, prompt_args.end());
    EXPECT_EQ(*(provider + 1), "openai");
}

TEST(Xvfb, AFolderOnTheCommandLineOpensAsTheProjectWindow) {
    if (!have_tools())
        GTEST_SKIP() << "Xvfb, ImageMagick's import or xwininfo is not installed (scripts/install-deps installs them)";
    VirtualDisplay x;
    if (x.display.isEmpty()) GTEST_SKIP() << "Xvfb could not start: " << x.error.toStdString();

    zanfold::testing::TempDir dir;
    const auto home = dir.path() / "home";
    const auto site = dir.path() / "site";
    std::filesystem::create_directories(home);
    std::filesystem::create_directories(site);
    std::filesystem::create_directories(dir.path() / "opened-folder");

    // What the desktop entry's "zanfold %f" runs: the folder as the one argument, from elsewhere.
    Child app;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DISPLAY", x.display);
    env.insert("QT_QPA_PLATFORM", "xcb");
    env.insert("HOME", QString::fromStdString(home.string()));
    app.process.setProcessEnvironment(env);
    app.process.setWorkingDirectory(QString::fromStdString(site.string()));
    app.process.start(ZANFOLD_EXE, {"../opened-folder"});
    ASSERT_TRUE(app.process.waitForStarted(10000)) << "zanfold did not start";
    const auto window = wait_for_x_window(x.display, "opened-folder", app.process);
    ASSERT_TRUE(window) << "no window titled \"opened-folder\" appeared: "
                        << app.process.readAllStandardError().toStdString();
}

// A drag-pan of 120 frames with the middle button over a canvas of 20 code blocks of 40 lines, in
// a window run with the performance flag: every frame logs its time, and the test prints the 95th
// percentile of the frames painted while the drag went on (a figure to read, not a bound).
TEST(Xvfb, ADragPanLogsTheTimeOfEachFrame) {
    if (!have_xdotool())
        GTEST_SKIP() << "Xvfb, import, xwininfo or xdotool is not installed (scripts/install-deps installs them)";
    VirtualDisplay x;
    if (x.display.isEmpty()) GTEST_SKIP() << "Xvfb could not start: " << x.error.toStdString();

    std::vector<zanfold::blocks::Block> blocks;
    for (std::size_t i = 0; i < 20; ++i) {
        std::string source;
        for (std::size_t line = 0; line < 40; ++line)
            source += "pub fn item_" + std::to_string(i * 100 + line) + "(x: u32) -> u32 { x.wrapping_mul(" +
                      std::to_string(line) + ") + 7 }\n";
        zanfold::blocks::Block block;
        block.id = i + 1;
        block.rect = {{float(i % 7) * 450.0f, float(i / 7) * 760.0f}, 420, 720};
        block.kind.value = zanfold::blocks::CodeBlock{zanfold::SharedText("src/item.rs"),
                                                      zanfold::blocks::Language::Rust,
                                                      zanfold::SharedText(source),
                                                      1,
                                                      std::nullopt,
                                                      std::nullopt};
        blocks.push_back(std::move(block));
    }
    zanfold::testing::TempDir dir;
    QProcessEnvironment env;
    env.insert("ZF_PERF", "1");
    ProjectWindow app(x, dir.path() / "home", dir.path() / "drag-pan-project", blocks, env);
    ASSERT_TRUE(app.window) << "no project window appeared: " << app.errors().toStdString();
    // Block 1 covers window x 0 … 420: its header's surface shows once the canvas is drawn.
    const auto drawn = [&](const QImage& i) { return near(i.pixelColor(app.at(300, 15)), kPanel); };
    ASSERT_TRUE(drawn(screenshot_until(x.display, dir.path() / "drag-pan-0.png", drawn)))
        << "the canvas was never drawn";

    QProcess& child = app.child.process;
    child.setReadChannel(QProcess::StandardError);
    std::string log;
    const auto read_log = [&] {
        child.waitForReadyRead(50);
        log += child.readAllStandardError().toStdString();
    };
    read_log();
    log.clear();  // the frames before the drag do not count
    const QRegularExpression frame_line(R"(frame: built and painted in ([0-9.]+)ms)");
    std::vector<double> frames_ms;
    const auto take_frames = [&] {
        read_log();
        const std::size_t end = log.rfind('\n');
        if (end == std::string::npos) return;
        for (const auto& match : frame_line.globalMatch(QString::fromStdString(log.substr(0, end + 1))))
            frames_ms.push_back(match.captured(1).toDouble());
        log.erase(0, end + 1);
    };

    // The pointer goes right and back in steps of 6 px, a few steps per xdotool run, until 120
    // frames have been logged (or a bound for a loaded machine has passed).
    const QPoint start = app.at(435, 450);  // between the first two columns
    ASSERT_TRUE(xdotool(x.display, move_to(start) + QStringList{"mousedown", "2"}));
    const auto deadline = Clock::now() + std::chrono::seconds(120);
    int offset = 0, direction = 1;
    while (frames_ms.size() < 120 && Clock::now() < deadline) {
        QStringList moves;
        for (int step = 0; step < 4; ++step) {
            if (offset + 6 * direction > 300 || offset + 6 * direction < -300) direction = -direction;
            offset += 6 * direction;
            moves += move_to(start + QPoint(offset, 0));
        }
        ASSERT_TRUE(xdotool(x.display, moves));
        take_frames();
    }
    ASSERT_TRUE(xdotool(x.display, {"mouseup", "2"}));
    ASSERT_GE(frames_ms.size(), 120u) << "the window logged " << frames_ms.size() << " frames during the drag";
    frames_ms.resize(120);
    std::vector<double> sorted = frames_ms;
    std::sort(sorted.begin(), sorted.end());
    double total = 0;
    for (double ms : frames_ms) total += ms;
    // The nearest-rank 95th percentile: the 114th of 120 frames in ascending order.
    std::printf("drag-pan under Xvfb, 120 frames: 95th percentile %.2f ms, mean %.2f ms, worst %.2f ms\n", sorted[113],
                total / 120.0, sorted.back());
}

}  // namespace
