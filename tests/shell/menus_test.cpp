// The six menus item by item, their key labels, and the actions their items dispatch.
#include <QAction>
#include <QMenu>
#include <QMenuBar>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "actions/key_bindings.h"
#include "app/workspace.h"
#include "model/canvas_file.h"
#include "shell/menus.h"
#include "actions/shortcut_label.h"
#include "shell/shell_test_support.h"
#include "shell/windows.h"
#include "support/process_app.h"
#include "ui/action.h"
#include "ui/app.h"
#include "ui/events.h"
#include "ui/window.h"

namespace zanfold {
namespace {

// One line per menu: its title, then each item as "label → action" or "-" for a separator.
const std::vector<std::vector<std::string>> kExpected{
    {"Zanfold", "About Zanfold \u2192 zanfold::ShowAbout", "-",
     "Check for Updates\u2026 \u2192 zanfold::CheckForUpdates", "-", "Quit Zanfold \u2192 zanfold::Quit"},
    {"File", "Open Project\u2026 \u2192 zanfold::OpenProject", "Open Canvas\u2026 \u2192 zanfold::OpenCanvas",
     "Save Canvas \u2192 zanfold::SaveCanvas", "-", "Find File\u2026 \u2192 zanfold::ShowPalette"},
    {"Edit", "Copy \u2192 zanfold::CopySelection", "Paste \u2192 zanfold::InputPaste", "Cut \u2192 zanfold::InputCut",
     "-", "Select All \u2192 zanfold::InputSelectAll"},
    {"View", "Zoom In \u2192 zanfold::ZoomIn", "Zoom Out \u2192 zanfold::ZoomOut",
     "Actual Size \u2192 zanfold::ResetZoom"},
    {"Party", "Host New Party \u2192 zanfold::StartParty",
     "Host Party (custom room)\u2026 \u2192 zanfold::HostPartyCustom", "Join Party\u2026 \u2192 zanfold::JoinParty",
     "-", "Leave Party \u2192 zanfold::LeaveParty"},
    {"Block", "Delete Selected \u2192 zanfold::DeleteBlock"},
};

// Triggers each item of a bare menu bar through a callback that only records action names, then
// compares the titles, labels, separators and their order with kExpected in one go.
TEST(Menus, TheMenuBarOnAWindowHoldsTheSixMenusAndEachItemDispatchesItsAction) {
    // Qt needs its application object before the first widget, so this comes ahead of the
    // QMenuBar.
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
            // The key appears in the item's text after a tab, and the window's own bindings act on
            // it. A shortcut on the QAction would be a second route for the same key.
            EXPECT_TRUE(item->shortcut().isEmpty()) << "menu items carry no Qt shortcut";
            item->trigger();
            const std::string label = item->text().section('\t', 0, 0).toStdString();
            // An item that dispatches nothing shows the previous item's action here, or "?" when
            // it is the first, so its line differs from the expected one.
            line.push_back(label + " \u2192 " + (dispatched.empty() ? std::string("?") : dispatched.back()));
        }
        seen.push_back(line);
    }
    EXPECT_EQ(seen, kExpected);
    // 3 + 4 + 4 + 3 + 4 + 1 items over the six menus. The count also catches an item that
    // dispatches twice, which the lines above would miss because they show the last action.
    EXPECT_EQ(dispatched.size(), 19u);
}

// ---- Items on a window ----

blocks::Block code_block(std::uint64_t id, std::string source) {
    blocks::Block block;
    block.id = id;
    block.rect = {{0, 0}, 540, 360};
    block.kind.value = blocks::CodeBlock{
        SharedText("a.txt"), blocks::Language::PlainText, SharedText(std::move(source)), 1, std::nullopt, std::nullopt};
    return block;
}

// The current flash message, or an empty string when none shows. The cases test its start with
// rfind(text, 0) == 0, which an empty string fails, so a missing message fails them too.
std::string flash_of(const app::Workspace& ws) {
    return ws.overlays().flash_message() ? std::string(ws.overlays().flash_message()->message.view()) : std::string();
}

class MenusOnAWindow : public shell_test::ShellFixture {
protected:
    // The item with this label (its key label cut off) and the menu that holds it.
    std::pair<QMenu*, QAction*> item(QMenuBar& bar, const std::string& label) {
        // The first match in menu order wins. A menu bar entry without a menu would be
        // dereferenced as null here.
        for (QAction* menu_action : bar.actions()) {
            for (QAction* entry : menu_action->menu()->actions()) {
                if (entry->text().section('\t', 0, 0).toStdString() == label) return {menu_action->menu(), entry};
            }
        }
        return {nullptr, nullptr};
    }
};

// Every item reaches the operation of its action on the window's workspace, through the menu and
// through its key; an item whose action has no handler yet shows disabled when its menu opens.
TEST_F(MenusOnAWindow, EachItemActsOnTheWorkspaceOrShowsDisabled) {
    // `before` sets up the workspace of a ready window ahead of the frame and the action; `check`
    // runs after the action, with the number of quits counted in that run.
    struct Case {
        const char* label;
        const char* keystroke;  // "" for an item without a key
        std::function<void(app::Workspace&)> before;
        std::function<void(app::Workspace&, ui::App&, int quits)> check;
    };
    const auto canvas = [this] { return site_ / "canvas.zanfold"; };
    // The first case has a second role: the disabled and enabled items are looked at in its menu
    // run, so a case put in front of it takes that over.
    const std::vector<Case> cases{
        {"Open Canvas\u2026", "cmd-shift-o",
         [&](app::Workspace&) {
             // The file is written only after the window has opened on a project without one, so
             // block 7 was not there at the start. A failed ASSERT here leaves the lambda, not the
             // whole test.
             ASSERT_TRUE(persist::save(canvas(), {{1, 2}, 0.5f}, {code_block(7, "x")}));
         },
         [](app::Workspace& ws, ui::App&, int) {
             ASSERT_TRUE(testing::pump_until([&] { return !ws.canvas_loading(); }));  // read off the UI thread
             ASSERT_EQ(ws.canvas().blocks().size(), 1u);
             EXPECT_EQ(ws.canvas().blocks()[0].id, 7u);
             EXPECT_EQ(flash_of(ws).rfind("Opened ", 0), 0u) << flash_of(ws);
         }},
        {"Save Canvas", "cmd-s", [](app::Workspace& ws) { ws.canvas().mutable_blocks() = {code_block(4, "saved")}; },
         [&](app::Workspace& ws, ui::App&, int) {
             // The write must be over before the file is read back. The run began by removing
             // canvas.zanfold, so a load that succeeds reads a file written since.
             ASSERT_TRUE(testing::pump_events_until([&] { return ws.canvas_writes_in_flight == 0; }, 20000));
             EXPECT_EQ(flash_of(ws).rfind("Saved ", 0), 0u) << flash_of(ws);
             auto loaded = persist::load(canvas());
             ASSERT_TRUE(loaded);
             ASSERT_EQ(loaded.value().blocks.size(), 1u);
             EXPECT_EQ(loaded.value().blocks[0].id, 4u);
         }},
        {"Zoom In", "cmd-=",
         [](app::Workspace& ws) {
             ws.canvas().set_viewport({{0, 0}, 0.5f});
         },
         [](app::Workspace& ws, ui::App&, int) {
             EXPECT_FLOAT_EQ(ws.canvas().viewport().zoom, 0.6f);
             // The canvas centre (700, 450) stays in place.
             EXPECT_FLOAT_EQ(ws.canvas().viewport().pan.x + 700 / 0.6f, 700 / 0.5f);
             // A canvas point's world place is pan + point / zoom. The centre is at (1400, 900)
             // with zoom 0.5; at 0.6 it lies (1166.67, 750) from the pan, which must therefore
             // become (233.33, 150).
             EXPECT_FLOAT_EQ(ws.canvas().viewport().pan.y + 450 / 0.6f, 450 / 0.5f);
         }},
        {"Zoom Out", "cmd--",
         [](app::Workspace& ws) {
             // Zooming out divides by the 1.2 that zooming in multiplies by: 0.5 becomes about
             // 0.4167.
             ws.canvas().set_viewport({{0, 0}, 0.5f});
         },
         [](app::Workspace& ws, ui::App&, int) { EXPECT_FLOAT_EQ(ws.canvas().viewport().zoom, 0.5f * 0.8333333f); }},
        {"Actual Size", "cmd-0",
         [](app::Workspace& ws) {
             ws.canvas().set_viewport({{5, 6}, 0.5f});
         },
         [](app::Workspace& ws, ui::App&, int) {
             // Only the zoom is reset and the pan stays. Holding the centre in place, as Zoom In
             // does, would have moved the pan to (705, 456).
             EXPECT_EQ(ws.canvas().viewport().zoom, 1.0f);
             EXPECT_EQ(ws.canvas().viewport().pan.x, 5.0f);
             EXPECT_EQ(ws.canvas().viewport().pan.y, 6.0f);
         }},
        {"Copy", "cmd-c",
         [](app::Workspace& ws) {
             // The cached rows repeat the source split at its newline and are stored under the
             // block's id, so the selection's rows and columns name the same characters in both.
             ws.canvas().mutable_blocks() = {code_block(3, "first line\nsecond")};
             views::TextLayout layout;
             layout.lines = std::make_shared<const views::Rows>(std::vector<std::string>{"first line", "second"});
             ws.canvas().layout_cache()->borrow().put(3, std::move(layout));
             // In block 3, from row 0, column 6 (after "first ") up to but not including row 1,
             // column 3. The two pieces are joined by a newline: "line\nsec".
             ws.canvas().set_text_sel(app::state::TextSelection{3, 0, 6, 1, 3});
         },
         [](app::Workspace&, ui::App& app, int) { EXPECT_EQ(app.clipboard().read_text(), "line\nsec"); }},
        {"Delete Selected", "delete",
         [](app::Workspace& ws) {
             // The second block shows that only the selected one goes; the selection must go with
             // it, or it would name a block that no longer exists.
             ws.canvas().mutable_blocks() = {code_block(3, "x"), code_block(5, "y")};
             ws.canvas().select_block(3);
         },
         [](app::Workspace& ws, ui::App&, int) {
             ASSERT_EQ(ws.canvas().blocks().size(), 1u);
             EXPECT_EQ(ws.canvas().blocks()[0].id, 5u);
             EXPECT_FALSE(ws.canvas().selected_block());
         }},
        {"Leave Party", "", [](app::Workspace& ws) { ws.party_session().set_party({}); },
         [](app::Workspace& ws, ui::App&, int) {
             EXPECT_FALSE(ws.party_session().party());
             EXPECT_EQ(flash_of(ws), "Left party");
         }},
        {"Open Project\u2026", "cmd-o", [](app::Workspace&) {},
         [](app::Workspace& ws, ui::App&, int) {
             // Open Project and Find File both show the palette; this one starts with "@" already
             // in its input.
             ASSERT_TRUE(ws.overlays().palette());
             EXPECT_EQ(ws.overlays().palette()->input->content, "@");
         }},
        {"Find File\u2026", "cmd-p", [](app::Workspace&) {},
         [](app::Workspace& ws, ui::App&, int) {
             ASSERT_TRUE(ws.overlays().palette());
             EXPECT_EQ(ws.overlays().palette()->input->content, "");
         }},
        {"Quit Zanfold", "cmd-q", [](app::Workspace&) {},
         [](app::Workspace&, ui::App&, int quits) { EXPECT_EQ(quits, 1); }},
    };
    // Copy sits in the same menu but has a handler, so it is one of the cases instead.
    const std::vector<std::string> disabled{"Paste", "Cut", "Select All"};

    // Eleven runs from the menus, then ten by key, as Leave Party has none. Each run builds its
    // own app, shell and window, so no clipboard, selection or flash message carries over.
    for (const bool by_key : {false, true}) {
        for (const Case& c : cases) {
            if (by_key && std::string_view(c.keystroke).empty()) continue;
            SCOPED_TRACE(std::string(c.label) + (by_key ? " by key" : " from the menu"));
            // The runs share one project directory, and the Open and Save cases leave a canvas
            // file there that the next window would otherwise find.
            std::filesystem::remove(canvas());
            ui::App app(std::make_unique<ui::MemoryClipboard>());
            int quits = 0;
            windows::Shell shell(app, [] {});
            // Quitting only counts here, so the test process lives on and the check can ask for
            // exactly one quit.
            menus::register_quit_handler(app, [&] { ++quits; });
            menus::register_update_and_about_handlers(app);
            actions::install_default_key_bindings(app);
            shell.install_menus();
            windows::open_project_window_full(shell, site_, std::nullopt, false, true);
            windows::ProjectWindow& window = *shell.windows().back();
            // The window has to finish starting before the case changes its workspace.
            ASSERT_TRUE(shell_test::wait_until_ready(window));
            app::Workspace& ws = window.workspace();
            c.before(ws);
            // Built after `before`, so the frame reflects the case's state. Its size gives the
            // canvas centre (700, 450) that the zoom cases reckon with.
            window.element_window().build_frame({1400, 900});
            if (by_key) {
                auto keystroke = ui::Keystroke::parse(c.keystroke);
                ASSERT_TRUE(keystroke);
                EXPECT_TRUE(window.element_window().dispatch_key_down({keystroke.value(), false}));
            } else {
                auto [menu, entry] = item(*window.menuBar(), c.label);
                ASSERT_NE(entry, nullptr);
                // The menu is never really opened, so the signal Qt sends on opening is emitted by
                // hand; the items' enabled state is brought up to date then.
                Q_EMIT menu->aboutToShow();
                EXPECT_TRUE(entry->isEnabled());
                entry->trigger();
            }
            c.check(ws, app, quits);
            // This compares pointers, not text: it holds for the first case's own label, so the
            // extra checks run once.
            if (!by_key && c.label == cases.front().label) {
                for (const std::string& label : disabled) {
                    auto [menu, entry] = item(*window.menuBar(), label);
                    ASSERT_NE(entry, nullptr) << label;
                    Q_EMIT menu->aboutToShow();
                    EXPECT_FALSE(entry->isEnabled()) << label;
                }
                // Their handlers were registered above. The items are looked at but not triggered.
                for (const char* label : {"About Zanfold", "Check for Updates\u2026"}) {
                    auto [menu, entry] = item(*window.menuBar(), label);
                    Q_EMIT menu->aboutToShow();
                    EXPECT_TRUE(entry->isEnabled()) << label;
                }
            }
            shell.close_all();
        }
    }
}

TEST(Menus, ItemsShowTheirBoundKeysAsCtrlLabels) {
    shell_test::qt_app();
    QMenuBar bar;
    menus::fill_menu_bar(bar, [](const ui::Action&) {});
    std::map<std::string, std::string> keys;
    for (QAction* menu_action : bar.actions()) {
        for (QAction* item : menu_action->menu()->actions()) {
            // An item's text is its label, a tab and its key. section('\t', 1) takes what follows
            // the first tab and gives an empty string when there is no tab.
            if (!item->isSeparator())
                keys[item->text().section('\t', 0, 0).toStdString()] = item->text().section('\t', 1).toStdString();
        }
    }
    // Zoom In answers to cmd-= in the cases above, yet its label is Ctrl++, the form that cmd-plus
    // gives; cmd-= would read Ctrl+=.
    const std::pair<const char*, const char*> cases[] = {
        {"Quit Zanfold", "Ctrl+Q"},
        {"Open Canvas\u2026", "Ctrl+Shift+O"},
        {"Find File\u2026", "Ctrl+P"},
        {"Copy", "Ctrl+C"},
        {"Paste", "Ctrl+V"},
        {"Select All", "Ctrl+A"},
        {"Zoom In", "Ctrl++"},
        {"Zoom Out", "Ctrl+-"},
        {"Actual Size", "Ctrl+0"},
        {"Host New Party", "Ctrl+Shift+P"},
        {"Join Party\u2026", "Ctrl+Shift+J"},
        {"Delete Selected", "Delete"},
        {"About Zanfold", ""},
        {"Check for Updates\u2026", ""},
        {"Leave Party", ""},
        {"Host Party (custom room)\u2026", ""},
    };
    // at() throws for a label that no menu holds. With operator[] a missing item would get an
    // empty key and pass wherever no key is expected.
    for (const auto& [label, expected] : cases) EXPECT_EQ(keys.at(label), expected) << label;
}

TEST(Menus, KeystrokeLabels) {
    // The dash both separates the parts and is a key itself: in "cmd--" the first one separates
    // and the second is the key, and a lone "-" is just the key. A plus key is spelled out as
    // "plus".
    const std::pair<const char*, const char*> cases[] = {
        {"cmd-q", "Ctrl+Q"},
        {"cmd-shift-o", "Ctrl+Shift+O"},
        {"cmd--", "Ctrl+-"},
        {"cmd-=", "Ctrl+="},
        {"cmd-plus", "Ctrl++"},
        {"-", "-"},
        {"alt-backspace", "Alt+Backspace"},
        {"shift-enter", "Shift+Enter"},
    };
    for (const auto& [keystroke, label] : cases) EXPECT_EQ(actions::keystroke_label(keystroke), label) << keystroke;
}

}  // namespace
}  // namespace zanfold
