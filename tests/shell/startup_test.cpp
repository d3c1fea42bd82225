// The command-line scan, the display name, what the start callback sets up, in its order, and the
// recent projects a start records; the real program says which paths name no folder and removes
// old daily log files when it starts.
#include <QCoreApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QGuiApplication>
#include <QMenuBar>
#include <QMimeData>
#include <QProcess>
#include <QProcessEnvironment>
#include <QUrl>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/state.h"
#include "base/logging.h"
#include "app/workspace.h"
#include "views/fonts.h"
#include "model/global_state.h"
#include "shell/shell_test_support.h"
#include "support/app_test_support.h"
#include "shell/startup.h"
#include "ui/app.h"
#include "shell/windows.h"
#include "actions/actions.h"
#include "ui/window.h"
#include "ui/window_widget.h"

namespace zanfold {
namespace {

using startup::PartyLaunch;
using startup::scan_arguments;

// A relay on this machine where nobody listens: a party launch's connection fails at once.
constexpr const char* kRelay = "ws://127.0.0.1:9";
// Default display name handed to the scan. No row gives it on the command line, so finding it in a
// result proves that the default was used.
constexpr const char* kName = "Fallback";

// One row of the scan table. The arguments exclude the program name, and an empty expected value
// means that they start no party.
struct ScanCase {
    const char* what;
    std::vector<std::string> args;
    std::optional<PartyLaunch> expected;
};

// Expected launches list the room, the relay, the name and then the mode, true for joining and
// false for hosting. Options take the next argument blindly: in {"--party-name", "--host-party",
// "r1"} the name becomes "--host-party" and "r1" is left over, so no room is set and there is no
// launch. A trailing mode option with no value still flips the mode, so {"--join-party", "r1",
// "--host-party"} hosts r1.
TEST(CommandLine, ScanTable) {
    const std::vector<ScanCase> cases{
        {"no arguments", {}, std::nullopt},
        {"join a room", {"--join-party", "abc123"}, PartyLaunch{"abc123", kRelay, kName, true}},
        {"host with name and relay",
         {"--host-party", "r1", "--party-name", "Ann", "--party-relay", "wss://r.example"},
         PartyLaunch{"r1", "wss://r.example", "Ann", false}},
        {"host as the last argument sets the mode and keeps the room",
         {"--join-party", "r1", "--host-party"},
         PartyLaunch{"r1", kRelay, kName, false}},
        {"join as the last argument sets the mode and keeps the room",
         {"--host-party", "r1", "--join-party"},
         PartyLaunch{"r1", kRelay, kName, true}},
        {"host alone", {"--host-party"}, std::nullopt},
        {"join alone after a name", {"--party-name", "Ann", "--join-party"}, std::nullopt},
        {"name alone", {"--party-name", "Ann"}, std::nullopt},
        {"a value is the next argument whatever it holds", {"--party-name", "--host-party", "r1"}, std::nullopt},
        {"a room may look like an option",
         {"--host-party", "--join-party"},
         PartyLaunch{"--join-party", kRelay, kName, false}},
        {"the last host or join option wins",
         {"--host-party", "a", "--join-party", "b"},
         PartyLaunch{"b", kRelay, kName, true}},
        {"the last name wins",
         {"--party-name", "A", "--party-name", "B", "--host-party", "r"},
         PartyLaunch{"r", kRelay, "B", false}},
        {"no equals form", {"--host-party=r1"}, std::nullopt},
        {"no abbreviations", {"--host", "r1"}, std::nullopt},
        {"the room is not trimmed", {"--host-party", " r1 "}, PartyLaunch{" r1 ", kRelay, kName, false}},
        {"an empty room is a room", {"--join-party", ""}, PartyLaunch{"", kRelay, kName, true}},
        {"other arguments and a dangling relay are ignored",
         {"x", "--join-party", "r", "y", "--party-relay"},
         PartyLaunch{"r", kRelay, kName, true}},
        {"a dangling name is ignored", {"--host-party", "r", "--party-name"}, PartyLaunch{"r", kRelay, kName, false}},
    };
    // The checks do not stop the loop, so one run reports all the failing rows, named by their
    // description.
    for (const ScanCase& c : cases) {
        EXPECT_EQ(scan_arguments(c.args, kRelay, kName), c.expected) << c.what;
    }
}

// The byte 0xFF cannot occur in UTF-8. It comes back as the replacement character U+FFFD, which is
// EF BF BD in UTF-8, while the "r" before it is kept. Three entries in argv give two arguments,
// since the program name is dropped.
TEST(CommandLine, ArgumentsAfterTheProgramNameWithInvalidBytesReplaced) {
    char prog[] = "zanfold", a[] = "--join-party", b[] = "r\xff";
    char* argv[] = {prog, a, b, nullptr};
    EXPECT_EQ(startup::arguments_from_argv(3, argv), (std::vector<std::string>{"--join-party", "r\xEF\xBF\xBD"}));
}

// The saved name comes first, then the two environment values in turn, then "guest". Trimming just
// decides whether a saved name is blank; the name returned keeps its spaces. The blank test does
// not apply to the user value, where an empty string ends the search.
TEST(DisplayName, FallbackOrder) {
    using O = std::optional<std::string>;
    struct Case {
        O saved, user, username;
        std::string expected;
    } cases[] = {
        {"Ann", "u", "un", "Ann"},
        {" Ann ", "u", "un", " Ann "},  // kept as stored
        {"  \t", "u", "un", "u"},       // blank after trimming
        {std::nullopt, "", "un", ""},   // USER set to an empty value still counts
        {std::nullopt, std::nullopt, "un", "un"},
        {std::nullopt, std::nullopt, std::nullopt, "guest"},
    };
    // The table passes the environment values in as arguments, so these rows do not depend on the
    // account that runs the tests.
    for (const Case& c : cases) {
        EXPECT_EQ(startup::display_name_from(c.saved, c.user, c.username), c.expected);
    }
}

TEST(DisplayName, AFailedSettingsReadCountsAsNoName) {
    // USER is set for the length of the test, so the fallback has a known answer on any machine.
    const testing::ScopedEnv user("USER", "from-env");
    persist::GlobalState state;
    state.display_name = "Saved";
    // With a readable state the saved name wins although USER is set, which shows that the next
    // result comes from the failure and not from the order of the sources.
    EXPECT_EQ(startup::display_name_fallback(state), "Saved");
    EXPECT_EQ(startup::display_name_fallback(Result<persist::GlobalState>::failure("broken")), "from-env");
}

// Adds nothing to the fixture; it gives these tests their suite name and their own HOME, keyring
// and start directory.
class StartCallback : public shell_test::ShellFixture {};

// The whole list is compared, so adding, renaming or moving a start step means changing this test
// as well. The views are read after the loop, so the text behind the step names has to outlive it.
TEST_F(StartCallback, StepsRunInOrder) {
    std::vector<std::string_view> names;
    for (const auto& step : startup::start_steps()) names.push_back(step.name);
    EXPECT_EQ(names, (std::vector<std::string_view>{
                         "key bindings", "quit handler", "updater controller", "update and about handlers", "menus",
                         "fonts", "saved monospace family", "first window", "quit on last window", "activate"}));
}

TEST_F(StartCallback, WithoutALaunchOpensTheWelcomeWindowWithEverythingInstalled) {
    persist::GlobalState saved;
    saved.font_family = "Lilex";
    // The settings go to the test's own HOME and must be there before the start, because the saved
    // font family is applied by one of its steps.
    ASSERT_TRUE(persist::save_global_state(saved));

    ui::App app;
    int quits = 0;
    {
        // The inner block ends the shell before the application it refers to and before the font
        // is put back. The counter is declared outside because the quit callback holds a reference
        // to it.
        windows::Shell shell(app, [&] { ++quits; });
        startup::start(shell, std::nullopt);

        // An exact count: a default key binding added or removed has to be matched here.
        EXPECT_EQ(app.keymap().bindings().size(), 55u);
        EXPECT_EQ(fonts::mono_family(), "Lilex");
        ASSERT_EQ(shell.windows().size(), 1u);
        windows::ProjectWindow& window = *shell.windows().front();
        // The menus are filled after the first frame, so counting them before this wait could find
        // too few.
        ASSERT_TRUE(shell_test::wait_until_ready(window));
        EXPECT_EQ(window.windowTitle().toStdString(), "site");
        // This is what marks a welcome window: it has the start directory as its root and takes
        // its title from it, yet no project is open.
        EXPECT_FALSE(window.workspace().project().project_open());
        EXPECT_EQ(window.workspace().project().root(), site_);
        EXPECT_FALSE(window.party_start());
        EXPECT_EQ(window.width(), 1400);
        EXPECT_EQ(window.height(), 900);
        EXPECT_EQ(window.menuBar()->actions().size(), 6);

        // The application-wide Quit handler is reached from the window.
        window.dispatch(actions::Quit{});
        // No events are run after the dispatch, so the handler has to be called before it returns,
        // and exactly once.
        EXPECT_EQ(quits, 1);
    }
    // The monospace family is shared by the whole process and outlives the shell, so later tests
    // would otherwise still see Lilex.
    fonts::set_mono_family(fonts::kDefaultMonoFamily);
}

TEST_F(StartCallback, APartyLaunchOpensAProjectWindowTitledForTheParty) {
    ui::App app;
    windows::Shell shell(app, [] {});
    // The final true asks to join, which is why the title below says "joining" and the party start
    // begins with true.
    startup::start(shell, PartyLaunch{"abc123", kRelay, "Ann", true});
    ASSERT_EQ(shell.windows().size(), 1u);
    windows::ProjectWindow& window = *shell.windows().front();
    EXPECT_EQ(window.windowTitle().toStdString(), "site \u2014 joining abc123");
    EXPECT_TRUE(window.workspace().project().project_open());
    // The party start carries the launch's values in another order: the mode comes first here but
    // last in the launch.
    EXPECT_EQ(window.party_start(), (windows::PartyStart{true, "abc123", kRelay, "Ann", std::nullopt}));
    // The launch's party has started: the window joins the room (its connection fails here).
    const app::Workspace& ws = window.workspace();
    // Stops the test when there is no party, since the lines below read through it.
    ASSERT_TRUE(ws.party_session().party());
    EXPECT_EQ(ws.party_session().party()->room, "abc123");
    // The window counts as showing the host's canvas from the moment it starts to join, before any
    // connection has been made.
    EXPECT_TRUE(ws.party_session().shows_host_canvas());
    // The failed connection is reported through the event loop, so the loop has to run until a new
    // attempt is scheduled. The party is looked up afresh on each turn.
    EXPECT_TRUE(testing::pump_until([&] { return ws.party_session().party()->reconnect_scheduled; }));
}

}  // namespace
// This test stands outside the unnamed namespace, but in the same source file the fixture name
// still means the same class, so it belongs to the same suite.
TEST_F(StartCallback, TheWelcomeWindowRecordsNoRecentProjectAndAFolderOpenedFromItIs) {
    // Reads the settings file anew at each call. A failed read gives a marker entry, so it cannot
    // pass for an empty list.
    const auto recents = [] {
        auto loaded = persist::load_global_state();
        return loaded ? loaded.value().recent_projects : std::vector<std::string>{"<unreadable>"};
    };
    ui::App app;
    windows::Shell shell(app, [] {});
    startup::start(shell, std::nullopt);
    ASSERT_EQ(shell.windows().size(), 1u);
    windows::ProjectWindow& welcome = *shell.windows().front();
    // A start records its recent project after the first frame. Without this wait the empty list
    // below would prove nothing.
    ASSERT_TRUE(shell_test::wait_until_ready(welcome));
    ASSERT_FALSE(welcome.workspace().project().project_open());
    EXPECT_EQ(recents(), std::vector<std::string>{}) << "the folder the program started in was never opened";

    // A folder dropped on the welcome window opens as a project, and that one is recorded.
    const auto other = dir_.path() / "other";
    // The folder has to exist to be opened, and its name differs from "site" so that the recorded
    // entry shows which of the two was stored.
    std::filesystem::create_directories(other);
    // Builds a frame of the default window size directly; the drop point (300, 200) used below
    // lies inside it.
    welcome.element_window().build_frame({1400, 900});
    auto* widget = dynamic_cast<ui::WindowWidget*>(welcome.centralWidget());
    ASSERT_NE(widget, nullptr);
    // The drag events keep a pointer to this data and do not own it. It can live on the stack
    // because sendEvent delivers them before it returns.
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(QString::fromStdString(other.string()))});
    // A real drag enters a widget before it drops there, so the same sequence is sent here.
    QDragEnterEvent enter(QPoint(300, 200), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(widget, &enter);
    QDropEvent drop(QPointF(300, 200), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(widget, &drop);
    // The welcome window stays and the project gets a second one. No events are run by the test
    // between the drop and these checks, so both the window and the recent entry must come from
    // the drop itself.
    ASSERT_EQ(shell.windows().size(), 2u);
    EXPECT_EQ(recents(), std::vector<std::string>{other.string()});
    // Closes both windows while the shell and the application still exist.
    shell.close_all();
}

// Folders come back absolute and normalized: with the base folder B, "proj/sub/.." and "proj/"
// both give B/proj. The last argument that names an existing folder wins, so {"proj", "missing"}
// gives B/proj.
TEST(CommandLine, VersionAndFolderArguments) {
    const testing::TempDir dir;
    const auto base = dir.path();
    std::filesystem::create_directories(base / "proj" / "sub");
    // The folder really exists, so the row for "-dash" shows that the leading dash rules it out
    // and not a missing path.
    std::filesystem::create_directories(base / "-dash");
    std::ofstream(base / "file.txt") << "x";
    using O = std::optional<std::filesystem::path>;
    struct Case {
        const char* what;
        std::vector<std::string> args;
        bool version;
        O folder;
    } cases[] = {
        {"nothing", {}, false, std::nullopt},
        {"a relative folder", {"proj"}, false, base / "proj"},
        {"an absolute folder with dots", {(base / "proj/sub/..").string()}, false, base / "proj"},
        {"a trailing separator", {"proj/"}, false, base / "proj"},
        {"the root", {"/"}, false, std::filesystem::path("/")},
        {"the last folder wins", {"proj", "proj/sub"}, false, base / "proj/sub"},
        {"a missing folder is skipped for an earlier one", {"proj", "missing"}, false, base / "proj"},
        {"a file is no folder", {"file.txt"}, false, std::nullopt},
        {"an option's value is no folder", {"--party-name", "proj"}, false, std::nullopt},
        {"a folder after a party launch", {"--join-party", "r1", "proj"}, false, base / "proj"},
        {"an option is no folder", {"-dash"}, false, std::nullopt},
        {"--version", {"proj", "--version"}, true, base / "proj"},
        {"--version as a name's value", {"--party-name", "--version"}, false, std::nullopt},
        {"no abbreviation", {"--vers"}, false, std::nullopt},
    };
    for (const Case& c : cases) {
        // The two questions are answered independently: {"proj", "--version"} asks for the version
        // and still yields the folder.
        EXPECT_EQ(startup::asks_for_version(c.args), c.version) << c.what;
        EXPECT_EQ(startup::folder_argument(c.args, base), c.folder) << c.what;
    }
}

// The counterpart of the folder scan: it collects the arguments that are neither options, nor
// option values, nor existing folders. They keep their order and spelling, so "./gone/" is
// returned as typed and not made absolute.
TEST(CommandLine, HelpAndArgumentsThatNameNoFolder) {
    const testing::TempDir dir;
    const auto base = dir.path();
    std::filesystem::create_directories(base / "proj");
    // The file exists, so its row covers a path that is present but no folder, next to the rows
    // with missing paths.
    std::ofstream(base / "file.txt") << "x";
    struct Case {
        const char* what;
        std::vector<std::string> args;
        bool help;
        std::vector<std::string> not_folders;
    } cases[] = {
        {"nothing", {}, false, {}},
        {"a folder", {"proj"}, false, {}},
        {"a file", {"file.txt"}, false, {"file.txt"}},
        {"a missing path, as typed", {"./gone/"}, false, {"./gone/"}},
        {"each of several, first to last", {"gone", "proj", "file.txt"}, false, {"gone", "file.txt"}},
        {"an option's value is no path", {"--party-name", "file.txt"}, false, {}},
        {"an option is no path", {"-x", "--whatever"}, false, {}},
        {"--help", {"file.txt", "--help"}, true, {"file.txt"}},
        {"-h", {"-h"}, true, {}},
        {"--help as a relay's value", {"--party-relay", "--help"}, false, {}},
        {"no abbreviation", {"--he"}, false, {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(startup::asks_for_help(c.args), c.help) << c.what;
        EXPECT_EQ(startup::not_folder_arguments(c.args, base), c.not_folders) << c.what;
    }
    EXPECT_EQ(startup::not_a_folder_message("notes.txt"), "notes.txt is not a folder");
    const std::string usage = startup::usage();
    // Searching backwards from position 0 can match at the very start or not at all, so this
    // checks the beginning of the text.
    EXPECT_EQ(usage.rfind("Usage: zanfold [FOLDER]\n", 0), 0u) << usage;
    // Compares with the constant itself, so the help text has to follow when the default relay
    // changes.
    EXPECT_NE(usage.find(app::state::kDefaultRelayUrl), std::string::npos) << usage;
}

TEST_F(StartCallback, TheFirstWindowFlashesWhatTheCommandLineAsksToSay) {
    ui::App app;
    windows::Shell shell(app, [] {});
    startup::start(shell, std::nullopt, std::nullopt, startup::not_a_folder_message("notes.txt"));
    ASSERT_EQ(shell.windows().size(), 1u);
    windows::ProjectWindow& window = *shell.windows().front();
    ASSERT_TRUE(shell_test::wait_until_ready(window));
    EXPECT_FALSE(window.workspace().project().project_open()) << "the welcome window opens";
    // The flash is asked for at the present moment, after the window is ready, so the message must
    // still be showing once the first frame has been drawn.
    EXPECT_EQ(window.workspace().visible_flash(std::chrono::steady_clock::now()),
              std::optional<std::string_view>("notes.txt is not a folder"));
    shell.close_all();
}

TEST_F(StartCallback, AFolderFromTheCommandLineOpensAsTheProjectAndIsRecorded) {
    const auto project = dir_.path() / "opened";
    std::filesystem::create_directories(project);
    // Writable arrays, because argv holds pointers to non-const characters.
    char prog[] = "zanfold", arg[] = "../opened";  // relative to the start directory "site"
    char* argv[] = {prog, arg, nullptr};
    // Runs the same two steps on a real argv: "../opened" is resolved against the start directory
    // "site", which leads to the folder "opened" beside it. The root checked below has no ".."
    // left in it.
    const auto folder = startup::folder_argument(startup::arguments_from_argv(2, argv), startup::start_directory());

    ui::App app;
    windows::Shell shell(app, [] {});
    startup::start(shell, std::nullopt, folder);
    ASSERT_EQ(shell.windows().size(), 1u);
    windows::ProjectWindow& window = *shell.windows().front();
    ASSERT_TRUE(shell_test::wait_until_ready(window));
    EXPECT_TRUE(window.workspace().project().project_open());
    EXPECT_EQ(window.workspace().project().root(), project);
    EXPECT_EQ(window.windowTitle().toStdString(), "opened");
    const auto loaded = persist::load_global_state();
    ASSERT_TRUE(loaded);
    // Unlike the welcome window, a folder named on the command line is recorded, and as its
    // absolute path.
    EXPECT_EQ(loaded.value().recent_projects, std::vector<std::string>{project.string()});
    shell.close_all();
}

// Wayland names a window by its desktop file: the installed entry's.
TEST(ProgramIdentity, TheWindowsNameTheInstalledDesktopEntry) {
    // The identity is a setting of the whole process. Qt wants the desktop file name without its
    // suffix, so the check adds ".desktop" itself.
    windows::set_program_identity();
    EXPECT_EQ(QGuiApplication::desktopFileName().toStdString() + ".desktop", "zanfold.desktop");
}

// ---- The real program ------------------------------------------------------------------------------

// The built `zanfold` started with `args` in the folder `site` of a private home, on the offscreen
// platform, its daily logs in `state`/zanfold; ended when the object goes.
class ProgramRun {
public:
    // Folders that exist already are left as they are, so a test can put files into them before it
    // starts the program.
    ProgramRun(const testing::TempDir& dir, const QStringList& args) : state_(dir.path() / "state") {
        std::filesystem::create_directories(dir.path() / "home");
        std::filesystem::create_directories(dir.path() / "site");
        // The child inherits the caller's environment, and then the variables that would tie it to
        // the user's display, home or logs are replaced.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("HOME", QString::fromStdString((dir.path() / "home").string()));
        env.insert("XDG_STATE_HOME", QString::fromStdString(state_.string()));
        // A value from the caller's shell must not reach the program, since the tests wait for its
        // log lines.
        env.remove("ZANFOLD_LOG");
        process_.setProcessEnvironment(env);
        process_.setWorkingDirectory(QString::fromStdString((dir.path() / "site").string()));
        // Returns without waiting for the program. If it cannot be started, the process is not
        // running and the wait for its text ends early.
        process_.start(ZANFOLD_EXE, args);
    }
    // Asks the program to end and gives it ten seconds before killing it. The tests declare their
    // temporary folder before the run, so the program is gone by the time the folder is removed.
    ~ProgramRun() {
        process_.terminate();
        if (!process_.waitForFinished(10000)) {
            process_.kill();
            process_.waitForFinished(10000);
        }
    }
    // Whether the program's standard error came to hold `text` (it still runs meanwhile).
    bool wait_for_error_text(const std::string& text) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        // Text gathered by earlier calls counts too, so the order of the waits need not match the
        // order of the output. The loop gives up after 60 seconds or when the program ends.
        while (error_.find(text) == std::string::npos && std::chrono::steady_clock::now() < deadline &&
               process_.state() != QProcess::NotRunning) {
            // This waits on the current read channel, by default standard output, so new error
            // text need not end it. The short slice bounds how late such text is noticed and lets
            // the deadline be checked again.
            process_.waitForReadyRead(200);
            error_ += process_.readAllStandardError().toStdString();
        }
        // Picks up what the program wrote between the last read and its end.
        error_ += process_.readAllStandardError().toStdString();
        return error_.find(text) != std::string::npos;
    }
    const std::string& error() const { return error_; }
    std::filesystem::path log_dir() const { return state_ / "zanfold"; }

private:
    std::filesystem::path state_;
    QProcess process_;
    // Grows over the whole run and is never cleared; the tests print it when a wait fails.
    std::string error_;
};

TEST(Program, APathThatIsNoFolderIsSaidOnStandardErrorAndTheWelcomeWindowOpens) {
    const testing::TempDir dir;
    std::filesystem::create_directories(dir.path() / "site");
    std::ofstream(dir.path() / "site" / "notes.txt") << "x";
    // One path is a file and the other is missing; both must get the same message.
    ProgramRun run(dir, {"notes.txt", "gone"});
    // The newline is part of the text, so nothing may follow the message on its line.
    EXPECT_TRUE(run.wait_for_error_text("zanfold: notes.txt is not a folder\n")) << run.error();
    EXPECT_TRUE(run.wait_for_error_text("zanfold: gone is not a folder\n")) << run.error();
    // The program goes on to its window: the control server starts with it.
    EXPECT_TRUE(run.wait_for_error_text("control server listening")) << run.error();
}

TEST(Program, StartingRemovesDailyLogFilesOlderThanTwoWeeks) {
    const testing::TempDir dir;
    const auto now = std::chrono::system_clock::now();
    // Names come from the program's own naming function and from a single moment, so they fit the
    // format it looks for and stay whole days apart.
    const auto day = [&](int days_ago) { return logging::log_file_name(now - std::chrono::hours(24) * days_ago); };
    // This is where the program will look, given the state folder that the run sets. It has to be
    // filled before the start, as the old files are removed then.
    const std::filesystem::path logs = dir.path() / "state" / "zanfold";
    std::filesystem::create_directories(logs);
    // A day away from the limit on each side, so that midnight during the test changes nothing.
    const std::vector<std::string> kept = {day(1), day(logging::kLogKeepDays - 1), "log.jsonl.2001-01-01.old",
                                           "log.jsonl.20x1-01-01", "notes"};
    // One file just past the limit and one far past it; these are the two in the count awaited
    // below.
    const std::vector<std::string> removed = {day(logging::kLogKeepDays + 1), day(400)};
    for (const auto& name : kept) std::ofstream(logs / name) << "{}\n";
    for (const auto& name : removed) std::ofstream(logs / name) << "{}\n";
    // A folder and a link with a daily name are no log files of ours.
    std::filesystem::create_directories(logs / "log.jsonl.2002-01-01");
    // The link gets an existing target, so following it by mistake would do visible damage.
    std::ofstream(dir.path() / "elsewhere") << "x";
    std::filesystem::create_symlink(dir.path() / "elsewhere", logs / "log.jsonl.2003-01-01");

    ProgramRun run(dir, {});
    // The log line says that the removal is finished, so the folder can be examined after it. The
    // count also shows that nothing beyond the two old files was counted as removed.
    ASSERT_TRUE(run.wait_for_error_text("old log files removed count=2")) << run.error();
    for (const auto& name : kept) EXPECT_TRUE(std::filesystem::exists(logs / name)) << name;
    for (const auto& name : removed) EXPECT_FALSE(std::filesystem::exists(logs / name)) << name;
    EXPECT_TRUE(std::filesystem::is_directory(logs / "log.jsonl.2002-01-01"));
    // Looks at the link itself, while the next check makes sure that its target was left alone.
    EXPECT_TRUE(std::filesystem::is_symlink(logs / "log.jsonl.2003-01-01"));
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "elsewhere"));
}

}  // namespace zanfold
