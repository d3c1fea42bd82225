// The settings modal: a card over the dimmed window with the chat client's endpoint, model and
// key source, the configured providers, the agent API key, the party identity, the project and
// the appearance. Built every frame from the workspace and the settings file while
// `settings_open` is set; it keeps no state of its own, and each control calls one workspace
// operation. Presses and wheel turns never reach the canvas below it.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "chat/chat_client.h"
#include "model/global_state.h"
#include "ui/element.h"
#include "views/theme.h"

namespace zanfold::app {
class Workspace;
}

namespace zanfold::app::render {

// ---- Geometry ----

// The card in window pixels: its width, the scrolling content's height, and the card's place.
struct SettingsCard {
    float left = 0, top = 0, width = 0, height = 0, content_height = 0;
    friend bool operator==(const SettingsCard&, const SettingsCard&) = default;
};
// Width min(W − 28, 620); content height H − 152 within 96 … 520; height that plus 124; centred,
// but never closer than 14 to the top-left corner.
SettingsCard settings_card(ui::Size window);

// ---- Tables ----

// The identity colour shown as current when the settings name none (or cannot be read).
inline constexpr std::uint32_t kDefaultIdentityColor = 0x61AFEF;
// The section titles, in their order.
inline constexpr std::array<std::string_view, 6> kSettingsSections{
    "LLM", "Providers", "Agent (pi)", "Party identity", "Project", "Appearance"};

// ---- Texts ----

inline constexpr std::string_view kSettingsTitle = "Settings";
inline constexpr std::string_view kSettingsSubtitle = "Configure local keys, sharing identity, and project metadata.";
inline constexpr std::string_view kProvidersNote =
    "Edit ~/.zanfold/state.json \u2192 providers / active_provider to add or switch.";
inline constexpr std::string_view kNoAgentKeyNote = "empty \u2192 no key (pi will refuse)";
// Longest line of a wrapped value row, in characters.
inline constexpr std::size_t kWrapColumns = 52;

// The "API key" row: where the chat client's key comes from, or that there is none.
std::string api_key_row_text(const llm::ResolvedKey& key);
// The note under the agent key field: a saved key (with its last four characters when it is long
// enough to keep the rest hidden) and where it is kept, else the variable pi falls back to, else
// that pi has no key.
std::string agent_key_note(const std::optional<std::string>& saved_key,
                           persist::SecretPlace place = persist::SecretPlace::Keyring);
// A URL without the user part of its authority ("https://u:p@host/v1" → "https://host/v1").
std::string endpoint_without_credentials(std::string_view url);
// "color-swatch-e06c75": the colour in lower-case hexadecimal without leading zeros.
std::string swatch_id(std::uint32_t color);
// The lines of a wrapped value: at most 52 characters each, broken after a space, "-", "/" or "\";
// a piece longer than that stays whole on a line of its own.
std::vector<std::string> wrap_value_lines(std::string_view value, std::size_t columns = kWrapColumns);

// ---- Row builders ----

// A bordered section: its title bar over the rows.
ui::Element settings_section(const views::Theme& theme, std::string_view title, std::vector<ui::Element> rows);
// A label column and a control that takes the rest of the width.
ui::Element settings_control_row(const views::Theme& theme, std::string_view label, ui::Element control);
// A control row whose control is the value in the monospace family.
ui::Element settings_value_row(const views::Theme& theme, std::string_view label, std::string_view value);
// A control row whose control is the value in lines of at most 52 characters.
ui::Element settings_wrapped_value_row(const views::Theme& theme, std::string_view label, std::string_view value);
// A small note lined up with the controls.
ui::Element settings_note_row(const views::Theme& theme, std::string_view text);

// ---- The modal ----

// The modal's layer over a window of `window` pixels, or nothing while `settings_open` is clear.
std::optional<ui::Element> render_settings(Workspace& ws, ui::Size window);

}  // namespace zanfold::app::render
