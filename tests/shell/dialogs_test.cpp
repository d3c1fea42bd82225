// The About dialog and the update check without an update framework.
#include <QAbstractButton>
#include <QMessageBox>
#include <QPushButton>

#include <gtest/gtest.h>

#include "shell/about.h"
#include "base/logging.h"
#include "shell/menus.h"
#include "shell/shell_test_support.h"
#include "shell/updater.h"

namespace zanfold {
namespace {

// Each test triggers a dialog, looks the message box up among the top-level widgets by its object
// name, and compares its texts and buttons with exact strings. The update tests cover both ends of
// one path: the menu action down to its log lines and dialog, then the dialog's buttons down to
// the URL handed to a callback. That callback stands in for opening the page, so a test can record
// what was requested.
class Dialogs : public shell_test::ShellFixture {};

// Matches the whole label, so a mnemonic ampersand in a button's text would stop it being found.
// Gives null when no button matches.
QAbstractButton* button(QMessageBox& box, const char* label) {
    for (QAbstractButton* b : box.buttons()) {
        if (b->text() == label) return b;
    }
    return nullptr;
}

TEST_F(Dialogs, AboutShowsTheNameAndVersion) {
    const auto options = about::options();
    // Fatal on a mismatch, because the checks below index three entries.
    ASSERT_EQ(options.size(), 3u);
    EXPECT_EQ(options[0].key, "ApplicationName");
    EXPECT_EQ(options[0].value, "Zanfold");
    EXPECT_EQ(options[1].key, "ApplicationVersion");
    EXPECT_EQ(options[1].value, about::version());
    EXPECT_EQ(options[2].key, "Version");
    EXPECT_EQ(options[2].value, "release");
    EXPECT_FALSE(about::version().empty());

    about::show();
    auto* box = shell_test::top_level<QMessageBox>("about-zanfold");
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->windowTitle(), "About Zanfold");
    EXPECT_EQ(box->text(), "Zanfold");
    EXPECT_EQ(box->informativeText().toStdString(), "Version release (" + std::string(about::version()) + ")");
}

TEST_F(Dialogs, CheckForUpdatesLogsThenOffersTheDownloadPage) {
    updater::ensure_controller();
    EXPECT_FALSE(updater::has_controller());
    EXPECT_EQ(updater::try_create_controller(), nullptr);

    // The capture has to exist before the action runs, or the first lines would be missed.
    log::ScopedCapture capture;
    menus::check_for_updates_action();
    std::vector<std::pair<std::string, std::string>> lines;
    for (const auto& event : capture.events()) lines.emplace_back(event.target, event.message);
    // Comparing whole vectors pins the order as well, and an extra captured event fails the test.
    EXPECT_EQ(lines, (std::vector<std::pair<std::string, std::string>>{
                         {"zanfold", "action: CheckForUpdates dispatched"},
                         {"zanfold::updater", "updater: check_for_updates invoked"},
                         {"zanfold::updater", "updater: update checking unavailable (no update framework)"}}));

    auto* box = shell_test::top_level<QMessageBox>("zanfold-updates");
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->windowTitle(), "Zanfold Updates");
    EXPECT_EQ(
        box->text().toStdString(),
        "Update checking is not available in this local build of Zanfold.\n\nDownload the latest release instead?");
    ASSERT_EQ(box->buttons().size(), 2);
    ASSERT_NE(button(*box, "Cancel"), nullptr);
    ASSERT_NE(button(*box, "Download"), nullptr);
    // The null checks above matter here: with no Download button and no default, two null pointers
    // would compare equal.
    EXPECT_EQ(box->defaultButton(), button(*box, "Download"));
}

TEST_F(Dialogs, DownloadOpensTheDownloadPageAndCancelDoesNothing) {
    for (const char* choice : {"Download", "Cancel"}) {
        std::vector<std::string> opened;
        updater::show_unavailable_feedback([&](const std::string& url) { opened.push_back(url); });
        auto* box = shell_test::top_level<QMessageBox>("zanfold-updates");
        ASSERT_NE(box, nullptr);
        button(*box, choice)->click();
        // No event loop runs in this test, so objects waiting on deleteLater() are destroyed only
        // by this explicit flush. Without it, a closed box could linger and be found by the last
        // check or by the next round's lookup.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        if (std::string(choice) == "Download") {
            // Equality with a one-element vector also rules out the page being opened twice.
            EXPECT_EQ(opened, std::vector<std::string>{std::string(updater::download_page())});
        } else {
            EXPECT_TRUE(opened.empty());
        }
        EXPECT_EQ(shell_test::top_level<QMessageBox>("zanfold-updates"), nullptr) << choice << " closes the dialog";
    }
}

}  // namespace
}  // namespace zanfold
