// Floating panels kept inside the window (menus opened near an edge, the party dialog in a narrow
// window, a tooltip at the right edge), overlays that occlude what lies under them (the minimap and
// the sync-debug panel under the command palette), and shortcut texts taken from the key bindings.
#include "support/render_test_support.h"

#include "app/render/overlay.h"
#include "views/fonts.h"

#include <QImage>

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace zanfold::testing {
namespace {

// Drives menus, dialogs, tooltips and the palette with real presses and keys, then judges them by
// laid-out bounds, row texts, hover state and grabbed pixels. Most tests open a window of a chosen
// size, put blocks on the canvas with show() and act through the window; the tooltip test builds a
// bare window of its own. Window size and input coordinates belong together, so changing one means
// recomputing the other.
class Overlays : public RenderFixture {
protected:
    // Fails when the element lies partly outside the window (or is not drawn).
    void expect_inside(const ui::ElementId& id, const std::string& context) {
        const auto bounds = window->bounds(id);
        // Guards the dereferences below. In a helper it ends only the helper, so the calling test
        // carries on with its next element.
        ASSERT_TRUE(bounds) << context << ": " << id.to_string();
        const ui::Size size = window->size();
        EXPECT_GE(bounds->left(), 0) << context << ": " << id.to_string();
        EXPECT_GE(bounds->top(), 0) << context << ": " << id.to_string();
        EXPECT_LE(bounds->right(), size.width) << context << ": " << id.to_string();
        EXPECT_LE(bounds->bottom(), size.height) << context << ": " << id.to_string();
    }
    // The menu panel and every row of it lie inside the window.
    void expect_menu_inside(const std::string& context) {
        expect_inside(ui::ElementId("menu-panel"), context);
        // Rows are checked one by one because a row can stick out of a panel that itself fits.
        for (const ui::Element* row : window->find_all("ctxmenu-item")) expect_inside(row->element_id(), context);
    }
};

TEST_F(Overlays, MenusOpenedNearAnEdgeKeepEveryRowInsideAndReachable) {
    struct Case {
        const char* name;
        std::function<void()> open;  // the right press that opens the menu
        std::function<bool()> opened;
        std::uint64_t last_row;  // clicked, then `done` holds
        std::function<bool()> done;
    };
    // The window is 480 by 360, so the first press lies 10 from both the right and bottom edges
    // and the last 25 above the bottom. A menu simply hung below the pointer would run out of the
    // window there.
    const Case cases[] = {
        {"canvas menu at the bottom-right corner",
         [&] {
             window->click({470, 350}, ui::MouseButton::Right);
         },
         [&] { return ws->overlays().canvas_menu().has_value(); }, 5, [&] { return ws->overlays().settings_open(); }},
        {"comment menu of a card at the right edge",
         [&] { window->click(window->center(ui::ElementId("comment-card", 7)), ui::MouseButton::Right); },
         [&] { return ws->overlays().comment_menu().has_value(); }, 5,
         [&] { return ws->find_block(1)->comments.empty(); }},
        {"block menu at the bottom of a block",
         [&] {
             window->click({150, 335}, ui::MouseButton::Right);
         },
         [&] { return ws->overlays().block_menu().has_value(); }, 0, [] { return true; }},
    };
    for (const Case& c : cases) {
        // A fresh window and block for each case, since the comment menu's last row deletes the
        // comment and the canvas menu's opens the settings.
        open_window(true, {480, 360});
        blocks::Block block = code_at(1, {{10, 60}, 200, 290});
        // Id 7 is the one the comment case looks up as its card; the block's comment list must be
        // empty once the row is clicked.
        block.comments = {blocks::Comment{7, 0, 0, "fn main() {}", "look here", false}};
        show({std::move(block)});
        c.open();
        ASSERT_TRUE(c.opened()) << c.name;
        expect_menu_inside(c.name);
        if (window->find(ui::ElementId("ctxmenu-item", c.last_row))) {
            window->click(ui::ElementId("ctxmenu-item", c.last_row));
            EXPECT_TRUE(c.done()) << c.name;
        }
    }
}

TEST_F(Overlays, MenuShortcutsAreTheKeyBindingsOfWhatTheRowsDo) {
    open_window(true, {1400, 900});
    show({});
    // The canvas is empty, so the press meets no block and opens the canvas menu, not a block's.
    window->click({700, 500}, ui::MouseButton::Right);
    ASSERT_TRUE(ws->overlays().canvas_menu());
    // A row's text is its label and shortcut run together without a space. Bindings written with
    // "cmd" are shown as "Ctrl", so "cmd-p" appears as "Ctrl+P".
    EXPECT_EQ(*window->text(ui::ElementId("ctxmenu-item", 3)), "Find File\u2026Ctrl+P");
    EXPECT_EQ(*window->text(ui::ElementId("ctxmenu-item", 4)), "Reset ZoomCtrl+0");
    EXPECT_EQ(*window->text(ui::ElementId("ctxmenu-item", 2)), "New Agent Block\u2726");
    window->key("escape");
    EXPECT_FALSE(ws->overlays().canvas_menu());
    // The keys the menu shows do what its rows do.
    window->key("cmd--");
    // Zoom has to leave 1 first, or the reset below would pass without doing anything.
    ASSERT_LT(ws->canvas().viewport().zoom, 1.0f);
    window->key("cmd-0");
    EXPECT_EQ(ws->canvas().viewport().zoom, 1.0f);
    window->key("cmd-p");
    EXPECT_TRUE(ws->overlays().palette());
}

TEST_F(Overlays, ThePartyDialogFitsANarrowWindow) {
    for (const float width : {300.0f, 439.0f, 1400.0f}) {
        open_window(true, {width, 700});
        window->key("cmd-shift-j");
        ASSERT_TRUE(ws->overlays().party_modal()) << width;
        // The title and buttons are checked besides the panel, because they could overflow it in a
        // narrow window.
        for (const char* id : {"party-panel", "party-title", "party-cancel", "party-confirm"})
            expect_inside(ui::ElementId(id), std::to_string(width));
        // Shows that the button can be pressed at this width, not merely that it is drawn inside.
        window->click(ui::ElementId("party-cancel"));
        EXPECT_FALSE(ws->overlays().party_modal()) << width;
    }
}

TEST_F(Overlays, ATooltipAtTheRightEdgeMovesIntoTheWindow) {
    // With inset 0 the dot spans x 390 to 400, so a tip starting at its centre, 395, would run off
    // the window and must shift left. With inset 300 the dot's centre is at 95, there is room, and
    // the tip has to start exactly there.
    for (const float right_inset : {0.0f, 300.0f}) {
        ui::TestWindow tip_window(
            [right_inset](ui::Window&) {
                return ui::div().size_full().child(
                    ui::div().id("dot").absolute().top(10).right(right_inset).w(10).h(10).tooltip([](ui::Window& w) {
                        // Without wrapping the tip keeps its full text width, so it can fit at the
                        // edge only by moving, not by breaking into lines.
                        return app::render::tooltip_inside(w, ui::div().id("tip").p_x(6).whitespace_nowrap().child(
                                                                  ui::text("Someone with a long name")));
                    }));
            },
            {400, 300});
        // The dot has no bounds until a frame is laid out, and the pointer move below needs its
        // centre.
        tip_window.draw(true);
        tip_window.mouse_move(tip_window.center("dot"));
        // Ten milliseconds past the delay, so the tip is due.
        tip_window.advance_ms(ui::kTooltipDelayMs + 10);
        const auto tip = tip_window.bounds("tip");
        ASSERT_TRUE(tip) << right_inset;
        EXPECT_LE(tip->right(), 400 - app::render::kWindowEdgeMargin) << right_inset;
        EXPECT_GE(tip->left(), 0) << right_inset;
        // Where it fits, it starts at the pointer.
        if (right_inset > 0) EXPECT_FLOAT_EQ(tip->left(), tip_window.center("dot").x) << right_inset;
    }
}

TEST_F(Overlays, TheMinimapLiesUnderThePalettesBackdrop) {
    open_window(true, {1400, 900});
    show({code_at(1, {{0, 0}, 540, 360})}, {{0, 0}, 1.0f});
    // The point (1258, 826), given as an offset from 1198, 726. These numbers hold for a 1400 by
    // 900 window only.
    const ui::Point inside_map{1198 + 60, 726 + 100};
    const QRgb bright = window->grab().pixel(int(inside_map.x), int(inside_map.y));

    window->key("cmd-p");
    ASSERT_TRUE(ws->overlays().palette());
    const QRgb dimmed = window->grab().pixel(int(inside_map.x), int(inside_map.y));
    // qGray reduces a pixel to one brightness value. Block and viewport are the same in both
    // grabs, so the palette accounts for the drop.
    EXPECT_LT(qGray(dimmed), qGray(bright)) << "the backdrop dims the minimap like the canvas";
    const blocks::Viewport before = ws->canvas().viewport();
    // A whole press, move and release, so that both a jump on press and a drag would show up in
    // the viewport.
    window->mouse_down(window->center("minimap"));
    window->mouse_move({1198 + 10, 726 + 10});
    window->mouse_up({1198 + 10, 726 + 10});
    EXPECT_EQ(ws->canvas().viewport(), before) << "a press under the palette navigates nothing";
    EXPECT_TRUE(ws->canvas().drag().is_none());
    EXPECT_TRUE(ws->overlays().palette());

    // With the palette closed the minimap navigates again.
    window->key("escape");
    // The counterpart to the press above: the same spot now pans, so it was the palette that held
    // the map still and not a press that missed it.
    window->mouse_down(window->center("minimap"));
    window->mouse_up(window->center("minimap"));
    EXPECT_NE(ws->canvas().viewport().pan, before.pan);
}

TEST_F(Overlays, TheSyncDebugPanelStepsBackUnderThePaletteAndTheSettings) {
    open_window(true, {1400, 900});
    show({code_at(1, {{0, 0}, 540, 360})});
    window->key("cmd-p");
    // The ">" prefix switches the palette from files to commands; enter then runs the match.
    window->type_text(">sync debug");
    window->key("enter");
    ASSERT_TRUE(ws->overlays().show_sync_debug());
    EXPECT_TRUE(window->find("sync-debug"));

    // The palette's rows, shortcut column included, are not covered.
    window->key("cmd-p");
    window->type_text(">");
    // The panel is only left out of the drawing: it returns below when the palette closes, without
    // being switched on again.
    EXPECT_FALSE(window->find("sync-debug"));
    const ui::Bounds list = *window->bounds(ui::ElementId("palette-list"));
    // Ids are collected before the loop because moving the pointer can bring a new frame, and the
    // element pointers belong to the current one.
    std::vector<ui::ElementId> rows;
    for (const ui::Element* row : window->find_all("palette-cmd")) rows.push_back(row->element_id());
    for (const ui::ElementId& row : rows) {
        const ui::Bounds at = *window->bounds(row);
        // Rows cut off by the list's lower edge are skipped too, since their middle may not be on
        // show.
        if (at.bottom() > list.bottom()) continue;  // scrolled out of the list
        // The right end of the row: the shortcut column.
        window->mouse_move({at.right() - 4, at.top() + at.size.height / 2});
        // Hover goes to what lies on top at that point, so a panel covering the shortcut column
        // would fail here.
        EXPECT_TRUE(window->window().is_hovered(row)) << row.to_string();
    }
    window->key("escape");
    EXPECT_TRUE(window->find("sync-debug"));

    window->key("cmd-p");
    window->type_text(">open settings");
    window->key("enter");
    ASSERT_TRUE(ws->overlays().settings_open());
    // The palette has closed by now, so it is the settings that keep the panel away.
    EXPECT_FALSE(window->find("sync-debug"));
    window->key("escape");
    EXPECT_TRUE(window->find("sync-debug"));
}

TEST_F(Overlays, PaletteShortcutsAreTheCommandsKeyBindings) {
    struct Case {
        const char* label;
        const char* shortcut;  // empty: no key runs the command
    };
    const Case cases[] = {
        {"Open Canvas\u2026", "Ctrl+Shift+O"},
        {"Open Recent Project\u2026", "Ctrl+O"},
        {"Host New Party", "Ctrl+Shift+P"},
        {"Join Party\u2026", "Ctrl+Shift+J"},
        {"Save Canvas", "Ctrl+S"},
        {"Find File\u2026", "Ctrl+P"},
        {"Reset Zoom", "Ctrl+0"},
        {"Open Agent History", "Ctrl+Shift+H"},
        {"Change Theme: Dark", ""},
    };
    open_window(true, {1400, 900});
    window->key("cmd-p");
    // The bare prefix leaves the commands unfiltered, so one listing serves all the cases.
    window->type_text(">");
    for (const Case& c : cases) {
        std::optional<std::string> shown;
        for (const ui::Element* row : window->find_all("palette-cmd")) {
            const std::string text = row->text_content();
            if (text.find(c.label) != std::string::npos) shown = text;
        }
        ASSERT_TRUE(shown) << c.label;
        // Compares the end of the row, as other text may precede the label. With an empty shortcut
        // the row must end in the label itself, so a key shown beside "Change Theme: Dark" would
        // fail.
        EXPECT_TRUE(shown->ends_with(std::string(c.label) + c.shortcut)) << *shown;
    }
    // The key shown beside "Open Recent Project…" lists the recent projects.
    window->key("escape");
    window->key("cmd-o");
    ASSERT_TRUE(ws->overlays().palette());
    // "@" is the prefix for recent projects, as ">" is for commands, so the key opens the palette
    // already in that mode.
    EXPECT_EQ(ws->overlays().palette()->input->content, "@");
}

}  // namespace
}  // namespace zanfold::testing
