// Windows of a test program on a real X display, drawn as a person sees them: the test starts a
// virtual X server and runs one test of its own program again as a child there (platform xcb, at
// a device scale given by QT_SCALE_FACTOR); the child shows a top-level window whose content lies
// below a menu bar, as an application's window does, paints it and grabs its pixels back from the
// X server. Offscreen test windows paint at the corner of their device; a widget below a menu bar
// paints into its window's backing store at an offset, and only a real window shows that. And the
// tools that drive a program on the display from outside: screenshots, window places, xdotool.
#pragma once

#include <QApplication>
#include <QCoreApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QImage>
#include <QMainWindow>
#include <QMenuBar>
#include <QPixmap>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRect>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QScreen>
#include <QThread>
#include <QWidget>
#include <QWindow>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "support/process_app.h"
#include "support/virtual_display.h"

namespace zanfold::testing {

// Set in the environment of a child run on a virtual display.
inline constexpr char kRealWindowChild[] = "ZANFOLD_REAL_WINDOW_CHILD";

// The folder that test `name` keeps its pictures in, in the build tree; made when missing.
inline std::filesystem::path kept_pictures_dir(const std::string& name) {
    const std::filesystem::path dir = std::filesystem::path(ZANFOLD_BINARY_DIR) / "test-images" / name;
    std::filesystem::create_directories(dir);
    return dir;
}

// ---- In the test ----------------------------------------------------------------------------------

struct ChildRun {
    bool finished = false;  // it ended by itself within the time given
    int exit_code = -1;
    std::string output;  // its standard output and error
};

// Runs the test `child_test` ("Suite.Name") of this program as a child on `x`, on platform xcb at
// device scale `device_scale`, with `extra` in its environment; waits at most `limit`.
inline ChildRun run_on_display(const VirtualDisplay& x, const std::string& child_test, double device_scale,
                               const QProcessEnvironment& extra = {},
                               std::chrono::seconds limit = std::chrono::seconds(240)) {
    Child child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(extra);
    env.insert("DISPLAY", x.display);
    env.insert("QT_QPA_PLATFORM", "xcb");
    env.insert("QT_SCALE_FACTOR", QString::number(device_scale));
    env.remove("QT_SCREEN_SCALE_FACTORS");
    env.remove("QT_AUTO_SCREEN_SCALE_FACTOR");
    env.insert(kRealWindowChild, "1");
    child.process.setProcessEnvironment(env);
    child.process.setProcessChannelMode(QProcess::MergedChannels);
    child.process.start(QString::fromStdString(std::filesystem::read_symlink("/proc/self/exe").string()),
                        {QString::fromStdString("--gtest_filter=" + child_test)});
    ChildRun run;
    if (!child.process.waitForStarted(10000)) return run;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (child.process.state() != QProcess::NotRunning && std::chrono::steady_clock::now() < deadline) {
        child.process.waitForFinished(200);
        run.output += child.process.readAll().toStdString();
    }
    run.output += child.process.readAll().toStdString();
    run.finished = child.process.state() == QProcess::NotRunning && child.process.exitStatus() == QProcess::NormalExit;
    if (run.finished) run.exit_code = child.process.exitCode();
    return run;
}

// ---- In the child ---------------------------------------------------------------------------------

// Whether this process is a child run on a virtual display.
inline bool is_real_window_child() { return std::getenv(kRealWindowChild) != nullptr; }

// The child's application, made once, on the X display (the test environment names offscreen).
inline QApplication& real_window_app() {
    qputenv("QT_QPA_PLATFORM", "xcb");
    return process_app<QApplication>("zanfold-real-window");
}

// Shows the top-level `window` and waits until the X server has it on screen. The pointer is
// parked in the screen's bottom-right corner first, away from windows placed at the top-left, so
// that no hover depends on where the last test left it.
inline bool show_on_display(QWidget& window) {
    if (QScreen* screen = QGuiApplication::primaryScreen())
        QCursor::setPos(screen, screen->geometry().bottomRight() - QPoint(1, 1));
    window.show();
    return pump_events_until([&] { return window.windowHandle() && window.windowHandle()->isExposed(); }, 30000);
}

// Paints the whole of `window` now and grabs its pixels as the X server holds them (device pixels).
inline QImage grab_painted(QWidget& window) {
    window.repaint();
    QCoreApplication::processEvents();
    QScreen* screen = window.screen();
    if (!screen) return {};
    QImage image = screen->grabWindow(window.winId()).toImage().convertToFormat(QImage::Format_RGB32);
    image.setDevicePixelRatio(1);
    return image;
}

// A top-level window whose content lies below a menu bar of a few menus.
class MenuBarWindow : public QMainWindow {
public:
    // Takes `content`; the window's inside (menu bar and content) is `size` logical pixels.
    MenuBarWindow(QWidget* content, QSize size) {
        for (const char* title : {"File", "Edit", "View", "Help"}) menuBar()->addMenu(title)->addAction("Item");
        setCentralWidget(content);
        resize(size);
    }
    // The content's top-left corner in the window (logical pixels).
    QPoint content_offset() const { return centralWidget()->geometry().topLeft(); }
};

// ---- From outside a program on the display ------------------------------------------------------

// Runs a short command to its end (at most `timeout_ms`) with `display` as its DISPLAY; its
// standard output, or nothing when it failed.
inline std::optional<QString> run_x_tool(const QString& display, const QString& program, const QStringList& args,
                                         int timeout_ms = 10000) {
    QProcess tool;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DISPLAY", display);
    tool.setProcessEnvironment(env);
    tool.start(QStandardPaths::findExecutable(program), args);
    if (!tool.waitForFinished(timeout_ms)) {
        tool.kill();
        tool.waitForFinished(2000);
        return std::nullopt;
    }
    if (tool.exitStatus() != QProcess::NormalExit || tool.exitCode() != 0) return std::nullopt;
    return QString::fromUtf8(tool.readAllStandardOutput());
}

// Whether the X tools are installed: xwininfo, ImageMagick's import and xdotool.
inline bool have_x_tools() {
    for (const char* tool : {"Xvfb", "import", "xwininfo", "xdotool"})
        if (QStandardPaths::findExecutable(tool).isEmpty()) return false;
    return true;
}

// What a program run from a test printed on its standard error, and how it stands: still
// running, ended with its exit code, or ended by a signal.
inline std::string what_it_said(QProcess& program) {
    program.waitForFinished(0);
    std::string said = program.readAllStandardError().toStdString();
    if (program.state() != QProcess::NotRunning) return said + "(still running)";
    if (program.exitStatus() == QProcess::CrashExit) return said + "(ended by a signal)";
    return said + "(ended with exit code " + std::to_string(program.exitCode()) + ")";
}

// The screen rectangle of the viewable window named `name`, waiting up to 60 s while `owner` runs.
// Between looks it waits on `owner` itself, so that its end is seen as it comes and its output is
// read into its buffers (a failure can then say what it printed), with no event loop running.
inline std::optional<QRect> wait_for_x_window(const QString& display, const QString& name, QProcess& owner) {
    const auto field = [](const QString& info, const char* label) {
        const QRegularExpression re(QString("%1:\\s+(-?\\d+)").arg(QRegularExpression::escape(label)));
        const auto match = re.match(info);
        return match.hasMatch() ? match.captured(1).toInt() : -1;
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline && owner.state() != QProcess::NotRunning) {
        const auto info = run_x_tool(display, "xwininfo", {"-display", display, "-name", name});
        if (info && info->contains("IsViewable"))
            return QRect(field(*info, "Absolute upper-left X"), field(*info, "Absolute upper-left Y"),
                         field(*info, "Width"), field(*info, "Height"));
        if (owner.waitForFinished(200)) break;
    }
    return std::nullopt;
}

// A screenshot of the whole screen (through `file`), or a null image.
inline QImage screenshot(const QString& display, const std::filesystem::path& file) {
    const QString path = QString::fromStdString(file.string());
    if (!run_x_tool(display, "import", {"-display", display, "-window", "root", path})) return {};
    return QImage(path).convertToFormat(QImage::Format_RGB32);
}

// Screenshots until one that `done` accepts is the same as the one before it (the window has
// settled), at most `limit`; the last one taken.
inline QImage settled_screenshot(const QString& display, const std::filesystem::path& file,
                                 const std::function<bool(const QImage&)>& done,
                                 std::chrono::seconds limit = std::chrono::seconds(20)) {
    QImage last;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        QThread::msleep(150);
        QImage image = screenshot(display, file);
        if (image.isNull()) continue;
        const bool settled = !last.isNull() && image == last && done(image);
        last = std::move(image);
        if (settled) break;
    }
    return last;
}

// Runs xdotool on `display` with `args` (commands chained in one run); false when it failed.
inline bool xdotool(const QString& display, const QStringList& args) {
    return run_x_tool(display, "xdotool", args).has_value();
}

// Runs xdotool on `display` with `args` while this process keeps handling its own events (a
// child driving its own window, whose events would otherwise pile up unread); false when it
// failed or took longer than `timeout_ms`.
inline bool xdotool_pumping(const QString& display, const QStringList& args, int timeout_ms = 30000) {
    QProcess tool;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DISPLAY", display);
    tool.setProcessEnvironment(env);
    tool.start(QStandardPaths::findExecutable("xdotool"), args);
    if (!tool.waitForStarted(5000)) return false;
    if (!pump_events_until([&] { return tool.state() == QProcess::NotRunning; }, timeout_ms)) {
        tool.kill();
        tool.waitForFinished(2000);
        return false;
    }
    return tool.exitStatus() == QProcess::NormalExit && tool.exitCode() == 0;
}

// xdotool's arguments that move the pointer to screen point `p`, waiting until it is there. A
// synchronised move to where the pointer already is waits for a motion that never comes (15 s),
// so the pointer first steps beside `p`.
inline QStringList move_pointer_to(QPoint p) {
    const int beside = p.x() > 0 ? p.x() - 1 : p.x() + 1;
    return {"mousemove", QString::number(beside), QString::number(p.y()), "mousemove",
            "--sync",    QString::number(p.x()),  QString::number(p.y())};
}

// xdotool's arguments that press `button` at `from`, move to `to` in a few steps and release
// there (screen points).
inline QStringList drag_args(QPoint from, QPoint to, int button = 1) {
    QStringList args = move_pointer_to(from) + QStringList{"mousedown", QString::number(button)};
    for (int step = 1; step <= 4; ++step) args += move_pointer_to(from + (to - from) * step / 4);
    return args + QStringList{"mouseup", QString::number(button)};
}

// Presses the left button at `from`, moves to `to` in a few steps and releases there (screen points).
inline bool drag_pointer(const QString& display, QPoint from, QPoint to) {
    return xdotool(display, drag_args(from, to));
}

}  // namespace zanfold::testing
