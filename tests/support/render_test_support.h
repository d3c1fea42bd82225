#pragma once
// A workspace drawn by the window's real render in an offscreen test window with a manual clock
// (the toast's age follows `advance_ms`), the default key bindings and an in-memory clipboard;
// and builders for code, diff and agent blocks.

#include "actions/key_bindings.h"
#include "app/render/root.h"
#include "app/workspace.h"
#include "support/app_test_support.h"
#include "ui/app.h"
#include "ui/test_window.h"

#include <chrono>
#include <memory>
#include <string>

namespace zanfold::testing {

// A world rectangle at (x, y), w wide and h high.
inline blocks::WorldRect rect(float x, float y, float w, float h) { return {{x, y}, w, h}; }

inline blocks::Block code_at(std::uint64_t id, blocks::WorldRect rect, std::string source = "fn main() {}\n",
                             std::string title = "src/main.rs") {
    blocks::CodeBlock code;
    code.title = SharedText(std::move(title));
    code.language = blocks::Language::Rust;
    code.source = SharedText(std::move(source));
    return blocks::Block{id, rect, blocks::BlockKind{std::move(code)}, {}, false, false};
}

inline blocks::Block diff_at(std::uint64_t id, blocks::WorldRect rect, std::string diff,
                             std::string title = "uncommitted") {
    return blocks::Block{
        id, rect,  blocks::BlockKind{blocks::DiffBlock{SharedText(std::move(title)), SharedText(std::move(diff))}},
        {}, false, false};
}

inline blocks::Block agent_at(std::uint64_t id, blocks::WorldRect rect,
                              std::vector<blocks::AgentMessage> messages = {}) {
    blocks::AgentBlock agent;
    agent.title = SharedText("Agent");
    agent.messages = std::move(messages);
    agent.view_mode = blocks::AgentViewMode::RawText;
    return blocks::Block{id, rect, blocks::BlockKind{std::move(agent)}, {}, false, false};
}

inline blocks::AgentMessage message(blocks::ChatRole role, std::vector<blocks::AgentSegment> segments) {
    return blocks::AgentMessage{role, std::move(segments)};
}

class RenderFixture : public WorkspaceFixture {
protected:
    void SetUp() override {
        WorkspaceFixture::SetUp();
        actions::install_default_key_bindings(app_);
    }
    void TearDown() override {
        ws.reset();
        window.reset();
        WorkspaceFixture::TearDown();
    }

    // Opens the workspace in a window of `size`, with the canvas view and blocks given, and draws it.
    void open_window(bool project_open = true, ui::Size size = {1400, 900}) {
        window = std::make_unique<ui::TestWindow>(
            app_,
            [this](ui::Window& w) {
                if (!ws) return ui::div().size_full();
                return app::render::render_workspace(*ws, w, now());
            },
            size);
        app::WorkspaceHost host;
        host.window = &window->window();
        host.open_project_window = [this](const std::filesystem::path& folder, bool palette) {
            opened.emplace_back(folder, palette);
        };
        ws = app::Workspace::create(project_, project_open, std::move(host));
        window->draw(true);
    }

    // Replaces the canvas and redraws.
    void show(std::vector<blocks::Block> list, blocks::Viewport view = {{0, 0}, 1.0f}) {
        ws->canvas().mutable_blocks() = std::move(list);
        ws->canvas().set_viewport(view);
        window->draw(true);
    }

    // The instant the render draws at: a fixed start plus the manual clock.
    std::chrono::steady_clock::time_point now() { return start_ + std::chrono::milliseconds(app_.timers().now_ms()); }

    ui::App app_{std::make_unique<ui::MemoryClipboard>(), true};
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    std::unique_ptr<ui::TestWindow> window;
    std::shared_ptr<app::Workspace> ws;
};

}  // namespace zanfold::testing
