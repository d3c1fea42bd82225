// The real `zanfold` program on a virtual X display: its window appears with the title of its
// folder and paints the canvas background, seen on a screenshot taken with ImageMagick's `import`.
#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QThread>

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "support/temp_dir.h"

namespace {

using Clock = std::chrono::steady_clock;

// Stops a child process at the end of the test, waiting a bounded time.
struct Child {
    QProcess process;
    ~Child() {
        if (process.state() == QProcess::NotRunning) return;
        process.terminate();
        if (!process.waitForFinished(5000)) {
            process.kill();
            process.waitForFinished(5000);
        }
    }
};

// Runs a short command to its end (at most `timeout_ms`); its standard output, or nothing on failure.
std::optional<QString> run_tool(const QString& program, const QStringList& args, int timeout_ms = 10000) {
    QProcess tool;
    tool.start(program, args);
    if (!tool.waitForFinished(timeout_ms)) {
        tool.kill();
        tool.waitForFinished(2000);
        return std::nullopt;
    }
    if (tool.exitStatus() != QProcess::NormalExit || tool.exitCode() != 0) return std::nullopt;
    return QString::fromUtf8(tool.readAllStandardOutput());
}

int field(const QString& info, const char* name) {
    const QRegularExpression re(QString("%1:\\s+(-?\\d+)").arg(QRegularExpression::escape(name)));
    const auto match = re.match(info);
    return match.hasMatch() ? match.captured(1).toInt() : -1;
}

TEST(Xvfb, TheProgramOpensItsWindowOnAVirtualDisplay) {
    const QString xvfb = QStandardPaths::findExecutable("Xvfb");
    const QString import = QStandardPaths::findExecutable("import");
    const QString xwininfo = QStandardPaths::findExecutable("xwininfo");
    if (xvfb.isEmpty() || import.isEmpty() || xwininfo.isEmpty()) {
        GTEST_SKIP() << "Xvfb, ImageMagick's import or xwininfo is not installed (scripts/install-deps installs them)";
    }

    // The server picks a free display and writes its number to standard output.
    Child server;
    server.process.start(xvfb, {"-displayfd", "1", "-screen", "0", "1600x1000x24", "-nolisten", "tcp"});
    QString number;
    const auto server_deadline = Clock::now() + std::chrono::seconds(15);
    while (Clock::now() < server_deadline && server.process.state() != QProcess::NotRunning) {
        server.process.waitForReadyRead(200);
        number += QString::fromUtf8(server.process.readAllStandardOutput());
        if (number.contains('\n')) break;
    }
    number = number.trimmed();
    if (number.isEmpty()) {
        GTEST_SKIP() << "Xvfb could not start: " << server.process.readAllStandardError().toStdString();
    }
    const QString display = ":" + number;

    zanfold::testing::TempDir dir;
    const auto home = dir.path() / "home";
    const auto site = dir.path() / "site";
    std::filesystem::create_directories(home);
    std::filesystem::create_directories(site);

    Child app;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DISPLAY", display);
    env.insert("QT_QPA_PLATFORM", "xcb");
    env.insert("HOME", QString::fromStdString(home.string()));
    app.process.setProcessEnvironment(env);
    app.process.setWorkingDirectory(QString::fromStdString(site.string()));
    app.process.start(ZANFOLD_EXE, {});
    ASSERT_TRUE(app.process.waitForStarted(10000)) << "zanfold did not start";

    // Wait for a viewable window titled after the start directory.
    QString info;
    const auto window_deadline = Clock::now() + std::chrono::seconds(60);  // a bound for a loaded machine
    while (Clock::now() < window_deadline) {
        ASSERT_NE(app.process.state(), QProcess::NotRunning)
            << "zanfold ended early: " << app.process.readAllStandardError().toStdString();
        if (auto out = run_tool(xwininfo, {"-display", display, "-name", "site"}); out && out->contains("IsViewable")) {
            info = *out;
            break;
        }
        QThread::msleep(200);
    }
    ASSERT_FALSE(info.isEmpty()) << "no window titled \"site\" appeared";
    const int x = field(info, "Absolute upper-left X"), y = field(info, "Absolute upper-left Y");
    const int width = field(info, "Width"), height = field(info, "Height");
    EXPECT_EQ(width, 1400);
    EXPECT_EQ(height, 900);

    // A screenshot of the whole screen shows the window's canvas background (dark theme) in its middle.
    const QString shot = QString::fromStdString((dir.path() / "screen.png").string());
    const QColor canvas(0x0f, 0x11, 0x15);
    QColor seen;
    const auto paint_deadline = Clock::now() + std::chrono::seconds(15);
    while (Clock::now() < paint_deadline) {
        if (run_tool(import, {"-display", display, "-window", "root", shot})) {
            const QImage image(shot);
            ASSERT_FALSE(image.isNull()) << "the screenshot could not be read";
            EXPECT_EQ(image.size(), QSize(1600, 1000));
            seen = image.pixelColor(x + width / 2, y + height / 2);
            if (seen == canvas) break;
        }
        QThread::msleep(300);
    }
    EXPECT_EQ(seen.name().toStdString(), canvas.name().toStdString()) << "the window's middle is not the canvas";
}

}  // namespace
