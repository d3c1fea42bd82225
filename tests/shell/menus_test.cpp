// The six menus item by item, their key labels, and the actions their items dispatch.
#include <QAction>
#include <QMenu>
#include <QMenuBar>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/menus.h"
#include "shell/shell_test_support.h"
#include "ui/action.h"

namespace zanfold {
namespace {

// One line per menu: its title, then each item as "label → action" or "-" for a separator.
const std::vector<std::vector<std::string>> kExpected{
    {"Zanfold", "About Zanfold \u2192 zanfold::ShowAbout", "-", "Check for Updates\u2026 \u2192 zanfold::CheckForUpdates",
     "-", "Quit Zanfold \u2192 zanfold::Quit"},
    {"File", "Open Project\u2026 \u2192 zanfold::OpenProject", "Open Canvas\u2026 \u2192 zanfold::OpenCanvas",
     "Save Canvas \u2192 zanfold::SaveCanvas", "-", "Find File\u2026 \u2192 zanfold::ShowPalette"},
    {"Edit", "Copy \u2192 zanfold::CopySelection", "Paste \u2192 zanfold::InputPaste", "Cut \u2192 zanfold::InputCut",
     "-", "Select All \u2192 zanfold::InputSelectAll"},
    {"View", "Zoom In \u2192 zanfold::ZoomIn", "Zoom Out \u2192 zanfold::ZoomOut", "Actual Size \u2192 zanfold::ResetZoom"},
    {"Party", "Host New Party \u2192 zanfold::StartParty", "Host Party (custom room)\u2026 \u2192 zanfold::HostPartyCustom",
     "Join Party\u2026 \u2192 zanfold::JoinParty", "-", "Leave Party \u2192 zanfold::LeaveParty"},
    {"Block", "Delete Selected \u2192 zanfold::DeleteBlock"},
};

TEST(Menus, TheMenuBarOnAWindowHoldsTheSixMenusAndEachItemDispatchesItsAction) {
    shell_test::qt_app();
    QMenuBar bar;
    std::vector<std::string> dispatched;
    menus::fill_menu_bar(bar, [&](const ui::Action& action) { dispatched.emplace_back(action.name()); });

    std::vector<std::vector<std::string>> seen;
    for (QAction* menu_action : bar.actions()) {
        QMenu* menu = menu_action->menu();
        ASSERT_NE(menu, nullptr);
        std::vector<std::string> line{menu->title().toStdString()};
        for (QAction* item : menu->actions()) {
            if (item->isSeparator()) {
                line.push_back("-");
                continue;
            }
            EXPECT_TRUE(item->shortcut().isEmpty()) << "menu items carry no Qt shortcut";
            item->trigger();
            const std::string label = item->text().section('\t', 0, 0).toStdString();
            line.push_back(label + " \u2192 " + (dispatched.empty() ? std::string("?") : dispatched.back()));
        }
        seen.push_back(line);
    }
    EXPECT_EQ(seen, kExpected);
    EXPECT_EQ(dispatched.size(), 19u);
}

TEST(Menus, ItemsShowTheirBoundKeysAsCtrlLabels) {
    shell_test::qt_app();
    QMenuBar bar;
    menus::fill_menu_bar(bar, [](const ui::Action&) {});
    std::map<std::string, std::string> keys;
    for (QAction* menu_action : bar.actions()) {
        for (QAction* item : menu_action->menu()->actions()) {
            if (!item->isSeparator()) keys[item->text().section('\t', 0, 0).toStdString()] = item->text().section('\t', 1).toStdString();
        }
    }
    const std::pair<const char*, const char*> cases[] = {
        {"Quit Zanfold", "Ctrl+Q"},         {"Open Canvas\u2026", "Ctrl+Shift+O"}, {"Find File\u2026", "Ctrl+P"},
        {"Copy", "Ctrl+C"},                 {"Paste", "Ctrl+V"},                   {"Select All", "Ctrl+A"},
        {"Zoom In", "Ctrl++"},              {"Zoom Out", "Ctrl+-"},                {"Actual Size", "Ctrl+0"},
        {"Host New Party", "Ctrl+Shift+P"}, {"Join Party\u2026", "Ctrl+Shift+J"},  {"Delete Selected", "Delete"},
        {"About Zanfold", ""},              {"Check for Updates\u2026", ""},       {"Leave Party", ""},
        {"Host Party (custom room)\u2026", ""},
    };
    for (const auto& [label, expected] : cases) EXPECT_EQ(keys.at(label), expected) << label;
}

TEST(Menus, KeystrokeLabels) {
    const std::pair<const char*, const char*> cases[] = {
        {"cmd-q", "Ctrl+Q"}, {"cmd-shift-o", "Ctrl+Shift+O"}, {"cmd--", "Ctrl+-"}, {"cmd-=", "Ctrl+="},
        {"cmd-plus", "Ctrl++"}, {"-", "-"}, {"alt-backspace", "Alt+Backspace"}, {"shift-enter", "Shift+Enter"},
    };
    for (const auto& [keystroke, label] : cases) EXPECT_EQ(menus::keystroke_label(keystroke), label) << keystroke;
}

}  // namespace
}  // namespace zanfold
