#include "app/party_lifecycle.h"

#include "app/fuzzy_search.h"
#include "app/palette_ops.h"
#include "app/text_fields.h"
#include "app/workspace.h"
#include "base/env.h"
#include "base/logging.h"
#include "base/project_paths.h"
#include "model/canvas_file.h"
#include "party/client.h"
#include "rt/runtime.h"
#include "ui/app.h"
#include "ui/window.h"

#include <fmt/format.h>
#include "model/global_state.h"
#include "base/text.h"

#include <QRandomGenerator>
#include <QString>

#include <cstdint>

namespace zanfold::app::party_lifecycle {

std::string display_name_from(const std::optional<std::string>& saved, const std::optional<std::string>& user,
                              const std::optional<std::string>& username) {
    if (saved && !text::is_blank(*saved)) return *saved;
    if (user) return *user;
    if (username) return *username;
    return "guest";
}

std::string display_name_fallback(const Result<persist::GlobalState>& settings) {
    return display_name_from(settings ? settings.value().display_name : std::nullopt, env::get("USER"),
                             env::get("USERNAME"));
}

std::string saved_display_name() { return display_name_fallback(persist::load_global_state()); }

std::optional<std::string> sanitize_room(std::string_view text) {
    const std::string_view trimmed = text::trim_white_space(text);
    const std::string lower =
        QString::fromUtf8(trimmed.data(), static_cast<qsizetype>(trimmed.size())).toLower().toStdString();
    std::string room;
    bool separator = false;
    for (std::size_t at = 0; at < lower.size();) {
        const auto ch = text::decode_at(lower, at);
        at += ch.length;
        const char32_t c = ch.code_point;
        const bool kept = (c >= U'a' && c <= U'z') || (c >= U'0' && c <= U'9') || c == U'_';
        if (!kept) {
            separator = true;
            continue;
        }
        if (separator && !room.empty()) room.push_back('-');
        separator = false;
        room.push_back(static_cast<char>(c));
    }
    // Every kept character is one byte, so bytes count characters.
    if (room.size() > kMaxRoomChars) room.resize(kMaxRoomChars);
    while (!room.empty() && room.back() == '-') room.pop_back();
    if (room.empty()) return std::nullopt;
    return room;
}

std::string random_token() {
    static constexpr std::string_view kAlphabet = "abcdefghijklmnopqrstuvwxyz0123456789";
    // Draws at or above the largest multiple of 36 a 32-bit draw reaches are redrawn, so every
    // character is equally likely.
    constexpr std::uint64_t kLimit = (std::uint64_t{1} << 32) / kAlphabet.size() * kAlphabet.size();
    std::string token;
    while (token.size() < kHostTokenChars) {
        const std::uint64_t draw = QRandomGenerator::system()->generate();
        if (draw >= kLimit) continue;
        token.push_back(kAlphabet[draw % kAlphabet.size()]);
    }
    return token;
}

std::optional<std::string> reusable_host_token(const std::optional<persist::PartySession>& kept,
                                               const Result<persist::GlobalState>& settings,
                                               const std::filesystem::path& root, std::string_view room,
                                               std::string_view relay) {
    const auto offers = [&](const std::optional<persist::PartySession>& session) {
        return session && session->role == "host" && session->host_token && session->room == room &&
               session->relay == relay && project_paths::same_path(session->project, root);
    };
    if (offers(kept)) return kept->host_token;
    if (settings && offers(settings.value().party_session)) return settings.value().party_session->host_token;
    return std::nullopt;
}

namespace {

// What the relay says when a join's host token is not the one its room was opened with.
using party::kHostTokenRefused;

}  // namespace

bool refused_as_host(const party::PartyItem& item, const state::PartyState& party, bool shows_host_canvas) {
    if (party.mode != state::PartyMode::Host) return false;
    if (const auto* text = std::get_if<std::string>(&item)) return text->find(kHostTokenRefused) != std::string::npos;
    const auto& message = std::get<party::FromRelay>(item).value;
    if (const auto* notice = std::get_if<party::FromRelay::Notice>(&message))
        return notice->text.find(kHostTokenRefused) != std::string::npos;
    // A window that still shows its own canvas never becomes a guest of another host's.
    if (const auto* welcome = std::get_if<party::FromRelay::Welcome>(&message))
        return !shows_host_canvas && welcome->host && !welcome->host->empty() && *welcome->host != welcome->you;
    return false;
}

}  // namespace zanfold::app::party_lifecycle

namespace zanfold::app {

namespace {

constexpr const char* kLogTarget = "zanfold::app::party_lifecycle";

}  // namespace

ui::Clipboard* Workspace::clipboard() const {
    if (host_.clipboard) return host_.clipboard;
    if (host_.window) return &host_.window->app().clipboard();
    return nullptr;
}

std::string Workspace::saved_display_name() { return party_lifecycle::saved_display_name(); }

party::HostState Workspace::new_host_state() const {
    return party::HostState::create(project().root(), canvas().next_id(),
                                    app::palette::collect_files(project().root(), 6), app::palette::fuzzy_score,
                                    [](std::string_view path) { return state::synthetic_source_for(path); });
}

void Workspace::start_party() {
    begin_party(false, state::random_room_code(), std::string(state::kDefaultRelayUrl), saved_display_name(),
                std::nullopt, true);
}

void Workspace::start_party_with(bool join, std::string room, std::string relay, std::string name,
                                 std::optional<std::string> host_token) {
    begin_party(join, std::move(room), std::move(relay), std::move(name), std::move(host_token), false);
}

void Workspace::begin_party(bool join, std::string room, std::string relay, std::string name,
                            std::optional<std::string> host_token, bool copy_invite) {
    // A party shares the canvas (a host sends it, a guest replaces it): it starts once the canvas
    // file being read is in.
    const auto start_once_canvas_is_in = [&] {
        after_canvas_loaded([=](Workspace& ws) mutable {
            ws.begin_party(join, std::move(room), std::move(relay), std::move(name), std::move(host_token),
                           copy_invite);
        });
    };
    if (canvas_loading()) return start_once_canvas_is_in();
    if (text::is_blank(room) || text::is_blank(relay)) {
        flash("Room and relay URL required");
        notify();
        return;
    }
    // A window hosts its own project's canvas, never one a joined party showed it: that party ends
    // here, and hosting starts once the own canvas file is read (a guest joining before would be
    // given the empty canvas).
    if (!join && party_session().shows_host_canvas()) {
        party_session().drop_party();
        party_session().stop_timers();
        party_session().set_shows_host_canvas(false);
        restore_own_canvas();
        if (canvas_loading()) return start_once_canvas_is_in();
    }
    // The settings are read once. Settings that cannot be read are never written: writing them
    // would replace the user's providers, recents and theme with defaults.
    auto settings = persist::load_global_state();
    std::optional<std::string> token;
    if (!join) {
        token = host_token ? std::move(host_token)
                           : party_lifecycle::reusable_host_token(party_session().hosted_party(), settings,
                                                                  project().root(), room, relay);
        if (!token) token = party_lifecycle::random_token();
    }
    if (settings) {
        persist::GlobalState& state = settings.value();
        if (!text::is_blank(name)) state.display_name = name;
        state.party_session = persist::PartySession{project_paths::path_text(project().root()), room, relay,
                                                    join ? "join" : "host", token};
        // The settings store keeps the token in the keychain, not in the file; failures are ignored.
        (void)persist::save_global_state(state);
    }
    log::info(kLogTarget, "start_party_with: connecting",
              {{"role", join ? "join" : "host"}, {"room", room}, {"relay", relay}, {"name", name}});

    if (join) {
        // Leaving a joined party for another one keeps the window on the shared canvas; the own
        // agent runtimes stop, as their blocks are about to be replaced by the host's.
        std::vector<std::uint64_t> running;
        for (const auto& [id, runtime] : agents().agent_runtimes()) running.push_back(id);
        for (const std::uint64_t id : running) cleanup_agent_block(id);
    } else {
        party_session().set_hosted_party(
            persist::PartySession{project_paths::path_text(project().root()), room, relay, "host", token});
    }

    state::PartyState next;
    next.conn = party::client::connect(rt::Runtime::instance(), relay, room, name, token);
    next.room = std::move(room);
    next.relay_url = std::move(relay);
    next.display_name = std::move(name);
    next.host_token = std::move(token);
    next.mode = join ? state::PartyMode::Join : state::PartyMode::Host;
    party_session().stop_reconnect_timer();
    party_session().set_party(std::move(next));  // an earlier party's connection closes with it
    if (!join) party_session().live_party()->host_state = new_host_state();
    if (join) mark_showing_host_canvas();

    std::string message = fmt::format("{} room {}", join ? "Joining" : "Hosting", party_session().party()->room);
    if (copy_invite) {
        const std::string invite = fmt::format("+{}", text::trim_white_space(party_session().party()->room));
        if (auto* board = clipboard()) board->write_text(invite);
        message = fmt::format("Hosting room {} \u2014 invite {} copied", party_session().party()->room, invite);
    }
    if (!settings) message += fmt::format(" \u2014 settings not saved, they could not be read: {}", settings.error());
    flash(std::move(message));
    start_party_pump();
    notify();
}

void Workspace::mark_showing_host_canvas() {
    party_session().set_shows_host_canvas(true);
    // The palette and the creator offer the host's files (from its snapshot), never this folder's.
    overlays().set_palette_files({});
    file_filter.forget();
    overlays().set_files_indexed(true);
}

void Workspace::open_party_modal(bool join) {
    const std::string room = join ? std::string() : state::random_room_code();
    state::PartyModal modal;
    modal.mode = join ? state::PartyMode::Join : state::PartyMode::Host;
    modal.room = new_field(fields::FieldKind::PartyRoom, room);
    modal.relay = new_field(fields::FieldKind::PartyRelay, state::kDefaultRelayUrl);
    modal.name = new_field(fields::FieldKind::PartyName, saved_display_name());
    focus_field(*modal.room);
    overlays().open_party_modal(std::move(modal));
    notify();
}

void Workspace::confirm_party_modal() {
    if (!overlays().party_modal()) return;
    const state::PartyModal modal = std::move(*overlays().party_modal());
    overlays().close_party_modal();
    focus_canvas();
    const bool join = modal.mode == state::PartyMode::Join;
    // A pasted invite ("+room") joins its room.
    std::string room = join ? invite_room(modal.room->content)
                            : party_lifecycle::sanitize_room(modal.room->content).value_or(state::random_room_code());
    // Validated and started first, so that the one message says what happened; a refused start
    // leaves an earlier party (and its connection) in place and copies nothing.
    begin_party(join, std::move(room), modal.relay->content, modal.name->content, std::nullopt, !join);
}

void Workspace::restore_own_canvas() {
    // The host's canvas goes at once; the project's own canvas file is read off the UI thread and
    // comes in when it is read. Meanwhile the window is empty and nothing writes the file.
    forget_blocks(std::nullopt);
    const std::uint64_t before = canvas().next_id();
    project().set_canvas_path(std::nullopt);
    take_loaded_canvas({}, canvas().viewport());
    canvas().raise_next_id(before);  // ids handed out meanwhile are never reused
    canvas().deselect_block();
    canvas().clear_text_sel();
    overlays().set_palette_files({});
    file_filter.forget();
    overlays().set_files_indexed(false);
    project().set_saved_change_count(std::nullopt);
    // A canvas file that cannot be read stays untouched: `canvas_path` stays none, and the
    // autosave never writes over a canvas this window did not load.
    std::error_code ec;
    if (project().project_open() && std::filesystem::exists(default_canvas_path(), ec))
        begin_canvas_load(default_canvas_path(), CanvasLoad::OwnAfterParty);
}

void Workspace::leave_party() {
    if (!party_session().party()) return;
    end_party("Left party");
}

void Workspace::stop_hosting_refused() {
    if (!party_session().party()) return;
    const std::string room = party_session().party()->room;
    log::warn(kLogTarget, "party: the relay refused this window as the host", {{"room", room}});
    // The refused token opens nothing: it is not offered again.
    if (party_session().hosted_party() && party_session().hosted_party()->room == room)
        party_session().forget_hosted_party();
    end_party(fmt::format("Room {} already has another host", room));
}

void Workspace::end_party(std::string message) {
    // Dropping the state drops this window's connection handle (closing it at once), the host
    // state and the peer maps; the pump ends with it.
    party_session().drop_party();
    party_session().stop_timers();
    // Saving without a session also removes the host token from the keyring; failures are ignored.
    if (auto settings = persist::load_global_state(); settings && settings.value().party_session) {
        settings.value().party_session.reset();
        (void)persist::save_global_state(settings.value());
    }
    // A window that showed the host's canvas goes back to its own project's canvas, so that the
    // autosave writes the project's own blocks again.
    if (party_session().shows_host_canvas()) {
        party_session().set_shows_host_canvas(false);
        restore_own_canvas();
    }
    flash(std::move(message));
    notify();
}

void Workspace::set_identity(std::string_view name, std::uint32_t color) {
    const std::string trimmed(text::trim_white_space(name));
    if (auto settings = persist::load_global_state()) {
        if (!trimmed.empty()) settings.value().display_name = trimmed;
        settings.value().display_color = color;
        (void)persist::save_global_state(settings.value());
    }
    if (party_session().party() && !trimmed.empty()) party_session().live_party()->display_name = trimmed;
    broadcast_identity();
    flash("Identity updated");
    notify();
}

}  // namespace zanfold::app
