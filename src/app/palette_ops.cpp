// The command palette's operations: opening and closing it, moving its selection, accepting a row
// of each mode, and the command list, whose rows run their actions through the handler table.
#include "app/palette_ops.h"

#include "actions/actions.h"
#include "actions/shortcut_label.h"
#include "app/commands.h"
#include "app/party_lifecycle.h"
#include "app/workspace.h"
#include "base/text.h"
#include "model/global_state.h"
#include "ui/app.h"
#include "ui/window.h"

#include <QString>

#include <utility>

namespace zanfold::app {

namespace {

// ---- Text rules ----

std::string lower_case(std::string_view text) { return text::from_qstring(text::to_qstring(text).toLower()); }

std::string_view without_leading(std::string_view text, char c) {
    const std::size_t first = text.find_first_not_of(c);
    return first == std::string_view::npos ? std::string_view() : text.substr(first);
}

// ---- The command list ----

// One palette command: the action it runs (its label, group and shortcut come from the action
// table and the key map) and whether it is listed only in a party.
struct PaletteCommand {
    std::string_view action;
    bool party_only = false;
};

// The palette's commands in the order it lists them.
constexpr PaletteCommand kPaletteCommands[] = {
    {actions::StartParty::NAME},       {actions::HostPartyCustom::NAME},  {actions::JoinParty::NAME},
    {actions::LeaveParty::NAME, true}, {actions::SetThemeDark::NAME},     {actions::SetThemeLight::NAME},
    {actions::ToggleTheme::NAME},      {actions::OpenSettings::NAME},     {actions::SetAgentApiKey::NAME},
    {actions::SaveCanvas::NAME},       {actions::OpenProject::NAME},      {actions::OpenCanvas::NAME},
    {actions::ResetZoom::NAME},        {actions::ZoomIn::NAME},           {actions::ZoomOut::NAME},
    {actions::ShowPalette::NAME},      {actions::OpenAgentHistory::NAME}, {actions::ToggleSyncDebug::NAME},
};

// The sync-debug command's label while the panel shows.
constexpr std::string_view kHideSyncDebug = "Hide Sync Debug";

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
    const bool lists_files = project().project_open() || party_session().shows_host_canvas();
    auto input = new_field(lists_files ? fields::FieldKind::PaletteProject : fields::FieldKind::PaletteWelcome);
    focus_field(*input);
    overlays().open_palette(state::CommandPalette{std::move(input), 0, std::nullopt});
    notify();
}

void Workspace::hide_palette() {
    close_palette_and_creator();
    overlays().close_menus();
    overlays().close_settings();
    focus_canvas();
    notify();
}

void Workspace::show_recent_projects() {
    if (!overlays().palette()) show_palette();
    if (!overlays().palette()) return;
    fields::set_text_cursor_end(*overlays().palette()->input, "@");
    notify();
}

// ---- Selection ----

std::size_t Workspace::palette_row_count() const {
    if (!overlays().palette()) return 0;
    const std::string& text = overlays().palette()->input->content;
    switch (palette_mode(text)) {
        case PaletteMode::Join:
        case PaletteMode::Agent: return 1;
        case PaletteMode::Recents: return 1 + listed_recents(saved_recents(), recents_query(text)).size();
        case PaletteMode::Commands: {
            const auto commands = all_commands();
            return state::filter_commands(commands, command_query(text)).size();
        }
        case PaletteMode::Files:
            return app::palette::filter(overlays().palette_files(), text, kPaletteFileLimit, file_filter).size();
    }
    return 0;
}

void Workspace::palette_down() {
    if (!overlays().palette()) return;
    if (overlays().palette()->selected + 1 >= palette_row_count()) return;
    overlays().select_palette_row(overlays().palette()->selected + 1);
    notify();
}

void Workspace::palette_up() {
    if (!overlays().palette() || overlays().palette()->selected == 0) return;
    overlays().select_palette_row(overlays().palette()->selected - 1);
    notify();
}

// ---- Accepting ----

void Workspace::palette_accept() {
    if (!overlays().palette()) return;
    const std::string text = overlays().palette()->input->content;
    // The row drawn selected is the one accepted (the selection may lie past a list that typing
    // shortened).
    const std::size_t selected = overlays().palette()->selected;
    // The palette closes before the row's action, so an action that opens it again starts afresh.
    const auto close = [this] {
        overlays().close_palette();
        focus_canvas();
    };
    switch (palette_mode(text)) {
        case PaletteMode::Commands: {
            const auto commands = all_commands();
            const auto rows = state::filter_commands(commands, command_query(text));
            if (rows.empty()) return;
            const std::string_view action = rows[state::drawn_selection(selected, rows.size())].get().action;
            close();
            run_command(action);
            return;
        }
        case PaletteMode::Recents: {
            const auto listed = listed_recents(saved_recents(), recents_query(text));
            if (const std::size_t row = state::drawn_recents_selection(selected, listed.size()); row == 0) {
                close();
                notify();
                pick_folder_via_system_dialog();
            } else {
                const std::filesystem::path path(listed[row - 1]);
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
            if (!project().project_open() && !party_session().shows_host_canvas()) {
                close();
                notify();
                pick_folder_via_system_dialog();
                return;
            }
            const auto rows = app::palette::filter(overlays().palette_files(), text, kPaletteFileLimit, file_filter);
            if (rows.empty()) return;
            const std::string path = rows[state::drawn_selection(selected, rows.size())].get();
            // In a party the host builds the block from its own copy of the project.
            std::string source = party_session().party()
                                     ? std::string()
                                     : app::palette::try_read(project().root(), path).value_or(std::string());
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
    for (const PaletteCommand& command : kPaletteCommands) {
        if (command.party_only && !party_session().party()) continue;
        const actions::ActionRow* row = actions::find_action_row(command.action);
        const bool hides_sync_debug = command.action == actions::ToggleSyncDebug::NAME && overlays().show_sync_debug();
        out.emplace_back(row->name, std::string(hides_sync_debug ? kHideSyncDebug : row->label),
                         std::string(row->group), actions::binding_label(row->name));
    }
    return out;
}

void Workspace::run_command(std::string_view action) {
    ui::Window* window = host_window();
    app::run_command(*this, action, {window ? &window->app().clipboard() : nullptr});
}

}  // namespace zanfold::app
