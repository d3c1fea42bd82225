// The real `zanfold` program on a virtual X display, driven through the X server by xdotool as a
// person drives it, where one ordinary click or key used to lose work or run what was hidden: the
// header's close button asks as the Delete key does; the palette's list follows its keyboard
// selection and Enter takes the row drawn selected; the model menu stays inside the window and
// scrolls with the wheel, which leaves the canvas alone; queued prompts never move the composer
// and a click on them keeps its focus; a path that is no folder, and a recent project that is
// gone, are said in the toast; the creator makes a diff block where git cannot answer; the
// performance log counts highlighting wherever it ran; a long toast stays right of the status
// pill; and a new agent block never continues a deleted one's conversation (the real pi agent
// against a loopback model server).
#include <QColor>
#include <QImage>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QString>
#include <QThread>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "app/agent_runtime.h"
#include "app/fuzzy_search.h"
#include "json/json.h"
#include "model/canvas_file.h"
#include "support/control_client.h"
#include "support/real_window.h"
#include "support/scripted_model_server.h"
#include "support/screen_checks.h"
#include "support/temp_dir.h"
#include "support/virtual_display.h"

namespace zanfold {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using testing::bright_pixels;
using testing::near;
using testing::VirtualDisplay;

const QColor kCanvas(0x0f, 0x11, 0x15);  // dark theme slot 0
const QColor kPanel(0x16, 0x19, 0x1f);   // slot 2: block surfaces and menu panels
const QColor kBorder(0x22, 0x26, 0x2f);  // slot 6: frame borders, header and composer rules
const QColor kAccent(0x4a, 0x82, 0xd6);  // slot 8/14: the palette's selection bar, a selected frame

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The real program, started in `cwd` with `args`, HOME at `home` and `extra` in its environment;
// its window is the one titled `title`. What it says on standard error is kept as it comes.
struct Program {
    testing::Child app;
    std::optional<QRect> window;
    std::string socket;
    std::string said;
    std::optional<int> top;  // the canvas's first row in the window (below the menu bar), once known

    Program(const VirtualDisplay& x, const fs::path& home, const fs::path& cwd, const QStringList& args,
            const std::string& title, const QProcessEnvironment& extra = {}) {
        fs::create_directories(home / ".zanfold");
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(extra);
        env.insert("DISPLAY", x.display);
        env.insert("QT_QPA_PLATFORM", "xcb");
        env.remove("QT_SCALE_FACTOR");
        env.remove("ZANFOLD_LOG");
        env.insert("HOME", QString::fromStdString(home.string()));
        env.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/zanfold-test-bus");  // no user keyring
        app.process.setProcessEnvironment(env);
        app.process.setWorkingDirectory(QString::fromStdString(cwd.string()));
        app.process.start(ZANFOLD_EXE, args);
        socket = (home / ".zanfold" / "control.sock").string();
        if (!app.process.waitForStarted(10000)) return;
        window = testing::wait_for_x_window(x.display, QString::fromStdString(title), app.process);
        read();
    }
    const std::string& read() {
        app.process.waitForReadyRead(20);
        said += app.process.readAllStandardError().toStdString();
        return said;
    }
    // Whether standard error came to hold `text` within `seconds`.
    bool wait_said(const std::string& text, int seconds = 30) {
        const auto deadline = Clock::now() + std::chrono::seconds(seconds);
        while (read().find(text) == std::string::npos && Clock::now() < deadline &&
               app.process.state() != QProcess::NotRunning)
            QThread::msleep(50);
        return said.find(text) != std::string::npos;
    }
    // Whether a line of standard error came to match `pattern` within `seconds`.
    bool wait_said_line(const QString& pattern, int seconds = 30) {
        const QRegularExpression re(pattern);
        const auto deadline = Clock::now() + std::chrono::seconds(seconds);
        while (!re.match(QString::fromStdString(read())).hasMatch() && Clock::now() < deadline &&
               app.process.state() != QProcess::NotRunning)
            QThread::msleep(50);
        return re.match(QString::fromStdString(said)).hasMatch();
    }
    // The screen point of canvas point (cx, cy) (window pixels below the menu bar).
    QPoint at(int cx, int cy) const { return window->topLeft() + QPoint(cx, top.value_or(0) + cy); }
    // The screen point `from_bottom` rows above the window's bottom, `x` from its left.
    QPoint bottom_at(int x, int from_bottom) const {
        return window->topLeft() + QPoint(x, window->height() - 1 - from_bottom);
    }
};

// Screenshots of the window until `done` accepts one (at most `seconds`); the last, cut to the window.
QImage window_shot(const VirtualDisplay& x, const Program& program, const fs::path& dir, const std::string& name,
                   const std::function<bool(const QImage&)>& done, int seconds = 20) {
    const fs::path file = dir / "screen.png";
    QImage shot;
    const auto deadline = Clock::now() + std::chrono::seconds(seconds);
    while (Clock::now() < deadline) {
        const QImage screen = testing::screenshot(x.display, file);
        if (!screen.isNull()) {
            shot = screen.copy(*program.window);
            if (done(shot)) break;
        }
        QThread::msleep(150);
    }
    shot.save(QString::fromStdString((testing::kept_pictures_dir("one-press") / name).string()));
    return shot;
}

// The row of the first frame border from `from` down in window column `column`.
std::optional<int> border_below(const QImage& shot, int column, int from) {
    for (int y = std::max(from, 0); y < shot.height(); ++y)
        if (near(shot.pixelColor(column, y), kBorder) || near(shot.pixelColor(column, y), kAccent)) return y;
    return std::nullopt;
}

// Finds the canvas's first window row from a block frame whose top lies at canvas row `block_y`,
// drawn in window column `column`.
bool find_canvas_top(const VirtualDisplay& x, Program& program, const fs::path& dir, int column, int block_y) {
    const QImage shot = window_shot(x, program, dir, "start.png", [&](const QImage& i) {
        const auto row = border_below(i, column, 1);
        return row && near(i.pixelColor(column, *row + 8), kPanel);
    });
    const auto row = border_below(shot, column, 1);
    if (!row) return false;
    program.top = *row - block_y;
    return *program.top > 0;
}

// The frame of the one block the view shows across its middle row: left and right borders in that
// row, the top border in the column between them (window pixels).
std::optional<QRect> frame_on_screen(const QImage& shot) {
    const int row = shot.height() / 2;
    const auto border = [&](int cx) {
        return near(shot.pixelColor(cx, row), kBorder) || near(shot.pixelColor(cx, row), kAccent);
    };
    int left = -1, right = -1;
    for (int cx = 3; cx + 3 < shot.width() && left < 0; ++cx)
        if (border(cx) && near(shot.pixelColor(cx + 3, row), kPanel)) left = cx;
    for (int cx = shot.width() - 4; cx > 3 && right < 0; --cx)
        if (border(cx) && near(shot.pixelColor(cx - 3, row), kPanel)) right = cx;
    if (left < 0 || right <= left + 20) return std::nullopt;
    const int column = (left + right) / 2;
    // The top border may fall between two device rows (blended there): its first row is the one
    // two above the frame's surface that is not surface itself.
    for (int y = 30; y < row; ++y)
        if (near(shot.pixelColor(column, y + 2), kPanel) && !near(shot.pixelColor(column, y), kPanel) &&
            !near(shot.pixelColor(column, y + 1), kPanel))
            return QRect(QPoint(left, y), QPoint(right, row));
    return std::nullopt;
}

bool xdo(const VirtualDisplay& x, const QStringList& args) { return testing::xdotool(x.display, args); }
QStringList click_at(QPoint p) { return testing::move_pointer_to(p) + QStringList{"click", "1"}; }

std::optional<std::vector<testing::Placed>> wait_for_blocks(const Program& program, std::size_t count,
                                                            int seconds = 20) {
    std::optional<std::vector<testing::Placed>> listed;
    const auto deadline = Clock::now() + std::chrono::seconds(seconds);
    while (Clock::now() < deadline) {
        listed = testing::list_canvas(program.socket);
        if (listed && listed->size() == count) break;
        QThread::msleep(150);
    }
    return listed;
}

// The title and kind of each block, as the control socket lists them.
std::vector<std::pair<std::string, std::string>> titles(const Program& program) {
    std::vector<std::pair<std::string, std::string>> out;
    const auto reply = testing::send_request(program.socket, "{\"method\":\"list_canvas\"}\n");
    if (!reply) return out;
    auto value = json::parse_value(*reply);
    const json::Value* data = value ? value.value().find("data") : nullptr;
    const json::Value* list = data ? data->find("blocks") : nullptr;
    if (!list || !list->is_array()) return out;
    for (const json::Value& row : list->as_array()) {
        const json::Value* title = row.find("title");
        const json::Value* kind = row.find("kind");
        out.emplace_back(title && title->is_string() ? title->as_string() : "",
                         kind && kind->is_string() ? kind->as_string() : "");
    }
    return out;
}

bool skip_without_x() { return !testing::have_x_tools(); }
#define NEEDS_X()                                                                                                  \
    if (skip_without_x())                                                                                          \
        GTEST_SKIP() << "Xvfb, ImageMagick's import, xwininfo or xdotool is not installed (scripts/install-deps)"; \
    VirtualDisplay x;                                                                                              \
    if (x.display.isEmpty()) GTEST_SKIP() << "Xvfb could not start: " << x.error.toStdString()

blocks::Block code_block(std::uint64_t id, float x, float y, std::string title, std::string source) {
    blocks::Block block;
    block.id = id;
    block.rect = {{x, y}, 520, 360};
    block.kind.value = blocks::CodeBlock{
        SharedText(title), blocks::language_from_path(title), SharedText(source), 1, std::nullopt, std::nullopt};
    return block;
}

// ---- The close button -----------------------------------------------------------------------

// A block with two comments: a click on its header's close button only arms the delete and says
// what would go, as the Delete key does; a second click on the same button deletes it.
TEST(OnePress, TheCloseButtonAsksBeforeItDeletesWhatCannotComeBack) {
    NEEDS_X();
    testing::TempDir dir;
    const fs::path project = dir.path() / "close-project";
    fs::create_directories(project);
    blocks::Block block = code_block(1, 120, 120, "notes.rs", "fn one() {}\nfn two() {}\nfn three() {}\n");
    for (std::uint64_t c = 0; c < 2; ++c)
        block.comments.push_back({10 + c, c, c, "fn one() {}", "check this " + std::to_string(c), false});
    ASSERT_TRUE(persist::save(project / "canvas.zanfold", {{0, 0}, 1.0f}, {block}));
    Program program(x, dir.path() / "home", project, {QString::fromStdString(project.string())}, "close-project");
    ASSERT_TRUE(program.window) << "no project window: " << program.read();
    ASSERT_TRUE(find_canvas_top(x, program, dir.path(), 400, 120)) << "the block was never drawn";

    // The close button: the header's last button, 6 px in from the frame's right border, 15 px down.
    const QPoint close = program.at(120 + 520 - 1 - 6 - 9, 120 + 15);
    ASSERT_TRUE(xdo(x, click_at(close)));
    ASSERT_TRUE(program.wait_said("Press Delete again to delete notes.rs and its 2 comments")) << program.said;
    const QImage armed = window_shot(x, program, dir.path(), "close-1-armed.png", [&](const QImage& i) {
        return bright_pixels(i, QRect(i.width() - 420, i.height() - 40, 400, 24)) > 50;
    });
    EXPECT_GT(bright_pixels(armed, QRect(armed.width() - 420, armed.height() - 40, 400, 24)), 50)
        << "no toast at the window's bottom right";
    auto listed = testing::list_canvas(program.socket);
    ASSERT_TRUE(listed);
    EXPECT_EQ(listed->size(), 1u) << "the first click deleted the block";
    EXPECT_TRUE(near(armed.pixelColor(400, *program.top + 200), kPanel)) << "the block is no longer drawn";

    ASSERT_TRUE(xdo(x, click_at(close)));
    listed = wait_for_blocks(program, 0);
    ASSERT_TRUE(listed);
    EXPECT_EQ(listed->size(), 0u) << "the second click within the time did not delete it";
}

// ---- The palette's list -----------------------------------------------------------------------

// The accent rows of the selection bar at the palette's left edge, inside its list.
int selection_bar_rows(const QImage& shot) {
    const int left = shot.width() / 2 - 300;
    int rows = 0;
    for (int y = 0; y < shot.height(); ++y) {
        bool lit = false;
        for (int x = left; x <= left + 4; ++x) lit |= near(shot.pixelColor(x, y), kAccent, 6);
        rows += lit;
    }
    return rows;
}

// Thirty files: Down twenty times in the file list keeps the selected row in view, and Enter opens
// it; typing that shortens the list below the selection moves it to the last row, drawn and taken.
TEST(OnePress, ThePalettesListFollowsItsSelectionAndEnterTakesTheRowDrawn) {
    NEEDS_X();
    testing::TempDir dir;
    const fs::path project = dir.path() / "palette-project";
    fs::create_directories(project);
    for (int i = 0; i < 30; ++i) std::ofstream(project / fmt::format("f{:02}.txt", i)) << "file " << i << "\n";
    ASSERT_TRUE(persist::save(project / "canvas.zanfold", {{0, 0}, 1.0f}, {}));
    Program program(x, dir.path() / "home", project, {QString::fromStdString(project.string())}, "palette-project");
    ASSERT_TRUE(program.window) << "no project window: " << program.read();
    ASSERT_TRUE(program.wait_said("control server listening"));

    const std::vector<std::string> files = app::palette::collect_files(project, 8);
    const auto rows_for = [&](const std::string& query) {
        std::vector<std::string> out;
        for (const std::string& row : app::palette::filter(files, query, 200)) out.push_back(row);
        return out;
    };

    ASSERT_TRUE(xdo(x, testing::move_pointer_to(program.bottom_at(700, 300)) + QStringList{"key", "ctrl+p"}));
    ASSERT_TRUE(xdo(x, {"type", "--delay", "40", "f"}));
    QStringList downs;
    for (int i = 0; i < 20; ++i)
        downs << "key"
              << "Down";
    ASSERT_TRUE(xdo(x, downs));
    const QImage down = window_shot(x, program, dir.path(), "palette-1-down-20.png",
                                    [&](const QImage& i) { return selection_bar_rows(i) >= 15; });
    EXPECT_GE(selection_bar_rows(down), 15) << "the selected row is not in the list's view";
    ASSERT_TRUE(xdo(x, {"key", "Return"}));
    ASSERT_EQ(wait_for_blocks(program, 1).value_or(std::vector<testing::Placed>{}).size(), 1u);
    const auto f_rows = rows_for("f");
    ASSERT_GT(f_rows.size(), 20u);
    auto opened = titles(program);
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].first, f_rows[20]);

    // "f", twenty rows down, then "2": the list shortens under the selection.
    ASSERT_TRUE(xdo(x, {"key", "ctrl+p"}));
    ASSERT_TRUE(xdo(x, {"type", "--delay", "40", "f"}));
    ASSERT_TRUE(xdo(x, downs));
    ASSERT_TRUE(xdo(x, {"type", "--delay", "40", "2"}));
    const QImage typed = window_shot(x, program, dir.path(), "palette-2-typed.png",
                                     [&](const QImage& i) { return selection_bar_rows(i) >= 15; });
    EXPECT_GE(selection_bar_rows(typed), 15) << "no row is drawn selected after typing";
    ASSERT_TRUE(xdo(x, {"key", "Return"}));
    ASSERT_EQ(wait_for_blocks(program, 2).value_or(std::vector<testing::Placed>{}).size(), 2u) << "Enter took no row";
    const auto f2_rows = rows_for("f2");
    ASSERT_FALSE(f2_rows.empty());
    ASSERT_LT(f2_rows.size(), 20u);
    opened = titles(program);
    ASSERT_EQ(opened.size(), 2u);
    EXPECT_EQ(opened[1].first, f2_rows.back()) << "Enter did not take the last row, the one drawn selected";
}

// ---- Agent blocks -----------------------------------------------------------------------------

// A project whose canvas holds agent block 1 at (100, 100), 600 × 400, of provider "work" (openai)
// with `model`, and the stand-in pi on the PATH folder `bin`.
bool agent_project(const fs::path& home, const fs::path& bin, const fs::path& project, const std::string& model) {
    for (const auto& folder : {home / ".zanfold", bin, project}) fs::create_directories(folder);
    fs::create_symlink(ZANFOLD_FAKE_PI, bin / "pi");
    std::ofstream(home / ".zanfold" / "state.json")
        << R"({"recent_projects":[],"providers":[{"id":"work","provider":"openai","model":"gpt-4o"}],)"
           R"("active_provider":"work"})";
    blocks::Block block;
    block.id = 1;
    block.rect = {{100, 100}, 600, 400};
    blocks::AgentBlock agent;
    agent.title = SharedText("agent");
    agent.provider = SharedText("work");
    agent.model = SharedText(model);
    block.kind.value = agent;
    return persist::save(project / "canvas.zanfold", {{0, 0}, 1.0f}, {block}).has_value();
}

// ---- The model menu ---------------------------------------------------------------------------

// An agent block whose provider lists sixty models: its model menu stays inside the window, the
// wheel scrolls it and leaves the canvas where it was, and its last row can be chosen.
TEST(OnePress, TheModelMenuStaysInsideTheWindowAndScrollsWithTheWheel) {
    NEEDS_X();
    testing::TempDir dir;
    const fs::path home = dir.path() / "home";
    const fs::path bin = dir.path() / "bin";
    const fs::path project = dir.path() / "menu-project";
    ASSERT_TRUE(agent_project(home, bin, project, "a-model-with-a-rather-long-name"));
    QString models;
    for (int i = 0; i < 60; ++i) models += QString("openai model-%1\\n").arg(i, 2, 10, QChar('0'));
    QProcessEnvironment env;
    env.insert("PATH", QString::fromStdString(bin.string() + ":/usr/bin:/bin"));
    env.insert("PI_FAKE_MODELS_OUT", models);
    Program program(x, home, project, {QString::fromStdString(project.string())}, "menu-project", env);
    ASSERT_TRUE(program.window) << "no project window: " << program.read();
    ASSERT_TRUE(find_canvas_top(x, program, dir.path(), 400, 100)) << "the block was never drawn";

    // The model button, in the agent's header row below the frame header.
    ASSERT_TRUE(xdo(x, click_at(program.at(612, 149))));
    // A column over the canvas, right of the block, inside the menu's rows (past their texts).
    const int column = 760;
    const int bottom = program.window->height() - 1;
    const auto panel_rows = [&](const QImage& i) {
        int rows = 0;
        for (int y = *program.top; y <= bottom; ++y) rows += near(i.pixelColor(column, y), kPanel);
        return rows;
    };
    const QImage open =
        window_shot(x, program, dir.path(), "menu-1-open.png", [&](const QImage& i) { return panel_rows(i) > 600; });
    ASSERT_GT(panel_rows(open), 600) << "the model menu never listed its models";
    EXPECT_FALSE(near(open.pixelColor(column, bottom - 2), kPanel)) << "the menu runs past the window's bottom";
    EXPECT_TRUE(near(open.pixelColor(column, bottom - 20), kPanel)) << "the menu stops well above the bottom";
    // The block's left border, to see that the canvas stays put.
    const auto left_border = [&](const QImage& i) {
        for (int cx = 80; cx < 130; ++cx)
            if (near(i.pixelColor(cx, *program.top + 300), kBorder)) return cx;
        return -1;
    };
    const int border_before = left_border(open);
    ASSERT_GT(border_before, 0);

    // The wheel over the menu: its rows move, the canvas does not.
    const QPoint over_menu = program.window->topLeft() + QPoint(column, *program.top + 400);
    const QRect rows_area(620, *program.top + 100, 130, 500);
    ASSERT_TRUE(xdo(x, testing::move_pointer_to(over_menu) + QStringList{"click", "--repeat", "4", "5"}));
    const QImage scrolled = window_shot(x, program, dir.path(), "menu-2-scrolled.png",
                                        [&](const QImage& i) { return i.copy(rows_area) != open.copy(rows_area); });
    EXPECT_NE(scrolled.copy(rows_area), open.copy(rows_area)) << "the wheel did not scroll the menu";
    EXPECT_EQ(left_border(scrolled), border_before) << "the wheel over the menu moved the canvas";

    // To the end, and the last row chosen: it lies at the panel's bottom, above its padding.
    ASSERT_TRUE(xdo(x, {"click", "--repeat", "60", "--delay", "15", "5"}));
    const QImage end = testing::settled_screenshot(x.display, dir.path() / "screen.png", [](const QImage&) {
                           return true;
                       }).copy(*program.window);
    end.save(QString::fromStdString((testing::kept_pictures_dir("one-press") / "menu-3-end.png").string()));
    int panel_bottom = bottom;
    while (panel_bottom > 0 && !near(end.pixelColor(column, panel_bottom), kPanel)) --panel_bottom;
    ASSERT_TRUE(xdo(x, click_at(program.window->topLeft() + QPoint(650, panel_bottom - 4 - 12))));
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    std::string saved;
    while (Clock::now() < deadline && saved.find("\"model-59\"") == std::string::npos) {
        QThread::msleep(200);
        saved = read_file(project / "canvas.zanfold");
    }
    EXPECT_NE(saved.find("\"model-59\""), std::string::npos) << "the last model could not be chosen";
}

// ---- Queued prompts ---------------------------------------------------------------------------

// While an answer runs, prompts typed into the composer wait: their rows take room from the
// transcript, so the composer's top rule stays where it was; a click on them keeps the keys in
// the composer.
TEST(OnePress, QueuedPromptsLeaveTheComposerWhereItIsAndAClickOnThemKeepsItsFocus) {
    NEEDS_X();
    testing::TempDir dir;
    const fs::path home = dir.path() / "home";
    const fs::path bin = dir.path() / "bin";
    const fs::path project = dir.path() / "queue-project";
    ASSERT_TRUE(agent_project(home, bin, project, "gpt-4o"));
    std::ofstream(dir.path() / "script") << "busy 60000\n";
    QProcessEnvironment env;
    env.insert("PATH", QString::fromStdString(bin.string() + ":/usr/bin:/bin"));
    env.insert("PI_FAKE_SCRIPT", QString::fromStdString((dir.path() / "script").string()));
    Program program(x, home, project, {QString::fromStdString(project.string())}, "queue-project", env);
    ASSERT_TRUE(program.window) << "no project window: " << program.read();
    ASSERT_TRUE(find_canvas_top(x, program, dir.path(), 400, 100)) << "the block was never drawn";

    // The first rule above the frame's bottom border in a column of the block: the composer's.
    const int column = 300;
    const int frame_bottom = *program.top + 500 - 1;
    const auto rule_above_bottom = [&](const QImage& i) {
        for (int y = frame_bottom - 2; y > frame_bottom - 200; --y)
            if (near(i.pixelColor(column, y), kBorder)) return y;
        return -1;
    };
    const QImage start =
        window_shot(x, program, dir.path(), "queue-0.png", [&](const QImage& i) { return rule_above_bottom(i) > 0; });
    const int composer_rule = rule_above_bottom(start);
    ASSERT_GT(composer_rule, 0);
    const QRect composer_text(120, composer_rule + 6, 400, frame_bottom - composer_rule - 12);

    ASSERT_TRUE(xdo(x, click_at(program.at(400, 477))));
    for (const char* prompt : {"first prompt", "second prompt", "third prompt", "fourth prompt"})
        ASSERT_TRUE(xdo(x, {"type", "--delay", "20", prompt}) && xdo(x, {"key", "Return"}));
    // Three queued rows and "+1 more" show over the composer.
    const auto queue_lit = [&](const QImage& i) {
        return bright_pixels(i, QRect(120, composer_rule - 70, 400, 66)) > 200;
    };
    const QImage queued = window_shot(x, program, dir.path(), "queue-1-queued.png", queue_lit);
    ASSERT_TRUE(queue_lit(queued)) << "no queued rows over the composer";
    EXPECT_EQ(rule_above_bottom(queued), composer_rule) << "the queue moved the composer";
    const int empty_composer = bright_pixels(queued, composer_text);

    // A click on the queued rows, then typing: the text goes into the composer.
    ASSERT_TRUE(xdo(x, click_at(program.window->topLeft() + QPoint(400, composer_rule - 30))));
    ASSERT_TRUE(xdo(x, {"type", "--delay", "20", "typed after the click"}));
    const QImage typed = window_shot(x, program, dir.path(), "queue-2-typed.png", [&](const QImage& i) {
        return bright_pixels(i, composer_text) > empty_composer + 150;
    });
    EXPECT_GT(bright_pixels(typed, composer_text), empty_composer + 150) << "the typed text did not reach the composer";
    EXPECT_EQ(rule_above_bottom(typed), composer_rule);
}

// ---- Paths that name no folder ----------------------------------------------------------------

// `zanfold notes.txt` where notes.txt is a file: the welcome window opens and its toast says so.
TEST(OnePress, APathThatIsNoFolderIsSaidInTheFirstWindowsToast) {
    NEEDS_X();
    testing::TempDir dir;
    const fs::path site = dir.path() / "site";
    fs::create_directories(site);
    std::ofstream(site / "notes.txt") << "x";
    Program program(x, dir.path() / "home", site, {"notes.txt"}, "site");
    ASSERT_TRUE(program.window) << "no welcome window: " << program.read();
    ASSERT_TRUE(program.wait_said_line("toast[^\\n]*notes.txt is not a folder")) << program.said;
    const QImage shot = window_shot(x, program, dir.path(), "not-a-folder.png", [&](const QImage& i) {
        return bright_pixels(i, QRect(i.width() - 300, i.height() - 40, 280, 24)) > 50;
    });
    EXPECT_GT(bright_pixels(shot, QRect(shot.width() - 300, shot.height() - 40, 280, 24)), 50)
        << "no toast in the window";
}

// A recent project whose folder was deleted, chosen in the palette: the toast says it is gone and
// nothing makes it again; a project folder deleted while its window is open stays deleted. The
// long path's toast is cut to one line right of the status pill.
TEST(OnePress, AFolderThatNoLongerExistsOpensNothingAndNothingMakesItAgain) {
    NEEDS_X();
    testing::TempDir dir;
    const fs::path home = dir.path() / "home";
    const fs::path site = dir.path() / "site";
    const fs::path gone = dir.path() / ("vanished-" + std::string(220, 'p'));
    fs::create_directories(home / ".zanfold");
    fs::create_directories(site);
    std::ofstream(home / ".zanfold" / "state.json") << R"({"recent_projects":[")" << gone.string() << R"("]})";
    Program program(x, home, site, {}, "site");
    ASSERT_TRUE(program.window) << "no welcome window: " << program.read();
    ASSERT_TRUE(program.wait_said("control server listening"));
    // The status pill, before any toast: its fill's right end in the row through its middle.
    const QImage before = window_shot(x, program, dir.path(), "gone-0.png", [](const QImage&) { return true; });
    const int middle = before.height() - 1 - 14 - 12;
    int pill_right = 0;
    for (int cx = 0; cx < 900; ++cx)
        if (near(before.pixelColor(cx, middle), kPanel)) pill_right = cx;
    ASSERT_GT(pill_right, 100) << "no status pill";
    const QRect pill(0, before.height() - 50, pill_right + 3, 50);

    ASSERT_TRUE(xdo(x, testing::move_pointer_to(program.bottom_at(700, 300)) + QStringList{"key", "ctrl+p"}));
    ASSERT_TRUE(xdo(x, {"type", "--delay", "30", "@vanished"}));
    ASSERT_TRUE(xdo(x, {"key", "Down", "key", "Return"}));
    ASSERT_TRUE(program.wait_said_line("toast[^\\n]*vanished-p+ no longer exists")) << program.said;
    const auto toast_lit = [&](const QImage& i) {
        return bright_pixels(i, QRect(i.width() - 400, i.height() - 40, 380, 24)) > 50;
    };
    const QImage toast = window_shot(x, program, dir.path(), "gone-1-toast.png", toast_lit);
    ASSERT_TRUE(toast_lit(toast)) << "no toast";
    // The pill shows as it did, the toast starts right of it, on one line.
    EXPECT_EQ(toast.copy(pill), before.copy(pill)) << "the toast covers the status pill";
    const QColor raised(0x1a, 0x1e, 0x26);  // slot 3: the toast's fill
    int toast_left = -1;
    for (int cx = pill_right + 1; cx < toast.width() && toast_left < 0; ++cx)
        if (near(toast.pixelColor(cx, middle), raised)) toast_left = cx;
    EXPECT_GT(toast_left, pill_right + 4) << "no gap between the pill and the toast";
    EXPECT_EQ(bright_pixels(toast, QRect(toast.width() - 600, toast.height() - 80, 580, 30)), 0)
        << "the toast takes more than one line";

    QThread::msleep(4000);  // two autosave periods
    EXPECT_FALSE(fs::exists(gone)) << "the vanished folder was made again";
}

TEST(OnePress, AProjectFolderDeletedWhileItsWindowIsOpenStaysDeleted) {
    NEEDS_X();
    testing::TempDir dir;
    const fs::path project = dir.path() / "doomed-project";
    fs::create_directories(project);
    ASSERT_TRUE(
        persist::save(project / "canvas.zanfold", {{0, 0}, 1.0f}, {code_block(1, 120, 120, "a.rs", "fn a() {}\n")}));
    Program program(x, dir.path() / "home", project, {QString::fromStdString(project.string())}, "doomed-project");
    ASSERT_TRUE(program.window) << "no project window: " << program.read();
    ASSERT_TRUE(find_canvas_top(x, program, dir.path(), 400, 120)) << "the block was never drawn";
    fs::remove_all(project);
    // A change the autosave would write: the block dragged by its header.
    ASSERT_TRUE(testing::drag_pointer(x.display, program.at(300, 135), program.at(360, 175)));
    const auto moved = [&] {
        const auto listed = testing::list_canvas(program.socket);
        return listed && listed->size() == 1 && (*listed)[0].x == 180;
    };
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    while (!moved() && Clock::now() < deadline) QThread::msleep(150);
    ASSERT_TRUE(moved()) << "the drag did not move the block";
    QThread::msleep(4000);  // two autosave periods
    EXPECT_FALSE(fs::exists(project)) << "the autosave made the deleted project folder again";
}

// ---- The creator's diff mode without git ------------------------------------------------------

// In a folder without a repository, a diff block asked for in the canvas menu's creator is made,
// holding the sample diff, with a one-line toast; the log keeps git's first line only.
TEST(OnePress, TheCreatorMakesADiffBlockWhereGitCannotAnswer) {
    NEEDS_X();
    testing::TempDir dir;
    const fs::path project = dir.path() / "nogit-project";
    fs::create_directories(project);
    ASSERT_TRUE(
        persist::save(project / "canvas.zanfold", {{0, 0}, 1.0f}, {code_block(1, 120, 120, "a.rs", "fn a() {}\n")}));
    QProcessEnvironment env;
    env.insert("GIT_CEILING_DIRECTORIES", QString::fromStdString(dir.path().string()));
    Program program(x, dir.path() / "home", project, {QString::fromStdString(project.string())}, "nogit-project", env);
    ASSERT_TRUE(program.window) << "no project window: " << program.read();
    ASSERT_TRUE(find_canvas_top(x, program, dir.path(), 400, 120)) << "the block was never drawn";

    // The canvas menu right of the block; its second row opens the creator in diff mode.
    const QPoint press = program.at(900, 200);
    ASSERT_TRUE(xdo(x, testing::move_pointer_to(press) + QStringList{"click", "3"}));
    QThread::msleep(400);
    ASSERT_TRUE(xdo(x, click_at(press + QPoint(40, 5 + 25 + 12))));
    QThread::msleep(400);
    ASSERT_TRUE(xdo(x, {"type", "--delay", "30", "main"}));
    ASSERT_TRUE(xdo(x, {"key", "Return"}));
    ASSERT_EQ(wait_for_blocks(program, 2).value_or(std::vector<testing::Placed>{}).size(), 2u)
        << "no diff block was made: " << program.read();
    const auto listed = titles(program);
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[1].first, "main");
    EXPECT_EQ(listed[1].second, "diff");
    ASSERT_TRUE(program.wait_said("the block shows a sample diff")) << program.said;
    ASSERT_TRUE(program.wait_said("creator diff falls back to the sample"));
    EXPECT_EQ(program.said.find("usage: git"), std::string::npos) << "git's usage text reached the log";
}

// ---- The performance log ----------------------------------------------------------------------

// With the performance flag, a canvas of code blocks logs the highlighting that finished on the
// run time's workers.
TEST(OnePress, ThePerformanceLogCountsTheHighlightingOfTheWorkers) {
    NEEDS_X();
    testing::TempDir dir;
    const fs::path project = dir.path() / "perf-project";
    fs::create_directories(project);
    std::string source;
    for (int line = 0; line < 60; ++line) source += "fn item_" + std::to_string(line) + "() -> u32 { 7 }\n";
    ASSERT_TRUE(persist::save(project / "canvas.zanfold", {{0, 0}, 1.0f},
                              {code_block(1, 120, 120, "a.rs", source), code_block(2, 700, 120, "b.rs", source)}));
    QProcessEnvironment env;
    env.insert("ZF_PERF", "1");
    Program program(x, dir.path() / "home", project, {QString::fromStdString(project.string())}, "perf-project", env);
    ASSERT_TRUE(program.window) << "no project window: " << program.read();
    const QRegularExpression counted(R"(prev frame heavy work: highlight ([1-9][0-9]*)x ([0-9.]+)ms)");
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    while (!counted.match(QString::fromStdString(program.read())).hasMatch() && Clock::now() < deadline) {
        // A pointer move makes a frame, which reports the work finished since the one before.
        xdo(x, testing::move_pointer_to(program.bottom_at(300 + int(program.said.size() % 200), 200)));
        QThread::msleep(200);
    }
    const auto match = counted.match(QString::fromStdString(program.said));
    ASSERT_TRUE(match.hasMatch()) << "no frame counted highlighting: " << program.said;
    EXPECT_GT(match.captured(2).toDouble(), 0.0);
}

// ---- Agent sessions ---------------------------------------------------------------------------

// The real pi agent against a loopback model server: a palette prompt makes agent block 1, which
// is then deleted (its close button, twice): its session folder goes once pi has ended. The program
// started again gives the next agent block the same id; its first request carries only its own
// prompt.
TEST(OnePress, ANewAgentBlockNeverContinuesADeletedOnesConversation) {
    NEEDS_X();
    const auto node = testing::find_node();
    if (!node) GTEST_SKIP() << "Node.js is not installed, so the real pi agent cannot run";
    if (!fs::exists(testing::kRealPi)) GTEST_SKIP() << "pi is missing: run scripts/install-deps";
    using testing::chunk;
    testing::ScriptedModelServer server({
        {chunk(R"({"role":"assistant","content":"The first answer."})", nullptr), chunk("{}", "stop")},
        {chunk(R"({"role":"assistant","content":"The second answer."})", nullptr), chunk("{}", "stop")},
    });
    testing::TempDir dir;
    const fs::path home = dir.path() / "home";
    const fs::path project = dir.path() / "session-project";
    const fs::path agent_dir = dir.path() / "agent";
    const fs::path bin = dir.path() / "bin";
    for (const auto& folder : {home / ".zanfold", project, agent_dir, bin}) fs::create_directories(folder);
    std::ofstream(agent_dir / "models.json")
        << R"({"providers":{"zanfold-test":{"baseUrl":"http://127.0.0.1:)" << server.port()
        << R"(/v1","api":"openai-completions","apiKey":"ZANFOLD_TEST_API_KEY","models":[{"id":"scripted","reasoning":false}]}}})";
    std::ofstream(home / ".zanfold" / "state.json")
        << R"({"recent_projects":[],"providers":[{"id":"test","provider":"zanfold-test","model":"scripted",)"
           R"("api_key":"test-key"}],"active_provider":"test"})";
    fs::create_symlink(testing::kRealPi, bin / "pi");
    QProcessEnvironment env;
    env.insert("PATH", QString::fromStdString(bin.string() + ":" + node->parent_path().string() + ":/usr/bin:/bin"));
    env.insert("PI_CODING_AGENT_DIR", QString::fromStdString(agent_dir.string()));
    env.insert("PI_OFFLINE", "1");
    env.insert("TMPDIR", QString::fromStdString(dir.path().string()));
    const fs::path session = home / ".zanfold" / "agent-sessions" / app::project_session_key(project) / "1";
    const auto wait_for_saved = [&](const std::string& text) {
        const auto deadline = Clock::now() + std::chrono::seconds(90);
        std::string saved;
        while (Clock::now() < deadline &&
               (saved = read_file(project / "canvas.zanfold")).find(text) == std::string::npos)
            QThread::msleep(250);
        return saved.find(text) != std::string::npos;
    };
    const auto ask = [&](Program& program, const char* prompt) {
        return xdo(x, testing::move_pointer_to(program.bottom_at(1150, 300)) + QStringList{"key", "ctrl+p"}) &&
               xdo(x, {"type", "--delay", "20", prompt}) && xdo(x, {"key", "Return"});
    };

    {
        Program first(x, home, project, {QString::fromStdString(project.string())}, "session-project", env);
        ASSERT_TRUE(first.window) << "no project window: " << first.read();
        ASSERT_TRUE(first.wait_said("control server listening"));
        ASSERT_TRUE(ask(first, "?remember the word apricot"));
        ASSERT_TRUE(wait_for_saved("The first answer.")) << first.read();
        ASSERT_TRUE(app::folder_has_entries(session)) << "pi kept no session";
        const auto listed = wait_for_blocks(first, 1);
        ASSERT_TRUE(listed && listed->size() == 1);
        const testing::Placed block = (*listed)[0];
        EXPECT_EQ(block.id, 1u);
        // The new block is framed in the view: its frame found on the screen, a press on its
        // header selects it, and Delete twice deletes it (it holds a transcript).
        const QImage framed = window_shot(x, first, dir.path(), "session-1-answered.png",
                                          [&](const QImage& i) { return frame_on_screen(i).has_value(); });
        const auto frame = frame_on_screen(framed);
        ASSERT_TRUE(frame) << "the agent block's frame is not on the screen";
        const float zoom = float(frame->width()) / block.w;
        ASSERT_TRUE(
            xdo(x, click_at(first.window->topLeft() + QPoint(frame->center().x(), frame->top() + int(15 * zoom)))));
        ASSERT_TRUE(xdo(x, {"key", "Delete"}));
        ASSERT_TRUE(first.wait_said("Press Delete again to delete")) << first.said;
        QThread::msleep(300);  // a second press, not the first one's repeat
        ASSERT_TRUE(xdo(x, {"key", "Delete"}));
        const auto deleted = wait_for_blocks(first, 0);
        ASSERT_TRUE(deleted && deleted->empty()) << "the second Delete did not delete the block";
        const auto deadline = Clock::now() + std::chrono::seconds(30);
        while (fs::exists(session) && Clock::now() < deadline) QThread::msleep(200);
        EXPECT_FALSE(fs::exists(session)) << "the deleted block's session folder stayed: " << first.read();
        const auto saved_by = Clock::now() + std::chrono::seconds(20);
        while (read_file(project / "canvas.zanfold").find("apricot") != std::string::npos && Clock::now() < saved_by)
            QThread::msleep(200);
    }
    Program second(x, home, project, {QString::fromStdString(project.string())}, "session-project", env);
    ASSERT_TRUE(second.window) << "no project window: " << second.read();
    ASSERT_TRUE(second.wait_said("control server listening"));
    ASSERT_TRUE(ask(second, "?what word did I say"));
    ASSERT_TRUE(wait_for_saved("The second answer.")) << second.read();
    const auto listed = testing::list_canvas(second.socket);
    ASSERT_TRUE(listed && listed->size() == 1);
    EXPECT_EQ((*listed)[0].id, 1u) << "the new block did not take the deleted one's id";
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_NE(requests[1].second.find("what word did I say"), std::string::npos) << requests[1].second;
    EXPECT_EQ(requests[1].second.find("apricot"), std::string::npos)
        << "the new block's first request carried the deleted block's conversation";
}

}  // namespace
}  // namespace zanfold
