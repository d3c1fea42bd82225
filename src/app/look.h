// How a window looks and which settings it runs with: the theme, the themes of its text fields,
// the agent key, the number of providers configured, and the one snapshot of the user's settings
// that every reader of the window takes.
#pragma once

#include "app/text_fields.h"
#include "model/global_state.h"
#include "views/theme.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace zanfold::app {

// The user's settings as this window last read them. `current()` reads the settings file again
// only after `reload()` (this window saved them) or when the file changed since the last read (one
// stat), so drawing a frame neither parses the settings nor asks the keyring.
class SettingsSnapshot {
public:
    // The settings, or the defaults when they cannot be read.
    const persist::GlobalState& current() const;
    // Reads the settings again at the next `current()`.
    void reload() { loaded_ = false; }

private:
    struct Stamp {
        std::filesystem::file_time_type modified{};
        std::uintmax_t size = 0;
        friend bool operator==(const Stamp&, const Stamp&) = default;
    };
    static std::optional<Stamp> stamp_now();
    mutable persist::GlobalState state_;
    mutable std::optional<Stamp> stamp_;
    mutable bool loaded_ = false;
};

class Look {
public:
    const views::Theme& theme() const { return theme_; }
    bool is_light() const { return is_light_; }
    // Switches to the light or the dark theme (the fields follow through `field_themes`).
    void use_theme(bool light) {
        is_light_ = light;
        theme_ = light ? views::Theme::light() : views::Theme::dark();
    }
    const std::optional<std::string>& agent_api_key() const { return agent_api_key_; }
    void set_agent_api_key(std::optional<std::string> key) { agent_api_key_ = std::move(key); }
    std::size_t provider_count() const { return provider_count_; }
    void set_provider_count(std::size_t count) { provider_count_ = count; }
    // every field `new_field` made, for theme changes
    const fields::FieldThemes& field_themes() const { return field_themes_; }
    // Keeps `field` to be given the theme of later theme changes.
    void track_field(const std::shared_ptr<views::TextInput>& field) { field_themes_.track(field); }
    // Gives every tracked field the current theme.
    void apply_theme_to_fields() { field_themes_.apply(theme_); }
    // The user's settings as this window reads them.
    const SettingsSnapshot& settings() const { return settings_; }
    // Reads the settings again at their next use (this window saved them).
    void reload_settings() { settings_.reload(); }

private:
    views::Theme theme_ = views::Theme::dark();
    bool is_light_ = false;
    std::optional<std::string> agent_api_key_;
    std::size_t provider_count_ = 1;
    fields::FieldThemes field_themes_;
    SettingsSnapshot settings_;
};

}  // namespace zanfold::app
