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

// The panel's width.
inline constexpr float kCreatorPanelWidth = 420.0f;
// How far the panel stays from the window's edges: 12 from the top, 20 from the right, 8 from the
// bottom and the left (a window narrower than the panel narrows it).
inline constexpr ui::Edges kCreatorPanelEdges{12.0f, 20.0f, 8.0f, 8.0f};
// The screen point of the rectangle's origin, where the panel's top-left corner wants to be.
ui::Point creator_panel_anchor(const blocks::WorldRect& rect, const blocks::Viewport& view);

// ---- Elements ----

// "creator" (key context "Creator"): tabs "creator-tab-0" and "creator-tab-1", the field, the match
// rows ("creator-match", i) when there are any, and the footer, at its anchor kept inside the
// workspace's window. Presses and wheel turns on it stop there.
ui::Element render_creator(Workspace& ws, const state::BlockCreator& creator, float window_width);

// The root with the creator's handlers: CreatorUp, CreatorDown, CreatorAccept, CreatorPickFile, CreatorPickDiff.
ui::Element&& with_creator_actions(ui::Element&& root, const std::weak_ptr<Workspace>& weak);

}  // namespace zanfold::app::render
