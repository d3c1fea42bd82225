// Building the menu bars from the table, with the keys of their items, and the application-wide handlers.
#include "menus.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "about.h"
#include "actions/actions.h"
#include "json/value.h"
#include "actions/key_bindings.h"
#include "actions/shortcut_label.h"
#include "base/logging.h"
#include "ui/app.h"
#include "updater.h"

namespace zanfold::menus {

void fill_menu_bar(QMenuBar& bar, std::function<void(const ui::Action&)> dispatch,
                   std::function<bool(const ui::Action&)> available) {
    // Both callbacks move to the heap once, because the lambdas below outlive this call and can
    // then share one callable instead of each holding a copy.
    auto shared_dispatch = std::make_shared<std::function<void(const ui::Action&)>>(std::move(dispatch));
    auto shared_available = std::make_shared<std::function<bool(const ui::Action&)>>(std::move(available));
    for (const Menu& menu : kMenuBar) {
        QMenu* qt_menu = bar.addMenu(QString::fromUtf8(menu.title.data(), static_cast<int>(menu.title.size())));
        std::vector<std::pair<QAction*, std::string>> items;
        for (const MenuItem& item : menu.items) {
            if (item.separator()) {
                qt_menu->addSeparator();
                continue;
            }
            QString text = QString::fromUtf8(item.label.data(), static_cast<int>(item.label.size()));
            // Text after a tab is shown as the item's key; it registers no Qt shortcut.
            if (const std::string keys = actions::binding_label(item.action); !keys.empty()) {
                text += '\t' + QString::fromStdString(keys);
            }
            QAction* action = qt_menu->addAction(text);
            // Stops Qt from deriving a role from the text, which on macOS could move items such as
            // About or Quit out of this menu.
            action->setMenuRole(QAction::NoRole);
            // The action is built afresh on each trigger, and nothing is dispatched when
            // build_action yields none. With qt_menu as context, the connection ends with the
            // menu.
            QObject::connect(action, &QAction::triggered, qt_menu, [shared_dispatch, name = std::string(item.action)] {
                if (auto built = actions::build_action(name, json::Value{})) (*shared_dispatch)(*built);
            });
            items.emplace_back(action, item.action);
        }
        // Tests the function inside the shared pointer, not the pointer, which is never null here;
        // without an availability check the items stay enabled.
        if (!*shared_available) continue;
        // Whether an item can act depends on the focus and the frame, so it is asked as the menu opens.
        QObject::connect(qt_menu, &QMenu::aboutToShow, qt_menu, [shared_available, items = std::move(items)] {
            for (const auto& [action, name] : items) {
                const auto built = actions::build_action(name, json::Value{});
                // A name that builds no action is disabled too, and testing built first keeps an
                // empty result from being dereferenced.
                action->setEnabled(built && (*shared_available)(*built));
            }
        });
    }
}

// The handler keeps quit after this returns, so whatever it captures by reference must still exist
// when Quit is dispatched.
void register_quit_handler(ui::App& app, std::function<void()> quit) {
    app.on_action<actions::Quit>([quit = std::move(quit)](const actions::Quit&) { quit(); });
}

void register_update_and_about_handlers(ui::App& app) {
    app.on_action<actions::CheckForUpdates>([](const actions::CheckForUpdates&) { check_for_updates_action(); });
    app.on_action<actions::ShowAbout>([](const actions::ShowAbout&) { about::show(); });
}

void check_for_updates_action() {
    log::info("zanfold", "action: CheckForUpdates dispatched");
    // The feedback appears only when the updater returns false; the log line above is written
    // either way.
    if (!updater::check_for_updates()) updater::show_unavailable_feedback();
}

}  // namespace zanfold::menus
