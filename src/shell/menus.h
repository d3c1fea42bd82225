// The six menus of the menu bar, item by item, and the application-wide handlers of `Quit`,
// `ShowAbout` and `CheckForUpdates`. Every window shows the menus on its own QMenuBar; an item
// dispatches its action through the element layer, like its key binding. Items carry no Qt
// shortcuts (the keymap owns every key); their labels show the bound keys as "Ctrl+…". An item
// whose action no handler would take shows disabled.
#pragma once

#include <array>
#include <functional>
#include <span>
#include <string>
#include <string_view>

class QMenuBar;

namespace zanfold::ui {
class Action;
class App;
}  // namespace zanfold::ui

namespace zanfold::menus {

// ---- The menu table --------------------------------------------------------------------------------

// A menu item: a label and the registered name of its action; an empty label is a separator.
struct MenuItem {
    std::string_view label;
    std::string_view action;
    bool separator() const { return label.empty(); }
};

inline constexpr MenuItem kSeparator{};

inline constexpr std::array<MenuItem, 5> kZanfoldMenu{{
    {"About Zanfold", "zanfold::ShowAbout"},
    kSeparator,
    {"Check for Updates\u2026", "zanfold::CheckForUpdates"},
    kSeparator,
    {"Quit Zanfold", "zanfold::Quit"},
}};
inline constexpr std::array<MenuItem, 5> kFileMenu{{
    {"Open Project\u2026", "zanfold::OpenProject"},
    {"Open Canvas\u2026", "zanfold::OpenCanvas"},
    {"Save Canvas", "zanfold::SaveCanvas"},
    kSeparator,
    {"Find File\u2026", "zanfold::ShowPalette"},
}};
inline constexpr std::array<MenuItem, 5> kEditMenu{{
    {"Copy", "zanfold::CopySelection"},
    {"Paste", "zanfold::InputPaste"},
    {"Cut", "zanfold::InputCut"},
    kSeparator,
    {"Select All", "zanfold::InputSelectAll"},
}};
inline constexpr std::array<MenuItem, 3> kViewMenu{{
    {"Zoom In", "zanfold::ZoomIn"},
    {"Zoom Out", "zanfold::ZoomOut"},
    {"Actual Size", "zanfold::ResetZoom"},
}};
inline constexpr std::array<MenuItem, 5> kPartyMenu{{
    {"Host New Party", "zanfold::StartParty"},
    {"Host Party (custom room)\u2026", "zanfold::HostPartyCustom"},
    {"Join Party\u2026", "zanfold::JoinParty"},
    kSeparator,
    {"Leave Party", "zanfold::LeaveParty"},
}};
inline constexpr std::array<MenuItem, 1> kBlockMenu{{
    {"Delete Selected", "zanfold::DeleteBlock"},
}};

// A menu: its title and items.
struct Menu {
    std::string_view title;
    std::span<const MenuItem> items;
};

// The menu bar, in order; the first menu is the application menu.
inline constexpr std::array<Menu, 6> kMenuBar{{
    {"Zanfold", kZanfoldMenu},
    {"File", kFileMenu},
    {"Edit", kEditMenu},
    {"View", kViewMenu},
    {"Party", kPartyMenu},
    {"Block", kBlockMenu},
}};

// ---- Installation ----------------------------------------------------------------------------------

// Adds the six menus to a window's menu bar; choosing an item hands its action to `dispatch`.
// With `available`, each time a menu opens its items whose action `available` refuses (no handler
// would take it) show disabled.
void fill_menu_bar(QMenuBar& bar, std::function<void(const ui::Action&)> dispatch,
                   std::function<bool(const ui::Action&)> available = {});

// ---- Application-wide handlers ---------------------------------------------------------------------

// `Quit`: `quit` at once, no question asked and no save first.
void register_quit_handler(ui::App& app, std::function<void()> quit);
// `CheckForUpdates` and `ShowAbout`.
void register_update_and_about_handlers(ui::App& app);
// What `CheckForUpdates` does: logs "action: CheckForUpdates dispatched" (target "zanfold"), asks
// the updater, and shows the unavailable-feedback dialog when no controller took the request.
void check_for_updates_action();

}  // namespace zanfold::menus
