// The real `zanfold` program ending, through real processes and signals: a block added over the
// control socket and then SIGTERM, SIGINT or SIGHUP (or Ctrl+Q in a window on a virtual X display)
// is in the canvas file, the program exits 0 and leaves no socket behind; a party guest ending so
// writes nothing into its project; an answer streaming from the agent (the stand-in pi) reaches
// the file while it streams and whole at the end; with two programs running, the older one
// answers on the control socket once the newer one has ended, or was killed; the display dying
// under a window still saves its last change. And the program at its edges: a settings file that
// is a pipe, a device or huge, every descriptor taken by idle clients, a canvas file that does
// not parse.
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QThread>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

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

    // `wrapper`: a program that runs zanfold (prlimit with its options, say), else none.
    Program(const fs::path& home_folder, const fs::path& project, const QStringList& args = {},
            const QProcessEnvironment& extra = {}, const QStringList& wrapper = {})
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
        QStringList arguments = args.isEmpty() ? QStringList{QString::fromStdString(project.string())} : args;
        if (wrapper.isEmpty()) {
            child.process.start(ZANFOLD_EXE, arguments);
        } else {
            child.process.start(wrapper.front(), wrapper.mid(1) + QStringList{ZANFOLD_EXE} + arguments);
        }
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
// older binds it again, so that zanfold-mcp reaches a running window. Ended by SIGTERM the newer
// removes its socket file; killed (SIGKILL) it leaves the file with nobody listening on it, which
// the older takes over, as a program that starts after both were killed does.
TEST(ProgramEnd, TheOlderProgramTakesTheControlSocketBackWhenTheNewerEndsOrIsKilled) {
    for (const int signal : {SIGTERM, SIGKILL}) {
        SCOPED_TRACE(signal == SIGTERM ? "SIGTERM" : "SIGKILL");
        zanfold::testing::TempDir dir;
        const fs::path home = dir.path() / "home";
        Program older(home, dir.path() / "older-project");
        ASSERT_TRUE(older.answers()) << older.errors();
        ASSERT_TRUE(adds_block(older, "in the older"));
        Program newer(home, dir.path() / "newer-project");
        ASSERT_TRUE(await([&] {
            return newer.control(R"({"method":"list_canvas"})").find(R"("blocks":[])") != std::string::npos;
        })) << newer.errors();
        if (signal == SIGTERM) {
            ASSERT_TRUE(newer.ends_well_after(SIGTERM)) << newer.errors();
        } else {
            ::kill(static_cast<pid_t>(newer.child.process.processId()), SIGKILL);
            ASSERT_TRUE(newer.child.process.waitForFinished(30000));
        }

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
        if (signal == SIGTERM) {
            EXPECT_TRUE(older.ends_well_after(SIGTERM)) << older.errors();
            EXPECT_FALSE(fs::exists(fs::symlink_status(older.socket))) << "the control socket was left behind";
            continue;
        }
        EXPECT_NE(older.errors().find("took over a socket nobody listened on"), std::string::npos) << older.errors();
        ::kill(static_cast<pid_t>(older.child.process.processId()), SIGKILL);
        ASSERT_TRUE(older.child.process.waitForFinished(30000));
        ASSERT_TRUE(fs::exists(fs::symlink_status(older.socket)));
        Program third(home, dir.path() / "third-project");
        EXPECT_TRUE(third.answers()) << third.errors();
        EXPECT_TRUE(third.ends_well_after(SIGTERM)) << third.errors();
    }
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

// ---- Files, descriptors and sockets at their edges ----

// A settings file that is a pipe (a plain open waits for a writer for ever), a link to a device
// (read until memory runs out) or a file far beyond any settings: the window opens and answers
// with the default settings, the log says why, and nothing is written over the file.
TEST(ProgramEdges, ASettingsFileThatIsAPipeADeviceOrHugeIsNotReadAndTheWindowAnswers) {
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> plant;
        const char* reason;
    };
    const Case cases[] = {
        {"a pipe", [](const fs::path& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); }, "is not a regular file"},
        {"a link to /dev/zero", [](const fs::path& at) { fs::create_symlink("/dev/zero", at); },
         "is not a regular file"},
        {"a 300 MB file",
         [](const fs::path& at) {
             std::ofstream(at).close();
             fs::resize_file(at, 300ull << 20);  // sparse: no byte of it is ever written
         },
         "is larger than 4 MiB"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        zanfold::testing::TempDir dir;
        const fs::path home = dir.path() / "home";
        fs::create_directories(home / ".zanfold");
        const fs::path settings = home / ".zanfold" / "state.json";
        c.plant(settings);
        const auto kind = fs::symlink_status(settings).type();
        Program app(home, dir.path() / "project");
        ASSERT_TRUE(app.answers()) << app.errors();
        EXPECT_TRUE(await([&] { return app.errors().find("settings file not read") != std::string::npos; }))
            << app.errors();
        EXPECT_NE(app.errors().find(std::string("`state.json` ") + c.reason), std::string::npos) << app.errors();
        ASSERT_TRUE(app.ends_well_after(SIGTERM)) << app.errors();
        EXPECT_EQ(fs::symlink_status(settings).type(), kind);
        if (kind == fs::file_type::regular) EXPECT_EQ(fs::file_size(settings), 300ull << 20);
    }
}

// With few descriptors (the hard limit lowered), clients that connect and wait take them all: the
// control server rests while the system refuses it more, and answers again once they have gone.
TEST(ProgramEdges, TheControlServerAnswersAgainOnceClientsHoldingEveryDescriptorHaveGone) {
    if (QStandardPaths::findExecutable("prlimit").isEmpty()) GTEST_SKIP() << "prlimit is not installed";
    zanfold::testing::TempDir dir;
    Program app(dir.path() / "home", dir.path() / "project", {}, {}, {"prlimit", "--nofile=256:256", "--"});
    ASSERT_TRUE(app.answers()) << app.errors();
    std::vector<int> idle;
    for (int i = 0; i < 600; ++i) {
        const int fd = zanfold::testing::connect_control(app.socket);
        if (fd >= 0) idle.push_back(fd);
    }
    EXPECT_TRUE(await([&] { return app.errors().find("accept failed; pausing the listener") != std::string::npos; }))
        << app.errors();
    for (const int fd : idle) ::close(fd);
    int answered = 0;
    for (int i = 0; i < 5; ++i) {
        if (await([&] { return app.control(R"({"method":"list_canvas"})").find(R"("ok":true)") != std::string::npos; }))
            ++answered;
    }
    EXPECT_EQ(answered, 5) << app.errors();
    EXPECT_EQ(app.errors().find("exiting listener"), std::string::npos) << app.errors();
    EXPECT_TRUE(app.ends_well_after(SIGTERM)) << app.errors();
}

// A canvas file that does not parse (a merge left its markers in it) is never written over, and
// the work done in the window is kept beside it at the end, in a file the log names.
TEST(ProgramEdges, WorkOnACanvasFileThatDoesNotParseIsKeptBesideItAtTheEnd) {
    zanfold::testing::TempDir dir;
    const fs::path project = dir.path() / "project";
    fs::create_directories(project);
    const std::string conflicted = "<<<<<<< HEAD\n{\"version\":1}\n=======\n{\"version\":2}\n>>>>>>> theirs\n";
    std::ofstream(project / "canvas.zanfold", std::ios::binary) << conflicted;
    Program app(dir.path() / "home", project);
    ASSERT_TRUE(app.answers()) << app.errors();
    ASSERT_TRUE(adds_block(app, "made on the conflicted canvas"));
    ASSERT_TRUE(app.ends_well_after(SIGTERM)) << app.errors();
    EXPECT_EQ(read_file(project / "canvas.zanfold"), conflicted);
    std::vector<fs::path> kept;
    for (const auto& entry : fs::directory_iterator(project)) {
        if (entry.path().filename().string().starts_with("canvas-unsaved-")) kept.push_back(entry.path());
    }
    ASSERT_EQ(kept.size(), 1u) << app.errors();
    EXPECT_NE(read_file(kept[0]).find("made on the conflicted canvas"), std::string::npos);
    EXPECT_NE(app.errors().find(kept[0].filename().string()), std::string::npos) << app.errors();
}

// The end's save failing (its disk full: the project on a tiny file system of its own) is said in
// the log, with the system's reason.
TEST(ProgramEdges, AnEndsSaveThatFailsIsLoggedWithItsReason) {
    QProcess probe;
    probe.start("unshare", {"-m", "--propagation", "private", "true"});
    if (!probe.waitForFinished(10000) || probe.exitStatus() != QProcess::NormalExit || probe.exitCode() != 0)
        GTEST_SKIP() << "this process may not mount a file system of its own (unshare -m)";
    zanfold::testing::TempDir dir;
    const fs::path project = dir.path() / "small-disk";
    // Run as `sh -c SCRIPT zanfold PROJECT`: the project folder becomes a 64 KiB file system.
    Program app(dir.path() / "home", project, {}, {},
                {"unshare", "-m", "--propagation", "private", "sh", "-c",
                 R"(mount -t tmpfs -o size=64k tmpfs "$1" && exec "$0" "$1")"});
    ASSERT_TRUE(app.answers()) << app.errors();
    ASSERT_TRUE(adds_block(app, std::string(200 * 1024, 'x')));
    ASSERT_TRUE(app.ends_well_after(SIGTERM)) << app.errors();
    const std::string errors = app.errors();
    const std::size_t said = errors.find("the canvas was not saved at the end");
    ASSERT_NE(said, std::string::npos) << errors;
    EXPECT_NE(errors.find("No space left on device", said), std::string::npos) << errors;
}

// The display dying under a window, or the display ending the window's connection (XKillClient,
// as xkill does): Qt then ends the process from inside its event loop. The change made just
// before is in the canvas file, and no socket is left behind.
TEST(ProgramEnd, TheDisplayGoingAwayUnderTheWindowKeepsTheLastChangeAndLeavesNoSocket) {
    if (!have_xdotool() || QStandardPaths::findExecutable("xkill").isEmpty())
        GTEST_SKIP() << "Xvfb, xdotool or xkill is not installed (scripts/install-deps installs them)";
    struct Case {
        const char* name;
        std::function<bool(zanfold::testing::VirtualDisplay&, const fs::path& project)> end;
    };
    const auto signal_server = [](int signal) {
        return [signal](zanfold::testing::VirtualDisplay& x, const fs::path&) {
            return ::kill(static_cast<pid_t>(x.server.process.processId()), signal) == 0;
        };
    };
    const Case cases[] = {
        {"Xvfb killed", signal_server(SIGKILL)},
        {"Xvfb terminated", signal_server(SIGTERM)},
        {"XKillClient",
         [](zanfold::testing::VirtualDisplay& x, const fs::path& project) {
             const QString name = QString::fromStdString("^" + project.filename().string() + "$");
             const auto id = zanfold::testing::run_x_tool(x.display, "xdotool", {"search", "--name", name});
             if (!id || id->trimmed().isEmpty()) return false;
             const QString window = id->trimmed().split('\n').front();
             return zanfold::testing::run_x_tool(x.display, "xkill", {"-display", x.display, "-id", window})
                 .has_value();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        zanfold::testing::VirtualDisplay x;
        if (x.display.isEmpty()) GTEST_SKIP() << "Xvfb could not start: " << x.error.toStdString();
        zanfold::testing::TempDir dir;
        const fs::path project = dir.path() / "display-project";
        Program app(dir.path() / "home", project, {}, on_display(x));
        ASSERT_TRUE(app.answers()) << app.errors();
        ASSERT_TRUE(point_at_window(x.display, project)) << app.errors();
        ASSERT_TRUE(await([&] { return fs::exists(project / "canvas.zanfold"); })) << app.errors();
        const std::string title = std::string("added before: ") + c.name;
        ASSERT_TRUE(adds_block(app, title));
        QThread::msleep(50);
        ASSERT_TRUE(c.end(x, project));
        ASSERT_TRUE(app.child.process.waitForFinished(60000)) << app.errors();
        EXPECT_NE(read_file(project / "canvas.zanfold").find(title), std::string::npos) << app.errors();
        EXPECT_FALSE(fs::exists(fs::symlink_status(app.socket))) << "the control socket was left behind";
        EXPECT_NE(app.errors().find("the program ends inside its event loop"), std::string::npos) << app.errors();
    }
}

}  // namespace
