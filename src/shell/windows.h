// The application's windows: one factory for every window (fixed size, centred, titled after its
// folder or its party), each hosting its folder's `Workspace` under the six menus, and the shell
// that keeps the open windows and quits the application when the last one has closed.
#pragma once

#include <QMainWindow>
#include <QRect>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "model/global_state.h"
#include "base/result.h"
#include "startup.h"

namespace zanfold::app {
class Workspace;
}
namespace zanfold::ui {
class Action;
class App;
class Window;
class WindowWidget;
}  // namespace zanfold::ui

namespace zanfold::windows {

// ---- Titles and bounds -----------------------------------------------------------------------------

// A window's size in logical pixels.
inline constexpr int kWindowWidth = 1400;
inline constexpr int kWindowHeight = 900;

// The name of a folder: its last component, else (for "/", ".", a path ending in "..") the whole
// path; invalid UTF-8 replaced.
std::string project_title(const std::filesystem::path& path);

// A window's title: `project_title` of its folder, or for a party launch "{} — {} {}" with the
// folder's name, "host" or "joining", and the room.
std::string window_title(const std::filesystem::path& folder, const std::optional<startup::PartyLaunch>& party);

// A 1400 × 900 rectangle centred in `available`.
QRect centred_bounds(const QRect& available);

// ---- The party a window starts ---------------------------------------------------------------------

// What a new window hosts or joins.
struct PartyStart {
    bool join = false;
    std::string room, relay, name;
    std::optional<std::string> host_token;  // a saved session's token (secret)

    friend bool operator==(const PartyStart&, const PartyStart&) = default;
};

// The launch's party (no token); without a launch, the saved session when its project is `folder`
// component by component (joined unless its role is "host", named with the display name).
std::optional<PartyStart> party_for_window(const std::filesystem::path& folder,
                                           const std::optional<startup::PartyLaunch>& launch,
                                           const Result<persist::GlobalState>& settings);

// ---- Windows ---------------------------------------------------------------------------------------

class Shell;

// A top-level window: the menu bar, and the element-layer host whose root view is the workspace.
class ProjectWindow : public QMainWindow {
public:
    ProjectWindow(Shell& shell, std::filesystem::path folder, const std::optional<startup::PartyLaunch>& party,
                  bool project_open);
    ~ProjectWindow() override;

    app::Workspace& workspace() { return *workspace_; }
    ui::Window& element_window();
    // The party this window was opened to host, join or resume (nothing when none; a saved party
    // is known once the window is `ready`).
    const std::optional<PartyStart>& party_start() const { return party_start_; }
    // Dispatches an action from the focused element outwards, then to the application.
    void dispatch(const ui::Action& action);
    // Whether what follows the first frame has run: the menus filled, the project recorded among
    // the recent ones, the control server started.
    bool ready() const { return first_frame_done_; }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    // What the first frame does not need: the menus, the workspace's services and a saved party
    // to resume. Once only.
    void after_first_frame();
    // Hosts or joins `party_start_` (nothing without one).
    void start_party();

    Shell& shell_;
    ui::WindowWidget* host_ = nullptr;  // owned by Qt as the central widget
    std::shared_ptr<app::Workspace> workspace_;
    std::optional<PartyStart> party_start_;
    bool closed_ = false;
    bool first_frame_done_ = false;
};

// The application: the element layer's app, the open windows, the menus and the quit rule.
class Shell {
public:
    // `quit` ends the event loop (QCoreApplication::quit unless a test gives its own).
    explicit Shell(ui::App& app, std::function<void()> quit = {});
    ~Shell();
    Shell(const Shell&) = delete;
    Shell& operator=(const Shell&) = delete;

    ui::App& app() { return app_; }
    // The open windows, oldest first.
    const std::vector<ProjectWindow*>& windows() const { return windows_; }

    // Windows opened from now on get the six menus.
    void install_menus() { menus_installed_ = true; }
    bool menus_installed() const { return menus_installed_; }
    // From now on the application quits when a window has closed and none is left.
    void quit_when_last_window_closes() { quit_on_last_ = true; }
    void quit();

    // Called by a window: it opened, it closed.
    void window_opened(ProjectWindow* window);
    void window_closed(ProjectWindow* window);
    // Deletes every window that is still open (after the event loop ended).
    void close_all();

private:
    ui::App& app_;
    std::function<void()> quit_;
    std::vector<ProjectWindow*> windows_;
    bool menus_installed_ = false;
    bool quit_on_last_ = false;
};

// Opens one window for `folder`: with `party` the launch's party window, else a window that
// resumes the saved party of its folder; `with_palette` opens the command palette at once;
// `project_open` false makes the welcome window.
void open_project_window_full(Shell& shell, std::filesystem::path folder,
                              const std::optional<startup::PartyLaunch>& party, bool with_palette, bool project_open);

// Opens the welcome window on the start directory: no party launch, no palette, no project.
void open_blank_window(Shell& shell);

// ---- The program's identity on the desktop ---------------------------------------------------------

// The name of the installed desktop entry (zanfold.desktop), which the windows carry, so the
// desktop shows the entry's name and icon for them.
inline constexpr const char* kDesktopFileName = "zanfold";
// Names the desktop entry for every window and gives them the program's icon: the sizes compiled
// into the executable, else the icon theme's "zanfold".
void set_program_identity();

}  // namespace zanfold::windows
