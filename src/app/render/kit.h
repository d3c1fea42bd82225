// The widget kit of the window's render: the one listener bound to the workspace, the style's named
// sizes and scrim colours, the panel shell, the pill, the menu layer with its panel and rows, and the
// modal layer over its scrim. The panels build from these, so a look changes in one place.
//
//   return menu_layer(ws, "canvas-menu-backdrop", close_canvas_menu,
//                     menu_panel(theme, at.x, at.y).child(menu_row(theme, {"ctxmenu-item", 0}, "Reset Zoom", …)));
//   button.on_click(on_workspace<ui::ClickEvent>(weak, [id](Workspace& ws) { ws.delete_block_by_id(id); }));
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

#include "ui/element.h"
#include "views/theme.h"

namespace zanfold::app {
class Workspace;
}

namespace zanfold::app::render {

// ---- Listeners ----

// A listener (or action handler) whose body runs only while the workspace still exists; a released
// workspace: nothing. The body takes the workspace and, as it needs them, the event and the context:
// `fn(ws, event, cx)`, `fn(ws, cx)` or `fn(ws)`.
template <typename E, typename F>
ui::Listener<E> on_workspace(std::weak_ptr<Workspace> weak, F fn) {
    return [weak = std::move(weak), fn = std::move(fn)](const E& event, ui::EventContext& cx) {
        auto ws = weak.lock();
        if (!ws) return;
        if constexpr (std::is_invocable_v<F&, Workspace&, const E&, ui::EventContext&>) fn(*ws, event, cx);
        else if constexpr (std::is_invocable_v<F&, Workspace&, ui::EventContext&>) fn(*ws, cx);
        else fn(*ws);
    };
}

// A listener that only stops the event (wheel sinks over lists that scroll themselves).
template <typename E>
ui::Listener<E> stop_only() {
    return [](const E&, ui::EventContext& cx) { cx.stop_propagation(); };
}

// ---- Style ----

// Corner radii: menus and pills, floating panels (palette, creator, party dialog), the settings card,
// and small things (chips, badges, icon buttons, the resize handle).
inline constexpr float kMenuRadius = 6;
inline constexpr float kPillRadius = 6;
inline constexpr float kPanelRadius = 8;
inline constexpr float kCardRadius = 10;
inline constexpr float kSmallRadius = ui::rems(0.25f).value;

// A menu: its least width, the padding above and below its rows, a row's padding, the gap between a
// row's label and its detail, and their text sizes.
inline constexpr float kMenuMinWidth = 190;
inline constexpr float kMenuPadY = 4;
inline constexpr float kMenuRowPadY = 5, kMenuRowPadX = 10, kMenuRowGap = 20;
inline constexpr float kMenuTextSize = 12;

// Key bindings, hints and footers in small dim text.
inline constexpr float kHintTextSize = 10;

// The padding of a pill (the status and party pills), and of a bar (the palette's and the creator's
// footers) and the toast.
inline constexpr float kPillPadY = 5, kPillPadX = 10;
inline constexpr float kBarPadY = 6, kBarPadX = 12;

// ---- Scrims ----

// The scrim under the palette and the party dialog, and the lighter one under the settings.
inline constexpr ui::Color kModalScrim = ui::rgba(0x00000088);
inline constexpr ui::Color kSettingsScrim = ui::rgba(0x00000070);

// ---- Panels ----

// A floating panel's shell: rounded by `radius`, its content clipped, filled with `fill`, a 1 px
// border in `Slot::Outline`, its children in a column.
ui::Element panel_shell(const views::Theme& theme, float radius, views::Slot fill = views::Slot::Surface);

// A pill over the canvas: rounded, filled with `fill`, a 1 px border in `Slot::Border`, its text on
// one line in the monospace family.
ui::Element pill(const views::Theme& theme, views::Slot fill);

// ---- Menus ----

// The menu's full-window layer: an occluding box holding the backdrop `backdrop_id`, whose click
// runs `close`, then the panel. No press or wheel turn over an open menu reaches the canvas.
ui::Element menu_layer(Workspace& ws, const char* backdrop_id, std::function<void(Workspace&)> close,
                       ui::Element panel);

// The empty menu panel "menu-panel" with its top-left corner at window point (x, y), at least
// `min_width` wide; it occludes.
ui::Element menu_panel(const views::Theme& theme, float x, float y, float min_width = kMenuMinWidth);

// A row under the pointer: the raised fill and the strong text.
ui::Element&& row_hover(ui::Element&& row, const views::Theme& theme);

// A menu entry's box: padded, menu-sized text in `text`, one line, a pointer, the row hover.
ui::Element menu_entry(const views::Theme& theme, ui::ElementId id, views::Slot text = views::Slot::Text);

// The box of a row's detail (a key binding, a model): small dim text.
ui::Element menu_detail(const views::Theme& theme);

// One menu row: the label at the left and the `detail` box (from `menu_detail`) at the right.
ui::Element menu_row(const views::Theme& theme, ui::ElementId id, std::string label, ui::Element detail,
                     views::Slot text = views::Slot::Text);

// A separator line between row groups.
ui::Element menu_separator(const views::Theme& theme);

// ---- Modals ----

// A modal's full-window occluding layer `id`: the scrim `scrim_id` in `scrim` over the window, then
// the card.
ui::Element modal_layer(ui::ElementId id, ui::ElementId scrim_id, ui::Color scrim, ui::Element card);

}  // namespace zanfold::app::render
