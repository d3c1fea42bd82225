// A project window on the X display of a child run (support/real_window.h): the element layer's
// application with the default key bindings, the shell with its menus, and one window on a
// folder, shown at a given place once its canvas has loaded and its menu bar has filled.
#pragma once

#include <QMenuBar>
#include <QRect>
#include <QWidget>

#include <cstddef>
#include <string>

#include "actions/key_bindings.h"
#include "app/workspace.h"
#include "shell/windows.h"
#include "support/real_window.h"
#include "ui/app.h"

namespace zanfold::testing {

class RealProjectWindow {
public:
    RealProjectWindow() { actions::install_default_key_bindings(app_); }

    // Opens `folder` in a window at `geometry` (logical pixels) and waits until it shows `blocks`
    // blocks below its menu bar; the reason in `error` when it did not.
    bool open(const std::string& folder, QRect geometry, std::size_t blocks) {
        shell_.install_menus();
        windows::open_project_window_full(shell_, folder, std::nullopt, false, true);
        if (shell_.windows().size() != 1) return fail("no window opened");
        window_ = shell_.windows().front();
        window_->setGeometry(geometry);
        if (!show_on_display(*window_)) return fail("the window never showed");
        QWidget* canvas = window_->centralWidget();
        const bool loaded = pump_events_until(
            [&] {
                return !window_->workspace().canvas_loading() &&
                       window_->workspace().canvas().blocks().size() == blocks &&
                       !window_->menuBar()->actions().isEmpty() && canvas->geometry().top() > 0;
            },
            30000);
        return loaded || fail("the canvas or the menu bar never came");
    }

    windows::ProjectWindow& window() { return *window_; }
    std::string error;

private:
    bool fail(const char* why) {
        error = why;
        return false;
    }
    QApplication& qt_ = real_window_app();  // before the element layer's application
    ui::App app_;
    windows::Shell shell_{app_, [] {}};
    windows::ProjectWindow* window_ = nullptr;
};

}  // namespace zanfold::testing
