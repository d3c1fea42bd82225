// The widget kit: panel shell, pill, menu layer, panel and rows, modal layer.
#include "app/render/kit.h"

#include "app/render/overlay.h"
#include "app/workspace.h"
#include "views/fonts.h"

namespace zanfold::app::render {

// ---- Panels ----

ui::Element panel_shell(const views::Theme& theme, float radius, views::Slot fill) {
    // No size, position or padding is set here; a caller chains those on, as `menu_panel` does.
    return ui::div()
        .rounded(radius)
        .overflow_hidden()
        .bg(theme[fill])
        .border(1, theme[views::Slot::Outline])
        .flex_col();
}

ui::Element pill(const views::Theme& theme, views::Slot fill) {
    return ui::div()
        .rounded(kPillRadius)
        .bg(theme[fill])
        .border(1, theme[views::Slot::Border])
        .font_family(fonts::mono_family())
        .whitespace_nowrap();
}

// ---- Menus ----

ui::Element menu_layer(Workspace& ws, const char* backdrop_id, std::function<void(Workspace&)> close,
                       ui::Element panel) {
    // The backdrop is added before the panel, so the panel lies over it and a press on a row does
    // not count as a click outside. The listener holds only a weak pointer, so an open menu does
    // not keep the workspace alive.
    return overlay_layer()
        .child(ui::div()
                   .id(backdrop_id)
                   .absolute()
                   .left(0)
                   .top(0)
                   .size_full()
                   .on_click(on_workspace<ui::ClickEvent>(ws.weak_from_this(), std::move(close))))
        .child(std::move(panel));
}

ui::Element menu_panel(const views::Theme& theme, float x, float y, float min_width) {
    // The point is used as given, with no clamping to the window. There is no side padding, so a
    // row's hover fill can span the panel.
    return occluding(panel_shell(theme, kMenuRadius)
                         .id("menu-panel")
                         .absolute()
                         .left(x)
                         .top(y)
                         .min_w(ui::px(min_width))
                         .pt(kMenuPadY)
                         .pb(kMenuPadY));
}

ui::Element&& row_hover(ui::Element&& row, const views::Theme& theme) {
    // The result refers to the row passed in, so a temporary must be moved into an `Element`
    // within the same expression, as `menu_entry` does by returning by value. The colours are
    // captured as copies, so the callback does not depend on the theme's lifetime.
    return std::move(row).hover(
        [fill = theme[views::Slot::Raised], text = theme[views::Slot::TextStrong]](ui::Style& style) {
            style.background = fill;
            style.text.color = text;
        });
}

ui::Element menu_entry(const views::Theme& theme, ui::ElementId id, views::Slot text) {
    return row_hover(ui::div()
                         .id(std::move(id))
                         .p_y(kMenuRowPadY)
                         .p_x(kMenuRowPadX)
                         .text_size(kMenuTextSize)
                         .text_color(theme[text])
                         .whitespace_nowrap()
                         .cursor_pointer(),
                     theme);
}

ui::Element menu_row(const views::Theme& theme, ui::ElementId id, std::string label, ui::Element detail,
                     views::Slot text) {
    // The gap is a minimum: a 190 px row has 170 px inside its padding, so a 60 px label and a 30
    // px detail stand 80 px apart.
    return menu_entry(theme, std::move(id), text)
        .flex_row()
        .items_center()
        .justify_between()
        .gap(kMenuRowGap)
        .child(ui::text(std::move(label)))
        .child(std::move(detail));
}

ui::Element menu_detail(const views::Theme& theme) {
    return ui::div().text_size(kHintTextSize).text_color(theme[views::Slot::TextDim]);
}

ui::Element menu_separator(const views::Theme& theme) {
    // With its margins the line takes 7 px of the menu's height.
    return ui::div().h(1).m_y(3).bg(theme[views::Slot::Border]).opacity(0.6f);
}

// ---- Modals ----

ui::Element modal_layer(ui::ElementId id, ui::ElementId scrim_id, ui::Color scrim, ui::Element card) {
    // The scrim comes first so the card is drawn over it. Nothing here centres the card or closes
    // the modal on a scrim click; both are left to the caller.
    return ui::div()
        .id(std::move(id))
        .absolute()
        .top(0)
        .left(0)
        .size_full()
        .occlude()
        .child(ui::div().id(std::move(scrim_id)).absolute().top(0).left(0).size_full().bg(scrim))
        .child(std::move(card));
}

}  // namespace zanfold::app::render
