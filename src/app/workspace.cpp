// Creating a window's workspace, the id counter, the toast, the agent composers, and removing a
// block with everything kept for it.
#include "app/workspace.h"

#include "app/block_geometry.h"
#include "app/party_routing.h"
#include "app/canvas_changes.h"
#include "base/project_paths.h"

#include "model/global_state.h"
#include "base/logging.h"
#include "party/client.h"
#include "model/canvas_file.h"
#include "rt/runtime.h"
#include "base/text.h"
#include "ui/window.h"

#include <algorithm>
#include <cmath>
#include <system_error>

namespace zanfold::app {

namespace {
// The workspace's events are the application's own, under its top-level target.
constexpr const char* kLogTarget = "zanfold::app";

// A loaded view that would turn the canvas to NaN gets the defaults instead.
blocks::Viewport usable_viewport(const blocks::Viewport& loaded) {
    blocks::Viewport view = loaded;
    view.zoom = usable_zoom_or_one(view.zoom);
    if (!std::isfinite(view.pan.x) || !std::isfinite(view.pan.y)) view.pan = {-100.0f, -100.0f};
    return view;
}
}  // namespace

std::shared_ptr<Workspace> Workspace::create(std::filesystem::path root, bool project_open, WorkspaceHost host) {
    std::shared_ptr<Workspace> ws(new Workspace());
    ws->host_ = std::move(host);
    ws->project().set_folder(std::move(root), project_open);

    // The dark theme, replaced below when the settings name the light one.
    ws->look().use_theme(false);

    // The project's canvas file; a missing file leaves the defaults, and so does one that cannot be
    // read, with a toast that says why. A window on screen reads it in the background and installs
    // it when it is in.
    if (project_open) {
        const auto path = ws->default_canvas_path();
        std::error_code ec;
        if (std::filesystem::exists(path, ec)) {
            if (ws->host_.first_frame_first && rt::ui_executor().valid()) {
                ws->begin_canvas_load(path);
            } else {
                auto loaded = persist::load(path);
                ws->note_canvas_outcome(loaded);
                if (loaded) {
                    ws->take_loaded_canvas(std::move(loaded.value().blocks), loaded.value().viewport);
                    ws->project().set_canvas_path(path);
                } else if (ws->project().canvas_refusal() || ws->project().canvas_unread()) {
                    ws->flash("Open failed: " + loaded.error().message);
                }
            }
        }
        ws->say_if_read_only();
    }

    // The settings: providers, the agent key and the theme; settings that cannot be read change nothing.
    if (auto settings = persist::load_global_state()) {
        const auto& state = settings.value();
        ws->look().set_provider_count(state.effective_providers().size());
        if (state.agent_api_key && !text::is_blank(*state.agent_api_key))
            ws->look().set_agent_api_key(state.agent_api_key);
        if (state.theme == persist::ThemeName::Light) ws->look().use_theme(true);
    }

    // The focus handle and the view caches (the maps, sets and fields start empty).
    ws->focus_handle = ui::FocusHandle::create();
    ws->canvas().reset_layout_cache(views::layout_cache::new_cache());
    ws->canvas().reset_render_cache(views::render_cache::new_render_cache());

    // Composers for the loaded agent blocks.
    for (const auto& block : ws->canvas().blocks()) {
        if (std::holds_alternative<blocks::AgentBlock>(block.kind.value)) ws->ensure_agent_input(block.id);
    }

    // The autosave loop, the run time, and (now, or after the window's first frame) the recent
    // project and the control server that runs on the run time.
    ws->spawn_autosave_loop();
    (void)rt::RUNTIME.get();
    if (!ws->host_.first_frame_first) ws->first_frame_drawn();

    // Key input goes to the canvas.
    ws->focus_canvas();
    return ws;
}

Workspace::~Workspace() = default;

void Workspace::first_frame_drawn() {
    if (services_started_) return;
    services_started_ = true;
    // A project window records its folder as the most recent project; the welcome window's
    // folder (where the program was started) was never opened as a project and is not recorded.
    if (project().project_open()) record_project_in_global_state(project().root());
    start_control_server();
}

void Workspace::start_control_server() {
    auto started = control_server::start(rt::RUNTIME.get());
    if (!started) {
        log::warn(kLogTarget, "control server: failed to start (MCP disabled this session)",
                  {{"error", started.error()}});
        return;
    }
    control_server.emplace(std::move(started.value().alive));
    rt::spawn_ui_task<Workspace, control_server::ControlCall>(
        weak_from_this(), std::move(started.value().calls),
        [](Workspace& ws, control_server::ControlCall call) { ws.apply_control_call(std::move(call)); });
}

void Workspace::apply_control_call(control_server::ControlCall call) {
    if (!canvas_loading() && after_canvas_load_.empty()) {
        call.reply.send(apply_control_command(call.request));
        return;
    }
    // A call that comes while the canvas file is still loading is carried out once the canvas is in,
    // so that it never changes or lists the empty canvas the load replaces. A caller is never kept
    // waiting long for that: a call still waiting after `kControlWaitForCanvas` is answered that the
    // canvas is still opening, and is then dropped (its arguments with it) without being carried out.
    struct Waiting {
        std::optional<control_server::ControlCall> call;
        rt::UiTimer give_up;
    };
    auto waiting = std::make_shared<Waiting>();
    waiting->call.emplace(std::move(call));
    waiting->give_up = rt::ui_after<Workspace>(
        weak_from_this(), kControlWaitForCanvas, [unanswered = std::weak_ptr<Waiting>(waiting)](Workspace&) {
            auto w = unanswered.lock();
            if (!w || !w->call) return;
            w->call->reply.send(control::ControlReply::err(std::string(kCanvasStillOpening)));
            w->call.reset();
        });
    after_canvas_loaded([waiting](Workspace& ws) {
        waiting->give_up.stop();
        if (!waiting->call) return;  // already answered that the canvas was still opening
        auto call = std::move(*waiting->call);
        waiting->call.reset();
        call.reply.send(ws.apply_control_command(call.request));
    });
}

void Workspace::take_loaded_canvas(std::vector<blocks::Block> loaded, const blocks::Viewport& loaded_view) {
    canvas().mutable_blocks() = std::move(loaded);
    canvas().set_viewport(usable_viewport(loaded_view));
    canvas().set_next_id(highest_id(canvas().blocks()));
    settle_unbacked_agent_statuses();
}

void Workspace::begin_canvas_load(const std::filesystem::path& path, CanvasLoad why) {
    static std::uint64_t last_load = 0;  // UI thread only
    canvas_load_ = ++last_load;
    canvas_load_why_ = why;
    canvas_load_path_ = path;
    if (why == CanvasLoad::Creation) {
        if (auto view = canvas_loader::peek_viewport(path)) canvas().set_viewport(usable_viewport(*view));
    }
    viewport_before_load_ = canvas().viewport();
    canvas_read_ =
        canvas_loader::submit(path, [weak = weak_from_this(), load = canvas_load_](canvas_loader::Loaded loaded) {
            if (auto ws = weak.lock()) ws->finish_canvas_load(load, std::move(loaded));
        });
}

void Workspace::install_ended_canvas_read() {
    if (!canvas_loading() || !canvas_read_) return;
    // The frame being built shows the canvas; what waited for it must not run inside that frame.
    if (auto loaded = canvas_loader::take_if_ended(*canvas_read_))
        finish_canvas_load(canvas_load_, std::move(*loaded), true);
}

void Workspace::finish_canvas_load(std::uint64_t load, canvas_loader::Loaded loaded, bool waiting_later) {
    if (load == 0 || load != canvas_load_) return;  // another canvas was opened meanwhile
    const CanvasLoad why = canvas_load_why_;
    const std::filesystem::path path = canvas_load_path_;
    note_canvas_outcome(loaded);
    if (loaded) {
        // A view the user moved while the empty window waited for its file stays where it was moved to.
        const bool view_moved = why == CanvasLoad::Creation && canvas().viewport() != viewport_before_load_;
        const blocks::Viewport view = view_moved ? canvas().viewport() : loaded.value().viewport;
        // Everything kept per block or comment belongs to the canvas replaced.
        if (why == CanvasLoad::Reopen) forget_blocks(std::nullopt);
        // Ids taken before (an @ai reply in flight may await one) are never reused.
        const std::uint64_t before = canvas().next_id();
        take_loaded_canvas(std::move(loaded.value().blocks), view);
        fresh_canvas_ = true;
        canvas().raise_next_id(before);
        project().set_canvas_path(path);
        for (const auto& block : canvas().blocks()) {
            if (std::holds_alternative<blocks::AgentBlock>(block.kind.value)) ensure_agent_input(block.id);
        }
        if (why == CanvasLoad::Reopen) flash("Opened " + project_paths::display_path(path, project().root()));
    } else if (why == CanvasLoad::Reopen) {
        // The canvas shown stays as it was.
        flash("Open failed: " + loaded.error().message);
    } else {
        // The window stays empty; `canvas_path` stays none, so the autosave never writes over the
        // file. Why it is not read (a pipe, a link out, too large; where the reader stopped) is said.
        log::warn(kLogTarget, "canvas file did not load", {{"error", loaded.error().message}});
        if (project().canvas_refusal() || project().canvas_unread()) flash("Open failed: " + loaded.error().message);
    }
    end_canvas_load(waiting_later);
    notify();
}

void Workspace::end_canvas_load(bool later) {
    canvas_load_ = 0;
    canvas_read_.reset();
    if (!later) {
        run_after_canvas_load();
    } else if (!after_canvas_load_.empty()) {
        rt::post_to_ui([weak = weak_from_this()] {
            if (auto ws = weak.lock()) ws->run_after_canvas_load();
        });
    }
}

void Workspace::run_after_canvas_load() {
    // A call run here may ask for more (it runs at once now).
    std::vector<std::function<void(Workspace&)>> waiting = std::move(after_canvas_load_);
    after_canvas_load_.clear();
    for (auto& fn : waiting) fn(*this);
}

void Workspace::after_canvas_loaded(std::function<void(Workspace&)> fn) {
    // While an install's waiting calls are still to run, a new call goes after them.
    if (canvas_loading() || !after_canvas_load_.empty()) after_canvas_load_.push_back(std::move(fn));
    else fn(*this);
}

bool Workspace::refuse_while_canvas_loads() {
    if (!canvas_loading()) return false;
    flash(std::string(kCanvasStillOpening));
    notify();
    return true;
}

std::uint64_t Workspace::highest_id(const std::vector<blocks::Block>& list) {
    std::uint64_t highest = 0;
    for (const auto& block : list) {
        highest = std::max(highest, block.id);
        for (const auto& comment : block.comments) highest = std::max(highest, comment.id);
    }
    return highest;
}

void Workspace::flash(std::string message) {
    log::debug(kLogTarget, "toast", {{"message", std::string_view(message).substr(0, message.find('\n'))}});
    overlays().flash(std::move(message), std::chrono::steady_clock::now());
    // Qt's coarse timers may fire up to 5 % early; the slack makes the repaint land after the expiry.
    constexpr std::chrono::milliseconds kExpirySlack{200};
    flash_expiry_ =
        rt::ui_after<Workspace>(weak_from_this(), kFlashDuration + kExpirySlack, [](Workspace& ws) { ws.notify(); });
}

std::optional<std::string_view> Workspace::visible_flash(std::chrono::steady_clock::time_point now) const {
    if (!overlays().flash_message() || now - overlays().flash_message()->at >= kFlashDuration) return std::nullopt;
    return overlays().flash_message()->message.view();
}

void Workspace::notify() {
    if (host_.window) host_.window->notify();
}

void Workspace::focus_canvas() {
    if (host_.window) host_.window->focus(focus_handle);
}

void Workspace::focus_field(const views::TextInput& field) {
    if (host_.window) host_.window->focus(field.focus_handle);
}

blocks::Block* Workspace::find_block(std::uint64_t id) {
    for (auto& block : canvas().mutable_blocks()) {
        if (block.id == id) return &block;
    }
    return nullptr;
}

const blocks::Block* Workspace::find_block(std::uint64_t id) const {
    for (const auto& block : canvas().blocks()) {
        if (block.id == id) return &block;
    }
    return nullptr;
}

std::shared_ptr<views::TextInput> Workspace::new_field(fields::FieldKind kind, std::string_view text) {
    auto field = fields::make_field(kind, look().theme(), text, [weak = weak_from_this()] {
        if (auto ws = weak.lock()) ws->notify();
    });
    look().track_field(field);
    return field;
}

void Workspace::ensure_agent_input(std::uint64_t block_id) {
    if (agents().agent_inputs().count(block_id)) return;
    agents().set_composer(block_id, new_field(fields::FieldKind::AgentComposer));
}

// Dropping the runtime stops the block's pi child and closes its tool bridge.
void Workspace::cleanup_agent_block(std::uint64_t block_id) { agents().forget_block(block_id); }

bool Workspace::delete_block_by_id(std::uint64_t id) {
    const canvas_changes::Submitted done = submit(canvas_changes::RemoveBlock{id});
    if (done.outcome == canvas_changes::Submitted::Outcome::Applied) notify();
    if (done.outcome == canvas_changes::Submitted::Outcome::Refused && find_block(id)) {
        flash(canvas_changes::not_changed_text("deleted", party_session().party()));
        notify();
    }
    return done.changed || done.outcome == canvas_changes::Submitted::Outcome::Proposed;
}

void Workspace::forget_block(std::uint64_t id) { forget_blocks(id); }

void Workspace::forget_blocks(std::optional<std::uint64_t> only) {
    const auto gone = [&](std::uint64_t id) { return !only || id == *only; };
    if (only) {
        cleanup_agent_block(*only);
        if (const blocks::Block* block = find_block(*only)) {
            for (const auto& comment : block->comments) comment_editors().close_editor(comment.id);
        }
        canvas().layout_cache()->remove(*only);
        canvas().render_cache()->remove(*only);
    } else {
        for (const auto& block : canvas().blocks()) cleanup_agent_block(block.id);
        comment_editors().close_all_editors();
        canvas().layout_cache()->clear();
        canvas().render_cache()->clear();
    }
    canvas().forget_block_scrolls(gone);
    if (canvas().selected_block() && gone(*canvas().selected_block())) canvas().deselect_block();
    if (canvas().text_sel() && gone(canvas().text_sel()->block_id)) canvas().clear_text_sel();
    overlays().close_menus_of(gone);
    // A move or resize ends with its block; the canvas's own drags (pan, rectangles) with the canvas.
    if (!only || canvas().drag().block_id() == only) canvas().end_drag();
}

}  // namespace zanfold::app
