// Every text field a window creates: how each kind starts (placeholder, lines, frame, font
// size, initial text and selection) and the few changes the workspace makes to a field.
#pragma once

#include "app/state.h"
#include "views/text_input.h"
#include "views/theme.h"

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace zanfold::app::fields {

// ---- Kinds ----

enum class FieldKind {
    PaletteProject,  // command palette in a project window
    PaletteWelcome,  // command palette with no project open (recent-projects mode)
    CreatorFile,
    CreatorDiff,
    SettingsKey,
    SettingsName,
    PartyRoom,
    PartyRelay,
    PartyName,
    NewComment,
    EditComment,
    AgentComposer,
};

// Where the caret goes when a field starts with a text.
enum class Initial { Empty, CursorAtEnd, AllSelected };

// One row of the field table.
struct FieldSpec {
    FieldKind kind;
    std::string_view placeholder;
    bool multiline;
    bool framed;
    float font_size;
    Initial initial;
    bool reveal;  // marked to scroll its caret into view after the next paint, and redrawn
};

// The table, one row per kind, in the order of FieldKind.
extern const std::array<FieldSpec, 12> kFieldTable;
// The row of a kind.
const FieldSpec& spec(FieldKind kind);

// ---- Creating ----

// A new field of `kind` with a copy of `theme`, holding `text` when the kind starts with one
// (the palette's "@" is given by the kind itself). `redraw` is the window's repaint.
std::shared_ptr<views::TextInput> make_field(FieldKind kind, const views::Theme& theme, std::string_view text = {},
                                             std::function<void()> redraw = {});

// The creator's placeholder for a mode.
std::string_view creator_placeholder(state::CreatorMode mode);

// ---- Following the theme ----

// Every field a window made, held weakly, so that a theme change reaches each one still open.
class FieldThemes {
public:
    // Remembers a new field (and forgets the fields that are gone).
    void track(const std::shared_ptr<views::TextInput>& field);
    // Gives every field still open a copy of `theme`.
    void apply(const views::Theme& theme);
    // How many fields are still open.
    std::size_t live_count() const;

private:
    std::vector<std::weak_ptr<views::TextInput>> fields_;
};

// ---- Changing an existing field ----

// Text replaced, caret at the end, composition cleared, scrolled to the caret after the next paint.
void set_text_cursor_end(views::TextInput& field, std::string_view text);
// As set_text_cursor_end, only when the field is empty; true when it was set.
bool set_text_when_empty(views::TextInput& field, std::string_view text);
// Text replaced, all of it selected.
void set_text_all_selected(views::TextInput& field, std::string_view text);
// The creator field's placeholder for its mode.
void set_placeholder_by_mode(views::TextInput& field, state::CreatorMode mode);

}  // namespace zanfold::app::fields
