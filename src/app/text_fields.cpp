/*
 * Builds the application's text inputs from one table, where a field's kind selects its
 * placeholder, line mode, frame, font size and starting text and selection. make_field applies
 * that row to a new input and installs the redraw callback at the end. It does not register the
 * input: a later theme change reaches only fields handed to FieldThemes::track, which holds them
 * weakly and so never keeps a closed one alive. The remaining functions change the text, selection
 * or placeholder of a field that already exists.
 */
#include "app/text_fields.h"

#include <algorithm>
#include <utility>

namespace zanfold::app::fields {

namespace {
constexpr bool kSingle = false, kMulti = true;
constexpr bool kFramed = true, kBare = false;
}  // namespace

// Rows are found by position, so their order must match the FieldKind values; a new kind needs its
// row at the same index and a larger array size. The last column is `reveal`.
const std::array<FieldSpec, 12> kFieldTable = {{
    {FieldKind::PaletteProject, "Type a file path…", kSingle, kFramed, 13.0f, Initial::Empty, false},
    {FieldKind::PaletteWelcome, "Open a project folder…", kSingle, kFramed, 13.0f, Initial::CursorAtEnd, true},
    {FieldKind::CreatorFile, "Open a file…", kSingle, kFramed, 13.0f, Initial::Empty, false},
    {FieldKind::CreatorDiff, "Diff name or branch…", kSingle, kFramed, 13.0f, Initial::Empty, false},
    {FieldKind::SettingsKey, "paste agent API key…", kSingle, kBare, 12.0f, Initial::Empty, false},
    {FieldKind::SettingsName, "Your name…", kSingle, kBare, 12.0f, Initial::CursorAtEnd, true},
    {FieldKind::PartyRoom, "Room name", kSingle, kFramed, 13.0f, Initial::AllSelected, false},
    {FieldKind::PartyRelay, "Relay URL (wss://…)", kSingle, kFramed, 13.0f, Initial::CursorAtEnd, false},
    {FieldKind::PartyName, "Your name", kSingle, kFramed, 13.0f, Initial::CursorAtEnd, false},
    {FieldKind::NewComment, "Write a comment…", kMulti, kFramed, 13.0f, Initial::Empty, false},
    {FieldKind::EditComment, "Edit comment…", kMulti, kFramed, 13.0f, Initial::AllSelected, false},
    {FieldKind::AgentComposer, "Steer the agent…", kMulti, kBare, 13.0f, Initial::Empty, false},
}};

// The cast value is the index and is not checked, so `kind` must be one of the table's kinds.
const FieldSpec& spec(FieldKind kind) { return kFieldTable[static_cast<std::size_t>(kind)]; }

// `text` counts only for kinds whose row does not say Initial::Empty; for the others it is
// ignored.
std::shared_ptr<views::TextInput> make_field(FieldKind kind, const views::Theme& theme, std::string_view text,
                                             std::function<void()> redraw) {
    const FieldSpec& row = spec(kind);
    auto field = std::make_shared<views::TextInput>(std::string(row.placeholder), theme);
    field->multiline = row.multiline;
    field->bare = !row.framed;
    field->font_size = row.font_size;
    field->masked = kind == FieldKind::SettingsKey;  // bullets; never copied, cut or shown to the input method
    // The caller's text is replaced here, so this field opens with "@" and the caret behind it.
    if (kind == FieldKind::PaletteWelcome) text = "@";
    if (kind == FieldKind::SettingsKey) text = {};  // a saved key is never put into the field
    switch (row.initial) {
        case Initial::Empty: break;
        case Initial::CursorAtEnd:
            if (row.reveal) {
                field->set_text(text);  // also scrolls to the caret after the next paint
            } else {
                field->content = std::string(text);
                // An empty range at the end is a bare caret: "abc" gives {3, 3}.
                field->selected_range = {field->content.size(), field->content.size()};
            }
            break;
        case Initial::AllSelected: set_text_all_selected(*field, text); break;
    }
    // Installed last: creating a field asks for no repaint of its own.
    field->on_render = std::move(redraw);
    // The callback was not yet installed when set_text ran, so the repaint for revealing the caret
    // is requested here. The member is tested because `redraw` has been moved from.
    if (row.reveal && !text.empty() && field->on_render) field->on_render();
    return field;
}

std::string_view creator_placeholder(state::CreatorMode mode) {
    return spec(mode == state::CreatorMode::File ? FieldKind::CreatorFile : FieldKind::CreatorDiff).placeholder;
}

// Dropping expired entries on each add keeps the list from growing as fields come and go.
// Duplicates are not filtered, so a field tracked twice counts twice.
void FieldThemes::track(const std::shared_ptr<views::TextInput>& field) {
    std::erase_if(fields_, [](const std::weak_ptr<views::TextInput>& held) { return held.expired(); });
    fields_.push_back(field);
}

// Only the theme is assigned; no field's on_render is called, so the repaint is left to the
// caller.
void FieldThemes::apply(const views::Theme& theme) {
    for (const std::weak_ptr<views::TextInput>& held : fields_) {
        if (auto field = held.lock()) field->theme = theme;
    }
}

std::size_t FieldThemes::live_count() const {
    return static_cast<std::size_t>(std::count_if(
        fields_.begin(), fields_.end(), [](const std::weak_ptr<views::TextInput>& held) { return !held.expired(); }));
}

void set_text_cursor_end(views::TextInput& field, std::string_view text) { field.set_text(text); }

// False means the field already had text, which is kept.
bool set_text_when_empty(views::TextInput& field, std::string_view text) {
    if (!field.content.empty()) return false;
    field.set_text(text);
    return true;
}

// The reversed flag is cleared because an existing field may still carry it from an earlier
// selection. Empty text gives the range {0, 0}.
void set_text_all_selected(views::TextInput& field, std::string_view text) {
    field.content = std::string(text);
    field.selected_range = {0, field.content.size()};
    field.selection_reversed = false;
}

// What was already typed stays when the mode changes.
void set_placeholder_by_mode(views::TextInput& field, state::CreatorMode mode) {
    field.placeholder = std::string(creator_placeholder(mode));
}

}  // namespace zanfold::app::fields
