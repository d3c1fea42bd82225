// Window factory, titles, the party a window starts, and the last-window quit rule.
#include "windows.h"
#include "base/project_paths.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QMenuBar>
#include <QScreen>

#include <fmt/format.h>

#include "actions/actions.h"
#include "app/state.h"
#include "app/workspace.h"
#include "menus.h"
#include "base/text.h"
#include "ui/element.h"
#include "ui/window.h"
#include "ui/window_widget.h"

namespace zanfold::windows {

// ---- Titles and bounds -----------------------------------------------------------------------------

std::string project_title(const std::filesystem::path& path) {
    const std::string whole = path.string();
    std::string_view last;
    bool has_last = false;
    std::size_t start = 0;
    while (start <= whole.size()) {
        std::size_t end = whole.find('/', start);
        if (end == std::string::npos) end = whole.size();
        const std::string_view part(whole.data() + start, end - start);
        if (!part.empty() && part != ".") {
            last = part;
            has_last = true;
        }
        start = end + 1;
    }
    if (!has_last || last == "..") return text::from_utf8_lossy(whole);
    return text::from_utf8_lossy(last);
}

std::string window_title(const std::filesystem::path& folder, const std::optional<startup::PartyLaunch>& party) {
    if (!party) return project_title(folder);
    return fmt::format("{} \u2014 {} {}", project_title(folder), party->join ? "joining" : "host", party->room);
}

QRect centred_bounds(const QRect& available) {
    QRect bounds(0, 0, kWindowWidth, kWindowHeight);
    bounds.moveCenter(available.center());
    return bounds;
}

// ---- The party a window starts ---------------------------------------------------------------------

std::optional<PartyStart> party_for_window(const std::filesystem::path& folder,
                                           const std::optional<startup::PartyLaunch>& launch,
                                           const Result<persist::GlobalState>& settings) {
    if (launch) return PartyStart{launch->join, launch->room, launch->relay, launch->name, std::nullopt};
    if (!settings || !settings.value().party_session) return std::nullopt;
    const persist::PartySession& session = *settings.value().party_session;
    if (!project_paths::same_path(session.project, folder)) return std::nullopt;
    return PartyStart{session.role != "host", session.room, session.relay, startup::display_name_fallback(settings),
                      session.host_token};
}

// ---- The window's root view ------------------------------------------------------------------------

namespace {

// A root handler of action `A`: runs `op` on the workspace while it lives.
template <typename A>
std::function<void(const A&, ui::EventContext&)> on_workspace(std::weak_ptr<app::Workspace> weak,
                                                              void (*op)(app::Workspace&, ui::Window&)) {
    return [weak = std::move(weak), op](const A&, ui::EventContext& cx) {
        if (auto workspace = weak.lock()) op(*workspace, cx.window());
    };
}

// The workspace's root element: the canvas background of its theme, the "Workspace" key context
// on the workspace's own focus, the target of dropped paths, and the handlers of the root's
// actions whose operations exist (the palette, creator and party dialog bring theirs with them).
ui::Element render_root(const std::shared_ptr<app::Workspace>& workspace) {
    const std::weak_ptr<app::Workspace> weak = workspace;
    using W = app::Workspace;
    return ui::div()
        .id("workspace-root")
        .size_full()
        .bg(workspace->theme[0])
        .key_context("Workspace")
        .track_focus(workspace->focus_handle)
        .on_drop([weak](const ui::DropEvent& event, ui::EventContext&) {
            auto dropped = weak.lock();
            if (!dropped) return;
            dropped->on_paths_dropped(std::vector<std::filesystem::path>(event.paths.begin(), event.paths.end()));
        })
        .on_action<OpenCanvas>(on_workspace<OpenCanvas>(weak, [](W& ws, ui::Window&) { ws.open_canvas(); }))
        .on_action<SaveCanvas>(on_workspace<SaveCanvas>(weak, [](W& ws, ui::Window&) { ws.save_canvas(); }))
        .on_action<ZoomIn>(on_workspace<ZoomIn>(weak, [](W& ws, ui::Window&) { ws.zoom_in(); }))
        .on_action<ZoomOut>(on_workspace<ZoomOut>(weak, [](W& ws, ui::Window&) { ws.zoom_out(); }))
        .on_action<ResetZoom>(on_workspace<ResetZoom>(weak, [](W& ws, ui::Window&) { ws.reset_zoom(); }))
        .on_action<CopySelection>(on_workspace<CopySelection>(
            weak, [](W& ws, ui::Window& window) { ws.copy_selection(window.app().clipboard()); }))
        .on_action<DeleteBlock>(on_workspace<DeleteBlock>(weak, [](W& ws, ui::Window&) { ws.delete_selected_block(); }))
        .on_action<LeaveParty>(on_workspace<LeaveParty>(weak, [](W& ws, ui::Window&) { ws.leave_party(); }));
}

}  // namespace

// ---- Windows ---------------------------------------------------------------------------------------

ProjectWindow::ProjectWindow(Shell& shell, std::filesystem::path folder,
                             const std::optional<startup::PartyLaunch>& party, bool project_open)
    : shell_(shell) {
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QString::fromStdString(window_title(folder, party)));
    const QScreen* screen = QGuiApplication::primaryScreen();
    setGeometry(centred_bounds(screen ? screen->availableGeometry() : QRect(0, 0, kWindowWidth, kWindowHeight)));

    // The host's frames read the workspace, which exists only once the window it draws in does.
    host_ = new ui::WindowWidget(
        shell.app(), [this](ui::Window&) { return workspace_ ? render_root(workspace_) : ui::div().size_full(); });
    setCentralWidget(host_);
    if (shell.menus_installed()) {
        menus::fill_menu_bar(
            *menuBar(), [this](const ui::Action& action) { dispatch(action); },
            [this](const ui::Action& action) { return host_->window().can_dispatch_action(action); });
    }

    app::WorkspaceHost workspace_host;
    workspace_host.window = &host_->window();
    workspace_host.open_project_window = [&shell](const std::filesystem::path& path, bool show_palette) {
        open_project_window_full(shell, path, std::nullopt, show_palette, true);
    };
    const std::filesystem::path root = folder;
    workspace_ = app::Workspace::create(std::move(folder), project_open, std::move(workspace_host));
    // The party this window hosts, joins or resumes; the settings are read only without a launch.
    if (party) party_start_ = party_for_window(root, party, persist::GlobalState{});
    else party_start_ = party_for_window(root, std::nullopt, persist::load_global_state());
    shell_.window_opened(this);
}

ProjectWindow::~ProjectWindow() {
    // The workspace goes first: it holds the element window that the host widget owns.
    workspace_.reset();
    if (!closed_) shell_.window_closed(this);
}

ui::Window& ProjectWindow::element_window() { return host_->window(); }

void ProjectWindow::dispatch(const ui::Action& action) { host_->window().dispatch_action(action); }

void ProjectWindow::closeEvent(QCloseEvent* event) {
    QMainWindow::closeEvent(event);
    if (event->isAccepted() && !closed_) {
        closed_ = true;
        shell_.window_closed(this);
    }
}

// ---- The shell -------------------------------------------------------------------------------------

Shell::Shell(ui::App& app, std::function<void()> quit) : app_(app), quit_(std::move(quit)) {
    if (!quit_) quit_ = [] { QCoreApplication::quit(); };
}

Shell::~Shell() { close_all(); }

void Shell::quit() { quit_(); }

void Shell::window_opened(ProjectWindow* window) { windows_.push_back(window); }

void Shell::window_closed(ProjectWindow* window) {
    std::erase(windows_, window);
    if (quit_on_last_ && windows_.empty()) quit();
}

void Shell::close_all() {
    const bool quit_on_last = quit_on_last_;
    quit_on_last_ = false;  // tearing down is not a user closing the last window
    while (!windows_.empty()) delete windows_.back();
    quit_on_last_ = quit_on_last;
}

void open_project_window_full(Shell& shell, std::filesystem::path folder,
                              const std::optional<startup::PartyLaunch>& party, bool with_palette, bool project_open) {
    auto* window = new ProjectWindow(shell, std::move(folder), party, project_open);
    // The command palette would open here, after the party step, once the workspace has one.
    (void)with_palette;
    window->show();
    window->raise();
    window->activateWindow();
}

void open_blank_window(Shell& shell) {
    open_project_window_full(shell, startup::start_directory(), std::nullopt, false, false);
}

}  // namespace zanfold::windows
