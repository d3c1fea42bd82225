#include "control_server.h"

#include "base/env.h"
#include "base/file_io.h"
#include "base/logging.h"

#include <fmt/format.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

namespace zanfold::control_server {
namespace {

constexpr std::string_view kLogTarget = "zanfold::control_server";

// The socket's folder is made by default_socket_path(); a link of ours to a folder may stand for it.
// Every window shares the path, and the newest takes it over; once that one has ended, the others
// bind it again, so that the path leads to a running window.
constexpr line_rpc::Service<control::ControlReply> kService{{"control folder", false, true},
                                                            {kLogTarget, "control server"},
                                                            &control::ControlReply::err,
                                                            kChannelClosed,
                                                            kNoReply,
                                                            unix_socket_server::WhenPathGone::BindAgain};

unix_socket_server::LineLimits line_limits(Limits limits) {
    return {limits.max_line_bytes, limits.line_timeout, line_rpc::error_line(kService, kLineTooLong),
            line_rpc::error_line(kService, kLineTimeout), limits.reply_timeout};
}

}  // namespace

// ---- Socket path ----

std::string socket_path_for(const std::optional<std::string>& home, const std::optional<std::string>& tmpdir,
                            uid_t uid) {
    if (home && !home->empty()) return *home + "/.zanfold/control.sock";
    return fmt::format("{}/zanfold-{}/control.sock", env::tmp_dir(tmpdir), uid);
}

std::string default_socket_path() {
    const std::string path = socket_path_for(env::get("HOME"), env::tmp_dir(), ::geteuid());
    // The socket's folder and its missing parents are created private. Failures are left to the
    // checks and the bind that follow.
    (void)file_io::make_private_dirs(std::filesystem::path(path).parent_path());
    return path;
}

// ---- Server ----

Result<Started> start(rt::Runtime& runtime) { return start_at(runtime, default_socket_path(), {}); }

Result<Started> start_at(rt::Runtime& runtime, const std::string& path, Limits limits) {
    if (std::filesystem::path(path).parent_path().empty()) {
        return fail(fmt::format("control socket path {} names no folder", path));
    }
    auto started = line_rpc::listen_at<control::ControlRequest>(runtime, path, kService, line_limits(limits));
    if (!started) return fail(started.error());
    log::info(kLogTarget, "control server listening", {{"path", path}});
    return started;
}

void handle_conn(int fd, CallSender calls, Limits limits) {
    line_rpc::serve_connection<control::ControlRequest>(fd, std::move(calls), kService, line_limits(limits));
}

}  // namespace zanfold::control_server
