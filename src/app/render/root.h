// The window's root element, built anew every frame from the workspace: the canvas layer, the
// visible block frames, the title and status pill, the welcome screen, the command palette, the
// party peers' cursors, the sync debug overlay and the toast, with the root's action, key, drop and
// wheel listeners. The render writes nothing but the canvas size, at the end of the frame.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/state.h"
#include "model/geometry.h"
#include "ui/element.h"
#include "views/theme.h"

namespace zanfold::ui {
class Window;
}
namespace zanfold::app {
class Workspace;
}

namespace zanfold::app::render {

// ---- Culling ----

// The world rectangle whose blocks are built: the view grown by 400 / max(zoom, 0.05) on every side.
struct VisibleArea {
    float x = 0, y = 0, width = 0, height = 0;
    friend bool operator==(const VisibleArea&, const VisibleArea&) = default;
};
// The culling margin in world units.
float culling_margin(float zoom);
// The visible area of a view onto a window `window` pixels large (view sides at least 1 world unit).
VisibleArea visible_area(const blocks::Viewport& view, ui::Size window);
// Whether a block's rectangle meets the area, edges included.
bool is_visible(const blocks::WorldRect& rect, const VisibleArea& area);

// ---- Layer decisions ----

// The root's cursor: a closed hand while space pans, an open hand while space is held, a crosshair
// for a zoom box or a held z, else the arrow.
ui::CursorStyle root_cursor(bool space_held, bool z_held, const state::Drag& drag);
// The welcome screen shows in a window that has no project, never had one and is in no party.
bool shows_welcome(bool project_open, bool welcome_dismissed, bool in_party);

// A party peer's cursor as drawn: its label, colour and window point.
struct RemoteCursor {
    std::string name;
    Rgba color;
    ui::Point at;
    friend bool operator==(const RemoteCursor&, const RemoteCursor&) = default;
};
// The cursors of the other peers in peer-id order; a peer missing from the peer list is labelled
// with its id in 0x888888.
std::vector<RemoteCursor> remote_cursors(const state::PartyState& party, const blocks::Viewport& view);

// ---- Texts ----

inline constexpr std::string_view kWelcomeTitle = "Zanfold";
inline constexpr std::string_view kWelcomeLine =
    "Open a folder to start \u2014 nothing is read from disk until you do.";
inline constexpr std::string_view kWelcomeButton = "Open Folder\u2026";
inline constexpr std::string_view kWelcomeDropHint = "or drag a folder anywhere onto this window";

// ---- Elements ----

// "welcome": the centred column over the grid; its "welcome-open-folder" button opens the folder picker.
ui::Element render_welcome(Workspace& ws, const views::Theme& theme);
// "remote-cursors": a dot and a name label per cursor, drawn only (the pointer passes through); the
// labels are kept inside `window` when there is one.
ui::Element render_remote_cursors(const std::vector<RemoteCursor>& cursors, ui::Window* window = nullptr);
// "toast": the message's first line 14 px from the window's bottom-right corner, cut with "…" to
// `room` pixels wide (measured in `window`; whole without one).
inline constexpr float kToastInset = 14, kToastTextSize = 11.5f;
ui::Element render_toast(const views::Theme& theme, std::string_view message, ui::Window* window, float room);

// The root element "workspace" for the frame being built at `now`; stores the window's size in the
// workspace at the end.
ui::Element render_workspace(Workspace& ws, ui::Window& window, std::chrono::steady_clock::time_point now);

}  // namespace zanfold::app::render
