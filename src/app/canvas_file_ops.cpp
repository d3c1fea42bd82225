// The canvas file of a window: open, save and the autosave loop.
#include "app/workspace.h"

#include "base/project_paths.h"
#include "model/canvas_file.h"

#include <fmt/format.h>

#include <algorithm>
#include <system_error>

namespace zanfold::app {

namespace {

// The name of the peer whose canvas a guest shows: the host's as the party knows it.
std::string host_name(const std::optional<state::PartyState>& party) {
    if (party && party->host_id) {
        if (auto peer = party->peers.find(*party->host_id); peer != party->peers.end()) return peer->second.name;
    }
    return "the host";
}

}  // namespace

std::filesystem::path Workspace::default_canvas_path() const { return root / kCanvasFileName; }

void Workspace::open_canvas() {
    const auto path = default_canvas_path();
    auto loaded = persist::load(path);
    if (!loaded) {
        flash("Open failed: " + loaded.error().message);
        notify();
        return;
    }
    forget_blocks(std::nullopt);  // everything kept per block or comment belongs to the canvas replaced
    const std::uint64_t before = next_id;
    take_loaded_canvas(std::move(loaded.value().blocks), loaded.value().viewport);
    // Ids taken before the reload may still be awaited (an @ai reply in flight): never reuse them.
    next_id = std::max(next_id, before);
    canvas_path = path;
    for (const auto& block : blocks) {
        if (std::holds_alternative<blocks::AgentBlock>(block.kind.value)) ensure_agent_input(block.id);
    }
    flash("Opened " + project_paths::display_path(path, root));
    notify();
}

void Workspace::save_canvas() {
    if (shows_host_canvas) {
        // Another peer's canvas never replaces this project's canvas file.
        flash(fmt::format("Showing {}'s canvas \u2014 not saved into this project", host_name(party)));
        notify();
        return;
    }
    if (!project_open) {
        // This window never loaded the start folder's canvas file, so it must not write over it.
        flash("Open a project first");
        notify();
        return;
    }
    const auto target = canvas_path.value_or(default_canvas_path());
    auto saved = persist::save(target, viewport, blocks);
    if (!saved) {
        flash("Save failed: " + saved.error().message);
    } else {
        canvas_path = target;
        flash("Saved → " + project_paths::display_path(target, root));
    }
    notify();
}

bool Workspace::autosave_tick() {
    // A host keeps saving the canvas it owns, connected or not; another peer's canvas is not written.
    if (!project_open || shows_host_canvas) return true;
    std::error_code ec;
    if (!canvas_path && std::filesystem::exists(std::filesystem::symlink_status(default_canvas_path(), ec))) {
        return true;  // a canvas this window did not load
    }
    const auto target = canvas_path.value_or(default_canvas_path());
    std::string text = persist::canvas_text(viewport, blocks);
    if (autosave_last_written == text) return true;
    std::filesystem::create_directories(target.parent_path(), ec);  // failures show in the write
    if (persist::replace_file(target, text)) {
        autosave_last_written = std::move(text);
        canvas_path = target;
    }
    return true;
}

void Workspace::spawn_autosave_loop() {
    autosave_timer_ = rt::UiTimer::start(kAutosavePeriod, true, [weak = weak_from_this()] {
        auto ws = weak.lock();
        return ws && ws->autosave_tick();
    });
}

}  // namespace zanfold::app
