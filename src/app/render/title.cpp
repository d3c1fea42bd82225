// The project title and the status pill.
#include "app/render/title.h"

#include <fmt/format.h>

#include "actions/actions.h"
#include "actions/shortcut_label.h"
#include "app/render/kit.h"

namespace zanfold::app::render {

namespace {

// Width and height are equal, so full rounding gives a circle; flex_none keeps a crowded row from
// squeezing it into an oval.
ui::Element dot(Rgba color, float opacity = 1.0f) {
    return ui::div().w(5).h(5).rounded_full().bg(color).opacity(opacity).flex_none();
}

// It has no content, so its size comes from w and h alone; without flex_none a tight row could
// shrink the single pixel of width away.
ui::Element separator(const views::Theme& theme) {
    return ui::div().w(1).h(10).bg(theme[views::Slot::Border]).opacity(0.6f).flex_none();
}

}  // namespace

// The fraction is scaled first and rounded by the format, not cut off: 0.666 becomes 66.6 and
// prints as "67%".
std::string zoom_percent_text(float zoom) { return fmt::format("{:.0f}%", static_cast<double>(zoom) * 100.0); }

std::string block_count_text(std::size_t count) { return fmt::format("{} blocks", count); }

// The three key labels are looked up by action name on each call and nothing is cached here; only
// the words around them are fixed.
std::string status_hint() {
    return fmt::format("{} find \u00B7 {} save \u00B7 {} open \u00B7 drop folder to open project",
                       actions::binding_label(actions::ShowPalette::NAME),
                       actions::binding_label(actions::SaveCanvas::NAME),
                       actions::binding_label(actions::OpenProject::NAME));
}

// The row's secondary colour is only a default, since the title text sets its own stronger one. A
// long title stays on one line because of whitespace_nowrap.
ui::Element render_project_title(const views::Theme& theme, const std::string& title) {
    return ui::div()
        .id("project-title")
        .absolute()
        .top(11)
        .left(84)
        .flex_row()
        .items_center()
        .gap(7)
        .text_size(12)
        .text_color(theme[views::Slot::TextSecondary])
        .whitespace_nowrap()
        .child(dot(theme[views::Slot::Accent], 0.85f))
        .child(ui::text(title).font_weight(500).text_color(theme[views::Slot::TextStrong]));
}

// The dot and the name sit in a nested row with a gap of 6, tighter than the outer 10, so they
// read as one item between the separators. The hint comes last and dimmer than the figures before
// it.
ui::Element render_status_pill(const views::Theme& theme, float zoom, std::size_t block_count) {
    return pill(theme, views::Slot::Surface)
        .id("status-pill")
        .absolute()
        .bottom(kStatusPillInset)
        .left(kStatusPillInset)
        .flex_row()
        .items_center()
        .gap(10)
        .p_y(kPillPadY)
        .p_x(kPillPadX)
        .text_size(10.5f)
        .text_color(theme[views::Slot::TextSecondary])
        .child(ui::div()
                   .flex_row()
                   .items_center()
                   .gap(6)
                   .child(dot(theme[views::Slot::Accent]))
                   .child(ui::text("zanfold").text_color(theme[views::Slot::TextStrong])))
        .child(separator(theme))
        .child(ui::text(zoom_percent_text(zoom)))
        .child(separator(theme))
        .child(ui::text(block_count_text(block_count)))
        .child(separator(theme))
        .child(ui::text(status_hint()).text_color(theme[views::Slot::TextDim]));
}

// Its top offset of 11 equals the project title's, which puts both at the same height on opposite
// sides of the window.
ui::Element render_canvas_opening(const views::Theme& theme) {
    return pill(theme, views::Slot::Surface)
        .id("canvas-opening")
        .absolute()
        .top(11)
        .right(14)
        .p_y(kPillPadY)
        .p_x(kPillPadX)
        .text_size(10.5f)
        .text_color(theme[views::Slot::TextDim])
        .whitespace_nowrap()
        .child(ui::text(std::string(kCanvasOpeningText)));
}

}  // namespace zanfold::app::render
