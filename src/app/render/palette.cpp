/*
 * Builds the palette's elements from the workspace's current state and keeps nothing between
 * calls. The text in the palette's field decides the mode, and the mode picks the builder that
 * makes the rows. The three list builders also report a count, which the footer prints, so the
 * rows are made before the footer. Clicks and key actions go back to the workspace through a weak
 * pointer. A click on a file or on the join row ends in the same `palette_accept` as the accept
 * key, while command, recent and folder picker rows close the palette first and then act.
 */
#include "app/render/palette.h"

#include "actions/actions.h"
#include "actions/shortcut_label.h"
#include "app/creator.h"
#include "app/render/kit.h"
#include "app/workspace.h"
#include "base/env.h"
#include "base/project_paths.h"
#include "base/text.h"
#include "ui/window.h"
#include "views/fonts.h"
#include "views/text_input_element.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <utility>
#include <vector>

namespace zanfold::app::render {

namespace {

// Used both as the panel's width and to centre it, so changing it keeps the panel in the middle of
// the window.
constexpr float kPanelWidth = 600;
// The limit is on the list alone. The header and the footer lie outside the scrolling part, so
// they stay visible however many rows there are.
constexpr float kListMaxHeight = 380;
// A constant is enough because the palette has a single field; the party dialog has three and
// takes its ids from the inputs' addresses.
constexpr std::uint64_t kPaletteFieldId = 1;

// One row per mode, in the order of PaletteMode.
struct ModeLook {
    // Says which mode the row belongs to. `look_of` does not read it, so it has no effect on the
    // lookup.
    PaletteMode mode;
    std::string_view label;
    std::string_view hint;
    // The fill of the mode chip. It is a slot and not a colour, so the chip takes its colour from
    // the theme passed to each render.
    views::Slot chip_slot;
    bool chip_white_text;  // else the secondary text colour
};
constexpr ModeLook kModeLooks[] = {
    {PaletteMode::Files, "file", "↑↓ navigate · ⏎ open · > commands · @ recents · + join · ? agent · esc close",
     views::Slot::Surface, false},
    {PaletteMode::Commands, "command", "↑↓ navigate · ⏎ run · esc close", views::Slot::Accent, true},
    {PaletteMode::Recents, "recent", "↑↓ navigate · ⏎ open · esc close", views::Slot::AccentGreen, true},
    {PaletteMode::Join, "join", "⏎ join party · esc close", views::Slot::Accent, true},
    {PaletteMode::Agent, "agent", "⏎ plan · esc close", views::Slot::AccentViolet, true},
};
// Fixes the number of rows, not their order. A new mode needs its row at the position of its enum
// value, and this number raised with it.
static_assert(std::size(kModeLooks) == 5);

// Uses the mode's numeric value as the index, with no search and no range check. The enum's values
// therefore have to run from 0 without gaps, in the order of the table.
const ModeLook& look_of(PaletteMode mode) { return kModeLooks[static_cast<std::size_t>(mode)]; }

constexpr std::string_view kNoCommands = "No matching commands";
constexpr std::string_view kNoFiles = "No matching files. Type > for commands.";
constexpr std::string_view kNoRecents = "No recent projects yet";
constexpr std::string_view kNoMatchingRecents = "No matching recents";
// Contains key glyphs, so it is shown through `shortcut_label` like the hints. The example below
// has none and is shown as it is.
constexpr std::string_view kAgentLine = "✦ Agent mode — press ⏎ or ⌘⏎ to plan";
constexpr std::string_view kAgentExample = "Example: ? open files related to zooming the canvas";

using Weak = std::weak_ptr<Workspace>;

// Closes the palette for a row that acts outside it.
void drop_palette(Workspace& ws) {
    // Callers run this before their own action. In the other order, `focus_canvas` would take the
    // focus away from whatever the action had just given it to.
    ws.overlays().close_palette();
    ws.focus_canvas();
    ws.notify();
}

// An unselected row gets a transparent bar and not a missing one. The two pixels are taken either
// way, so the row's text does not shift sideways as the selection moves.
ui::Element selection_bar(const views::Theme& theme, bool selected, float height) {
    return ui::div().w(2).h(height).flex_none().bg(selected ? ui::Color(theme[views::Slot::Accent]) : ui::transparent);
}

// The shared look of command, file and recent rows.
ui::Element list_row(ui::Element&& row, const views::Theme& theme, bool selected) {
    // The left padding is zero so that the selection bar touches the panel's edge. Right and
    // vertical padding and the text size are left to the callers, because the rows of the three
    // lists differ in them.
    return std::move(row)
        .flex_row()
        .items_center()
        .gap(10)
        .pl(0)
        .bg(selected ? theme[views::Slot::Raised] : theme[views::Slot::Surface])
        .text_color(selected ? theme[views::Slot::TextStrong] : theme[views::Slot::Text])
        .cursor_pointer();
}

// A list row that the list scrolls to in this frame when `reveal` holds.
ui::Element in_view(ui::Element&& row, bool reveal) {
    // Callers pass `selected && reveal`, so at most one row of a list asks to be scrolled to. In
    // frames without a reveal, the list stays where the wheel left it.
    if (reveal) return std::move(row).scrolled_into_view();
    return std::move(row);
}

// Sets no text colour; the callers add the dim one. The text has no id and no listener, so it
// cannot be picked like a row.
ui::Element empty_text(std::string_view text, float size) {
    return ui::div().pt(10).pb(10).p_x(14).text_size(size).child(ui::text(std::string(text)));
}

// Rows for the commands that match the query `command_query` takes from the whole field text.
// `count` is written on every path, including the empty one, where the list holds a message but
// the footer must say 0.
std::vector<ui::Element> command_rows(Workspace& ws, const views::Theme& theme, std::string_view text, bool reveal,
                                      std::size_t& count) {
    const auto commands = ws.all_commands();
    const auto rows = state::filter_commands(commands, command_query(text));
    count = rows.size();
    std::vector<ui::Element> out;
    if (rows.empty()) {
        out.push_back(empty_text(kNoCommands, 12).text_color(theme[views::Slot::TextDim]));
        return out;
    }
    // The stored selection is passed together with the current number of rows, as typing can
    // shorten the list after the selection was set. The empty case has already returned, so there
    // is at least one row here.
    const std::size_t shown = drawn_selection(ws.overlays().palette()->selected, rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const state::CommandEntry& entry = rows[i];
        const bool selected = i == shown;
        // The row index is part of the id, so the id belongs to a position in the list and not to
        // a particular command.
        ui::Element row = list_row(ui::div().id("palette-cmd", i), theme, selected)
                              .pt(4)
                              .pb(4)
                              .pr(14)
                              .text_size(12.5f)
                              .on_click(on_workspace<ui::ClickEvent>(ws.weak_from_this(),
                                                                     [action = entry.action](Workspace& w) {
                                                                         // The palette is closed before the command runs, so
                                                                         // a command that opens an overlay or moves the focus
                                                                         // has the last word. The action is captured by value
                                                                         // because the click comes after this function's
                                                                         // lists are gone.
                                                                         drop_palette(w);
                                                                         w.run_command(action);
                                                                     }))
                              .child(selection_bar(theme, selected, 20))
                              .child(ui::div()
                                         .p_y(0)
                                         .p_x(6)
                                         .rounded(kSmallRadius)
                                         .bg(theme[views::Slot::Bar])
                                         .text_size(9.5f)
                                         .text_color(theme[views::Slot::TextSecondary])
                                         .whitespace_nowrap()
                                         .child(ui::text(entry.group)))
                              .child(ui::div().grow().child(ui::text(entry.label).whitespace_nowrap()));
        // A command without a shortcut gets no element at all, so no gap is left at the end of its
        // row. With one, the growing label before it pushes the shortcut to the right edge.
        if (!entry.shortcut.empty()) {
            row.child(ui::text(entry.shortcut)
                          .font_family(fonts::mono_family())
                          .text_size(10)
                          .text_color(theme[views::Slot::TextDim])
                          .whitespace_nowrap());
        }
        // Comes last because the row is moved away here; anything added to it after this line
        // would be lost.
        out.push_back(in_view(std::move(row), selected && reveal));
    }
    return out;
}

// Rows for the files that match the text, with the name first and its folder dimmed after it.
// `count` is the size of the filter's result under `kPaletteFileLimit`, so the footer counts the
// rows listed and not a separate total.
std::vector<ui::Element> file_rows(Workspace& ws, const views::Theme& theme, std::string_view text, bool reveal,
                                   std::size_t& count) {
    const auto rows = app::palette::filter(ws.overlays().palette_files(), text, kPaletteFileLimit, ws.file_filter);
    count = rows.size();
    std::vector<ui::Element> out;
    if (rows.empty()) {
        out.push_back(empty_text(kNoFiles, 12).text_color(theme[views::Slot::TextDim]));
        return out;
    }
    const std::size_t shown = drawn_selection(ws.overlays().palette()->selected, rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        // The path is split only for display. The click listener keeps the row's index and not the
        // path, so it holds nothing that points into the file list.
        const auto [dir, name] = state::split_path(rows[i].get());
        const bool selected = i == shown;
        out.push_back(
            in_view(list_row(ui::div().id("palette-row", i), theme, selected)
                        .pt(4)
                        .pb(4)
                        .pr(14)
                        .text_size(12.5f)
                        .font_family(fonts::mono_family())
                        .on_click(on_workspace<ui::ClickEvent>(ws.weak_from_this(),
                                                               [i](Workspace& w) {
                                                                   // The selection moves to the clicked row only if the
                                                                   // palette is still open when the click arrives.
                                                                   if (w.overlays().palette())
                                                                       w.overlays().select_palette_row(i);
                                                                   // Has to follow the selection. Accepting works from
                                                                   // the selected row, so in the other order a click
                                                                   // would open the row that was selected before it.
                                                                   w.palette_accept();
                                                               }))
                        .child(selection_bar(theme, selected, 20))
                        .child(ui::text(name).whitespace_nowrap())
                        .child(ui::text(dir).text_size(11).text_color(theme[views::Slot::TextDim]).whitespace_nowrap()),
                    selected && reveal));
    }
    return out;
}

// Row 0 is the folder picker, and the recent project at index k is row k + 1. The picker does not
// depend on the query, so this list is never empty and the folder dialog can be reached whatever
// is typed.
std::vector<ui::Element> recent_rows(Workspace& ws, const views::Theme& theme, std::string_view text, bool reveal,
                                     std::size_t& count) {
    const std::string query = recents_query(text);
    const auto listed = listed_recents(saved_recents(), query);
    // The picker counts as a row: three listed projects give 4, and none give 1.
    count = listed.size() + 1;
    // Takes the number of projects without the picker, but answers in the numbering that includes
    // it: 0 is the picker, 1 the first project.
    const std::size_t shown = drawn_recents_selection(ws.overlays().palette()->selected, listed.size());
    std::vector<ui::Element> out;

    const bool picker_selected = shown == 0;
    out.push_back(in_view(
        ui::div()
            .id("palette-project-picker")
            .flex_row()
            .items_center()
            .p_y(9)
            .p_x(14)
            .gap(12)
            .text_size(13)
            .bg(picker_selected ? theme[views::Slot::AccentFill] : theme[views::Slot::Raised])
            .cursor_pointer()
            .on_click(on_workspace<ui::ClickEvent>(ws.weak_from_this(),
                                                   [](Workspace& w) {
                                                       // The palette is gone and the canvas has the focus
                                                       // before the system dialog is asked for, so the
                                                       // palette is not left open behind it.
                                                       drop_palette(w);
                                                       w.pick_folder_via_system_dialog();
                                                   }))
            .child(ui::div()
                       .id("palette-project-picker-icon")
                       .w(22)
                       .h(22)
                       .flex_none()
                       .flex_row()
                       .items_center()
                       .justify_center()
                       .rounded(4)
                       .bg(picker_selected ? theme[views::Slot::Accent] : theme[views::Slot::Bar])
                       .text_color(picker_selected ? ui::white : ui::Color(theme[views::Slot::Accent]))
                       .child(ui::text("+")))
            .child(ui::div()
                       .grow()
                       .text_color(theme[views::Slot::TextStrong])
                       .child(ui::text("Open folder…").whitespace_nowrap()))
            .child(
                ui::text("system picker").text_size(10.5f).text_color(theme[views::Slot::TextDim]).whitespace_nowrap()),
        picker_selected && reveal));

    // An empty list with no query is worded as having no recents yet; with a query, as having no
    // match. The picker row above stays in both cases.
    if (listed.empty()) {
        out.push_back(ui::div()
                          .pt(14)
                          .pr(14)
                          .pb(10)
                          .pl(14)
                          .text_size(11)
                          .text_color(theme[views::Slot::TextDim])
                          .child(ui::text(std::string(query.empty() ? kNoRecents : kNoMatchingRecents))));
        return out;
    }
    // Only a heading: it has no id and no listener, and it is not in `count`, so the row numbers
    // pass over it.
    out.push_back(ui::div()
                      .flex_row()
                      .items_center()
                      .pt(12)
                      .pr(14)
                      .pb(4)
                      .pl(14)
                      .text_size(10)
                      .text_color(theme[views::Slot::TextDim])
                      .child(ui::text("RECENT")));
    for (std::size_t k = 0; k < listed.size(); ++k) {
        const std::string& path = listed[k];
        // The shift by one makes room for the picker: with `shown` at 2, the project at index 1 is
        // highlighted.
        const bool selected = shown == k + 1;
        ui::Element name_line = ui::div().flex_row().items_center().gap(8).child(
            ui::text(project_paths::project_title(path)).text_size(13).whitespace_nowrap());
        // The open project is marked but not left out of the list, and its row can be clicked like
        // the others.
        if (project_paths::same_path(path, ws.project().root())) {
            name_line.child(ui::div()
                                .id("palette-project-current")
                                .p_y(0)
                                .p_x(5)
                                .rounded(kSmallRadius)
                                .text_size(9.5f)
                                .text_color(ui::white)
                                .bg(theme[views::Slot::Accent])
                                .child(ui::text("current")));
        }
        out.push_back(in_view(
            list_row(ui::div().id("palette-project", k), theme, selected)
                .p_y(5)
                .pr(14)
                .on_click(on_workspace<ui::ClickEvent>(ws.weak_from_this(),
                                                       [path](Workspace& w) {
                                                           // Works on a copy of the path, because `listed` ends
                                                           // with this function while the listener lives on
                                                           // with the element.
                                                           drop_palette(w);
                                                           w.open_project_with(path, false);
                                                       }))
                .child(selection_bar(theme, selected, 22))
                .child(ui::div()
                           .w(22)
                           .h(22)
                           .flex_none()
                           .flex_row()
                           .items_center()
                           .justify_center()
                           .text_size(13)
                           .text_color(selected ? theme[views::Slot::TextStrong] : theme[views::Slot::TextSecondary])
                           .child(ui::text("▸")))
                .child(ui::div()
                           .grow()
                           .flex_col()
                           .gap(1)
                           .child(std::move(name_line))
                           .child(ui::text(home_relative(project_paths::path_text(path)))
                                      .font_family(fonts::mono_family())
                                      .text_size(11)
                                      .text_color(theme[views::Slot::TextDim])
                                      .whitespace_nowrap())),
            selected && reveal));
    }
    return out;
}

// The only row of its mode, so it is drawn in the accent fill without looking at the stored
// selection. It can be clicked with or without a code; only the label tells the two cases apart.
ui::Element join_row(Workspace& ws, const views::Theme& theme, std::string_view text) {
    return ui::div()
        .id("palette-join")
        .flex_row()
        .items_center()
        .p_y(9)
        .p_x(14)
        .gap(10)
        .bg(theme[views::Slot::AccentFill])
        .text_size(13)
        .cursor_pointer()
        .on_click(on_workspace<ui::ClickEvent>(ws.weak_from_this(), [](Workspace& w) { w.palette_accept(); }))
        .child(ui::div()
                   .grow()
                   .text_color(theme[views::Slot::TextStrong])
                   .child(ui::text(join_row_label(text)).whitespace_nowrap()))
        .child(ui::text(actions::shortcut_label("⏎ join"))
                   .text_size(10.5f)
                   .text_color(theme[views::Slot::TextDim])
                   .whitespace_nowrap());
}

// Has no click listener, unlike the join row: a plan is started from the keyboard, as its first
// line says.
ui::Element agent_panel(const views::Theme& theme) {
    return ui::div()
        .id("palette-agent")
        .p(14)
        .flex_col()
        .gap(6)
        .child(ui::text(actions::shortcut_label(kAgentLine)).text_size(12).text_color(theme[views::Slot::TextStrong]))
        .child(ui::text(std::string(kAgentExample)).text_size(11).text_color(theme[views::Slot::TextSecondary]));
}

}  // namespace

// ---- Texts ----

std::string_view palette_mode_label(PaletteMode mode) { return look_of(mode).label; }

// The view points into the constant table, so it stays valid for the whole run. The glyphs are
// still raw here; the footer passes them through `shortcut_label`.
std::string_view palette_hint(PaletteMode mode) { return look_of(mode).hint; }

// The word does not change with the number, so the join row and the agent note, which count as 1,
// show "1 matches".
std::string palette_matches_text(std::size_t rows) { return fmt::format("{} matches", rows); }

std::string join_row_label(std::string_view text) {
    // With the code "ab12" the label is "Join party  +ab12". The plus comes from the format, not
    // from the code.
    if (const auto code = join_code(text)) return fmt::format("Join party  +{}", *code);
    return "Type an invite code after +";
}

// Shortens a path for display only; the result is not meant for opening files. With HOME at
// "/home/me", "/home/me/src/a" becomes "~/src/a".
std::string home_relative(std::string_view path) {
    const char* raw = std::getenv("HOME");
    if (raw == nullptr) return std::string(path);
    const std::string home = text::from_utf8_lossy(raw);
    // An empty HOME would be a prefix of every path, and the test below would then turn "/etc"
    // into "~/etc".
    if (home.empty()) return std::string(path);
    if (path == home) return "~";
    // The size is compared first, so the character after the prefix exists when it is read. That
    // character must be a slash: with HOME at "/home/me", "/home/mel/a" also begins with it but is
    // left unchanged.
    if (path.size() > home.size() && path.substr(0, home.size()) == home && path[home.size()] == '/')
        return "~/" + std::string(path.substr(home.size() + 1));
    return std::string(path);
}

// ---- Elements ----

ui::Element render_palette(Workspace& ws, const views::Theme& theme, ui::Size window) {
    // The palette is dereferenced without a test here and in the row builders, so it has to be
    // open. The text is a copy, and the views handed to the builders point into it until the
    // function ends.
    const std::string text = ws.overlays().palette()->input->content;
    const PaletteMode mode = palette_mode(text);
    const ModeLook& look = look_of(mode);
    const Weak weak = ws.weak_from_this();

    // After a key moved the selection or changed the text, the list scrolls to the selected row.
    const bool reveal = ws.overlays().palette_reveal_due();
    // The join and agent modes add one element and leave this as it is; the three list builders
    // overwrite it.
    std::size_t count = 1;
    std::vector<ui::Element> rows;
    switch (mode) {
        case PaletteMode::Commands: rows = command_rows(ws, theme, text, reveal, count); break;
        case PaletteMode::Files: rows = file_rows(ws, theme, text, reveal, count); break;
        case PaletteMode::Recents: rows = recent_rows(ws, theme, text, reveal, count); break;
        case PaletteMode::Join: rows.push_back(join_row(ws, theme, text)); break;
        case PaletteMode::Agent: rows.push_back(agent_panel(theme)); break;
    }

    // Shares the input held by the overlay state and creates none, so the text and the focus last
    // from frame to frame.
    const views::TextField field{ws.overlays().palette()->input, ws.overlays().palette()->input->focus_handle,
                                 kPaletteFieldId};
    // The field starts from a basis of zero and grows, so it takes the width the chip leaves over,
    // whatever the length of its text. A longer chip label makes it narrower.
    ui::Element header =
        ui::div()
            .id("palette-header")
            .flex_row()
            .items_center()
            .p_y(8)
            .p_x(10)
            .gap(8)
            .border_b(1)
            .border_color(theme[views::Slot::Border])
            .child(ui::div()
                       .id("palette-mode")
                       .p_y(1)
                       .p_x(6)
                       .rounded(kSmallRadius)
                       .text_size(10)
                       .bg(theme[look.chip_slot])
                       .text_color(look.chip_white_text ? ui::white : ui::Color(theme[views::Slot::TextSecondary]))
                       .whitespace_nowrap()
                       .child(ui::text(std::string(look.label))))
            .child(ui::div().grow(1).shrink(1).basis(ui::px(0)).child(views::render_text_input(field)));

    // Built after the switch because it prints `count`, which is final only then.
    ui::Element footer = ui::div()
                             .id("palette-footer")
                             .flex_row()
                             .items_center()
                             .justify_between()
                             .p_y(kBarPadY)
                             .p_x(kBarPadX)
                             .border_t(1)
                             .border_color(theme[views::Slot::Border])
                             .text_size(kHintTextSize)
                             .text_color(theme[views::Slot::TextDim])
                             .child(ui::text(palette_matches_text(count)).whitespace_nowrap())
                             .child(ui::text(actions::shortcut_label(look.hint)).whitespace_nowrap());

    // Placed from the window's size alone: in a window of 1200 by 800 the top is at 144 and the
    // left edge at 600 - 300 = 300. The top does not depend on the number of rows, so the field
    // stays in place while the list below it grows and shrinks.
    ui::Element panel =
        panel_shell(theme, kPanelRadius)
            .id("palette")
            .key_context("Palette")
            .absolute()
            .top(0.18f * window.height)
            .left(window.width / 2 - kPanelWidth / 2)
            .w(kPanelWidth)
            .on_action<actions::PaletteUp>(on_workspace<actions::PaletteUp>(weak, [](Workspace& w) { w.palette_up(); }))
            .on_action<actions::PaletteDown>(
                on_workspace<actions::PaletteDown>(weak, [](Workspace& w) { w.palette_down(); }))
            .on_action<actions::PaletteAccept>(
                on_workspace<actions::PaletteAccept>(weak, [](Workspace& w) { w.palette_accept(); }))
            .on_action<actions::HidePalette>(
                on_workspace<actions::HidePalette>(weak, [](Workspace& w) { w.hide_palette(); }))
            .child(std::move(header))
            .child(ui::div()
                       .id("palette-list")
                       .flex_col()
                       .max_h(ui::px(kListMaxHeight))
                       .overflow_y_scroll()
                       .children(std::move(rows)))
            .child(std::move(footer));

    // Presses and wheel turns anywhere over the overlay stay in it: the canvas below sees none.
    return modal_layer("palette-overlay", "palette-backdrop", kModalScrim, std::move(panel));
}

}  // namespace zanfold::app::render
