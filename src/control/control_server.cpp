#include "control_server.h"

#include "base/env.h"
#include "base/logging.h"

#include <fmt/format.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

namespace zanfold::control_server {
namespace {

constexpr std::string_view kTarget = "zanfold::control_server";

// The socket's folder is made by default_socket_path(); a link of ours to a folder may stand for it.
constexpr unix_socket_server::FolderRule kFolderRule{"control folder", false, true};
constexpr unix_socket_server::LogNames kLogNames{kTarget, "control server"};

std::string error_line(std::string_view error) {
  return control::reply_line(control::ControlReply::err(std::string(error)));
}

unix_socket_server::LineLimits line_limits(Limits limits) {
  return {limits.max_line_bytes, limits.line_timeout, error_line(kLineTooLong), error_line(kLineTimeout)};
}

// Parses the line and hands it to the window as a call; its reply (or the reason
// there is none) is the connection's reply.
unix_socket_server::LineHandler line_handler(CallSender calls) {
  return [calls = std::move(calls)](std::string_view line, unix_socket_server::Respond respond) mutable {
    auto request = control::parse_request(line);
    if (!request) return respond(error_line(request.error()));
    auto [reply_tx, reply_rx] = rt::OneShot<control::ControlReply>::create();
    if (!calls.send(ControlCall{std::move(*request), std::move(reply_tx)})) return respond(error_line(kChannelClosed));
    std::move(reply_rx).on_ready(rt::Runtime::instance().current_worker(),
                                 [respond = std::move(respond)](rt::OneShotOutcome<control::ControlReply> reply) {
                                   respond(reply ? control::reply_line(*reply) : error_line(kNoReply));
                                 });
  };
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
  // Missing parents are created; the socket's own folder is created private.
  // Failures are left to the checks and the bind that follow.
  const std::filesystem::path folder = std::filesystem::path(path).parent_path();
  std::error_code ignored;
  std::filesystem::create_directories(folder.parent_path(), ignored);
  ::mkdir(folder.c_str(), 0700);
  return path;
}

// ---- Server ----

ControlServerAlive::ControlServerAlive(unix_socket_server::BoundSocket socket) : socket_(std::move(socket)) {}
ControlServerAlive::ControlServerAlive(ControlServerAlive&&) noexcept = default;
ControlServerAlive& ControlServerAlive::operator=(ControlServerAlive&&) noexcept = default;
ControlServerAlive::~ControlServerAlive() = default;

Result<Started> start(rt::Runtime& runtime) { return start_at(runtime, default_socket_path(), {}); }

Result<Started> start_at(rt::Runtime& runtime, const std::string& path, Limits limits) {
  if (std::filesystem::path(path).parent_path().empty()) {
    return fail(fmt::format("control socket path {} names no folder", path));
  }
  auto [calls_tx, calls_rx] = rt::UiChannel<ControlCall>::create();
  auto socket = unix_socket_server::listen_at(runtime, path, kFolderRule, kLogNames, line_handler(std::move(calls_tx)),
                                              line_limits(limits));
  if (!socket) return fail(socket.error());
  log::info(kTarget, "control server listening", {{"path", path}});
  return Started{ControlServerAlive(std::move(*socket)), std::move(calls_rx)};
}

void handle_conn(int fd, CallSender calls, Limits limits) {
  unix_socket_server::serve_connection(fd, line_handler(std::move(calls)), line_limits(limits));
}

}  // namespace zanfold::control_server
