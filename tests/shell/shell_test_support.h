// Shared pieces of the shell tests: the process's QApplication, and a fixture that gives each test
// its own HOME (settings file, control socket), an in-memory keyring and a start directory "site".
#pragma once

#include <QApplication>
#include <QCoreApplication>
#include <QWidget>

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "model/secret_store.h"
#include "shell/windows.h"
#include "support/app_test_support.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace zanfold::shell_test {

inline QApplication& qt_app() {
    static int argc = 1;
    static char name[] = "shell_tests";
    static char* argv[] = {name, nullptr};
    static QApplication* app = [] {
        auto* created = new QApplication(argc, argv);
        QApplication::setQuitOnLastWindowClosed(false);
        return created;
    }();
    return *app;
}

// The top-level widget with this object name, or nothing.
template <typename W>
W* top_level(const char* object_name) {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->objectName() == object_name && widget->isVisible()) return qobject_cast<W*>(widget);
    }
    return nullptr;
}

// Runs the event loop until the window has drawn its first frame and done what follows it (its
// menus, the recent project, the control server).
inline bool wait_until_ready(const windows::ProjectWindow& window) {
    return testing::pump_until([&] { return window.ready(); });
}

class ShellFixture : public ::testing::Test {
protected:
    void SetUp() override {
        qt_app();
        secrets::use_process_store(std::make_shared<secrets::MemoryStore>());
        home_ = dir_.path() / "home";
        site_ = dir_.path() / "site";
        std::filesystem::create_directories(home_);
        std::filesystem::create_directories(site_);
        home_env_.emplace("HOME", home_.string());
        saved_cwd_ = std::filesystem::current_path();
        std::filesystem::current_path(site_);
    }
    void TearDown() override {
        std::filesystem::current_path(saved_cwd_);
        home_env_.reset();
        for (QWidget* widget : QApplication::topLevelWidgets()) widget->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    testing::TempDir dir_;
    std::filesystem::path home_, site_, saved_cwd_;
    std::optional<testing::ScopedEnv> home_env_;  // HOME is home_ during the test
};

}  // namespace zanfold::shell_test
