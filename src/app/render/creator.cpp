/*
 * Builds the block creator's floating panel from the workspace's current state and wires its input
 * back to the workspace. Drawing reads the mode, typed input, selected row and match rows; clicks
 * and key actions change nothing here but call workspace methods such as creator_set_kind and
 * creator_accept. Mouse and keyboard therefore share one route, and the panel holds no state of
 * its own between builds. Callbacks are given a weak pointer to the workspace, while the rendering
 * code uses the reference it was called with.
 */
#include "app/render/creator.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "actions/actions.h"
#include "actions/shortcut_label.h"
#include "app/creator.h"
#include "app/render/kit.h"
#include "app/render/overlay.h"
#include "app/workspace.h"
#include "views/fonts.h"
#include "views/text_input_element.h"

namespace zanfold::app::render {

namespace {

using state::CreatorMode;

// One tab of the tab row.
struct Tab {
    CreatorMode mode;
    std::string_view label;
    // Holds a view, not a copy, so the name it points to must outlive the table; the entries below
    // use the actions' NAME constants.
    std::string_view action;  // the action whose key binding the tab shows
};
// Table order is the left-to-right order on screen. The element ids come from the mode's numeric
// value instead, so reordering the entries moves the tabs without renaming them.
constexpr Tab kTabs[] = {
    {CreatorMode::File, "File", actions::CreatorPickFile::NAME},
    {CreatorMode::Diff, "Diff", actions::CreatorPickDiff::NAME},
};

// Presses on the panel end there: the canvas under it never sees them.
void stop(const ui::MouseDownEvent&, ui::EventContext& cx) { cx.stop_propagation(); }

// The underline is 2 wide on both tabs and merely transparent on the inactive one, so switching
// modes doesn't shift the labels. The hover callback copies the bright colour because it runs
// after this function has returned and must not refer to its locals.
ui::Element render_tab(const views::Theme& theme, const Tab& tab, bool active, const std::weak_ptr<Workspace>& weak) {
    const Rgba bright = theme[views::Slot::TextStrong];
    return ui::div()
        .id(fmt::format("creator-tab-{}", static_cast<int>(tab.mode)))
        .flex_row()
        .items_center()
        .gap(6)
        .p_y(6)
        .p_x(10)
        .border_b(2)
        .border_color(active ? theme[views::Slot::Accent] : ui::transparent)
        .text_size(12)
        .text_color(active ? theme[views::Slot::TextStrong] : theme[views::Slot::TextSecondary])
        .cursor_pointer()
        .hover([bright](ui::Style& style) { style.text.color = bright; })
        .on_click(on_workspace<ui::ClickEvent>(weak, [mode = tab.mode](Workspace& ws) { ws.creator_set_kind(mode); }))
        .child(ui::text(std::string(tab.label)))
        .child(ui::text(actions::binding_label(tab.action))
                   .text_size(kHintTextSize)
                   .text_color(theme[views::Slot::TextDim]));
}

// One clickable match row, with the file name first and its directory dimmed after it. The 2-wide
// bar at the left is present on unhighlighted rows too, only transparent, which keeps the names
// aligned as the highlight moves.
ui::Element render_match(const views::Theme& theme, std::size_t index, const std::string& path, bool highlighted,
                         const std::weak_ptr<Workspace>& weak) {
    auto [directory, name] = state::split_path(path);
    return ui::div()
        .id("creator-match", index)
        .flex_row()
        .items_center()
        .gap(10)
        .p_y(3)
        .bg(highlighted ? theme[views::Slot::Raised] : theme[views::Slot::Surface])
        .cursor_pointer()
        .font_family(fonts::mono_family())
        .whitespace_nowrap()
        .on_click(on_workspace<ui::ClickEvent>(weak,
                                               [index](Workspace& ws) {
                                                   // The selection has to come first: creator_accept
                                                   // takes no index, so the clicked row is passed on
                                                   // through the creator's selected row. The check
                                                   // skips the selection when no creator is open by the
                                                   // time the click arrives.
                                                   if (ws.overlays().creator()) ws.overlays().select_creator_row(index);
                                                   ws.creator_accept();
                                               }))
        .child(ui::div().w(2).h(18).bg(highlighted ? theme[views::Slot::Accent] : ui::transparent))
        .child(ui::text(std::move(name))
                   .text_size(12.5f)
                   .text_color(highlighted ? theme[views::Slot::TextStrong] : theme[views::Slot::Text]))
        .child(ui::text(std::move(directory)).text_size(11).text_color(theme[views::Slot::TextDim]));
}

}  // namespace

std::string_view creator_hint(CreatorMode mode) {
    return mode == CreatorMode::File ? kCreatorFileHint : kCreatorDiffHint;
}

ui::Point creator_panel_anchor(const blocks::WorldRect& rect, const blocks::Viewport& view) {
    return {(rect.origin.x - view.pan.x) * view.zoom, (rect.origin.y - view.pan.y) * view.zoom};
}

// Assembles the panel from top to bottom, then places it. The anchor is worked out from the
// current viewport on each call, so the panel follows the creator's rectangle through pans and
// zooms, while its own width is a fixed constant that the zoom doesn't scale.
ui::Element render_creator(Workspace& ws, const state::BlockCreator& creator, float /*window_width*/) {
    const views::Theme& theme = ws.look().theme();
    const std::weak_ptr<Workspace> weak = ws.weak_from_this();

    ui::Element tabs = ui::div()
                           .flex_row()
                           .items_center()
                           .gap(2)
                           .p_x(8)
                           .bg(theme[views::Slot::Bar])
                           .border_b(1)
                           .border_color(theme[views::Slot::Border]);
    for (const Tab& tab : kTabs) tabs.child(render_tab(theme, tab, tab.mode == creator.mode, weak));

    ui::Element input_row = ui::div().p_y(8).p_x(10);
    // Without an input the row is still added, as empty padding.
    if (creator.input)
        input_row.child(views::render_text_input(views::TextField{creator.input, creator.input->focus_handle, 0}));

    std::optional<ui::Element> list;
    const auto rows = ws.creator_match_rows();
    // The highlight is derived from the stored selection together with the current row count,
    // rather than using the stored value directly as an index. When there is no row to highlight,
    // the list stays unset and its top border is left out along with the rows.
    if (const auto highlighted = state::highlighted_row(creator.selected, rows.size())) {
        ui::Element column = ui::div().flex_col().p_y(2);
        for (std::size_t i = 0; i < rows.size(); ++i) {
            column.child(render_match(theme, i, rows[i].get(), i == *highlighted, weak));
        }
        list = ui::div().border_t(1).border_color(theme[views::Slot::Border]).child(std::move(column));
    }

    ui::Element footer = ui::div()
                             .id("creator-footer")
                             .flex_row()
                             .items_center()
                             .justify_between()
                             .p_y(kBarPadY)
                             .p_x(kBarPadX)
                             .bg(theme[views::Slot::Bar])
                             .border_t(1)
                             .border_color(theme[views::Slot::Border])
                             .text_size(kHintTextSize)
                             .text_color(theme[views::Slot::TextDim])
                             .whitespace_nowrap()
                             .child(ui::text(std::string(kCreatorFooterTitle)))
                             .child(ui::text(actions::shortcut_label(creator_hint(creator.mode))));

    ui::Element panel = panel_shell(theme, kPanelRadius)
                            .id("creator")
                            .key_context("Creator")
                            .occlude()
                            .w(kCreatorPanelWidth)
                            .on_mouse_down(ui::MouseButton::Left, stop)
                            .on_mouse_down(ui::MouseButton::Right, stop)
                            .child(std::move(tabs))
                            .child(std::move(input_row))
                            .child(std::move(list))
                            .child(std::move(footer));
    return placed_inside(ws.host_window(), std::move(panel), creator_panel_anchor(creator.rect, ws.canvas().viewport()),
                         kCreatorPanelEdges);
}

// Takes the root as an rvalue and returns a reference, not a new element, so the caller must use
// the result while the element it passed in is still alive. The two pick actions call the same
// creator_set_kind as a click on a tab, and CreatorAccept ends in the same creator_accept as a
// click on a row, but with the selection left as it stands.
ui::Element&& with_creator_actions(ui::Element&& root, const std::weak_ptr<Workspace>& weak) {
    return std::move(root)
        .on_action<actions::CreatorUp>(on_workspace<actions::CreatorUp>(weak, [](Workspace& ws) { ws.creator_up(); }))
        .on_action<actions::CreatorDown>(
            on_workspace<actions::CreatorDown>(weak, [](Workspace& ws) { ws.creator_down(); }))
        .on_action<actions::CreatorAccept>(
            on_workspace<actions::CreatorAccept>(weak, [](Workspace& ws) { ws.creator_accept(); }))
        .on_action<actions::CreatorPickFile>(
            on_workspace<actions::CreatorPickFile>(weak, [](Workspace& ws) { ws.creator_set_kind(CreatorMode::File); }))
        .on_action<actions::CreatorPickDiff>(on_workspace<actions::CreatorPickDiff>(
            weak, [](Workspace& ws) { ws.creator_set_kind(CreatorMode::Diff); }));
}

}  // namespace zanfold::app::render
