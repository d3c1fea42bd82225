// The party indicators and the party dialog: the pill at the top right while the window is in a
// party (role, room invite button, peer count, one dot per peer that follows its view on a click)
// and the dialog through which a party is hosted or joined.
#pragma once

#include "app/state.h"
#include "ui/element.h"
#include "views/theme.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace zanfold::app {
class Workspace;
}

namespace zanfold::app::render {

// ---- The pill's texts ----

// Why the party cannot connect when the client refused its relay; else "Reconnecting…" while
// reconnecting, "Hosting" for the host and "Guest" otherwise.
std::string_view party_status_text(const state::PartyState& party);
// The theme slot of the role dot: `Accent` for the host, `AccentGreen` for a guest, while
// reconnecting or refused.
views::Slot party_dot_slot(const state::PartyState& party);
// "{} peer{}" for the window itself and `other_peers` others: "1 peer", "3 peers".
std::string peer_count_text(std::size_t other_peers);
// The invite of a room: "+" and the room without white space at either end.
std::string invite_for(std::string_view room);

// ---- The dialog's geometry ----

// Where the panel's top-left corner wants to be in a window: W × 0.5 − 220 and H × 0.22 (440
// wide); the dialog keeps it inside the window, and a narrower window narrows the panel.
inline constexpr float kPartyPanelWidth = 440.0f;
ui::Point party_panel_origin(ui::Size window);

// ---- Elements ----

// The pill, while the window is in a party.
std::optional<ui::Element> render_party_pill(Workspace& ws, const views::Theme& theme);
// The dialog layer, while the party dialog is open.
std::optional<ui::Element> render_party_modal(Workspace& ws, const views::Theme& theme, ui::Size window);
// A peer dot's tooltip: the name on the peer's colour.
ui::Element render_name_tooltip(std::string name, std::uint32_t color);

// ---- Labels on a peer's colour ----

// The text colour of a label on `background` (a peer's colour, which the peer chooses): white,
// or black where black stands out more, so a name reads on any colour (at least 4.5 : 1).
ui::Color peer_label_text(ui::Color background);
// The contrast ratio of two opaque colours, from 1 (the same) to 21 (black and white).
float contrast_ratio(ui::Color a, ui::Color b);

}  // namespace zanfold::app::render
