// Update checks. No update framework is ever loaded at run time (nothing downloaded or found on
// disk is run), so the controller slot stays empty and every check offers the download page in a
// dialog instead.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace zanfold::updater {

// ---- The controller --------------------------------------------------------------------------------

// An update controller: checks for updates and shows its own windows.
class Controller {
public:
    virtual ~Controller() = default;
    virtual void check_for_updates() = 0;
};

// A controller for this build: none, since no update framework is loaded at run time.
std::unique_ptr<Controller> try_create_controller();
// Fills the process-wide controller slot with `try_create_controller` once; later calls change nothing.
void ensure_controller();
// Whether the slot holds a controller.
bool has_controller();

// Logs "updater: check_for_updates invoked"; hands the request to the controller and gives true,
// or logs that update checking is unavailable and gives false.
bool check_for_updates();

// ---- The fallback dialog ---------------------------------------------------------------------------

inline constexpr std::string_view kFeedbackTitle = "Zanfold Updates";
inline constexpr std::string_view kFeedbackText =
    "Update checking is not available in this local build of Zanfold.\n\nDownload the latest release instead?";

// The download page's address (a setting of the build).
std::string_view download_page();

// Opens an address in the default browser.
using UrlOpener = std::function<void(const std::string& url)>;
void open_in_browser(const std::string& url);

// Shows the dialog (object name "zanfold-updates") with "Cancel" and "Download" (the default)
// without waiting for it; "Download" hands the download page to `open`, "Cancel" does nothing.
void show_unavailable_feedback(UrlOpener open = open_in_browser);

}  // namespace zanfold::updater
