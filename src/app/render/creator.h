// The block creator's panel over the canvas: its "File" and "Diff" tabs, the typed text, up to six
// matching project files and a footer with the keys, anchored at the creator rectangle's top-left
// corner on the screen; and the creator's action handlers on the root.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>

#include "app/state.h"
#include "model/geometry.h"
#include "ui/element.h"
#include "views/theme.h"

namespace zanfold::app {
class Workspace;
}

namespace zanfold::app::render {

// ---- Texts (glyph form, shown through `shortcut_label`) ----

inline constexpr std::string_view kCreatorFooterTitle = "New block";
inline constexpr std::string_view kCreatorFileHint = "\u23CE open \u00B7 \u2191\u2193 navigate \u00B7 esc cancel";
inline constexpr std::string_view kCreatorDiffHint = "\u23CE create diff block \u00B7 esc cancel";
// The footer's right-hand hint for a mode.
std::string_view creator_hint(state::CreatorMode mode);

// ---- Geometry ----

// The panel's width, and how far its left edge stays from the window's right edge at most.
inline constexpr float kCreatorPanelWidth = 420.0f;
inline constexpr float kCreatorPanelRightReserve = 440.0f;
// The least distance of the panel from the window's top.
inline constexpr float kCreatorPanelMinTop = 12.0f;
// The panel's top-left corner in the window: the screen point of the rectangle's origin, its left
// at most `window_width` − 440 and its top at least 12.
ui::Point creator_panel_origin(const blocks::WorldRect& rect, const blocks::Viewport& view, float window_width);

// ---- Elements ----

// "creator" (key context "Creator"): tabs "creator-tab-0" and "creator-tab-1", the field, the match
// rows ("creator-match", i) when there are any, and the footer. Presses and wheel turns on it stop there.
ui::Element render_creator(Workspace& ws, const state::BlockCreator& creator, float window_width);

// The root with the creator's handlers: CreatorUp, CreatorDown, CreatorAccept, CreatorPickFile, CreatorPickDiff.
ui::Element&& with_creator_actions(ui::Element&& root, const std::weak_ptr<Workspace>& weak);

}  // namespace zanfold::app::render
