// Folder names and window titles, the party a window starts, bounds, and the last-window quit rule.
#include <QCoreApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMenuBar>
#include <QMimeData>
#include <QUrl>

#include <fstream>

#include <gtest/gtest.h>

#include "app/workspace.h"
#include "shell/shell_test_support.h"
#include "support/app_test_support.h"
#include "ui/app.h"
#include "shell/windows.h"
#include "ui/window.h"
#include "ui/window_widget.h"

namespace zanfold {
namespace {

using windows::PartyStart;
using windows::project_title;

// Trailing slashes, doubled slashes and "." components are dropped before the last name is taken,
// so "/a//b//" gives "b" and "/a/b/." gives "b". Where that leaves no name, or the path ends in
// "..", the input comes back exactly as given: "./" stays "./" and is not shortened to ".". The
// byte 0xff is not valid UTF-8 and turns into U+FFFD, the bytes EF BF BD, so a title is
// displayable text even when the folder's name is not.
TEST(ProjectTitle, LastComponentOrTheWholePath) {
    const std::pair<const char*, const char*> cases[] = {
        {"/work/site", "site"},
        {"/work/site/", "site"},
        {"site", "site"},
        {"/a/b/.", "b"},
        {"/", "/"},
        {".", "."},
        {"x/..", "x/.."},
        {"./", "./"},
        {"/a//b//", "b"},
        {"r\xff", "r\xEF\xBF\xBD"},
    };
    for (const auto& [path, title] : cases) EXPECT_EQ(project_title(path), title) << path;
}

TEST(WindowTitle, PlainAndParty) {
    EXPECT_EQ(windows::window_title("/work/site", std::nullopt), "site");
    // The last field of PartyLaunch picks the wording: true gives "joining", false gives "host".
    // The relay "r" and the name "n" stay out of the title.
    EXPECT_EQ(windows::window_title("/work/site", startup::PartyLaunch{"abc123", "r", "n", true}),
              "site \u2014 joining abc123");
    EXPECT_EQ(windows::window_title("/", startup::PartyLaunch{"r1", "r", "n", false}), "/ \u2014 host r1");
}

TEST(WindowBounds, CentredInTheAvailableArea) {
    // A 1400 × 900 window leaves (1600 - 1400) / 2 = 100 at the left and (1000 - 900) / 2 = 50 at
    // the top.
    EXPECT_EQ(windows::centred_bounds(QRect(0, 0, 1600, 1000)), QRect(100, 50, 1400, 900));
    // The area's own origin is added, which keeps the window on a second screen: x = 1920 + (1920
    // - 1400) / 2 = 2180, y = 0 + (1080 - 900) / 2 = 90.
    EXPECT_EQ(windows::centred_bounds(QRect(1920, 0, 1920, 1080)), QRect(2180, 90, 1400, 900));
}

TEST(PartyForWindow, LaunchOrResumedSession) {
    // USER is pinned so the result cannot depend on the account running the test; the names
    // expected below are the launch's "Bob" and the state's "Ann", so "env-user" replacing either
    // would fail.
    const testing::ScopedEnv user("USER", "env-user");
    auto with_session = [](std::string project, std::string role) {
        persist::GlobalState state;
        state.display_name = "Ann";
        state.party_session = persist::PartySession{std::move(project), "room1", "wss://relay", std::move(role), "tok"};
        return Result<persist::GlobalState>(state);
    };
    const startup::PartyLaunch launch{"abc", "wss://l", "Bob", false};
    // A launch wins and carries no token.
    EXPECT_EQ(windows::party_for_window("/a/b", launch, with_session("/a/b", "host")),
              (PartyStart{false, "abc", "wss://l", "Bob", std::nullopt}));
    // The saved session of the same folder, compared component by component.
    EXPECT_EQ(windows::party_for_window("/a/b", std::nullopt, with_session("/a//b/./", "host")),
              (PartyStart{false, "room1", "wss://relay", "Ann", "tok"}));
    // Here the trailing slash is on the window's side of the comparison, and the role "join" sets
    // the flag that comes first in PartyStart.
    EXPECT_EQ(windows::party_for_window("/a/b/", std::nullopt, with_session("/a/b", "join")),
              (PartyStart{true, "room1", "wss://relay", "Ann", "tok"}));
    // The role is matched with its case: "Host" does not count as "host", so the window joins.
    EXPECT_EQ(windows::party_for_window("/a/b", std::nullopt, with_session("/a/b", "Host"))->join, true);
    EXPECT_FALSE(windows::party_for_window("/a/c", std::nullopt, with_session("/a/b", "host")));
    EXPECT_FALSE(windows::party_for_window("/a/b", std::nullopt, persist::GlobalState{}));
    // A state that could not be loaded means no party, just like a state without a session; the
    // error does not reach the caller.
    EXPECT_FALSE(windows::party_for_window("/a/b", std::nullopt, Result<persist::GlobalState>::failure("unreadable")));
}

class Windows : public shell_test::ShellFixture {};

TEST_F(Windows, TheApplicationQuitsWhenTheLastWindowClosesAndNotBefore) {
    ui::App app;
    int quits = 0;
    // The callback counts instead of ending the test program. It captures the counter by
    // reference, so the counter is declared before the shell and outlives it.
    windows::Shell shell(app, [&] { ++quits; });
    shell.quit_when_last_window_closes();
    windows::open_blank_window(shell);
    windows::open_project_window_full(shell, site_, std::nullopt, false, true);
    ASSERT_EQ(shell.windows().size(), 2u);

    // Closing takes the window out of the shell's list at once, so the next front() is the project
    // window.
    shell.windows().front()->close();
    EXPECT_EQ(shell.windows().size(), 1u);
    EXPECT_EQ(quits, 0);
    shell.windows().front()->close();
    EXPECT_TRUE(shell.windows().empty());
    EXPECT_EQ(quits, 1);
    // No event loop runs here, so deletions posted with deleteLater are delivered by hand while
    // the shell and the app still exist.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

TEST_F(Windows, BeforeTheObserverIsRegisteredClosingDoesNotQuit) {
    ui::App app;
    int quits = 0;
    windows::Shell shell(app, [&] { ++quits; });
    windows::open_blank_window(shell);
    // This is the last window too, yet the callback stays silent because
    // quit_when_last_window_closes() was not called.
    shell.windows().front()->close();
    EXPECT_EQ(quits, 0);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

TEST_F(Windows, AWorkspaceOpensFurtherProjectWindowsThroughTheFactory) {
    ui::App app;
    windows::Shell shell(app, [] {});
    shell.install_menus();
    windows::open_blank_window(shell);
    const auto other = dir_.path() / "other";
    std::filesystem::create_directories(other);
    // The blank window stays open and the new one is appended, which is why back() is the opened
    // project below.
    shell.windows().front()->workspace().open_project_with(other, false);
    ASSERT_EQ(shell.windows().size(), 2u);
    windows::ProjectWindow& opened = *shell.windows().back();
    // The title and the open project are checked only once the window reports ready.
    ASSERT_TRUE(shell_test::wait_until_ready(opened));
    EXPECT_EQ(opened.windowTitle().toStdString(), "other");
    EXPECT_TRUE(opened.workspace().project().project_open());
    EXPECT_EQ(opened.menuBar()->actions().size(), 6);
}

// Paths dropped on a window's widget reach its workspace: a file becomes a code block, a folder
// opens as a project in a window of its own, its command palette open for typing a file name.
TEST_F(Windows, PathsDroppedOnTheWindowReachItsWorkspace) {
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // drop reads it.
    std::ofstream(site_ / "notes.txt") << "dropped text\n";
    std::filesystem::create_directories(dir_.path() / "other");
    struct Case {
        const char* name;
        std::filesystem::path path;
        // The blocks are counted in the window that took the drop, the windows over the whole
        // shell; a folder therefore adds no block but a second window.
        std::size_t blocks, windows;
    };
    const Case cases[] = {
        {"a text file", site_ / "notes.txt", 1, 1},
        {"a folder", dir_.path() / "other", 0, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh app and shell for each case keep the counts independent and let the dropped
        // file's block have id 1.
        ui::App app;
        windows::Shell shell(app, [] {});
        windows::open_project_window_full(shell, site_, std::nullopt, false, true);
        windows::ProjectWindow& window = *shell.windows().front();
        // One frame is built by hand before any event is sent; the drop point (300, 200) lies
        // inside its 1400 × 900 area.
        window.element_window().build_frame({1400, 900});
        auto* widget = dynamic_cast<ui::WindowWidget*>(window.centralWidget());
        ASSERT_NE(widget, nullptr);
        // Both events keep only a pointer to this data, so it must outlive them.
        QMimeData mime;
        mime.setUrls({QUrl::fromLocalFile(QString::fromStdString(c.path.string()))});
        // As a drag from outside arrives: it enters the widget, then drops.
        QDragEnterEvent enter(QPoint(300, 200), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        // sendEvent delivers synchronously, so the accepted flag can be read on the next line.
        QCoreApplication::sendEvent(widget, &enter);
        EXPECT_TRUE(enter.isAccepted());
        QDropEvent drop(QPointF(300, 200), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(widget, &drop);
        EXPECT_TRUE(drop.isAccepted());
        EXPECT_EQ(window.workspace().canvas().blocks().size(), c.blocks);
        EXPECT_EQ(shell.windows().size(), c.windows);
        if (c.blocks == 1) {
            EXPECT_EQ(window.workspace().canvas().blocks()[0].id, 1u);
        }
        // The window that took the drop keeps its palette closed in both cases; only the newly
        // opened project window shows one.
        EXPECT_FALSE(window.workspace().overlays().palette());
        if (c.windows == 2) {
            const app::Workspace& opened = shell.windows().back()->workspace();
            ASSERT_TRUE(opened.overlays().palette());
            EXPECT_EQ(opened.overlays().palette()->input->content, "");
        }
        // The windows are closed while this iteration's shell and app are still alive.
        shell.close_all();
    }
}

TEST_F(Windows, AWindowOnTheSavedSessionsFolderResumesIt) {
    persist::GlobalState saved;
    // A relay on this machine where nobody listens: the resumed party's connection fails at once.
    saved.party_session =
        persist::PartySession{site_.string() + "/", "room9", "ws://127.0.0.1:9", "host", "secret-token"};
    // The state must be on disk before the window opens, since the window takes its party from
    // there. The slash added to the saved folder shows again that spelling does not matter.
    ASSERT_TRUE(persist::save_global_state(saved));
    ui::App app;
    windows::Shell shell(app, [] {});
    windows::open_blank_window(shell);  // the welcome window resumes it too
    ASSERT_EQ(shell.windows().size(), 1u);
    ASSERT_TRUE(shell_test::wait_until_ready(*shell.windows().front()));
    // First what the window was asked to start is checked, then the live session in its workspace,
    // so a token lost between the two would show.
    const auto& start = shell.windows().front()->party_start();
    ASSERT_TRUE(start);
    EXPECT_FALSE(start->join);
    EXPECT_EQ(start->room, "room9");
    EXPECT_EQ(start->host_token, "secret-token");
    // The window hosts the resumed room again, with the saved token.
    const app::Workspace& ws = shell.windows().front()->workspace();
    ASSERT_TRUE(ws.party_session().party());
    EXPECT_EQ(ws.party_session().party()->room, "room9");
    EXPECT_EQ(ws.party_session().party()->host_token, "secret-token");
    // The failed connection is noticed only while events are pumped. A scheduled reconnect shows
    // that the party survives the failure and will try again.
    EXPECT_TRUE(testing::pump_until([&] { return ws.party_session().party()->reconnect_scheduled; }));
}

}  // namespace
}  // namespace zanfold
