// The command palette's operations: opening and closing it, moving its selection, accepting a row
// of each mode, the command list and its commands, and the settings operations that the palette
// and the settings modal share (theme, monospace family, agent API key, opening the modal).
#include "app/palette_ops.h"

#include "actions/actions.h"
#include "actions/shortcut_label.h"
#include "app/party_lifecycle.h"
#include "app/workspace.h"
#include "base/text.h"
#include "model/global_state.h"
#include "model/secret_store.h"
#include "views/fonts.h"

#include <QString>

#include <fmt/format.h>

#include <functional>
#include <utility>

namespace zanfold::app {

namespace {

// ---- Text rules ----

std::string lower_case(std::string_view text) { return text::from_qstring(text::to_qstring(text).toLower()); }

std::string_view without_leading(std::string_view text, char c) {
    const std::size_t first = text.find_first_not_of(c);
    return first == std::string_view::npos ? std::string_view() : text.substr(first);
}

// ---- The command table ----

struct CommandRow {
    std::uint8_t id;
    std::string_view label;
    std::string_view group;
    std::string_view action;  // the action whose key binding the row shows; empty: none
    bool party_only;
    void (*run)(Workspace&);
};

constexpr std::uint8_t kSyncDebugCommand = 17;
constexpr std::string_view kHideSyncDebug = "Hide Sync Debug";

// The palette's commands in the order it lists them.
constexpr CommandRow kCommands[] = {
    {0, "Host New Party", "Party", StartParty::NAME, false, [](Workspace& ws) { ws.start_party(); }},
    {1, "Host Party (custom room)…", "Party", HostPartyCustom::NAME, false,
     [](Workspace& ws) { ws.open_party_modal(false); }},
    {2, "Join Party…", "Party", JoinParty::NAME, false, [](Workspace& ws) { ws.open_party_modal(true); }},
    {3, "Leave Party", "Party", LeaveParty::NAME, true, [](Workspace& ws) { ws.leave_party(); }},
    {4, "Change Theme: Dark", "Appearance", "", false, [](Workspace& ws) { ws.set_theme(false); }},
    {5, "Change Theme: Light", "Appearance", "", false, [](Workspace& ws) { ws.set_theme(true); }},
    {6, "Toggle Theme", "Appearance", "", false, [](Workspace& ws) { ws.set_theme(!ws.is_light); }},
    {7, "Open Settings", "Workspace", "", false, [](Workspace& ws) { ws.open_settings_modal(false); }},
    {16, "Set Agent API Key…", "Workspace", "", false, [](Workspace& ws) { ws.open_settings_modal(true); }},
    {8, "Save Canvas", "File", SaveCanvas::NAME, false, [](Workspace& ws) { ws.save_canvas(); }},
    {14, "Open Recent Project…", "File", OpenProject::NAME, false, [](Workspace& ws) { ws.show_recent_projects(); }},
    {9, "Open Canvas…", "File", OpenCanvas::NAME, false, [](Workspace& ws) { ws.open_canvas(); }},
    {10, "Reset Zoom", "View", ResetZoom::NAME, false, [](Workspace& ws) { ws.reset_zoom(); }},
    {11, "Zoom In", "View", ZoomIn::NAME, false, [](Workspace& ws) { ws.zoom_in(); }},
    {12, "Zoom Out", "View", ZoomOut::NAME, false, [](Workspace& ws) { ws.zoom_out(); }},
    {13, "Find File…", "Workspace", ShowPalette::NAME, false, [](Workspace& ws) { ws.show_palette(); }},
    {15, "Open Agent History", "Agent", OpenAgentHistory::NAME, false, [](Workspace& ws) { ws.open_agent_history(); }},
    {kSyncDebugCommand, "Show Sync Debug", "Debug", "", false,
     [](Workspace& ws) {
         ws.show_sync_debug = !ws.show_sync_debug;
         ws.notify();
     }},
};

// ---- Settings ----

// Reads the settings, lets `change` edit them and writes them when it says they changed. The
// error says why nothing could be stored (unreadable settings, or a failed write).
Result<void> update_settings(const std::function<bool(persist::GlobalState&)>& change) {
    auto loaded = persist::load_global_state();
    if (!loaded) return fail(loaded.error());
    if (!change(loaded.value())) return ok();
    return persist::save_global_state(loaded.value());
}

// The toast after a settings change: `done` when it was stored, else why it was not.
std::string settings_flash(const Result<void>& stored, std::string done) {
    if (stored) return done;
    return fmt::format("Settings could not be saved: {}", stored.error());
}

}  // namespace

// ---- Text rules ----

PaletteMode palette_mode(std::string_view text) {
    if (text.empty()) return PaletteMode::Files;
    switch (text.front()) {
        case '>': return PaletteMode::Commands;
        case '@': return PaletteMode::Recents;
        case '+': return PaletteMode::Join;
        case '?': return PaletteMode::Agent;
        default: return PaletteMode::Files;
    }
}

std::string command_query(std::string_view text) {
    return std::string(text::trim_white_space(without_leading(text, '>')));
}

std::string recents_query(std::string_view text) {
    return lower_case(text::trim_white_space(without_leading(text, '@')));
}

std::optional<std::string> join_code(std::string_view text) {
    const std::string_view trimmed = text::trim_white_space(text);
    if (trimmed.empty() || trimmed.front() != '+') return std::nullopt;
    std::string code = invite_room(trimmed);
    if (code.empty()) return std::nullopt;
    return code;
}

std::string invite_room(std::string_view text) {
    std::string_view room = text::trim_white_space(text);
    if (!room.empty() && room.front() == '+') room = text::trim_white_space(room.substr(1));
    return std::string(room);
}

std::vector<std::string> listed_recents(const std::vector<std::string>& recents, std::string_view query) {
    std::vector<std::string> out;
    for (const std::string& path : recents) {
        if (query.empty() || lower_case(path).find(query) != std::string::npos) out.push_back(path);
    }
    return out;
}

std::vector<std::string> saved_recents() {
    auto loaded = persist::load_global_state();
    if (!loaded) return {};
    return std::move(loaded.value().recent_projects);
}

// ---- Opening and closing ----

void Workspace::show_palette() {
    index_project_files();
    // A guest searches the host's files even from the welcome window.
    const bool lists_files = project_open || shows_host_canvas;
    auto input = new_field(lists_files ? fields::FieldKind::PaletteProject : fields::FieldKind::PaletteWelcome);
    focus_field(*input);
    palette = state::CommandPalette{std::move(input), 0};
    notify();
}

void Workspace::hide_palette() {
    close_palette_and_creator();
    comment_menu.reset();
    block_menu.reset();
    canvas_menu.reset();
    provider_menu.reset();
    model_menu.reset();
    settings_open = false;
    settings_key_input.reset();
    settings_name_input.reset();
    focus_canvas();
    notify();
}

void Workspace::show_recent_projects() {
    if (!palette) show_palette();
    if (!palette) return;
    fields::set_text_cursor_end(*palette->input, "@");
    notify();
}

// ---- Selection ----

std::size_t Workspace::palette_row_count() const {
    if (!palette) return 0;
    const std::string& text = palette->input->content;
    switch (palette_mode(text)) {
        case PaletteMode::Join:
        case PaletteMode::Agent: return 1;
        case PaletteMode::Recents: return 1 + listed_recents(saved_recents(), recents_query(text)).size();
        case PaletteMode::Commands: {
            const auto commands = all_commands();
            return state::filter_commands(commands, command_query(text)).size();
        }
        case PaletteMode::Files: return palette::filter(palette_files, text, kPaletteFileLimit, file_filter).size();
    }
    return 0;
}

void Workspace::palette_down() {
    if (!palette) return;
    if (palette->selected + 1 >= palette_row_count()) return;
    ++palette->selected;
    notify();
}

void Workspace::palette_up() {
    if (!palette || palette->selected == 0) return;
    --palette->selected;
    notify();
}

// ---- Accepting ----

void Workspace::palette_accept() {
    if (!palette) return;
    const std::string text = palette->input->content;
    const std::size_t selected = palette->selected;
    // The palette closes before the row's action, so an action that opens it again starts afresh.
    const auto close = [this] {
        palette.reset();
        focus_canvas();
    };
    switch (palette_mode(text)) {
        case PaletteMode::Commands: {
            const auto commands = all_commands();
            const auto rows = state::filter_commands(commands, command_query(text));
            if (selected >= rows.size()) return;
            const std::uint8_t id = rows[selected].get().action;
            close();
            run_command(id);
            return;
        }
        case PaletteMode::Recents: {
            const auto listed = listed_recents(saved_recents(), recents_query(text));
            if (selected == 0) {
                close();
                notify();
                pick_folder_via_system_dialog();
            } else if (selected - 1 < listed.size()) {
                const std::filesystem::path path(listed[selected - 1]);
                close();
                open_project_with(path, false);
            }
            return;
        }
        case PaletteMode::Agent: run_agent_prompt(); return;
        case PaletteMode::Join: {
            // A "+" without a code has nothing to join.
            auto code = join_code(text);
            if (!code) return;
            close();
            start_party_with(true, std::move(*code), std::string(state::kDefaultRelayUrl),
                             party_lifecycle::saved_display_name(), std::nullopt);
            return;
        }
        case PaletteMode::Files: {
            // The rows are the host's files on a guest (the host builds the block), else this
            // project's; the welcome window outside a party has none and offers the picker.
            if (!project_open && !shows_host_canvas) {
                close();
                notify();
                pick_folder_via_system_dialog();
                return;
            }
            const auto rows = palette::filter(palette_files, text, kPaletteFileLimit, file_filter);
            if (selected >= rows.size()) return;
            const std::string path = rows[selected].get();
            // In a party the host builds the block from its own copy of the project.
            std::string source = party ? std::string() : palette::try_read(root, path).value_or(std::string());
            add_code_block_at_viewport_center(path, std::move(source));
            close();
            notify();
            return;
        }
    }
}

// ---- Commands ----

std::vector<state::CommandEntry> Workspace::all_commands() const {
    std::vector<state::CommandEntry> out;
    for (const CommandRow& row : kCommands) {
        if (row.party_only && !party) continue;
        const std::string_view label = row.id == kSyncDebugCommand && show_sync_debug ? kHideSyncDebug : row.label;
        out.emplace_back(row.id, std::string(label), std::string(row.group), binding_label(row.action));
    }
    return out;
}

void Workspace::run_command(std::uint8_t id) {
    for (const CommandRow& row : kCommands) {
        if (row.id == id) return row.run(*this);
    }
}

// ---- Settings ----

void Workspace::set_theme(bool light) {
    is_light = light;
    theme = light ? Theme::light() : Theme::dark();
    field_themes.apply(theme);
    const auto wanted = light ? persist::ThemeName::Light : persist::ThemeName::Dark;
    const Result<void> stored = update_settings([wanted](persist::GlobalState& state) {
        if (state.theme.value_or(persist::ThemeName::Dark) == wanted) return false;
        state.theme = wanted;
        return true;
    });
    flash(settings_flash(stored, fmt::format("Theme: {}", light ? "Light" : "Dark")));
    notify();
}

void Workspace::set_font_family(std::string_view name) {
    fonts::set_mono_family(name);
    const Result<void> stored = update_settings([name](persist::GlobalState& state) {
        state.font_family = std::string(name);
        return true;
    });
    flash(settings_flash(stored, fmt::format("Font: {}", name)));
    notify();
}

namespace {

// Stores `key` (nothing removes it) as the settings' agent API key and counts the providers the
// settings then offer. When the settings cannot be read nothing is written and the key stays with
// this window only.
Result<void> store_agent_api_key(Workspace& ws, const std::optional<std::string>& key) {
    ws.agent_api_key = key;
    auto loaded = persist::load_global_state();
    persist::GlobalState settings = loaded ? std::move(loaded.value()) : persist::GlobalState{};
    settings.agent_api_key = key;
    ws.provider_count = settings.effective_providers().size();
    if (!loaded) return fail(loaded.error());
    return persist::save_global_state(settings);
}

}  // namespace

void Workspace::save_agent_api_key() {
    if (!settings_key_input) return;
    const std::string_view trimmed = text::trim_white_space(settings_key_input->content);
    // The field never shows the saved key, so an empty field means "no new key", never "delete".
    if (trimmed.empty()) {
        flash(agent_api_key ? "No key entered: the saved agent API key is kept" : "No key entered");
        notify();
        return;
    }
    // A key the keyring refused before is offered to it again: this is the user asking.
    secrets::process_secrets().retry(persist::kAgentApiKeySlot);
    const Result<void> stored = store_agent_api_key(*this, std::string(trimmed));
    std::string done = "Agent API key saved";
    if (stored && persist::secret_place(persist::kAgentApiKeySlot) != persist::SecretPlace::Keyring)
        done = "Agent API key kept for this session only: no keyring stored it";
    flash(settings_flash(stored, std::move(done)));
    notify();
}

void Workspace::remove_agent_api_key() {
    const Result<void> stored = store_agent_api_key(*this, std::nullopt);
    // A keyring that refused the removal still holds the key, and readers still get it.
    if (auto after = persist::load_global_state()) agent_api_key = after.value().agent_api_key;
    std::string done = agent_api_key ? "The keyring kept the agent API key: it could not be removed"
                                     : "Saved agent API key removed";
    flash(settings_flash(stored, std::move(done)));
    notify();
}

void Workspace::open_settings_modal(bool focus_key_field) {
    if (!settings_key_input) {
        // Never holds the saved key: it takes a new one.
        settings_key_input = new_field(fields::FieldKind::SettingsKey);
    }
    if (focus_key_field) focus_field(*settings_key_input);
    if (!settings_name_input)
        settings_name_input = new_field(fields::FieldKind::SettingsName, party_lifecycle::saved_display_name());
    if (auto loaded = persist::load_global_state()) provider_count = loaded.value().effective_providers().size();
    settings_open = true;
    notify();
}

}  // namespace zanfold::app
