// The root element: layers in their order, culling, welcome screen, remote cursors, toast, the
// root's listeners and the performance log.
#include "app/render/root.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "app/render/agent_menus.h"
#include "app/render/block_frame.h"
#include "app/render/comments_sidebar.h"
#include "app/render/context_menus.h"
#include "app/render/creator.h"
#include "app/render/grid.h"
#include "app/render/kit.h"
#include "app/render/palette.h"
#include "app/render/sync_debug.h"
#include "app/render/minimap.h"
#include "app/render/overlay.h"
#include "app/render/party.h"
#include "app/render/settings.h"
#include "app/render/title.h"
#include "app/canvas_input.h"
#include "app/commands.h"
#include "app/text_fields.h"
#include "app/workspace.h"
#include "base/logging.h"
#include "base/perf.h"
#include "base/project_paths.h"
#include "ui/app.h"
#include "ui/window.h"
#include "views/fonts.h"

namespace zanfold::app::render {

namespace {

constexpr Rgba kUnknownPeer = rgba_hex("888888");

using Clock = std::chrono::steady_clock;

// The root's action handlers: every command of the handler table that needs no menu, in the
// table's order, each running while the workspace exists with the window's clipboard.
ui::Element&& with_actions(ui::Element&& root, const std::weak_ptr<Workspace>& weak) {
    for (const CommandHandler& handler : command_handlers()) {
        if (handler.needs != CommandNeeds::Nothing) continue;
        const ui::ActionEntry* entry = ui::ActionRegistry::global().find(handler.action);
        if (!entry) continue;
        root.on_action_erased(entry->type, [weak, run = handler.run](const ui::Action&, ui::EventContext& cx) {
            if (auto ws = weak.lock()) run(*ws, CommandScope{&cx.window().app().clipboard()});
        });
    }
    return std::move(root);
}

// Space and z: held flags for panning and zoom boxes.
void key_down(Workspace& ws, const ui::KeyDownEvent& event, ui::EventContext& cx) {
    const ui::Keystroke& k = event.keystroke;
    const bool canvas_has_keys = cx.window().is_focused(ws.focus_handle);
    if ((k.key == "delete" || k.key == "backspace") && event.is_held && canvas_has_keys) {
        // A held key repeats; only a fresh press deletes a block, or confirms its delete.
        cx.stop_propagation();
        return;
    }
    if (k.key == "z") {
        if (event.is_held || k.modifiers.platform || k.modifiers.control || ws.canvas().z_held() || !canvas_has_keys)
            return;
        ws.canvas().set_z_held(true);
        ws.notify();
    } else if (k.key == "space" && !ws.canvas().space_held()) {
        if (!canvas_has_keys) {
            if (!ws.overlays().creator()) return;  // the space is typed into the focused field
            ws.overlays().close_creator();
            ws.focus_canvas();
        }
        ws.canvas().set_space_held(true);
        ws.notify();
    }
}

void key_up(Workspace& ws, const ui::KeyUpEvent& event, ui::EventContext&) {
    const std::string& key = event.keystroke.key;
    if (key == "space" && ws.canvas().space_held()) {
        ws.canvas().set_space_held(false);
        if (std::holds_alternative<state::Drag::Pan>(ws.canvas().drag().value)) ws.canvas().end_drag();
        ws.notify();
    } else if (key == "z" && ws.canvas().z_held()) {
        ws.canvas().set_z_held(false);
        ws.notify();
    }
}

// The performance log of one frame: the heavy text work of the previous frame at the start, the
// build time at the end.
class FrameTimer {
public:
    FrameTimer() : on_(perf::enabled()) {
        if (!on_) return;
        start_ = Clock::now();
        const perf::Counter hl = perf::take(perf::HL);
        const perf::Counter shape = perf::take(perf::SHAPE);
        if (hl.count != 0 || shape.count != 0) {
            log::info("perf", "prev frame heavy work: highlight {}x {:.2f}ms, shape {}x {:.2f}ms", hl.count,
                      hl.total_ms(), shape.count, shape.total_ms());
        }
    }
    void finish(std::size_t visible, std::size_t total) const {
        if (!on_) return;
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start_).count();
        if (ms > 1.0) log::info("perf", "render(): built tree in {:.2f}ms, {}/{} blocks visible", ms, visible, total);
    }

private:
    bool on_;
    Clock::time_point start_;
};

}  // namespace

// ---- Culling ----

float culling_margin(float zoom) { return 400.0f / std::max(zoom, 0.05f); }

namespace {

// The world area the window shows, grown by `m` world units on every side.
VisibleArea shown_area(const blocks::Viewport& view, ui::Size window, float m) {
    const float w = std::max(window.width / view.zoom, 1.0f);
    const float h = std::max(window.height / view.zoom, 1.0f);
    return {view.pan.x - m, view.pan.y - m, w + 2 * m, h + 2 * m};
}

}  // namespace

VisibleArea visible_area(const blocks::Viewport& view, ui::Size window) {
    return shown_area(view, window, culling_margin(view.zoom));
}

bool is_visible(const blocks::WorldRect& r, const VisibleArea& a) {
    return r.origin.x <= a.x + a.width && a.x <= r.origin.x + r.width && r.origin.y <= a.y + a.height &&
           a.y <= r.origin.y + r.height;
}

// ---- Layer decisions ----

ui::CursorStyle root_cursor(bool space_held, bool z_held, const state::Drag& drag) {
    if (space_held) {
        return std::holds_alternative<state::Drag::Pan>(drag.value) ? ui::CursorStyle::ClosedHand
                                                                    : ui::CursorStyle::OpenHand;
    }
    if (z_held || std::holds_alternative<state::Drag::ZoomRect>(drag.value)) return ui::CursorStyle::Crosshair;
    return ui::CursorStyle::Arrow;
}

bool shows_welcome(bool project_open, bool welcome_dismissed, bool in_party) {
    return !project_open && !welcome_dismissed && !in_party;
}

std::vector<RemoteCursor> remote_cursors(const state::PartyState& party, const blocks::Viewport& view) {
    std::vector<RemoteCursor> out;
    for (const auto& [peer_id, point] : party.cursors) {
        if (peer_id == party.own_peer_id) continue;
        RemoteCursor cursor{
            peer_id, kUnknownPeer, {view.zoom * (point.x - view.pan.x), view.zoom * (point.y - view.pan.y)}};
        if (const auto peer = party.peers.find(peer_id); peer != party.peers.end()) {
            cursor.name = peer->second.name;
            cursor.color = ui::rgb(peer->second.color);
        }
        out.push_back(std::move(cursor));
    }
    return out;
}

// ---- Elements ----

ui::Element render_welcome(Workspace& ws, const views::Theme& theme) {
    return ui::div()
        .id("welcome")
        .absolute()
        .left(0)
        .top(0)
        .size_full()
        .flex_col()
        .items_center()
        .justify_center()
        .child(ui::div()
                   .flex_col()
                   .items_center()
                   .gap(14)
                   .child(ui::text(std::string(kWelcomeTitle))
                              .text_size(22)
                              .text_color(theme[views::Slot::TextStrong])
                              .whitespace_nowrap())
                   .child(ui::text(std::string(kWelcomeLine))
                              .text_size(13)
                              .text_color(theme[views::Slot::TextSecondary])
                              .whitespace_nowrap())
                   .child(ui::div()
                              .id("welcome-open-folder")
                              .p_y(8)
                              .p_x(16)
                              .rounded(8)
                              .bg(theme[views::Slot::Accent])
                              .text_color(ui::white)
                              .text_size(13)
                              .cursor_pointer()
                              .hover([](ui::Style& style) { style.opacity = 0.9f; })
                              .on_click(on_workspace<ui::ClickEvent>(
                                  ws.weak_from_this(), [](Workspace& w, const ui::ClickEvent&,
                                                          ui::EventContext&) { w.pick_folder_via_system_dialog(); }))
                              .child(ui::text(std::string(kWelcomeButton)).whitespace_nowrap()))
                   .child(ui::text(std::string(kWelcomeDropHint))
                              .text_size(11)
                              .text_color(theme[views::Slot::TextDim])
                              .whitespace_nowrap()));
}

ui::Element render_remote_cursors(const std::vector<RemoteCursor>& cursors, ui::Window* window) {
    // Presence is drawn only: the pointer passes through to the canvas, blocks and menus below.
    ui::Element layer = ui::div().id("remote-cursors").absolute().left(0).top(0).size_full().pointer_through();
    std::uint64_t index = 0;
    for (const RemoteCursor& cursor : cursors) {
        layer.child(ui::div()
                        .id("remote-cursor", index)
                        .absolute()
                        .left(cursor.at.x)
                        .top(cursor.at.y)
                        .w(10)
                        .h(10)
                        .rounded_full()
                        .bg(cursor.color));
        layer.child(placed_inside(window,
                                  ui::div()
                                      .id("remote-cursor-label", index)
                                      .p_y(1)
                                      .p_x(6)
                                      .rounded(kSmallRadius)
                                      .bg(cursor.color)
                                      .text_size(10)
                                      .text_color(peer_label_text(cursor.color))
                                      .whitespace_nowrap()
                                      .child(ui::text(cursor.name)),
                                  {cursor.at.x + 12, cursor.at.y + 8}));
        ++index;
    }
    return layer;
}

ui::Element render_toast(const views::Theme& theme, std::string_view message, ui::Window* window, float room) {
    // One line, cut with "…" to the room left of it; the border and the padding take their part.
    const std::string_view line = message.substr(0, message.find('\n'));
    const float text_room = room - 2 * kBarPadX - 2;
    return pill(theme, views::Slot::Raised)
        .id("toast")
        .absolute()
        .right(kToastInset)
        .bottom(kToastInset)
        .p_y(kBarPadY)
        .p_x(kBarPadX)
        .text_size(kToastTextSize)
        .text_color(theme[views::Slot::Text])
        .child(ui::text(elided(window, line, kToastTextSize, std::max(0.0f, text_room))));
}

namespace {

// The root's background: none when the canvas layer, which covers the window, paints an opaque
// one (the window then fills it once a frame, not twice).
Rgba root_background(const views::Theme& theme) {
    const Rgba canvas = theme[views::Slot::Canvas];
    return canvas.a >= 1.0f ? Rgba{0, 0, 0, 0} : canvas;
}

}  // namespace

ui::Element render_workspace(Workspace& ws, ui::Window& window, Clock::time_point now) {
    const FrameTimer timer;
    const views::Theme theme = ws.look().theme();
    const ui::Size size = window.size();
    const VisibleArea area = visible_area(ws.canvas().viewport(), size);
    const std::weak_ptr<Workspace> weak = ws.weak_from_this();
    // Right after a canvas came in nothing of its blocks is cached: this frame builds only the
    // blocks on screen, and the next one (asked for below) those in the margin, so that the first
    // frame with the blocks is quick and a pan still finds its neighbours built.
    const bool fresh = ws.take_fresh_canvas();
    const VisibleArea screen = shown_area(ws.canvas().viewport(), size, 0);
    bool deferred = false;

    // The canvas layer and the blocks layer share one visibility test.
    CanvasSnapshot snapshot{{}, ws.canvas().drag(), theme, ws.canvas().viewport()};
    ui::Element blocks_layer = ui::div().id("blocks-layer").absolute().left(0).top(0).size_full();
    const std::uint64_t frame_inputs = frame_inputs_key(theme, ws.canvas().viewport().zoom);
    // The culling reads the blocks' rectangles, kept side by side (one per block, in the blocks'
    // order): walking the blocks themselves to test each one's rectangle would read a cache line
    // of every block of the canvas every frame, which on a canvas of thousands of blocks costs
    // more than building the few near the view.
    const std::vector<blocks::Block>& all_blocks = ws.canvas().blocks();
    const std::shared_ptr<const BlockRects> rects = ws.canvas().block_rects();
    for (std::size_t index = 0; index < rects->entries.size(); ++index) {
        if (!is_visible(rects->entries[index].rect, area)) continue;
        const blocks::Block& block = all_blocks[index];
        const bool shows_comments = !block.hide_comments && !block.comments.empty();
        snapshot.backplates.push_back({block.rect, ws.canvas().selected_block() == block.id});
        // The comments column stands right of its block, as high as it.
        blocks::WorldRect footprint = block.rect;
        if (shows_comments) footprint.width += kSidebarGap + kSidebarWidth;
        if (fresh && !is_visible(footprint, screen)) {
            deferred = true;
            continue;
        }
        snapshot.backplates.back().covered = true;
        blocks_layer.child(render_kept_block_frame(ws, block, theme, frame_inputs));
        if (shows_comments)
            blocks_layer.child(
                render_comments_sidebar(ws, block, frame_geometry(block.rect, ws.canvas().viewport()).frame));
    }
    const std::size_t visible = snapshot.backplates.size();
    if (deferred) ws.notify();

    ui::Element root =
        with_creator_actions(
            with_actions(ui::div()
                             .id("workspace")
                             .key_context("Workspace")
                             .track_focus(ws.focus_handle)
                             .relative()
                             .size_full()
                             .bg(root_background(theme))
                             .text_color(theme[views::Slot::Text])
                             .font_family(fonts::mono_family())
                             .cursor(root_cursor(ws.canvas().space_held(), ws.canvas().z_held(), ws.canvas().drag())),
                         weak),
            weak)
            .on_drop(on_workspace<ui::DropEvent>(weak,
                                                 [](Workspace& w, const ui::DropEvent& event, ui::EventContext&) {
                                                     std::vector<std::filesystem::path> paths(event.paths.begin(),
                                                                                              event.paths.end());
                                                     w.on_paths_dropped(paths);
                                                 }))
            .on_key_down(on_workspace<ui::KeyDownEvent>(weak, key_down))
            .on_key_up(on_workspace<ui::KeyUpEvent>(weak, key_up))
            .on_mouse_down(ui::MouseButton::Left,
                           on_workspace<ui::MouseDownEvent>(weak, [](Workspace& w, const ui::MouseDownEvent& e,
                                                                     ui::EventContext&) { pointer_down(w, e); }))
            .on_mouse_down(ui::MouseButton::Right,
                           on_workspace<ui::MouseDownEvent>(weak, [](Workspace& w, const ui::MouseDownEvent& e,
                                                                     ui::EventContext&) { pointer_down(w, e); }))
            .on_mouse_down(ui::MouseButton::Middle,
                           on_workspace<ui::MouseDownEvent>(weak, [](Workspace& w, const ui::MouseDownEvent& e,
                                                                     ui::EventContext&) { pointer_down(w, e); }))
            .on_mouse_up(ui::MouseButton::Middle,
                         on_workspace<ui::MouseUpEvent>(weak, [](Workspace& w, const ui::MouseUpEvent& e,
                                                                 ui::EventContext&) { pointer_up(w, e); }))
            .on_mouse_up_out(ui::MouseButton::Middle,
                             on_workspace<ui::MouseUpEvent>(weak, [](Workspace& w, const ui::MouseUpEvent& e,
                                                                     ui::EventContext&) { pointer_up(w, e); }))
            .on_mouse_up(ui::MouseButton::Right,
                         on_workspace<ui::MouseUpEvent>(weak, [](Workspace& w, const ui::MouseUpEvent& e,
                                                                 ui::EventContext&) { pointer_up(w, e); }))
            .on_mouse_move(on_workspace<ui::MouseMoveEvent>(
                weak, [](Workspace& w, const ui::MouseMoveEvent& e, ui::EventContext&) { pointer_move(w, e); }))
            .on_mouse_up(ui::MouseButton::Left,
                         on_workspace<ui::MouseUpEvent>(weak, [](Workspace& w, const ui::MouseUpEvent& e,
                                                                 ui::EventContext&) { pointer_up(w, e); }))
            // A drag released outside the window ends too.
            .on_mouse_up_out(ui::MouseButton::Left,
                             on_workspace<ui::MouseUpEvent>(weak, [](Workspace& w, const ui::MouseUpEvent& e,
                                                                     ui::EventContext&) { pointer_up(w, e); }))
            .on_scroll_wheel(on_workspace<ui::ScrollWheelEvent>(
                weak,
                [](Workspace& w, const ui::ScrollWheelEvent& event, ui::EventContext&) { canvas_wheel(w, event); }));

    // Layers, later ones drawn over earlier ones.
    root.child(
        ui::div().id("canvas-layer").absolute().left(0).top(0).size_full().child(canvas_element(std::move(snapshot))));
    root.child(std::move(blocks_layer));
    root.child(render_project_title(theme, project_paths::project_title(ws.project().root())));
    ui::Element status = render_status_pill(theme, ws.canvas().viewport().zoom, ws.canvas().blocks().size());
    // The toast stands right of the status pill, never over it.
    const float toast_room =
        size.width - kToastInset - kStatusPillInset - measured_size(window, status).width - kToastInset;
    root.child(std::move(status));
    if (ws.canvas_loading()) root.child(render_canvas_opening(theme));
    if (shows_welcome(ws.project().project_open(), ws.project().welcome_dismissed(),
                      ws.party_session().party().has_value()))
        root.child(render_welcome(ws, theme));
    if (ws.overlays().creator()) root.child(render_creator(ws, *ws.overlays().creator(), size.width));
    if (ws.overlays().palette()) root.child(render_palette(ws, theme, size));
    if (ws.party_session().party() && !ws.party_session().party()->cursors.empty()) {
        const auto cursors = remote_cursors(*ws.party_session().party(), ws.canvas().viewport());
        if (!cursors.empty()) root.child(render_remote_cursors(cursors, ws.host_window()));
    }
    if (auto pill = render_party_pill(ws, theme)) root.child(std::move(*pill));
    if (auto map = render_minimap(ws, theme, size)) root.child(std::move(*map));
    if (auto modal = render_party_modal(ws, theme, size)) root.child(std::move(*modal));
    // The context menus, over the party dialog and under the agent menus and the settings.
    root.child(render_comment_context_menu(ws));
    root.child(render_block_context_menu(ws));
    root.child(render_canvas_context_menu(ws));
    root.child(render_provider_menu(ws));
    root.child(render_model_menu(ws));
    root.child(render_settings(ws, size));
    if (ws.overlays().show_sync_debug()) root.child(render_sync_debug(ws, theme));
    if (const auto message = ws.visible_flash(now)) root.child(render_toast(theme, *message, &window, toast_room));

    ws.canvas().resize_window(size.width, size.height);
    timer.finish(visible, ws.canvas().blocks().size());
    return root;
}

}  // namespace zanfold::app::render
