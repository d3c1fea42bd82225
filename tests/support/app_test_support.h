#pragma once
// A QApplication for workspace tests, and a fixture giving each test its own HOME (so its own
// settings file and control socket), a project folder and an in-memory keyring.

#include "app/workspace.h"
#include "support/control_client.h"
#include "json/json.h"
#include "model/secret_store.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/process_app.h"

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace zanfold::testing {

// The process's QApplication, created on first use.
inline QApplication& gui_app() { return process_app<QApplication>("zanfold-app-test"); }

// Runs the UI event loop until done() or the timeout; returns done().
inline bool pump_until(const std::function<bool()>& done, int timeout_ms = 20000) {
    return pump_events_until(done, timeout_ms);
}

// Runs the UI event loop until every canvas write `ws` handed over has reported back.
inline bool wait_for_canvas_writes(const app::Workspace& ws) {
    return pump_until([&] { return ws.canvas_writes_in_flight == 0; });
}

class WorkspaceFixture : public ::testing::Test {
protected:
    void SetUp() override {
        gui_app();
        secrets::use_process_store(std::make_shared<secrets::MemoryStore>());
        home_ = dir_.path() / "home";
        project_ = dir_.path() / "project";
        std::filesystem::create_directories(home_);
        std::filesystem::create_directories(project_);
        home_env_.emplace("HOME", home_.string());
    }
    void TearDown() override { home_env_.reset(); }

    // A workspace whose opened windows are recorded in `opened`.
    std::shared_ptr<app::Workspace> open(bool project_open = true, std::optional<std::filesystem::path> at = {}) {
        app::WorkspaceHost host;
        host.open_project_window = [this](const std::filesystem::path& folder, bool palette) {
            opened.emplace_back(folder, palette);
        };
        return app::Workspace::create(at.value_or(project_), project_open, std::move(host));
    }

    std::filesystem::path canvas_file() const { return project_ / "canvas.zanfold"; }
    std::filesystem::path socket_path() const { return home_ / ".zanfold" / "control.sock"; }

    // One request line to the control socket, answered while the UI event loop runs.
    std::string call(const std::string& line) {
        auto reply = std::async(std::launch::async, [path = socket_path().string(), line] {
            return send_request(path, line + "\n").value_or("<no connection>");
        });
        EXPECT_TRUE(pump_until([&] { return reply.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
        return reply.get();
    }

    TempDir dir_;
    std::filesystem::path home_, project_;
    std::optional<ScopedEnv> home_env_;  // HOME is home_ during the test
    std::vector<std::pair<std::filesystem::path, bool>> opened;
};

// A code block for fixtures.
inline blocks::Block code_block(std::uint64_t id, std::string title, std::string source,
                                blocks::WorldRect rect = {{0, 0}, 540, 360}) {
    blocks::Block block;
    block.id = id;
    block.rect = rect;
    block.kind.value = blocks::CodeBlock{SharedText(std::move(title)),
                                         blocks::Language::PlainText,
                                         SharedText(std::move(source)),
                                         1,
                                         std::nullopt,
                                         std::nullopt};
    return block;
}

}  // namespace zanfold::testing
