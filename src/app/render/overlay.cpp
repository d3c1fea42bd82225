// The overlay rules shared by the panels: which overlay is modal, and keeping panels and labels
// inside the window (placement, measuring, elision).
#include "app/render/overlay.h"

#include <algorithm>

#include "app/workspace.h"
#include "ui/element_data.h"
#include "ui/layout.h"
#include "ui/window.h"
#include "views/fonts.h"

namespace zanfold::app::render {

namespace {

constexpr std::string_view kEllipsis = "\u2026";

bool is_continuation_byte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

bool modal_open(const Workspace& ws) { return ws.overlays().palette().has_value() || ws.overlays().settings_open(); }

ui::Point keep_inside(ui::Point at, ui::Size size, ui::Size window, ui::Edges margin) {
    const float max_x = window.width - margin.right - size.width;
    const float max_y = window.height - margin.bottom - size.height;
    return {std::max(std::min(at.x, max_x), margin.left), std::max(std::min(at.y, max_y), margin.top)};
}

ui::Size measured_size(ui::Window& window, ui::Element& element) {
    // An absolutely positioned element takes its own width in the probe; any other one is wrapped
    // in an absolutely positioned box so that it does not stretch to the probe's width.
    const bool absolute = element.style().position == ui::Position::Absolute;
    ui::Element probe = ui::div().size_full().font_family(fonts::mono_family());
    if (absolute) probe.child(std::move(element));
    else probe.child(ui::div().absolute().left(0).top(0).child(std::move(element)));
    ui::layout_tree(probe, window.size(), window.base_text_style(), window.text_system(),
                    [](std::uint64_t) -> ui::Point& {
                        static thread_local ui::Point unused;
                        unused = {};
                        return unused;
                    });
    ui::Element& laid =
        absolute ? probe.data().children.front() : probe.data().children.front().data().children.front();
    const ui::Size size = laid.bounds().size;
    element = std::move(laid);
    return size;
}

ui::Element placed_inside(ui::Window* window, ui::Element panel, ui::Point at, ui::Edges margin) {
    if (!window) return std::move(panel).absolute().left(at.x).top(at.y);
    const ui::Size area = window->size();
    // Measured at the window's corner, where nothing narrows it, then moved to its place.
    panel.absolute().left(0).top(0).max_w(ui::px(std::max(0.0f, area.width - margin.horizontal())));
    const ui::Point corner = keep_inside(at, measured_size(*window, panel), area, margin);
    return std::move(panel).left(corner.x).top(corner.y);
}

ui::Element menu_inside(ui::Window* window, ui::Element panel, ui::Point at, ui::Edges margin) {
    if (window) panel.max_h(ui::px(std::max(0.0f, window->size().height - margin.vertical()))).overflow_y_scroll();
    return placed_inside(window, std::move(panel), at, margin);
}

ui::Element tooltip_inside(ui::Window& window, ui::Element tip) {
    const ui::Point pointer = window.mouse_position();
    const ui::Point wanted{pointer.x, pointer.y + kTooltipBelowPointer};
    const ui::Size size = measured_size(window, tip);
    const ui::Point corner = keep_inside(wanted, size, window.size());
    // The window places the tip's box at the wanted point; the content moves within it.
    return std::move(tip).absolute().left(corner.x - wanted.x).top(corner.y - wanted.y).w(ui::px(size.width));
}

std::string elided(ui::Window* window, std::string_view text, float size_px, float max_width) {
    if (!window) return std::string(text);
    ui::ResolvedTextStyle style = window->base_text_style();
    style.family = fonts::mono_family();
    style.size_px = size_px;
    style.line_height_px = 0;
    style.wrap = false;
    const auto whole = window->text_system().shape(text, style);
    if (whole->size().width <= max_width) return std::string(text);
    const float room = max_width - window->text_system().shape(kEllipsis, style)->size().width;
    if (room <= 0) return std::string(kEllipsis);
    std::size_t cut = std::min(whole->index_for_x(room), text.size());
    while (cut > 0 && ((cut < text.size() && is_continuation_byte(text[cut])) || whole->x_for_index(cut) > room)) --cut;
    while (cut > 0 && text[cut - 1] == ' ') --cut;
    return std::string(text.substr(0, cut)) + std::string(kEllipsis);
}

}  // namespace zanfold::app::render
