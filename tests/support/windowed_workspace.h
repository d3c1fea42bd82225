#pragma once
// A workspace for any folder drawn by the window's real render in an offscreen test window of its
// own, so that several windows of one test each take keys, presses and typing.

#include "actions/key_bindings.h"
#include "app/render/root.h"
#include "app/workspace.h"
#include "support/app_test_support.h"
#include "support/relay_process.h"
#include "ui/app.h"
#include "ui/test_window.h"

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace zanfold::testing {

struct WindowedWorkspace {
    std::unique_ptr<ui::TestWindow> window;
    std::shared_ptr<app::Workspace> ws;

    // The toast's text, "" when there is none.
    std::string flash() const {
        return ws->overlays().flash_message() ? std::string(ws->overlays().flash_message()->message.view()) : "";
    }
    // The text of an element after a fresh frame.
    std::optional<std::string> text(const ui::ElementId& id) {
        window->draw(true);
        return window->text(id);
    }
};

// Opens `root` (as a project, or as the welcome window) in a window of `app`.
inline std::unique_ptr<WindowedWorkspace> open_windowed(ui::App& app, const std::filesystem::path& root,
                                                        bool project_open, ui::Size size = {1400, 900}) {
    auto opened = std::make_unique<WindowedWorkspace>();
    WindowedWorkspace* self = opened.get();
    opened->window = std::make_unique<ui::TestWindow>(
        app,
        [self](ui::Window& w) {
            if (!self->ws) return ui::div().size_full();
            return app::render::render_workspace(*self->ws, w, std::chrono::steady_clock::now());
        },
        size);
    app::WorkspaceHost host;
    host.window = &opened->window->window();
    host.clipboard = &app.clipboard();
    opened->ws = app::Workspace::create(root, project_open, std::move(host));
    opened->window->draw(true);
    return opened;
}

// A test of windows on a real local relay: its own home (WorkspaceFixture), an application with the
// default key bindings and an in-memory clipboard, and the relay.
class WindowedPartyFixture : public WorkspaceFixture {
protected:
    void SetUp() override {
        WorkspaceFixture::SetUp();
        actions::install_default_key_bindings(app_);
        std::string error;
        relay_ = RelayProcess::start({}, &error);
        ASSERT_TRUE(relay_) << error;
    }

    ui::App app_{std::make_unique<ui::MemoryClipboard>(), true};
    std::unique_ptr<RelayProcess> relay_;
};

}  // namespace zanfold::testing
