// The real `zanfold` program ending, through real processes and signals: a block added over the
// control socket and then SIGTERM, SIGINT or SIGHUP (or Ctrl+Q in a window on a virtual X display)
// is in the canvas file, the program exits 0 and leaves no socket behind; a party guest ending so
// writes nothing into its project; an answer streaming from the agent (the stand-in pi) reaches
// the file while it streams and whole at the end; and with two programs running, the older one
// answers on the control socket once the newer one has ended.
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>

#include "model/canvas_file.h"
#include "support/control_client.h"
#include "support/relay_process.h"
#include "support/temp_dir.h"
#include "support/real_window.h"
#include "support/virtual_display.h"

namespace {

using Clock = std::chrono::steady_clock;
using zanfold::testing::Child;
using zanfold::testing::xdotool;
namespace fs = std::filesystem;

// Waits up to `seconds` (a bound for a loaded machine) until `done` holds; returns done().
bool await(const std::function<bool()>& done, int seconds = 60) {
    const auto deadline = Clock::now() + std::chrono::seconds(seconds);
    while (!done()) {
        if (Clock::now() > deadline) return false;
        QThread::msleep(20);
    }
    return true;
}

std::string read_file(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The real program with a home of its own, started in (and on) a project folder.
struct Program {
    Child child;
    fs::path home;
    std::string socket;  // its control socket
    fs::path log;        // what it writes to standard error

    Program(const fs::path& home_folder, const fs::path& project, const QStringList& args = {},
            const QProcessEnvironment& extra = {})
        : home(home_folder),
          socket((home_folder / ".zanfold" / "control.sock").string()),
          log(home_folder / "stderr.log") {
        fs::create_directories(home);
        fs::create_directories(project);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/zanfold-test-bus");  // no user keyring
        env.insert(extra);
        env.insert("HOME", QString::fromStdString(home.string()));
        child.process.setProcessEnvironment(env);
        child.process.setWorkingDirectory(QString::fromStdString(project.string()));
        // Files, never pipes: a pipe nobody reads while the test waits would stall the program.
        child.process.setStandardOutputFile(QProcess::nullDevice());
        child.process.setStandardErrorFile(QString::fromStdString(log.string()));
        child.process.start(ZANFOLD_EXE, args.isEmpty() ? QStringList{QString::fromStdString(project.string())} : args);
    }
    // One control request's reply line (empty when nothing answered).
    std::string control(const std::string& request) const {
        return zanfold::testing::send_request(socket, request + "\n").value_or("");
    }
    // Whether the window answers on its control socket, waiting while it starts.
    bool answers() const {
        return await([&] { return control(R"({"method":"list_canvas"})").find(R"("ok":true)") != std::string::npos; });
    }
    // Sends `signal` and waits for the end; true when the program exited by itself with status 0.
    bool ends_well_after(int signal) {
        ::kill(static_cast<pid_t>(child.process.processId()), signal);
        return exits_well();
    }
    bool exits_well() {
        if (!child.process.waitForFinished(60000)) return false;
        return child.process.exitStatus() == QProcess::NormalExit && child.process.exitCode() == 0;
    }
    std::string errors() const { return read_file(log); }
};

std::string add_code_block(const std::string& title) {
    return R"({"method":"add_code_block","args":{"source":"let kept = 1;","title":")" + title + R"("}})";
}

// Adds a code block titled `title` over the program's control socket; true when it answered ok.
::testing::AssertionResult adds_block(const Program& app, const std::string& title) {
    const std::string reply = app.control(add_code_block(title));
    if (reply.find(R"("ok":true)") != std::string::npos) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "add_code_block answered: " << reply << "\n" << app.errors();
}

TEST(ProgramEnd, ASignalSavesTheBlockJustAddedAndLeavesNoSocket) {
    struct Case {
        const char* name;
        int signal;
    };
    for (const Case& c : {Case{"SIGTERM", SIGTERM}, Case{"SIGINT", SIGINT}, Case{"SIGHUP", SIGHUP}}) {
        SCOPED_TRACE(c.name);
        zanfold::testing::TempDir dir;
        const fs::path project = dir.path() / "project";
        Program app(dir.path() / "home", project);
        ASSERT_TRUE(app.answers()) << app.errors();
        // Let the first autosave write the empty canvas, so that only the end can save the block.
        ASSERT_TRUE(await([&] { return fs::exists(project / "canvas.zanfold"); })) << app.errors();
        const std::string title = std::string("added before ") + c.name;
        ASSERT_TRUE(adds_block(app, title));
        ASSERT_TRUE(app.ends_well_after(c.signal)) << app.errors();
        const std::string saved = read_file(project / "canvas.zanfold");
        EXPECT_NE(saved.find(title), std::string::npos) << saved;
        EXPECT_FALSE(fs::exists(fs::symlink_status(app.socket))) << "the control socket was left behind";
    }
}

// A guest shows the host's canvas: ending it writes nothing into the guest's own project.
TEST(ProgramEnd, AGuestEndingLeavesItsProjectsCanvasFileAsItWas) {
    std::string error;
    auto relay = zanfold::testing::RelayProcess::start({}, &error);
    ASSERT_TRUE(relay) << error;
    zanfold::testing::TempDir dir;
    const fs::path guest_project = dir.path() / "guest-project";
    fs::create_directories(guest_project);
    zanfold::blocks::Block own;
    own.id = 1;
    own.rect = {{0, 0}, 400, 300};
    own.kind.value = zanfold::blocks::CodeBlock{zanfold::SharedText("own.rs"),
                                                zanfold::blocks::Language::Rust,
                                                zanfold::SharedText("fn own() {}\n"),
                                                1,
                                                std::nullopt,
                                                std::nullopt};
    ASSERT_TRUE(zanfold::persist::save(guest_project / "canvas.zanfold", {{-100, -100}, 1.0f}, {own}));
    const std::string before = read_file(guest_project / "canvas.zanfold");

    const QString url = QString::fromStdString(relay->url());
    Program host(dir.path() / "host-home", dir.path() / "host-project",
                 {"--host-party", "end-room", "--party-relay", url, "--party-name", "Host"});
    ASSERT_TRUE(host.answers()) << host.errors();
    // The host adds blocks once the relay has taken it as the room's host.
    ASSERT_TRUE(await([&] { return bool(adds_block(host, "hosted block")); })) << host.errors();
    Program guest(dir.path() / "guest-home", guest_project,
                  {"--join-party", "end-room", "--party-relay", url, "--party-name", "Guest"});
    ASSERT_TRUE(guest.answers()) << guest.errors();
    ASSERT_TRUE(await([&] {
        return guest.control(R"({"method":"list_canvas"})").find("hosted block") != std::string::npos;
    })) << guest.errors();
    // A change while the guest shows the host's canvas, then the end.
    ASSERT_TRUE(adds_block(host, "hosted later"));
    ASSERT_TRUE(await([&] {
        return guest.control(R"({"method":"list_canvas"})").find("hosted later") != std::string::npos;
    })) << guest.errors();
    ASSERT_TRUE(guest.ends_well_after(SIGTERM)) << guest.errors();
    EXPECT_EQ(read_file(guest_project / "canvas.zanfold"), before);
    ASSERT_TRUE(host.ends_well_after(SIGTERM)) << host.errors();
    EXPECT_NE(read_file(dir.path() / "host-project" / "canvas.zanfold").find("hosted later"), std::string::npos);
}

// Two programs share the control socket's path: the newer holds it, and once it has ended the
// older binds it again, so that zanfold-mcp reaches a running window.
TEST(ProgramEnd, TheOlderProgramTakesTheControlSocketBackWhenTheNewerEnds) {
    zanfold::testing::TempDir dir;
    const fs::path home = dir.path() / "home";
    Program older(home, dir.path() / "older-project");
    ASSERT_TRUE(older.answers()) << older.errors();
    ASSERT_TRUE(adds_block(older, "in the older"));
    Program newer(home, dir.path() / "newer-project");
    ASSERT_TRUE(await([&] {
        return newer.control(R"({"method":"list_canvas"})").find(R"("blocks":[])") != std::string::npos;
    })) << newer.errors();
    ASSERT_TRUE(newer.ends_well_after(SIGTERM)) << newer.errors();

    // zanfold-mcp's list_canvas, as an MCP client calls it.
    const auto list_canvas = [&] {
        QProcess mcp;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", QString::fromStdString(home.string()));
        env.remove("ZANFOLD_CONTROL_SOCK");
        mcp.setProcessEnvironment(env);
        mcp.start(ZANFOLD_MCP_BIN, {});
        if (!mcp.waitForStarted(10000)) return std::string();
        mcp.write(R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"list_canvas","arguments":{}}})"
                  "\n");
        mcp.closeWriteChannel();
        if (!mcp.waitForFinished(30000)) mcp.kill();
        return QString::fromUtf8(mcp.readAllStandardOutput()).toStdString();
    };
    std::string reply;
    EXPECT_TRUE(await([&] {
        reply = list_canvas();
        return reply.find("in the older") != std::string::npos;
    })) << reply;
    EXPECT_TRUE(older.ends_well_after(SIGTERM)) << older.errors();
    EXPECT_FALSE(fs::exists(fs::symlink_status(older.socket))) << "the control socket was left behind";
}

// ---- On a virtual X display ----

bool have_xdotool() {
    for (const char* tool : {"Xvfb", "xdotool"}) {
        if (QStandardPaths::findExecutable(tool).isEmpty()) return false;
    }
    return true;
}

// The pointer over the program's window (titled after `project`) once it shows: with no window
// manager, keys go to the window under the pointer.
bool point_at_window(const QString& display, const fs::path& project) {
    const QString name = QString::fromStdString("^" + project.filename().string() + "$");
    return await([&] {
        return xdotool(display,
                       {"search", "--onlyvisible", "--name", name, "mousemove", "--window", "%1", "700", "450"});
    });
}

// The environment of a program on display `x`.
QProcessEnvironment on_display(const zanfold::testing::VirtualDisplay& x) {
    QProcessEnvironment env;
    env.insert("DISPLAY", x.display);
    env.insert("QT_QPA_PLATFORM", "xcb");
    return env;
}

TEST(ProgramEnd, CtrlQSavesTheBlockJustAdded) {
    if (!have_xdotool()) GTEST_SKIP() << "Xvfb or xdotool is not installed (scripts/install-deps installs them)";
    zanfold::testing::VirtualDisplay x;
    if (x.display.isEmpty()) GTEST_SKIP() << "Xvfb could not start: " << x.error.toStdString();
    zanfold::testing::TempDir dir;
    const fs::path project = dir.path() / "quit-project";
    Program app(dir.path() / "home", project, {}, on_display(x));
    ASSERT_TRUE(app.answers()) << app.errors();
    ASSERT_TRUE(point_at_window(x.display, project)) << app.errors();
    ASSERT_TRUE(await([&] { return fs::exists(project / "canvas.zanfold"); })) << app.errors();
    ASSERT_TRUE(adds_block(app, "added before quitting"));
    ASSERT_TRUE(xdotool(x.display, {"key", "ctrl+q"}));
    ASSERT_TRUE(app.exits_well()) << app.errors();
    EXPECT_NE(read_file(project / "canvas.zanfold").find("added before quitting"), std::string::npos);
    EXPECT_FALSE(fs::exists(fs::symlink_status(app.socket))) << "the control socket was left behind";
}

// A palette prompt's answer streams from the stand-in pi: its first part reaches the file while
// the answer goes on, and the part that arrived last is in the file after SIGTERM.
TEST(ProgramEnd, AStreamingAnswerReachesTheFileAndIsWholeAfterSigterm) {
    if (!have_xdotool()) GTEST_SKIP() << "Xvfb or xdotool is not installed (scripts/install-deps installs them)";
    zanfold::testing::VirtualDisplay x;
    if (x.display.isEmpty()) GTEST_SKIP() << "Xvfb could not start: " << x.error.toStdString();
    zanfold::testing::TempDir dir;
    const fs::path home = dir.path() / "home";
    const fs::path project = dir.path() / "stream-project";
    const fs::path bin = dir.path() / "bin";
    for (const auto& folder : {home / ".zanfold", bin}) fs::create_directories(folder);
    fs::create_symlink(ZANFOLD_FAKE_PI, bin / "pi");
    std::ofstream(home / ".zanfold" / "state.json")
        << R"({"recent_projects":[],"providers":[{"id":"work","provider":"openai","model":"gpt-4o"}],)"
           R"("active_provider":"work"})";
    // The answer's first part, a pause long enough for autosaves, the second part, and a line on
    // standard error (which the program logs) half a second after it; then the answer hangs.
    const fs::path script = dir.path() / "answer.script";
    std::ofstream(script)
        << "read\n"
           R"(out {"type":"response","command":"prompt","success":true})"
           "\n"
           R"(out {"type":"agent_start"})"
           "\n"
           R"(out {"type":"message_update","assistantMessageEvent":{"type":"text_delta","delta":"first-part-of-the-answer "}})"
           "\n"
           "sleep 4000\n"
           R"(out {"type":"message_update","assistantMessageEvent":{"type":"text_delta","delta":"second-part-of-the-answer"}})"
           "\n"
           "sleep 500\n"
           "err second part sent\\n\n"
           "hang\n";
    QProcessEnvironment env = on_display(x);
    env.insert("PATH", QString::fromStdString(bin.string() + ":/usr/bin:/bin"));
    env.insert("PI_FAKE_SCRIPT", QString::fromStdString(script.string()));
    Program app(home, project, {}, env);
    ASSERT_TRUE(app.answers()) << app.errors();
    ASSERT_TRUE(point_at_window(x.display, project)) << app.errors();
    ASSERT_TRUE(xdotool(x.display, {"key", "ctrl+p"}));
    ASSERT_TRUE(xdotool(x.display, {"type", "--delay", "20", "?tell me"}));
    ASSERT_TRUE(xdotool(x.display, {"key", "Return"}));

    // While it streams, what has arrived is saved by the autosave.
    ASSERT_TRUE(await([&] { return read_file(project / "canvas.zanfold").find("first-part") != std::string::npos; }))
        << app.errors();
    ASSERT_TRUE(await([&] { return app.errors().find("second part sent") != std::string::npos; })) << app.errors();
    ASSERT_TRUE(app.ends_well_after(SIGTERM)) << app.errors();
    const std::string saved = read_file(project / "canvas.zanfold");
    EXPECT_NE(saved.find("first-part-of-the-answer second-part-of-the-answer"), std::string::npos) << saved;
    EXPECT_NE(saved.find("tell me"), std::string::npos) << "the prompt is not in the transcript";
}

}  // namespace
