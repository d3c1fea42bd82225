// Icon buttons: a small square button showing one glyph chosen by an icon name. The caller attaches
// the click listener to the element it gets back.
#pragma once

#include <string_view>

#include "ui/element.h"
#include "views/theme.h"

namespace zanfold::app::render {

// ---- Glyphs ----

// The glyph of an icon name, compared byte for byte; "·" for a name the table does not hold.
std::string_view icon_glyph(std::string_view icon_name);

// ---- The button ----

// The side of an icon button in pixels.
inline constexpr float kIconButtonSize = 18.0f;

// An 18 × 18 button with the glyph centred at 12 px in `TextSecondary`; hovered: background `Raised`,
// glyph `TextStrong`.
ui::Element icon_button(const views::Theme& theme, std::string_view icon_name, ui::ElementId id);

}  // namespace zanfold::app::render
