// `run`, the command-line scan and the start callback.
#include "startup.h"

#include <QApplication>
#include <QThread>

#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "app/canvas_writer.h"
#include "end_signals.h"
#include "app/state.h"
#include "app/workspace.h"
#include "views/fonts.h"
#include "actions/key_bindings.h"
#include "base/logging.h"
#include "menus.h"
#include "base/text.h"
#include "ui/app.h"
#include "updater.h"
#include "windows.h"

namespace zanfold::startup {

// ---- The command line ------------------------------------------------------------------------------

std::optional<PartyLaunch> scan_arguments(const std::vector<std::string>& args, std::string relay, std::string name) {
    enum class Mode { None, Host, Join };
    Mode mode = Mode::None;
    std::optional<std::string> room;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        const bool has_value = i + 1 < args.size();
        if (arg == "--host-party" || arg == "--join-party") {
            // As the last argument it sets the mode only; the room given earlier stays.
            mode = arg == "--host-party" ? Mode::Host : Mode::Join;
            if (has_value) room = args[++i];
        } else if (arg == "--party-name" && has_value) {
            name = args[++i];
        } else if (arg == "--party-relay" && has_value) {
            relay = args[++i];
        }
    }
    if (mode == Mode::None || !room) return std::nullopt;
    return PartyLaunch{std::move(*room), std::move(relay), std::move(name), mode == Mode::Join};
}

std::vector<std::string> arguments_from_argv(int argc, char** argv) {
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.push_back(text::from_utf8_lossy(argv[i]));
    return args;
}

namespace {

// The options that take the next argument as their value, whatever it holds.
constexpr std::string_view kValueOptions[] = {"--host-party", "--join-party", "--party-name", "--party-relay"};

// The arguments that are not an option's value, first to last.
std::vector<std::string_view> free_arguments(const std::vector<std::string>& args) {
    std::vector<std::string_view> found;
    for (std::size_t i = 0; i < args.size(); ++i) {
        found.push_back(args[i]);
        if (std::ranges::find(kValueOptions, std::string_view(args[i])) != std::end(kValueOptions)) ++i;
    }
    return found;
}

}  // namespace

bool asks_for_version(const std::vector<std::string>& args) {
    const std::vector<std::string_view> free = free_arguments(args);
    return std::ranges::find(free, std::string_view("--version")) != free.end();
}

bool asks_for_help(const std::vector<std::string>& args) {
    const std::vector<std::string_view> free = free_arguments(args);
    return std::ranges::any_of(free, [](std::string_view arg) { return arg == "--help" || arg == "-h"; });
}

std::string usage() {
    return fmt::format(
        "Usage: zanfold [FOLDER]\n"
        "       zanfold --host-party ROOM [--party-name NAME] [--party-relay URL]\n"
        "       zanfold --join-party ROOM [--party-name NAME] [--party-relay URL]\n"
        "\n"
        "Opens FOLDER as a project on an infinite, zoomable canvas; without one, the welcome window\n"
        "of the current folder.\n"
        "\n"
        "Options:\n"
        "  --host-party ROOM   host the party ROOM from the current folder\n"
        "  --join-party ROOM   join the party ROOM from the current folder\n"
        "  --party-name NAME   the name the party's other members see (default: the saved name, $USER)\n"
        "  --party-relay URL   the party's relay (default {})\n"
        "  -h, --help          print this help and exit\n"
        "  --version           print the version and exit\n",
        app::state::kDefaultRelayUrl);
}

namespace {

// The free arguments that may name a folder: not empty, not an option.
std::vector<std::string_view> path_arguments(const std::vector<std::string>& args) {
    std::vector<std::string_view> paths;
    for (std::string_view arg : free_arguments(args)) {
        if (!arg.empty() && arg.front() != '-') paths.push_back(arg);
    }
    return paths;
}

// The folder an argument names, absolute and normal, or nothing when it names none.
std::optional<std::filesystem::path> folder_named(std::string_view argument, const std::filesystem::path& base) {
    std::error_code ec;
    const std::filesystem::path folder = std::filesystem::absolute(base / std::filesystem::path(argument), ec);
    if (ec || !std::filesystem::is_directory(folder, ec)) return std::nullopt;
    // "proj/" and "proj/sub/.." name the folder "proj": no trailing separator, so it has a name.
    std::filesystem::path normal = folder.lexically_normal();
    if (normal.filename().empty() && normal != normal.root_path()) normal = normal.parent_path();
    return normal;
}

}  // namespace

std::optional<std::filesystem::path> folder_argument(const std::vector<std::string>& args,
                                                     const std::filesystem::path& base) {
    const std::vector<std::string_view> candidates = path_arguments(args);
    for (auto it = candidates.rbegin(); it != candidates.rend(); ++it) {
        if (auto folder = folder_named(*it, base)) return folder;
    }
    return std::nullopt;
}

std::vector<std::string> not_folder_arguments(const std::vector<std::string>& args, const std::filesystem::path& base) {
    std::vector<std::string> found;
    for (std::string_view arg : path_arguments(args)) {
        if (!folder_named(arg, base)) found.emplace_back(arg);
    }
    return found;
}

std::string not_a_folder_message(std::string_view argument) { return fmt::format("{} is not a folder", argument); }

// ---- Start directory ------------------------------------------------------------------------------

std::filesystem::path start_directory() {
    std::error_code ec;
    std::filesystem::path dir = std::filesystem::current_path(ec);
    if (ec || dir.empty()) return ".";
    return dir;
}

// ---- The start callback ----------------------------------------------------------------------------

namespace {

void bind_keys(windows::Shell& shell, const StartRequest&) { actions::install_default_key_bindings(shell.app()); }

void quit_handler(windows::Shell& shell, const StartRequest&) {
    menus::register_quit_handler(shell.app(), [&shell] { shell.quit(); });
}

void updater_controller(windows::Shell&, const StartRequest&) { updater::ensure_controller(); }

void update_and_about_handlers(windows::Shell& shell, const StartRequest&) {
    menus::register_update_and_about_handlers(shell.app());
}

void install_menus(windows::Shell& shell, const StartRequest&) { shell.install_menus(); }

void register_fonts(windows::Shell&, const StartRequest&) {
    if (auto* gui = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) fonts::register_fonts(*gui);
}

void saved_mono_family(windows::Shell&, const StartRequest&) {
    const auto settings = persist::load_global_state();
    if (!settings) return;
    const auto& family = settings.value().font_family;
    if (family && !text::is_blank(*family)) fonts::set_mono_family(*family);
}

void first_window(windows::Shell& shell, const StartRequest& request) {
    if (!request.party && !request.folder) {
        windows::open_blank_window(shell);
    } else {
        windows::open_project_window_full(shell, request.folder.value_or(start_directory()), request.party, false,
                                          true);
    }
    if (request.flash && !shell.windows().empty()) shell.windows().front()->workspace().flash(*request.flash);
}

void quit_on_last_window(windows::Shell& shell, const StartRequest&) { shell.quit_when_last_window_closes(); }

void activate(windows::Shell& shell, const StartRequest&) {
    if (shell.windows().empty()) return;
    windows::ProjectWindow* window = shell.windows().front();
    window->raise();
    window->activateWindow();
}

}  // namespace

const std::vector<StartStep>& start_steps() {
    static const std::vector<StartStep> steps{
        {"key bindings", bind_keys},
        {"quit handler", quit_handler},
        {"updater controller", updater_controller},
        {"update and about handlers", update_and_about_handlers},
        {"menus", install_menus},
        {"fonts", register_fonts},
        {"saved monospace family", saved_mono_family},
        {"first window", first_window},
        {"quit on last window", quit_on_last_window},
        {"activate", activate},
    };
    return steps;
}

void start(windows::Shell& shell, const std::optional<PartyLaunch>& launch,
           const std::optional<std::filesystem::path>& folder, const std::optional<std::string>& flash) {
    const StartRequest request{launch, folder, flash};
    for (const StartStep& step : start_steps()) step.run(shell, request);
}

// ---- Running ---------------------------------------------------------------------------------------

namespace {

constexpr std::string_view kEndLogTarget = "zanfold::startup";

// The soft limit of open descriptors raised to the hard one, as servers do: every control
// connection, agent child and canvas write holds one, and the usual soft limit (1024) is soon
// reached by clients that connect and wait. A hard limit of a billion (some containers) is taken
// as kMaxDescriptors: children that close every descriptor up to the limit would crawl.
void raise_descriptor_limit() {
    constexpr rlim_t kMaxDescriptors = rlim_t{1} << 20;
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
    const rlim_t wanted = std::min(limit.rlim_max, std::max(limit.rlim_cur, kMaxDescriptors));
    if (limit.rlim_cur >= wanted) return;
    limit.rlim_cur = wanted;
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) {
        log::warn(kEndLogTarget, "could not raise the open-file limit", {{"error", std::strerror(errno)}});
    }
}

// ---- An end inside the event loop ----
//
// Qt's X11 platform ends the process with exit(1) when the display's connection breaks (the X
// server died, or killed this client), from inside the event loop, which so never returns to
// run(). The end's save then runs from the warning Qt prints just before, else from an exit
// handler: every window saves what changed and removes its control socket, and the writes are
// waited for, within kEndSaveBound.

constexpr std::chrono::seconds kEndSaveBound{5};
constexpr std::string_view kConnectionBroke = "The X11 connection broke";

windows::Shell* running_shell = nullptr;  // while the event loop runs
QtMessageHandler previous_message_handler = nullptr;

void save_before_unplanned_exit(std::string_view why) {
    // Only the UI thread may touch the windows; an end from another thread finds them as they are.
    if (QCoreApplication::instance() == nullptr || QThread::currentThread() != QCoreApplication::instance()->thread())
        return;
    windows::Shell* shell = std::exchange(running_shell, nullptr);
    if (shell == nullptr) return;
    log::warn(kEndLogTarget, "the program ends inside its event loop; saving what changed", {{"why", why}});
    for (windows::ProjectWindow* window : shell->windows()) window->workspace().end_without_window();
    if (!app::canvas_writer::wait_for_all_for(kEndSaveBound)) {
        log::warn(kEndLogTarget, "the end's save did not finish in time", {{"seconds", kEndSaveBound.count()}});
    }
}

void on_qt_message(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (previous_message_handler != nullptr) {
        previous_message_handler(type, context, message);
    } else {
        std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
    }
    if (type == QtWarningMsg && message.startsWith(QLatin1String(kConnectionBroke.data(), kConnectionBroke.size())))
        save_before_unplanned_exit("the display's connection broke");
}

void save_at_exit() { save_before_unplanned_exit("exit() was called"); }

}  // namespace

int run(int argc, char** argv) {
    // Logging first, in the start directory, so that everything after it can log.
    logging::init(start_directory());
    raise_descriptor_limit();

    // The arguments (copied before Qt takes its own options out of argv), the display name and
    // the party launch they ask for.
    const std::vector<std::string> args = arguments_from_argv(argc, argv);
    std::string relay(app::state::kDefaultRelayUrl);
    std::string name = display_name_fallback(persist::load_global_state());
    const std::optional<PartyLaunch> launch = scan_arguments(args, std::move(relay), std::move(name));
    const std::optional<std::filesystem::path> folder = folder_argument(args, start_directory());
    // A path that names no folder is said on standard error and in the first window.
    std::optional<std::string> flash;
    for (const std::string& argument : not_folder_arguments(args, start_directory())) {
        flash = not_a_folder_message(argument);
        std::fprintf(stderr, "zanfold: %s\n", flash->c_str());
    }

    // The application and its event loop; the start steps run once it exists.
    QApplication qt_app(argc, argv);
    QApplication::setApplicationName("Zanfold");
    windows::set_program_identity();
    // The shell's own rule quits when the last project window closes (dialogs do not count).
    QApplication::setQuitOnLastWindowClosed(false);
    int code = 0;
    {
        ui::App app;
        windows::Shell shell(app);
        start(shell, launch, folder, flash);
        // SIGTERM, SIGINT and SIGHUP end the program as quitting does.
        end_signals::quit_on_end_signals(qt_app, [&shell] { shell.quit(); });
        // An end that never comes back from the loop still saves (see save_before_unplanned_exit).
        running_shell = &shell;
        previous_message_handler = qInstallMessageHandler(on_qt_message);
        static const bool exit_handler = std::atexit(save_at_exit) == 0;
        (void)exit_handler;
        code = QApplication::exec();
        running_shell = nullptr;
        // What had reached the UI thread (a control request, an agent's output) comes into the
        // canvases first; then every window saves what changed, ends its children and removes
        // its sockets as it closes.
        QCoreApplication::sendPostedEvents();
        shell.close_all();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // A canvas save still being written ends before the process does.
        app::canvas_writer::wait_for_all();
    }
    return code;
}

}  // namespace zanfold::startup
