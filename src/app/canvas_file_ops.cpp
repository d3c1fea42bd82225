// The canvas file of a window: open, save and the autosave loop.
#include "app/workspace.h"

#include "app/canvas_writer.h"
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

std::filesystem::path Workspace::default_canvas_path() const { return project().root() / kCanvasFileName; }

void Workspace::note_canvas_outcome(const canvas_loader::Loaded& loaded) {
    const bool refused = !loaded && loaded.error().kind == persist::IoErrorKind::Refused;
    project().set_canvas_refusal(refused ? std::optional<std::string>(loaded.error().message) : std::nullopt);
}

void Workspace::open_canvas() {
    // The file is read off the UI thread; the canvas shown stays until it is in. A canvas still
    // being read is no longer awaited: this read's outcome replaces it.
    begin_canvas_load(default_canvas_path(), CanvasLoad::Reopen);
    notify();
}

void Workspace::save_canvas() {
    // The file on disk is the canvas still being read: writing the empty canvas would lose it.
    if (refuse_while_canvas_loads()) return;
    if (const auto& why = project().canvas_refusal()) {
        // The file was never read: writing this canvas would replace what it holds.
        flash(fmt::format("Not saved: {} (the file is kept as it is)", *why));
        notify();
        return;
    }
    if (party_session().shows_host_canvas()) {
        // Another peer's canvas never replaces this project's canvas file.
        flash(
            fmt::format("Showing {}'s canvas \u2014 not saved into this project", host_name(party_session().party())));
        notify();
        return;
    }
    if (!project().project_open()) {
        // This window never loaded the start folder's canvas file, so it must not write over it.
        flash("Open a project first");
        notify();
        return;
    }
    const auto target = project().canvas_path().value_or(default_canvas_path());
    const std::uint64_t count = canvas().change_count();
    write_canvas(target, [target, count](Workspace& ws, const canvas_writer::Outcome& outcome) {
        if (!outcome.written) {
            ws.flash("Save failed: " + outcome.written.error().message);
        } else {
            ws.project().set_canvas_path(target);
            ws.project().set_last_written_bytes(outcome.bytes);
            // The file holds this state now (unless an autosave of a later one is under way), so
            // autosave writes again only after a change from it.
            const auto saved = ws.project().saved_change_count();
            if (!saved || *saved < count) ws.project().set_saved_change_count(count);
            ws.flash("Saved → " + project_paths::display_path(target, ws.project().root()));
        }
        ws.notify();
    });
}

bool Workspace::autosave_tick() {
    // Nothing changed since the state the file holds (or the one being written): no work at all.
    const std::uint64_t count = canvas().change_count();
    if (project().saved_change_count() == count) return true;
    // A host keeps saving the canvas it owns, connected or not; another peer's canvas is not written.
    if (!project().project_open() || party_session().shows_host_canvas()) return true;
    if (canvas_loading()) return true;  // the file holds the canvas still being read
    std::error_code ec;
    if (!project().canvas_path() &&
        std::filesystem::exists(std::filesystem::symlink_status(default_canvas_path(), ec))) {
        return true;  // a canvas this window did not load
    }
    const auto target = project().canvas_path().value_or(default_canvas_path());
    std::filesystem::create_directories(target.parent_path(), ec);  // failures show in the write
    project().set_saved_change_count(count);
    write_canvas(target, [target, count](Workspace& ws, const canvas_writer::Outcome& outcome) {
        if (!outcome.written) {
            // A failed write stays silent; the next tick tries again.
            if (ws.project().saved_change_count() == count) ws.project().set_saved_change_count(std::nullopt);
            return;
        }
        ws.project().set_last_written_bytes(outcome.bytes);
        ws.project().set_canvas_path(target);
    });
    return true;
}

void Workspace::write_canvas(const std::filesystem::path& target,
                             std::function<void(Workspace&, const canvas_writer::Outcome&)> done) {
    // The UI thread only shares its list of blocks (a change while the write runs copies it then);
    // the text is built and the file replaced on the run time's writer thread.
    ++canvas_writes_in_flight;
    canvas_writer::submit({target, canvas().viewport(), canvas().blocks_snapshot(),
                           [weak = weak_from_this(), done = std::move(done)](const canvas_writer::Outcome& outcome) {
                               auto ws = weak.lock();
                               if (!ws) return;
                               --ws->canvas_writes_in_flight;
                               done(*ws, outcome);
                           }});
}

void Workspace::spawn_autosave_loop() {
    autosave_timer_ = rt::UiTimer::start(kAutosavePeriod, true, [weak = weak_from_this()] {
        auto ws = weak.lock();
        return ws && ws->autosave_tick();
    });
}

}  // namespace zanfold::app
