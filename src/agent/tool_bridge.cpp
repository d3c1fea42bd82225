#include "tool_bridge.h"

#include "base/env.h"

#include <fmt/format.h>

#include <unistd.h>

#include <atomic>

namespace zanfold::agent_tool_bridge {
namespace {

// The folder is made when missing; a link there is refused. Requests have no length or time limit.
constexpr unix_socket_server::FolderRule kFolderRule{"bridge folder", true, false};
constexpr unix_socket_server::LogNames kLogNames{"zanfold::agent_tool_bridge", "tool bridge"};

std::string error_line(std::string_view error) { return reply_line({false, std::string(error)}); }

// Parses the line and hands it to the window as a tool call; its reply (or the
// reason there is none) is the connection's reply.
unix_socket_server::LineHandler line_handler(CallSender calls) {
  return [calls = std::move(calls)](std::string_view line, unix_socket_server::Respond respond) mutable {
    auto request = parse_request(line);
    if (!request) return respond(error_line(request.error()));
    auto [reply_tx, reply_rx] = rt::OneShot<ToolReply>::create();
    if (!calls.send(ToolCall{std::move(*request), std::move(reply_tx)})) return respond(error_line(kChannelClosed));
    std::move(reply_rx).on_ready(rt::Runtime::instance().current_worker(),
                                 [respond = std::move(respond)](rt::OneShotOutcome<ToolReply> reply) {
                                   respond(reply ? reply_line(*reply) : error_line(kNoReply));
                                 });
  };
}

std::atomic<std::uint64_t> next_serial{1};

}  // namespace

// ---- Socket path ----

std::string socket_path_for(const std::optional<std::string>& tmpdir, uid_t uid, std::uint64_t block_id,
                            std::int64_t pid, std::uint64_t serial) {
  return fmt::format("{}/zanfold-{}/zanfold-{}-{}-{}.sock", env::tmp_dir(tmpdir), uid, block_id, pid, serial);
}

// ---- Guard ----

BridgeAlive::BridgeAlive(unix_socket_server::BoundSocket socket) : socket_(std::move(socket)) {}
BridgeAlive::BridgeAlive(BridgeAlive&&) noexcept = default;
BridgeAlive& BridgeAlive::operator=(BridgeAlive&&) noexcept = default;
BridgeAlive::~BridgeAlive() = default;

// ---- Bridge ----

Result<BridgeSpawned> spawn(std::uint64_t block_id, rt::Runtime& runtime) {
  return spawn_at(socket_path_for(env::tmp_dir(), ::geteuid(), block_id, ::getpid(), next_serial.fetch_add(1)),
                  runtime);
}

Result<BridgeSpawned> spawn_at(const std::string& path, rt::Runtime& runtime) {
  auto [calls_tx, calls_rx] = rt::UiChannel<ToolCall>::create();
  auto socket = unix_socket_server::listen_at(runtime, path, kFolderRule, kLogNames, line_handler(std::move(calls_tx)), {});
  if (!socket) return fail(socket.error());
  return BridgeSpawned{BridgeAlive(std::move(*socket)), std::move(calls_rx)};
}

void handle_conn(int fd, CallSender calls) { unix_socket_server::serve_connection(fd, line_handler(std::move(calls)), {}); }

// ---- Wire ----

Result<ToolRequest> parse_request(std::string_view line) {
  auto request = json::from_text<ToolRequest>(line);
  if (!request) return fail(fmt::format("bad json: {}", request.error()));
  return request;
}

std::string reply_line(const ToolReply& reply) {
  std::string line;
  line.reserve(128);
  json::append_compact(line, reply);
  line += '\n';
  return line;
}

}  // namespace zanfold::agent_tool_bridge
