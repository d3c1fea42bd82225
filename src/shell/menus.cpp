// Building the menu bars from the table, their shortcut labels, and the application-wide handlers.
#include "menus.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>

#include <cctype>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "about.h"
#include "actions/actions.h"
#include "json/value.h"
#include "actions/key_bindings.h"
#include "base/logging.h"
#include "ui/app.h"
#include "updater.h"

namespace zanfold::menus {

namespace {

// How the menus name a key of the binding syntax.
struct KeyName {
    std::string_view key;
    std::string_view label;
};
constexpr std::array<KeyName, 12> kKeyNames{{
    {"cmd", "Ctrl"},
    {"ctrl", "Ctrl"},
    {"alt", "Alt"},
    {"shift", "Shift"},
    {"plus", "+"},
    {"delete", "Delete"},
    {"backspace", "Backspace"},
    {"enter", "Enter"},
    {"escape", "Esc"},
    {"home", "Home"},
    {"end", "End"},
    {"up", "Up"},
}};

std::string key_label(std::string_view key) {
    for (const KeyName& name : kKeyNames) {
        if (name.key == key) return std::string(name.label);
    }
    std::string label(key);
    if (!label.empty()) label[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(label[0])));
    return label;
}

}  // namespace

std::string keystroke_label(std::string_view keystroke) {
    std::string label;
    // Parts are separated by "-"; a trailing "-" after a separator is the minus key itself.
    std::size_t start = 0;
    while (start < keystroke.size()) {
        std::size_t end = keystroke.find('-', start);
        if (end == start) end = start + 1;  // the "-" key
        if (end == std::string_view::npos) end = keystroke.size();
        if (!label.empty()) label += '+';
        label += key_label(keystroke.substr(start, end - start));
        start = end + 1;
    }
    return label;
}

std::string shortcut_label(std::string_view action) {
    for (const BindingRow& row : kDefaultBindings) {
        if (row.action == action) return keystroke_label(row.keystroke);
    }
    return {};
}

void fill_menu_bar(QMenuBar& bar, std::function<void(const ui::Action&)> dispatch,
                   std::function<bool(const ui::Action&)> available) {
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
            if (const std::string keys = shortcut_label(item.action); !keys.empty()) {
                text += '\t' + QString::fromStdString(keys);
            }
            QAction* action = qt_menu->addAction(text);
            action->setMenuRole(QAction::NoRole);
            QObject::connect(action, &QAction::triggered, qt_menu, [shared_dispatch, name = std::string(item.action)] {
                if (auto built = build_action(name, json::Value{})) (*shared_dispatch)(*built);
            });
            items.emplace_back(action, item.action);
        }
        if (!*shared_available) continue;
        // Whether an item can act depends on the focus and the frame, so it is asked as the menu opens.
        QObject::connect(qt_menu, &QMenu::aboutToShow, qt_menu, [shared_available, items = std::move(items)] {
            for (const auto& [action, name] : items) {
                const auto built = build_action(name, json::Value{});
                action->setEnabled(built && (*shared_available)(*built));
            }
        });
    }
}

void register_quit_handler(ui::App& app, std::function<void()> quit) {
    app.on_action<Quit>([quit = std::move(quit)](const Quit&) { quit(); });
}

void register_update_and_about_handlers(ui::App& app) {
    app.on_action<CheckForUpdates>([](const CheckForUpdates&) { check_for_updates_action(); });
    app.on_action<ShowAbout>([](const ShowAbout&) { about::show(); });
}

void check_for_updates_action() {
    log::info("zanfold", "action: CheckForUpdates dispatched");
    if (!updater::check_for_updates()) updater::show_unavailable_feedback();
}

}  // namespace zanfold::menus
