// The program's entry: the start directory, the command line, the party launch it asks for, the
// display name, and the start callback that sets up the application and opens the first window.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/party_lifecycle.h"
#include "model/global_state.h"
#include "base/result.h"

class QApplication;

namespace zanfold::windows {
class Shell;
}

namespace zanfold::startup {

// ---- The party launch ------------------------------------------------------------------------------

// The party that the command line asks this launch to host or join.
struct PartyLaunch {
    std::string room;   // exactly as typed (not trimmed)
    std::string relay;  // "--party-relay", else the built-in default relay
    std::string name;   // "--party-name", else the display-name fallback
    bool join = false;  // false: host the room; true: join it

    friend bool operator==(const PartyLaunch&, const PartyLaunch&) = default;
};

// Scans the arguments after the program's name once, first to last: "--host-party" and
// "--join-party" take the room, "--party-name" the name and "--party-relay" the relay, each as
// the next argument whatever it holds; the last of each wins; anything else is ignored. A launch
// exists when the last host or join option set the mode and some host or join option gave a room;
// a host or join option as the last argument sets the mode and keeps the room given before it.
// `relay` and `name` are the values used when no option gives them.
std::optional<PartyLaunch> scan_arguments(const std::vector<std::string>& args, std::string relay, std::string name);

// The arguments after the program's name, as UTF-8 texts (invalid bytes replaced).
std::vector<std::string> arguments_from_argv(int argc, char** argv);

// Whether an argument that is no option's value is "--version": the program then prints its
// version and exits before logging starts or a window opens.
bool asks_for_version(const std::vector<std::string>& args);
// Whether an argument that is no option's value is "--help" or "-h": the program then prints
// `usage()` on standard output and exits the same way.
bool asks_for_help(const std::vector<std::string>& args);
// The command line's usage: its forms and every option.
std::string usage();

// The folder the first window opens as its project (what a file manager's "open with" passes): the
// last argument that neither starts with "-" nor is an option's value and names an existing
// folder, relative ones taken from `base`, made absolute and normal. Nothing when there is none.
std::optional<std::filesystem::path> folder_argument(const std::vector<std::string>& args,
                                                     const std::filesystem::path& base);
// The arguments that `folder_argument` looks at but that name no folder (missing, or a file), as
// typed, first to last.
std::vector<std::string> not_folder_arguments(const std::vector<std::string>& args, const std::filesystem::path& base);
// What the program says of such an argument, on standard error and in its first window.
std::string not_a_folder_message(std::string_view argument);

// ---- Start directory and display name -------------------------------------------------------------

// The process's current directory, or "." when it cannot be read.
std::filesystem::path start_directory();

// The party display name, by the one rule of the party lifecycle: `display_name_from` (the saved
// name, USER, USERNAME, "guest") and `display_name_fallback` over the settings as read.
using app::party_lifecycle::display_name_fallback;
using app::party_lifecycle::display_name_from;

// ---- Running ---------------------------------------------------------------------------------------

// What the command line asks the start callback for: a party launch, a folder to open, and a
// message to flash in the first window.
struct StartRequest {
    std::optional<PartyLaunch> party;
    std::optional<std::filesystem::path> folder;
    std::optional<std::string> flash;
};

// One step of the start callback, by name, in the order they run.
struct StartStep {
    std::string_view name;
    void (*run)(windows::Shell& shell, const StartRequest& request);
};

// The start callback's steps: key bindings, the Quit handler, the updater controller, the
// CheckForUpdates and ShowAbout handlers, the menus, the fonts, the saved monospace family, the
// first window, the quit-on-last-window observer, activation.
const std::vector<StartStep>& start_steps();

// Runs every start step in order (once, when the application has started). The first window is
// the welcome window, unless a party launch or `folder` asks for a project window (on `folder`,
// else on the start directory); it flashes `flash` when there is one.
void start(windows::Shell& shell, const std::optional<PartyLaunch>& launch,
           const std::optional<std::filesystem::path>& folder = std::nullopt,
           const std::optional<std::string>& flash = std::nullopt);

// The whole program: start directory and logging, the command line and the party launch, then
// the application's event loop with the start callback. Returns the loop's exit code.
int run(int argc, char** argv);

}  // namespace zanfold::startup
