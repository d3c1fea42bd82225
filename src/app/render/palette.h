// The command palette overlay: a dimming backdrop and the panel "palette" with the mode chip and
// the palette's field, the list "palette-list" of the mode's rows (commands, files, the folder
// picker and recent projects, the join row, the agent note) and the footer with the match count
// and the mode's hint; plus the small text and selection decisions it is drawn from.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "app/palette_ops.h"
#include "app/state.h"
#include "ui/element.h"
#include "views/theme.h"

namespace zanfold::app {
class Workspace;
}

namespace zanfold::app::render {

// ---- Texts ----

// The mode chip's text: "file", "command", "recent", "join", "agent".
std::string_view palette_mode_label(PaletteMode mode);
// The footer's hint of a mode, in glyph form (shown through `shortcut_label`).
std::string_view palette_hint(PaletteMode mode);
// The footer's count: "{} matches".
std::string palette_matches_text(std::size_t rows);
// The join row's label: "Join party  +{code}", or "Type an invite code after +" without a code.
std::string join_row_label(std::string_view text);
// A path for display: "~" for HOME itself, "~/…" below it, else unchanged (HOME unset or empty too).
std::string home_relative(std::string_view path);

// ---- Selection ----

// The row drawn selected, which Enter accepts (app/state.h).
using state::drawn_recents_selection;
using state::drawn_selection;

// ---- Elements ----

// The overlay over a window of `window` pixels; call only while the palette is open.
ui::Element render_palette(Workspace& ws, const views::Theme& theme, ui::Size window);

}  // namespace zanfold::app::render
