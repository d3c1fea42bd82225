// The command registry: every palette row and menu row names an action whose command the handler
// table runs in that place, shows the action table's label and the key map's shortcut, and the
// root element handles every command that needs no menu; then presses on palette and menu rows in
// a window run their actions.
#include "actions/actions.h"
#include "actions/key_bindings.h"
#include "actions/shortcut_label.h"
#include "app/commands.h"
#include "app/render/context_menus.h"
#include "support/render_test_support.h"

#include <gtest/gtest.h>

namespace zanfold::testing {
namespace {

using app::CommandNeeds;
using app::render::MenuRow;
using app::state::BlockMenu;
using app::state::CanvasMenu;
using app::state::CommentMenu;
using app::state::TextSelection;

// The shortcut text of an action read straight off the binding table: its first binding's
// keystroke in key names, empty when no key is bound to it.
std::string key_map_text(std::string_view action) {
    for (const actions::BindingRow& row : actions::kDefaultBindings) {
        if (row.action == action) return actions::keystroke_label(row.keystroke);
    }
    return {};
}

// Labels a row shows in place of its action's label while its state says so.
bool is_state_label(std::string_view label) {
    return label == "Hide Sync Debug" || label == "Mark Unresolved" || label == "Settings";
}

class CommandRegistry : public RenderFixture {
protected:
    void SetUp() override {
        RenderFixture::SetUp();
        open_window();
    }
    // Right-presses at a window point (a real press and release).
    void right_press(ui::Point at) {
        window->mouse_down(at, ui::MouseButton::Right);
        window->mouse_up(at, ui::MouseButton::Right);
    }
};

TEST_F(CommandRegistry, EveryPaletteRowRunsAnActionTheRootHandlesAndShowsItsKey) {
    // Both variants of the list: outside a party, and in one with the sync-debug panel shown.
    std::vector<app::state::CommandEntry> rows = ws->all_commands();
    ws->party_session().set_party({});
    ws->overlays().set_show_sync_debug(true);
    const auto in_party = ws->all_commands();
    rows.insert(rows.end(), in_party.begin(), in_party.end());
    ASSERT_EQ(rows.size(), 17u + 18u);
    for (const auto& row : rows) {
        const app::CommandHandler* handler = app::find_command_handler(row.action);
        ASSERT_NE(handler, nullptr) << row.action;
        EXPECT_EQ(handler->needs, CommandNeeds::Nothing) << row.action;
        const actions::ActionRow* table_row = actions::find_action_row(row.action);
        ASSERT_NE(table_row, nullptr) << row.action;
        EXPECT_FALSE(table_row->group.empty()) << row.action;
        EXPECT_EQ(row.group, table_row->group) << row.action;
        if (!is_state_label(row.label)) {
            EXPECT_EQ(row.label, table_row->label) << row.action;
        }
        EXPECT_EQ(row.shortcut, key_map_text(row.action)) << row.action;
        // The window's root element takes the action, so a key bound to it later works too.
        EXPECT_TRUE(window->window().can_dispatch_action(*actions::build_action(row.action, {}))) << row.action;
    }
}

TEST_F(CommandRegistry, EveryMenuRowRunsAnActionHandledInItsMenuAndShowsItsKey) {
    struct Case {
        const char* menu;
        std::vector<MenuRow> rows;
        CommandNeeds menu_needs;  // the scope a row of this menu may ask for beyond the root's
    };
    const TextSelection sel{3, 0, 0, 0, 4};
    const Case cases[] = {
        {"comment", app::render::comment_menu_rows(CommentMenu{1, 2, false, false, {}}), CommandNeeds::CommentMenu},
        {"comment, resolved", app::render::comment_menu_rows(CommentMenu{1, 2, true, false, {}}),
         CommandNeeds::CommentMenu},
        {"block", app::render::block_menu_rows(BlockMenu{sel, 3, {}, true}, true), CommandNeeds::BlockMenu},
        {"canvas", app::render::canvas_menu_rows(), CommandNeeds::CanvasMenu},
    };
    for (const Case& c : cases) {
        for (const MenuRow& row : c.rows) {
            if (row.kind != MenuRow::Kind::Item) continue;
            const std::string where = std::string(c.menu) + " / " + std::string(row.label);
            const app::CommandHandler* handler = app::find_command_handler(row.action);
            ASSERT_NE(handler, nullptr) << where;
            EXPECT_TRUE(handler->needs == CommandNeeds::Nothing || handler->needs == c.menu_needs) << where;
            if (!is_state_label(row.label)) {
                EXPECT_EQ(row.label, actions::action_label(row.action)) << where;
            }
            const std::string key = key_map_text(row.action);
            EXPECT_EQ(app::render::menu_row_shortcut(row), key.empty() ? std::string(row.mark) : key) << where;
        }
    }
    // The rows that show a key, as the menus draw them.
    EXPECT_EQ(app::render::menu_row_shortcut(app::render::canvas_menu_rows()[4]), "Ctrl+P");
    EXPECT_EQ(app::render::menu_row_shortcut(app::render::block_menu_rows(BlockMenu{sel, 3, {}, true}).back()),
              "Ctrl+C");
}

TEST_F(CommandRegistry, AMenuCommandOutsideItsMenuDoesNothing) {
    // A canvas-menu row's action dispatched without the menu has no point to act on.
    for (std::string_view action :
         {actions::NewCodeBlock::NAME, actions::AddComment::NAME, actions::DeleteComment::NAME}) {
        EXPECT_FALSE(app::run_command(*ws, action, {})) << action;
    }
    EXPECT_FALSE(ws->overlays().creator());
    EXPECT_FALSE(app::run_command(*ws, "zanfold::NoSuchAction", {}));
    EXPECT_FALSE(app::run_command(*ws, actions::Quit::NAME, {}));  // the application's, not a window's
}

TEST_F(CommandRegistry, PressesOnPaletteCommandRowsRunTheirActions) {
    struct Case {
        const char* typed;
        const char* row_text;  // group, label, shortcut as drawn
        std::function<bool()> done;
    };
    const Case cases[] = {
        {"Change Theme: Light", "AppearanceChange Theme: Light", [&] { return ws->look().is_light(); }},
        {"Toggle Theme", "AppearanceToggle Theme", [&] { return !ws->look().is_light(); }},
        {"Zoom Out", "ViewZoom OutCtrl+-", [&] { return ws->canvas().viewport().zoom < 1.0f; }},
        {"Reset Zoom", "ViewReset ZoomCtrl+0", [&] { return ws->canvas().viewport().zoom == 1.0f; }},
        {"Set Agent API Key", "WorkspaceSet Agent API Key\u2026",
         [&] {
             return ws->overlays().settings_open() &&
                    window->window().is_focused(ws->overlays().settings_key_input()->focus_handle);
         }},
    };
    for (const Case& c : cases) {
        window->key("cmd-p");
        ASSERT_TRUE(ws->overlays().palette()) << c.typed;
        window->type_text(std::string(">") + c.typed);
        EXPECT_EQ(window->text(ui::ElementId("palette-cmd", 0)), c.row_text) << c.typed;
        window->click(ui::ElementId("palette-cmd", 0));
        EXPECT_FALSE(ws->overlays().palette()) << c.typed;
        EXPECT_TRUE(c.done()) << c.typed;
        window->key("escape");  // closes the settings a row opened
        window->draw(true);
    }
}

TEST_F(CommandRegistry, EnterOnAPaletteCommandRunsItsAction) {
    window->key("cmd-p");
    window->type_text(">sync debug");
    window->key("enter");
    EXPECT_FALSE(ws->overlays().palette());
    EXPECT_TRUE(ws->overlays().show_sync_debug());
    window->key("cmd-p");
    window->type_text(">sync debug");
    EXPECT_EQ(window->text(ui::ElementId("palette-cmd", 0)), "DebugHide Sync Debug");
    window->key("enter");
    EXPECT_FALSE(ws->overlays().show_sync_debug());
}

TEST_F(CommandRegistry, PressesOnContextMenuRowsRunTheirActions) {
    blocks::Block block = code_at(1, {{100, 100}, 400, 300}, "fn main() {\n}\n");
    block.comments = {blocks::Comment{7, 0, 0, "fn main() {", "look here", false}};
    show({std::move(block)});

    // The canvas menu's "Find File…" (it shows Ctrl+P) opens the palette.
    right_press({900, 600});
    ASSERT_TRUE(ws->overlays().canvas_menu());
    EXPECT_EQ(window->text(ui::ElementId("ctxmenu-item", 3)), "Find File\u2026Ctrl+P");
    window->click(ui::ElementId("ctxmenu-item", 3));
    EXPECT_FALSE(ws->overlays().canvas_menu());
    EXPECT_TRUE(ws->overlays().palette());
    window->key("escape");

    // Its "New Diff Block…" opens the creator in the diff mode.
    right_press({900, 600});
    window->click(ui::ElementId("ctxmenu-item", 1));
    EXPECT_FALSE(ws->overlays().canvas_menu());
    ASSERT_TRUE(ws->overlays().creator());
    EXPECT_EQ(ws->overlays().creator()->mode, app::state::CreatorMode::Diff);
    window->key("escape");

    // The comment menu's "Copy" copies the comment it was opened on.
    window->draw(true);
    right_press(window->center(ui::ElementId("comment-card", 7)));
    ASSERT_TRUE(ws->overlays().comment_menu());
    window->click(ui::ElementId("ctxmenu-item", 4));
    EXPECT_FALSE(ws->overlays().comment_menu());
    EXPECT_EQ(app_.clipboard().read_text(), "look here");
}

}  // namespace
}  // namespace zanfold::testing
