// The settings modal: geometry, the texts its rows compute, the row builders and the modal itself.
#include "app/render/settings.h"

#include <algorithm>
#include <memory>
#include <utility>

#include <fmt/format.h>

#include "app/party_ops.h"
#include "app/render/kit.h"
#include "app/workspace.h"
#include "base/env.h"
#include "base/text.h"
#include "model/global_state.h"
#include "model/providers.h"
#include "views/fonts.h"
#include "views/text_input_element.h"

namespace zanfold::app::render {

namespace {

// Entity ids of the two fields' elements.
constexpr std::uint64_t kKeyFieldEntity = 1;
// These two ids are passed to field_row, which hands them on in the TextField, so each field goes
// with its own id.
constexpr std::uint64_t kNameFieldEntity = 2;
// A saved key shows its last four characters only when at least this many stay hidden.
constexpr std::size_t kHiddenKeyChars = 8;

// Counts UTF-8 characters by skipping continuation bytes, which have the bit pattern 10xxxxxx.
// "aé" is three bytes but counts as 2. It counts code points, so a combining accent adds one of
// its own.
std::size_t char_count(std::string_view text) {
    return static_cast<std::size_t>(
        std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// The last `n` characters of a text.
std::string_view last_chars(std::string_view text, std::size_t n) {
    // Walks backwards from the end, and returns the whole text when it has fewer than n
    // characters, or an empty view when n is 0. The result points into the caller's text and is
    // valid only as long as that text is.
    std::size_t at = text.size();
    while (n > 0 && at > 0) {
        --at;
        // Only a byte that begins a character uses up n, so the cut never falls inside one. For
        // "aé" and n = 1 the walk passes the continuation byte at 2, stops at the lead byte at 1
        // and returns "é".
        if ((static_cast<unsigned char>(text[at]) & 0xC0) != 0x80) --n;
    }
    return text.substr(at);
}

// All four separators are ASCII, and no byte of a multi-byte UTF-8 character is in that range, so
// testing single bytes can't split a character.
bool is_separator(char c) { return c == ' ' || c == '-' || c == '/' || c == '\\'; }

// "Done" and "Save": one look, two sizes.
ui::Element button(const views::Theme& theme, std::string id, std::string_view label, float pad_x, float size) {
    // Copied into a local so that the hover callback holds the colour by value and keeps no
    // reference to the theme, which is a local of render_settings.
    const ui::Color hover_border = theme[views::Slot::SelectedBorder];
    // Only the look is set here; the caller adds on_click to the returned element.
    return ui::div()
        .id(std::move(id))
        .p_y(5)
        .p_x(pad_x)
        .rounded(4)
        .bg(theme[views::Slot::Raised])
        .border(1, theme[views::Slot::Border])
        .hover([hover_border](ui::Style& style) { style.border_color = hover_border; })
        .text_size(size)
        .text_color(theme[views::Slot::TextStrong])
        .cursor_pointer()
        .whitespace_nowrap()
        .child(ui::text(std::string(label)));
}

// A text field in its well, then its "Save" button.
ui::Element field_row(const views::Theme& theme, const std::shared_ptr<views::TextInput>& field, std::uint64_t entity,
                      ui::Element save) {
    // The well has a fixed height of 34, so the row keeps its size whether or not there is a field
    // to draw in it.
    ui::Element well = ui::div()
                           .flex_1()
                           .h(34)
                           .p_x(6)
                           .rounded(4)
                           .border(1, theme[views::Slot::Border])
                           .bg(theme[views::Slot::Canvas])
                           .overflow_hidden()
                           .flex_col()
                           .justify_center();
    // The field pointer can be null, and reading field->focus_handle would then be invalid; an
    // empty box takes the field's place.
    if (field) {
        well.child(ui::div().w_full().overflow_hidden().child(
            views::render_text_input(views::TextField{field, field->focus_handle, entity})));
    } else {
        well.child(ui::div().w_full());
    }
    // `save` may be one button or a row of several, as with the agent key; the well takes up the
    // width it leaves.
    return ui::div().flex_row().items_center().gap(8).child(std::move(well)).child(std::move(save));
}

// A filled circle marks the active provider and a hollow one the others. The name shown is the
// label, or the id when the config has no label.
ui::Element provider_row(const views::Theme& theme, const persist::ProviderConfig& config, bool active) {
    return ui::div()
        .flex_row()
        .items_center()
        .justify_between()
        .p_y(6)
        .p_x(10)
        .gap(12)
        .child(ui::text(fmt::format("{}{}", active ? "\u25CF " : "\u25CB ", config.label.value_or(config.id)))
                   .text_size(12)
                   .text_color(active ? theme[views::Slot::TextStrong] : theme[views::Slot::Text]))
        .child(ui::text(fmt::format("{} \u00B7 {}", config.provider, config.model))
                   .text_size(11)
                   .font_family(fonts::mono_family())
                   .text_color(theme[views::Slot::TextDim]));
}

// Marks the button whose family equals the current monospace family. When the current family is
// not among the offered ones, no button is marked. Each name is drawn in its own font, so the row
// doubles as a preview.
ui::Element font_buttons(Workspace& ws, const views::Theme& theme) {
    const std::string current = fonts::mono_family();
    ui::Element row = ui::div().flex_row().flex_wrap().items_center().gap(6);
    for (const std::string& family : fonts::offered_families()) {
        const bool chosen = family == current;
        const ui::Color hover_border = theme[views::Slot::SelectedBorder];
        row.child(ui::div()
                      .id("font-" + family)
                      .p_y(3)
                      .p_x(8)
                      .rounded(5)
                      .border(1, chosen ? theme[views::Slot::SelectedBorder] : theme[views::Slot::Border])
                      .bg(chosen ? theme[views::Slot::Raised] : theme[views::Slot::Canvas])
                      .text_color(chosen ? theme[views::Slot::TextStrong] : theme[views::Slot::TextSecondary])
                      .text_size(11)
                      .font_family(family)
                      .cursor_pointer()
                      .whitespace_nowrap()
                      .hover([hover_border](ui::Style& style) { style.border_color = hover_border; })
                      .on_click(on_workspace<ui::ClickEvent>(
                          ws.weak_from_this(), [family](Workspace& w, const ui::ClickEvent&,
                                                        ui::EventContext&) { w.set_font_family(family); }))
                      .child(ui::text(family)));
    }
    return row;
}

// The display name the identity controls pass on: the name field's text, else empty.
std::string name_field_text(const Workspace& ws) {
    // The field may not exist, in which case the name is empty. The click handlers call this when
    // they run, so they get the text as it is at the click and not as it was when the row was
    // built.
    return ws.overlays().settings_name_input() ? ws.overlays().settings_name_input()->content : std::string();
}

// Draws one square for each palette colour, the current one with a thicker, brighter border. A
// current colour from outside the palette leaves them all unmarked.
ui::Element swatches(Workspace& ws, const views::Theme& theme, std::uint32_t current) {
    ui::Element row = ui::div().flex_row().items_center().gap(6);
    for (const std::uint32_t color : party_ops::kIdentityPalette) {
        const bool chosen = color == current;
        row.child(ui::div()
                      .id(swatch_id(color))
                      .w(20)
                      .h(20)
                      .rounded(4)
                      .bg(ui::rgb(color))
                      .border(chosen ? 2 : 1, chosen ? theme[views::Slot::SelectedBorder] : theme[views::Slot::Border])
                      .cursor_pointer()
                      .hover([](ui::Style& style) { style.opacity = 0.85f; })
                      .on_click(on_workspace<ui::ClickEvent>(
                          ws.weak_from_this(), [color](Workspace& w, const ui::ClickEvent&, ui::EventContext&) {
                              // The name and colour are set together, so picking a colour also
                              // passes on whatever is in the name field, even if "Save" was not
                              // pressed.
                              w.set_identity(name_field_text(w), color);
                          })));
    }
    return row;
}

// Builds the six sections from top to bottom. Titles are picked from kSettingsSections by
// position, so inserting or reordering a section means changing that array and the indices here
// together.
std::vector<ui::Element> sections(Workspace& ws, const views::Theme& theme) {
    // Handlers capture this weak pointer, so an element that outlives the frame doesn't keep the
    // workspace alive.
    const auto weak = ws.weak_from_this();
    std::vector<ui::Element> out;

    std::vector<ui::Element> llm_rows;
    // The base URL may carry a user name and password, which must not appear on screen, so it goes
    // through endpoint_without_credentials first.
    llm_rows.push_back(settings_value_row(theme, "Endpoint", endpoint_without_credentials(llm::base_url())));
    llm_rows.push_back(settings_value_row(theme, "Model", llm::model_id()));
    // Only the key's source reaches the row; api_key_row_text never prints the key.
    llm_rows.push_back(settings_value_row(theme, "API key", api_key_row_text(llm::resolve_api_key())));
    out.push_back(settings_section(theme, kSettingsSections[0], std::move(llm_rows)));

    // The providers, and the identity colour below, from the window's settings snapshot.
    const persist::GlobalState providers_state = ws.look().settings().current();
    // The active provider is matched by id in the loop below, so the ids decide which row gets the
    // filled circle, not the labels.
    const std::string active_id = providers_state.active_provider_config().id;
    std::vector<ui::Element> provider_rows;
    for (const persist::ProviderConfig& config : providers_state.effective_providers())
        provider_rows.push_back(provider_row(theme, config, config.id == active_id));
    provider_rows.push_back(settings_note_row(theme, kProvidersNote));
    out.push_back(settings_section(theme, kSettingsSections[1], std::move(provider_rows)));

    std::vector<ui::Element> agent_rows;
    // "Remove saved key" while one is saved, then "Save", which stays at the row's end like the
    // name row's.
    ui::Element key_buttons = ui::div().flex_row().items_center().gap(8);
    // This tests whether a key is saved, not whether it is blank. A blank saved key still gets the
    // remove button, although agent_key_note treats it as no key.
    if (ws.look().agent_api_key()) {
        key_buttons.child(
            button(theme, "settings-remove-api-key", "Remove saved key", 9, 11)
                .on_click(on_workspace<ui::ClickEvent>(
                    weak, [](Workspace& w, const ui::ClickEvent&, ui::EventContext&) { w.remove_agent_api_key(); })));
    }
    key_buttons.child(
        button(theme, "settings-save-api-key", "Save", 9, 11)
            .on_click(on_workspace<ui::ClickEvent>(
                weak, [](Workspace& w, const ui::ClickEvent&, ui::EventContext&) { w.save_agent_api_key(); })));
    agent_rows.push_back(settings_control_row(
        theme, "Agent API key",
        field_row(theme, ws.overlays().settings_key_input(), kKeyFieldEntity, std::move(key_buttons))));
    // The place is looked up only when a key is saved. Without one the value is just a filler,
    // since agent_key_note doesn't read the place on that path.
    const auto key_place =
        ws.look().agent_api_key() ? persist::secret_place(persist::kAgentApiKeySlot) : persist::SecretPlace::Nowhere;
    agent_rows.push_back(settings_note_row(theme, agent_key_note(ws.look().agent_api_key(), key_place)));
    out.push_back(settings_section(theme, kSettingsSections[2], std::move(agent_rows)));

    // The default stands in when the settings name no colour. This one value marks the current
    // swatch and is also what the name's "Save" button passes on.
    const std::uint32_t current_color = ws.look().settings().current().display_color.value_or(kDefaultIdentityColor);
    std::vector<ui::Element> identity_rows;
    identity_rows.push_back(settings_control_row(
        theme, "Display name",
        field_row(theme, ws.overlays().settings_name_input(), kNameFieldEntity,
                  button(theme, "settings-save-name", "Save", 9, 11)
                      .on_click(on_workspace<ui::ClickEvent>(
                          weak, [current_color](Workspace& w, const ui::ClickEvent&, ui::EventContext&) {
                              // set_identity takes both values, so saving the name passes the
                              // colour that was current when this frame was built. Leaving it out
                              // would lose the chosen colour.
                              w.set_identity(name_field_text(w), current_color);
                          })))));
    identity_rows.push_back(settings_control_row(theme, "Your color", swatches(ws, theme, current_color)));
    out.push_back(settings_section(theme, kSettingsSections[3], std::move(identity_rows)));

    std::vector<ui::Element> project_rows;
    // A path on Linux is any run of bytes and need not be valid UTF-8, so it is converted before
    // it is shown. Paths get long, hence the wrapped row.
    project_rows.push_back(
        settings_wrapped_value_row(theme, "Working dir", text::from_utf8_lossy(ws.project().root().string())));
    // The count is the size of the command palette's file list at this moment; nothing is scanned
    // here.
    project_rows.push_back(
        settings_value_row(theme, "File index", fmt::format("{} files", ws.overlays().palette_files().size())));
    out.push_back(settings_section(theme, kSettingsSections[4], std::move(project_rows)));

    std::vector<ui::Element> appearance_rows;
    appearance_rows.push_back(settings_value_row(theme, "Theme", ws.look().is_light() ? "Light" : "Dark"));
    appearance_rows.push_back(settings_control_row(theme, "Font", font_buttons(ws, theme)));
    out.push_back(settings_section(theme, kSettingsSections[5], std::move(appearance_rows)));
    return out;
}

}  // namespace

// ---- Geometry ----

SettingsCard settings_card(ui::Size window) {
    // The 28 is a margin of 14 on both sides, and the 124 is the part of the card's height outside
    // the scrolling content, left for the header and footer. A 1000 × 800 window gives width 620,
    // content height 520, height 644, left 190 and top 78.
    SettingsCard card;
    card.width = std::min(window.width - 28, 620.0f);
    // The lower bound wins over the window's size. At a window height of 200 the content would get
    // 48 but is raised to 96, so the card is 220 high and runs past the bottom edge.
    card.content_height = std::min(std::max(window.height - 28 - 124, 96.0f), 520.0f);
    card.height = card.content_height + 124;
    // In windows narrower than 648 the width is W − 28, so centring gives exactly 14. For the top
    // edge the bound matters when the card is higher than the window allows: at height 200
    // centring gives −10, and 14 is used.
    card.left = std::max((window.width - card.width) / 2, 14.0f);
    card.top = std::max((window.height - card.height) / 2, 14.0f);
    return card;
}

// ---- Texts ----

std::string api_key_row_text(const llm::ResolvedKey& key) {
    // There is no default case, so a compiler that checks enum switches can point out a new key
    // source that has no text here. provider_id is read only when the key comes from a provider.
    switch (key.source) {
        case llm::KeySource::ZanfoldEnv: return "\u2713 from ZANFOLD_LLM_API_KEY";
        case llm::KeySource::OpenAiEnv: return "\u2713 from OPENAI_API_KEY";
        case llm::KeySource::ActiveProvider: return fmt::format("\u2713 from provider \u201C{}\u201D", key.provider_id);
        case llm::KeySource::None: break;
    }
    return "\u2717 no key configured";
}

// Tries three answers in order: a saved key that isn't blank, then the environment variables, then
// the text for no key. `place` matters only for the first.
std::string agent_key_note(const std::optional<std::string>& saved_key, persist::SecretPlace place) {
    if (saved_key && !text::is_blank(*saved_key)) {
        // The tail is shown from 8 + 4 = 12 characters on. A 12-character key shows its last four
        // and hides eight, while an 11-character one is called just "a key".
        const std::string key = char_count(*saved_key) >= kHiddenKeyChars + 4
                                    ? fmt::format("a key ending \u2026{}", last_chars(*saved_key, 4))
                                    : std::string("a key");
        // Nowhere and ThisSession leave the switch and share the session-only text below, since in
        // neither case is the key kept in a keyring or the settings file.
        switch (place) {
            case persist::SecretPlace::Keyring:
                return fmt::format("{} is saved in the system keyring; saving replaces it", key);
            case persist::SecretPlace::SettingsFile:
                return fmt::format("{} stays in the settings file until a keyring stores it", key);
            case persist::SecretPlace::Nowhere:
            case persist::SecretPlace::ThisSession: break;
        }
        return fmt::format("{} is kept for this session only: no keyring stored it", key);
    }
    // The variable the agent's key is resolved from: the first of the two that is set decides.
    for (const char* name : {persist::kBuiltinProviderKeyEnv, persist::kGenericKeyEnv}) {
        // A variable that is set but blank ends the search instead of passing it on. With the
        // first set to spaces and the second holding a key, the note still says there is no key.
        // Going on to the second would name a variable that isn't the one deciding.
        if (auto value = env::get(name)) {
            if (text::is_blank(*value)) break;
            // The note gives the variable's name and never its value.
            return fmt::format("empty \u2192 falls back to ${}", name);
        }
    }
    return std::string(kNoAgentKeyNote);
}

// Cuts out everything between "://" and the last "@" of the authority. A text without "://", or
// without an "@" in that part, comes back unchanged.
std::string endpoint_without_credentials(std::string_view url) {
    const std::size_t scheme = url.find("://");
    if (scheme == std::string_view::npos) return std::string(url);
    const std::size_t authority = scheme + 3;
    const std::size_t authority_end = std::min(url.find_first_of("/?#", authority), url.size());
    const std::size_t at = url.substr(authority, authority_end - authority).rfind('@');
    if (at == std::string_view::npos) return std::string(url);
    return std::string(url.substr(0, authority)) + std::string(url.substr(authority + at + 1));
}

// The number is printed in full, so different colours get different element ids.
std::string swatch_id(std::uint32_t color) { return fmt::format("color-swatch-{:x}", color); }

// Fills lines greedily with pieces that end in a separator. Joining the lines gives the value back
// unchanged, because separators stay at the end of their piece. Widths are in characters, while
// positions are in bytes.
std::vector<std::string> wrap_value_lines(std::string_view value, std::size_t columns) {
    // A value that fits is returned as it is. This also covers the empty value, which gives one
    // empty line and not an empty list.
    if (char_count(value) <= columns) return {std::string(value)};
    std::vector<std::string> lines;
    std::string line;
    std::size_t line_chars = 0;
    std::size_t start = 0;
    while (start < value.size()) {
        std::size_t end = start;
        while (end < value.size() && !is_separator(value[end])) ++end;
        // `end` moves at least one byte past `start`, which is what makes the loop finish. The min
        // handles the last piece, which may have no separator after it. Two separators in a row
        // make two pieces: "a--b" splits into "a-", "-" and "b".
        end = std::min(end + 1, value.size());  // the piece ends just after its separator
        const std::string_view piece = value.substr(start, end - start);
        const std::size_t piece_chars = char_count(piece);
        // With 5 columns, "ab/cd/ef" gives "ab/" and then "cd/ef": 3 + 3 exceeds 5 and starts a
        // new line, while 3 + 2 just fits. The check for an empty line stops an overlong piece
        // from pushing a blank line ahead of itself.
        if (!line.empty() && line_chars + piece_chars > columns) {
            lines.push_back(std::move(line));
            // A moved-from string is valid but its content is unspecified, so it is cleared before
            // the next piece is appended.
            line.clear();
            line_chars = 0;
        }
        line += piece;
        line_chars += piece_chars;
        start = end;
    }
    if (!line.empty()) lines.push_back(std::move(line));
    return lines;
}

// ---- Row builders ----

ui::Element settings_section(const views::Theme& theme, std::string_view title, std::vector<ui::Element> rows) {
    // The title bar and the rows are separate children, so the line under the title spans the full
    // width and the rows get their own padding.
    return ui::div()
        .flex_col()
        .rounded(6)
        .border(1, theme[views::Slot::Border])
        .bg(theme[views::Slot::Raised])
        .child(ui::div()
                   .p_y(7)
                   .p_x(10)
                   .border_b(1)
                   .border_color(theme[views::Slot::Border])
                   .text_size(10.5f)
                   .text_color(theme[views::Slot::TextSecondary])
                   .child(ui::text(std::string(title))))
        .child(ui::div().flex_col().p_y(4).children(std::move(rows)));
}

// The label column is fixed at 112 and does not shrink, which lines up the controls of all rows.
// Items align to the top, so the label stays beside the first line of a tall control, and a
// control that is too wide is clipped.
ui::Element settings_control_row(const views::Theme& theme, std::string_view label, ui::Element control) {
    return ui::div()
        .flex_row()
        .items_start()
        .p_y(7)
        .p_x(10)
        .gap(12)
        .child(ui::div()
                   .w(112)
                   .flex_none()
                   .pt(3)
                   .text_size(11)
                   .text_color(theme[views::Slot::TextSecondary])
                   .child(ui::text(std::string(label))))
        .child(ui::div().flex_1().overflow_hidden().child(std::move(control)));
}

// Goes through settings_control_row, so values start at the same left edge as the fields and
// buttons.
ui::Element settings_value_row(const views::Theme& theme, std::string_view label, std::string_view value) {
    return settings_control_row(theme, label,
                                ui::div()
                                    .w_full()
                                    .text_size(12)
                                    .text_color(theme[views::Slot::Text])
                                    .font_family(fonts::mono_family())
                                    .child(ui::text(std::string(value))));
}

// The lines are broken beforehand by wrap_value_lines at its default width, and each is set not to
// wrap again. A single piece wider than the row is therefore clipped and does not spill over.
ui::Element settings_wrapped_value_row(const views::Theme& theme, std::string_view label, std::string_view value) {
    ui::Element lines = ui::div()
                            .w_full()
                            .flex_col()
                            .overflow_hidden()
                            .gap(2)
                            .text_size(12)
                            .text_color(theme[views::Slot::Text])
                            .font_family(std::string());
    for (std::string& line : wrap_value_lines(value))
        lines.child(ui::div().w_full().overflow_hidden().whitespace_nowrap().child(ui::text(std::move(line))));
    return settings_control_row(theme, label, std::move(lines));
}

// The left padding of 134 is the row padding of 10, the label column of 112 and the gap of 12 from
// settings_control_row. Changing any of those means changing this too.
ui::Element settings_note_row(const views::Theme& theme, std::string_view text) {
    return ui::div()
        .pr(10)
        .pb(7)
        .pl(134)
        .text_size(10.5f)
        .text_color(theme[views::Slot::TextDim])
        .child(ui::text(std::string(text)));
}

// ---- The modal ----

std::optional<ui::Element> render_settings(Workspace& ws, ui::Size window) {
    // Nothing is built while the modal is closed, so the settings and keys are not read for those
    // frames.
    if (!ws.overlays().settings_open()) return std::nullopt;
    const views::Theme theme = ws.look().theme();
    // The card's frame and the scrolling area both take their sizes from this one result, which
    // keeps the header, content and footer in step with the card's height.
    const SettingsCard card = settings_card(window);
    const auto weak = ws.weak_from_this();

    ui::Element header =
        ui::div()
            .flex_col()
            .gap(3)
            .padding({14, 16, 12, 16})
            .border_b(1)
            .border_color(theme[views::Slot::Border])
            .child(ui::text(std::string(kSettingsTitle)).text_size(14).text_color(theme[views::Slot::TextStrong]))
            .child(
                ui::text(std::string(kSettingsSubtitle)).text_size(11).text_color(theme[views::Slot::TextSecondary]));
    // The height is set and flex_none keeps it from being squeezed, so sections that don't fit
    // scroll inside it and the footer stays in place.
    ui::Element content = ui::div()
                              .id("settings-content")
                              .flex_col()
                              .flex_none()
                              .h(card.content_height)
                              .p_y(12)
                              .p_x(14)
                              .gap(10)
                              .overflow_y_scroll()
                              .on_scroll_wheel(stop_only<ui::ScrollWheelEvent>())
                              .children(sections(ws, theme));
    ui::Element footer = ui::div()
                             .flex_row()
                             .justify_end()
                             .p_y(12)
                             .p_x(16)
                             .border_t(1)
                             .border_color(theme[views::Slot::Border])
                             .child(button(theme, "settings-close", "Done", 10, 12)
                                        .on_click(on_workspace<ui::ClickEvent>(
                                            weak, [](Workspace& w, const ui::ClickEvent&, ui::EventContext&) {
                                                // Closing only changes the overlay state; the card
                                                // goes away when render_settings next runs and
                                                // returns nothing. Focus moves to the canvas because
                                                // the text fields go with the card.
                                                w.overlays().close_settings();
                                                w.focus_canvas();
                                                w.notify();
                                            })));

    // The header, content and footer are moved into the card, so they must not be used after this.
    return modal_layer("settings-modal", "settings-dim", kSettingsScrim,
                       panel_shell(theme, kCardRadius)
                           .id("settings-card")
                           .absolute()
                           .left(card.left)
                           .top(card.top)
                           .w(card.width)
                           .h(card.height)
                           .child(std::move(header))
                           .child(std::move(content))
                           .child(std::move(footer)));
}

}  // namespace zanfold::app::render
