// The canvas file of a window: open, save and the autosave loop.
#include "app/workspace.h"

#include "app/canvas_writer.h"
#include "base/logging.h"
#include "base/project_paths.h"
#include "model/canvas_file.h"

#include <fmt/format.h>

#include <algorithm>
#include <ctime>
#include <system_error>

#include <unistd.h>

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
    const bool unread = !loaded && !refused && loaded.error().kind != persist::IoErrorKind::NotFound;
    project().set_canvas_refusal(refused ? std::optional<std::string>(loaded.error().message) : std::nullopt);
    project().set_canvas_unread(unread ? std::optional<std::string>(loaded.error().message) : std::nullopt);
    project().set_unread_since(refused || unread ? std::optional(canvas().change_count()) : std::nullopt);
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
    if (const auto& why = project().canvas_unread(); why && !project().canvas_path() && !project().replace_asked()) {
        // The file holds what could not be read (a merge's markers, say): replaced only when asked twice.
        project().ask_replace();
        flash(fmt::format("Not saved: {} could not be read ({}). Press Ctrl+S again to replace it",
                          project_paths::display_path(target, project().root()), *why));
        notify();
        return;
    }
    const std::uint64_t count = canvas().change_count();
    write_canvas(target, [target, count](Workspace& ws, const canvas_writer::Outcome& outcome) {
        if (!outcome.written) {
            ws.flash(fmt::format("Save failed: {}: {}", project_paths::display_path(target, ws.project().root()),
                                 outcome.written.error().message));
        } else {
            ws.project().set_canvas_unread(std::nullopt);
            ws.project().set_unread_since(std::nullopt);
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

bool Workspace::autosave_tick() { return autosave(false); }

void Workspace::save_at_end() { (void)autosave(true); }

void Workspace::keep_unsaved_work() {
    const auto& since = project().unread_since();
    if (!since || canvas().change_count() == *since) return;
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    const auto kept = project().root() / fmt::format("canvas-unsaved-{}.zanfold", stamp);
    const std::string why = project().canvas_refusal().value_or(project().canvas_unread().value_or(""));
    log::warn("zanfold::app", "the canvas file could not be read, so this window's canvas is saved beside it",
              {{"path", kept.string()}, {"canvas_file", default_canvas_path().string()}, {"reason", why}});
    project().set_unread_since(std::nullopt);
    write_canvas(
        kept, [](Workspace&, const canvas_writer::Outcome&) {}, true);
}

void Workspace::end_without_window() {
    save_at_end();
    control_server.reset();
}

bool Workspace::autosave(bool at_end) {
    // Nothing changed since the state the file holds (or the one being written): no work at all.
    const std::uint64_t count = canvas().change_count();
    if (project().saved_change_count() == count) return true;
    // A host keeps saving the canvas it owns, connected or not; another peer's canvas is not written.
    if (!project().project_open() || party_session().shows_host_canvas()) return true;
    if (canvas_loading()) return true;  // the file holds the canvas still being read
    std::error_code ec;
    if (!project().canvas_path() &&
        std::filesystem::exists(std::filesystem::symlink_status(default_canvas_path(), ec))) {
        // A canvas this window did not load is never written over; at the end, work done since is
        // kept in a file beside it.
        if (at_end) keep_unsaved_work();
        return true;
    }
    const auto target = project().canvas_path().value_or(default_canvas_path());
    // The project folder is never made here: one deleted while its window is open stays deleted.
    project().set_saved_change_count(count);
    write_canvas(
        target,
        [target, count](Workspace& ws, const canvas_writer::Outcome& outcome) {
            if (!outcome.written) {
                // The next tick tries again; the first failure (since the last write that worked) is said.
                if (ws.project().saved_change_count() == count) ws.project().set_saved_change_count(std::nullopt);
                if (!ws.autosave_failure_said_) {
                    ws.autosave_failure_said_ = true;
                    ws.flash(fmt::format("Autosave failed: {}: {} \u2014 changes are not being kept",
                                         project_paths::display_path(target, ws.project().root()),
                                         outcome.written.error().message));
                    ws.notify();
                }
                return;
            }
            ws.autosave_failure_said_ = false;
            ws.project().set_last_written_bytes(outcome.bytes);
            ws.project().set_canvas_path(target);
        },
        at_end);
    return true;
}

bool Workspace::say_if_read_only() {
    if (!project().project_open()) return false;
    // Whoever runs the program: access() asks as the real user, and an immutable folder refuses root too.
    const std::filesystem::path& root = project().root();
    const std::filesystem::path file = default_canvas_path();
    std::error_code ec;
    std::string what;
    if (::access(root.c_str(), W_OK) != 0) {
        what = fmt::format("The folder {}", project_paths::path_text(root));
    } else if (std::filesystem::is_regular_file(file, ec) && ::access(file.c_str(), W_OK) != 0) {
        what = project_paths::display_path(file, root);
    } else {
        return false;
    }
    flash(fmt::format("{} is read-only: changes to the canvas will not be kept", what));
    return true;
}

void Workspace::write_canvas(const std::filesystem::path& target,
                             std::function<void(Workspace&, const canvas_writer::Outcome&)> done, bool at_end) {
    // The UI thread only shares its list of blocks (a change while the write runs copies it then);
    // the text is built and the file replaced on the run time's writer thread.
    ++canvas_writes_in_flight;
    canvas_writer::submit({target, canvas().viewport(), canvas().blocks_snapshot(),
                           [weak = weak_from_this(), done = std::move(done)](const canvas_writer::Outcome& outcome) {
                               auto ws = weak.lock();
                               if (!ws) return;
                               --ws->canvas_writes_in_flight;
                               done(*ws, outcome);
                           },
                           at_end});
}

void Workspace::spawn_autosave_loop() {
    autosave_timer_ = rt::UiTimer::start(kAutosavePeriod, true, [weak = weak_from_this()] {
        auto ws = weak.lock();
        return ws && ws->autosave_tick();
    });
}

}  // namespace zanfold::app
