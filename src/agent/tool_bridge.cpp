/*
 * Ties the tool-call request and reply types to the shared line_rpc service, which does the socket
 * work; this code supplies the socket path and the settings. spawn() builds a fresh path and
 * passes it to spawn_at(), and listening and serving both use the same kService, so they keep the
 * same rules and error texts.
 */
#include "tool_bridge.h"

#include "base/env.h"

#include <fmt/format.h>

#include <unistd.h>

#include <atomic>

namespace zanfold::agent_tool_bridge {
namespace {

// The folder is made when missing; a link there is refused. Requests have no length or time limit.
constexpr line_rpc::Service<ToolReply> kService{{"bridge folder", true, false},
                                                {"zanfold::agent_tool_bridge", "tool bridge"},
                                                [](std::string message) {
                                                    // Wraps an error text of the service as a failed
                                                    // reply, so a client reads errors in the same form
                                                    // as answers.
                                                    return ToolReply{false, std::move(message)};
                                                },
                                                kChannelClosed,
                                                kNoReply};

// Shared by the whole process, so two bridges of one block get different paths: the first spawn()
// takes 1, the next 2.
std::atomic<std::uint64_t> next_serial{1};

}  // namespace

// ---- Socket path ----

std::string socket_path_for(const std::optional<std::string>& tmpdir, uid_t uid, std::uint64_t block_id,
                            std::int64_t pid, std::uint64_t serial) {
    return fmt::format("{}/zanfold-{}/zanfold-{}-{}-{}.sock", env::tmp_dir(tmpdir), uid, block_id, pid, serial);
}

// ---- Bridge ----

Result<BridgeSpawned> spawn(std::uint64_t block_id, rt::Runtime& runtime) {
    return spawn_at(socket_path_for(env::tmp_dir(), ::geteuid(), block_id, ::getpid(), next_serial.fetch_add(1)),
                    runtime);
}

Result<BridgeSpawned> spawn_at(const std::string& path, rt::Runtime& runtime) {
    return line_rpc::listen_at<ToolRequest>(runtime, path, kService);
}

void handle_conn(int fd, CallSender calls) { line_rpc::serve_connection<ToolRequest>(fd, std::move(calls), kService); }

// ---- Wire ----

std::string reply_line(const ToolReply& reply) { return line_rpc::reply_line(reply); }

}  // namespace zanfold::agent_tool_bridge
