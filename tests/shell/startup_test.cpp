// The command-line scan, the display name, what the start callback sets up, in its order, and the
// recent projects a start records.
#include <QCoreApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMenuBar>
#include <QMimeData>
#include <QUrl>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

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
constexpr const char* kName = "Fallback";

struct ScanCase {
    const char* what;
    std::vector<std::string> args;
    std::optional<PartyLaunch> expected;
};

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
    for (const ScanCase& c : cases) {
        EXPECT_EQ(scan_arguments(c.args, kRelay, kName), c.expected) << c.what;
    }
}

TEST(CommandLine, ArgumentsAfterTheProgramNameWithInvalidBytesReplaced) {
    char prog[] = "zanfold", a[] = "--join-party", b[] = "r\xff";
    char* argv[] = {prog, a, b, nullptr};
    EXPECT_EQ(startup::arguments_from_argv(3, argv), (std::vector<std::string>{"--join-party", "r\xEF\xBF\xBD"}));
}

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
    for (const Case& c : cases) {
        EXPECT_EQ(startup::display_name_from(c.saved, c.user, c.username), c.expected);
    }
}

TEST(DisplayName, AFailedSettingsReadCountsAsNoName) {
    const testing::ScopedEnv user("USER", "from-env");
    persist::GlobalState state;
    state.display_name = "Saved";
    EXPECT_EQ(startup::display_name_fallback(state), "Saved");
    EXPECT_EQ(startup::display_name_fallback(Result<persist::GlobalState>::failure("broken")), "from-env");
}

class StartCallback : public shell_test::ShellFixture {};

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
    ASSERT_TRUE(persist::save_global_state(saved));

    ui::App app;
    int quits = 0;
    {
        windows::Shell shell(app, [&] { ++quits; });
        startup::start(shell, std::nullopt);

        EXPECT_EQ(app.keymap().bindings().size(), 55u);
        EXPECT_EQ(fonts::mono_family(), "Lilex");
        ASSERT_EQ(shell.windows().size(), 1u);
        windows::ProjectWindow& window = *shell.windows().front();
        ASSERT_TRUE(shell_test::wait_until_ready(window));
        EXPECT_EQ(window.windowTitle().toStdString(), "site");
        EXPECT_FALSE(window.workspace().project().project_open());
        EXPECT_EQ(window.workspace().project().root(), site_);
        EXPECT_FALSE(window.party_start());
        EXPECT_EQ(window.width(), 1400);
        EXPECT_EQ(window.height(), 900);
        EXPECT_EQ(window.menuBar()->actions().size(), 6);

        // The application-wide Quit handler is reached from the window.
        window.dispatch(actions::Quit{});
        EXPECT_EQ(quits, 1);
    }
    fonts::set_mono_family(fonts::kDefaultMonoFamily);
}

TEST_F(StartCallback, APartyLaunchOpensAProjectWindowTitledForTheParty) {
    ui::App app;
    windows::Shell shell(app, [] {});
    startup::start(shell, PartyLaunch{"abc123", kRelay, "Ann", true});
    ASSERT_EQ(shell.windows().size(), 1u);
    windows::ProjectWindow& window = *shell.windows().front();
    EXPECT_EQ(window.windowTitle().toStdString(), "site \u2014 joining abc123");
    EXPECT_TRUE(window.workspace().project().project_open());
    EXPECT_EQ(window.party_start(), (windows::PartyStart{true, "abc123", kRelay, "Ann", std::nullopt}));
    // The launch's party has started: the window joins the room (its connection fails here).
    const app::Workspace& ws = window.workspace();
    ASSERT_TRUE(ws.party_session().party());
    EXPECT_EQ(ws.party_session().party()->room, "abc123");
    EXPECT_TRUE(ws.party_session().shows_host_canvas());
    EXPECT_TRUE(testing::pump_until([&] { return ws.party_session().party()->reconnect_scheduled; }));
}

}  // namespace
TEST_F(StartCallback, TheWelcomeWindowRecordsNoRecentProjectAndAFolderOpenedFromItIs) {
    const auto recents = [] {
        auto loaded = persist::load_global_state();
        return loaded ? loaded.value().recent_projects : std::vector<std::string>{"<unreadable>"};
    };
    ui::App app;
    windows::Shell shell(app, [] {});
    startup::start(shell, std::nullopt);
    ASSERT_EQ(shell.windows().size(), 1u);
    windows::ProjectWindow& welcome = *shell.windows().front();
    ASSERT_TRUE(shell_test::wait_until_ready(welcome));
    ASSERT_FALSE(welcome.workspace().project().project_open());
    EXPECT_EQ(recents(), std::vector<std::string>{}) << "the folder the program started in was never opened";

    // A folder dropped on the welcome window opens as a project, and that one is recorded.
    const auto other = dir_.path() / "other";
    std::filesystem::create_directories(other);
    welcome.element_window().build_frame({1400, 900});
    auto* widget = dynamic_cast<ui::WindowWidget*>(welcome.centralWidget());
    ASSERT_NE(widget, nullptr);
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(QString::fromStdString(other.string()))});
    QDragEnterEvent enter(QPoint(300, 200), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(widget, &enter);
    QDropEvent drop(QPointF(300, 200), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(widget, &drop);
    ASSERT_EQ(shell.windows().size(), 2u);
    EXPECT_EQ(recents(), std::vector<std::string>{other.string()});
    shell.close_all();
}

TEST(CommandLine, VersionAndFolderArguments) {
    const testing::TempDir dir;
    const auto base = dir.path();
    std::filesystem::create_directories(base / "proj" / "sub");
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
        EXPECT_EQ(startup::asks_for_version(c.args), c.version) << c.what;
        EXPECT_EQ(startup::folder_argument(c.args, base), c.folder) << c.what;
    }
}

TEST_F(StartCallback, AFolderFromTheCommandLineOpensAsTheProjectAndIsRecorded) {
    const auto project = dir_.path() / "opened";
    std::filesystem::create_directories(project);
    char prog[] = "zanfold", arg[] = "../opened";  // relative to the start directory "site"
    char* argv[] = {prog, arg, nullptr};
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
    EXPECT_EQ(loaded.value().recent_projects, std::vector<std::string>{project.string()});
    shell.close_all();
}

}  // namespace zanfold
