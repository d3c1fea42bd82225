// Window factory, titles, the party a window starts, and the last-window quit rule.
#include "windows.h"
#include "base/project_paths.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QFile>
#include <QGuiApplication>
#include <QIcon>
#include <QMenuBar>
#include <QScreen>
#include <QTimer>

#include <fmt/format.h>

#include <chrono>

#include "app/render/root.h"
#include "app/state.h"
#include "app/workspace.h"
#include "menus.h"
#include "base/text.h"
#include "ui/element.h"
#include "ui/window.h"
#include "ui/window_widget.h"

namespace zanfold::windows {

namespace {
// How long a window waits for its first frame before it does what follows that frame.
constexpr int kFirstFrameWaitMs = 200;
}  // namespace

// ---- Titles and bounds -----------------------------------------------------------------------------

std::string project_title(const std::filesystem::path& path) { return project_paths::project_title(path); }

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

// ---- Windows ---------------------------------------------------------------------------------------

ProjectWindow::ProjectWindow(Shell& shell, std::filesystem::path folder,
                             const std::optional<startup::PartyLaunch>& party, bool project_open)
    : shell_(shell) {
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QString::fromStdString(window_title(folder, party)));
    const QScreen* screen = QGuiApplication::primaryScreen();
    setGeometry(centred_bounds(screen ? screen->availableGeometry() : QRect(0, 0, kWindowWidth, kWindowHeight)));

    // The host's frames read the workspace, which exists only once the window it draws in does.
    host_ = new ui::WindowWidget(shell.app(), [this](ui::Window& window) {
        if (!workspace_) return ui::div().size_full();
        return app::render::render_workspace(*workspace_, window, std::chrono::steady_clock::now());
    });
    setCentralWidget(host_);

    app::WorkspaceHost workspace_host;
    workspace_host.window = &host_->window();
    // The window is drawn first; its canvas comes in when the file has been read, and the rest
    // follows the first frame.
    workspace_host.first_frame_first = true;
    workspace_host.open_project_window = [&shell](const std::filesystem::path& path, bool show_palette) {
        open_project_window_full(shell, path, std::nullopt, show_palette, true);
    };
    const std::filesystem::path root = folder;
    workspace_ = app::Workspace::create(std::move(folder), project_open, std::move(workspace_host));
    // The party of a launch starts now; a saved party is resumed after the first frame, as reading
    // the settings again (and the host token from the keyring) can wait until then.
    if (party) {
        party_start_ = party_for_window(root, party, persist::GlobalState{});
        start_party();
    }
    shell_.window_opened(this);

    // A canvas file read that has ended by the time a frame is built comes into that frame, so that
    // a read quicker than the window's first paint never shows an empty canvas first.
    host_->set_before_frame([this] {
        if (workspace_) workspace_->install_ended_canvas_read();
    });
    // The rest waits for the first frame, and not longer than this when no frame comes (a window
    // that is never exposed). It runs after the paint, outside the widget's painting.
    host_->set_painted_observer([this] {
        if (!first_frame_done_)
            QMetaObject::invokeMethod(
                this, [this] { after_first_frame(); }, Qt::QueuedConnection);
    });
    QTimer::singleShot(kFirstFrameWaitMs, this, [this] { after_first_frame(); });
}

void ProjectWindow::after_first_frame() {
    if (first_frame_done_) return;
    first_frame_done_ = true;
    if (shell_.menus_installed()) {
        menus::fill_menu_bar(
            *menuBar(), [this](const ui::Action& action) { dispatch(action); },
            [this](const ui::Action& action) { return host_->window().can_dispatch_action(action); });
    }
    workspace_->first_frame_drawn();
    if (!party_start_) {
        party_start_ = party_for_window(workspace_->project().root(), std::nullopt, persist::load_global_state());
        start_party();
    }
}

void ProjectWindow::start_party() {
    if (!party_start_) return;
    workspace_->start_party_with(party_start_->join, party_start_->room, party_start_->relay, party_start_->name,
                                 party_start_->host_token);
}

ProjectWindow::~ProjectWindow() {
    // What changed since the last save is written before the window goes (quitting, closing it, an
    // ending signal); the program's end waits for that write.
    if (workspace_) workspace_->save_at_end();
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
    // A folder dropped on another window opens with its file palette ready for typing.
    if (with_palette) window->workspace().show_palette();
    window->show();
    window->raise();
    window->activateWindow();
}

void open_blank_window(Shell& shell) {
    open_project_window_full(shell, startup::start_directory(), std::nullopt, false, false);
}

// ---- The program's identity on the desktop ---------------------------------------------------------

void set_program_identity() {
    QGuiApplication::setDesktopFileName(kDesktopFileName);
    // The hicolor sizes the build renders from the SVG, compiled into the executable.
    constexpr int kIconSizes[] = {16, 24, 32, 48, 64, 128, 256};
    QIcon icon;
    for (const int size : kIconSizes) {
        const QString file = QStringLiteral(":/icons/zanfold/%1.png").arg(size);
        if (QFile::exists(file)) icon.addFile(file, QSize(size, size));
    }
    if (icon.isNull()) icon = QIcon::fromTheme(kDesktopFileName);
    QGuiApplication::setWindowIcon(icon);
}

}  // namespace zanfold::windows
