// The icon table and the icon button.
#include "app/render/icons.h"

#include <array>
#include <string>
#include <utility>

#include "app/render/kit.h"

namespace zanfold::app::render {

namespace {

struct IconRow {
    std::string_view name;
    std::string_view glyph;
};

// The two symbols followed by U+FE0E carry the text-presentation selector, so they never show as emoji.
constexpr std::array<IconRow, 7> kIcons{{
    {"chat", "\u203A"},
    {"close", "\u00D7"},
    {"close_comments", "\u00D7"},
    {"delete_comment", "\u00D7"},
    {"comment", "+"},
    {"edit_comment", "\u270E\uFE0E"},
    {"resolve_comment", "\u2713\uFE0E"},
}};

constexpr std::string_view kUnknownGlyph = "\u00B7";

}  // namespace

std::string_view icon_glyph(std::string_view icon_name) {
    for (const IconRow& row : kIcons) {
        if (row.name == icon_name) return row.glyph;
    }
    return kUnknownGlyph;
}

// The glyph is its own text element, so the hover colour reaches it through the button's hover
// group (named after the button's id) rather than through inheritance.
ui::Element icon_button(const views::Theme& theme, std::string_view icon_name, ui::ElementId id) {
    const Rgba hover_bg = theme[views::Slot::Raised];
    const Rgba hover_glyph = theme[views::Slot::TextStrong];
    const std::string group = "icon-button:" + id.to_string();
    return ui::div()
        .id(std::move(id))
        .group(group)
        .w(kIconButtonSize)
        .h(kIconButtonSize)
        .flex_row()
        .items_center()
        .justify_center()
        .rounded(kSmallRadius)
        .hover([hover_bg](ui::Style& style) { style.background = hover_bg; })
        .child(ui::text(std::string(icon_glyph(icon_name)))
                   .whitespace_nowrap()
                   .text_size(12)
                   .text_color(theme[views::Slot::TextSecondary])
                   .group_hover(group, [hover_glyph](ui::Style& style) { style.text.color = hover_glyph; }));
}

}  // namespace zanfold::app::render
