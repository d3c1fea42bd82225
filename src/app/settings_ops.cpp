// The settings operations that the palette, the canvas menu and the settings modal share: the
// theme, the monospace family, the agent API key, opening the modal. Each stores its change in the
// settings and says in the toast whether it was stored.
#include "app/party_lifecycle.h"
#include "app/workspace.h"
#include "base/text.h"
#include "model/global_state.h"
#include "model/secret_store.h"
#include "views/fonts.h"

#include <fmt/format.h>

#include <functional>
#include <utility>

namespace zanfold::app {

namespace {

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

void Workspace::set_theme(bool light) {
    look().use_theme(light);
    look().apply_theme_to_fields();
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
    ws.look().set_agent_api_key(key);
    auto loaded = persist::load_global_state();
    persist::GlobalState settings = loaded ? std::move(loaded.value()) : persist::GlobalState{};
    settings.agent_api_key = key;
    ws.look().set_provider_count(settings.effective_providers().size());
    if (!loaded) return fail(loaded.error());
    return persist::save_global_state(settings);
}

}  // namespace

void Workspace::save_agent_api_key() {
    if (!overlays().settings_key_input()) return;
    const std::string_view trimmed = text::trim_white_space(overlays().settings_key_input()->content);
    // The field never shows the saved key, so an empty field means "no new key", never "delete".
    if (trimmed.empty()) {
        flash(look().agent_api_key() ? "No key entered: the saved agent API key is kept" : "No key entered");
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
    if (auto after = persist::load_global_state()) look().set_agent_api_key(after.value().agent_api_key);
    std::string done = look().agent_api_key() ? "The keyring kept the agent API key: it could not be removed"
                                              : "Saved agent API key removed";
    flash(settings_flash(stored, std::move(done)));
    notify();
}

void Workspace::open_settings_modal(bool focus_key_field) {
    if (!overlays().settings_key_input()) {
        // Never holds the saved key: it takes a new one.
        overlays().set_settings_key_input(new_field(fields::FieldKind::SettingsKey));
    }
    if (focus_key_field) focus_field(*overlays().settings_key_input());
    if (!overlays().settings_name_input())
        overlays().set_settings_name_input(
            new_field(fields::FieldKind::SettingsName, party_lifecycle::saved_display_name()));
    if (auto loaded = persist::load_global_state())
        look().set_provider_count(loaded.value().effective_providers().size());
    overlays().set_settings_open(true);
    notify();
}

}  // namespace zanfold::app
