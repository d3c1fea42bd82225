// The tool bridge of one agent block: a private Unix-domain socket through which
// the block's `pi` child (its canvas-tools extension) calls canvas tools. One JSON
// request line in, one JSON reply line out, per connection. The socket tasks run
// on the shared run time; each request reaches the UI thread as a ToolCall and is
// answered on the call's one-shot channel.
#pragma once

#include "json/json.h"
#include "base/result.h"
#include "rt/channel.h"
#include "rt/line_rpc.h"
#include "rt/runtime.h"

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zanfold::agent_tool_bridge {

// ---- Records ----

// One request: `method` (required text) and `args` (any JSON value; null when absent).
// Other keys are ignored; a repeated key is refused; [method, args] is accepted too.
struct ToolRequest {
    std::string method;
    json::Value args;
};

// One reply, written compactly with `ok` before `message`.
struct ToolReply {
    bool ok = false;
    std::string message;
};

constexpr auto json_schema(json::Tag<ToolRequest>) {
    return json::record<ToolRequest>("ToolRequest", json::required("method", &ToolRequest::method),
                                     json::defaulted("args", &ToolRequest::args));
}

constexpr auto json_schema(json::Tag<ToolReply>) {
    return json::record<ToolReply>("ToolReply", json::required("ok", &ToolReply::ok),
                                   json::required("message", &ToolReply::message));
}

// What a connection hands to the window: the request and where its reply goes.
using ToolCall = line_rpc::Call<ToolRequest, ToolReply>;

using CallSender = line_rpc::CallSender<ToolRequest, ToolReply>;
using CallReceiver = line_rpc::CallReceiver<ToolRequest, ToolReply>;

// The guard of one running bridge. Dropping it removes the socket file, when the
// path still names the socket this bridge bound, and stops accepting; connections
// already accepted are still answered. Its path() is what `pi` receives in
// ZANFOLD_TOOL_SOCK.
using BridgeAlive = line_rpc::SocketGuard;

// A started bridge: its guard (`alive`) and the receiving end of its tool calls (`calls`).
using BridgeSpawned = line_rpc::Started<ToolRequest, ToolReply>;

// ---- Socket path ----

// "{tmp}/zanfold-{uid}/zanfold-{block}-{pid}-{serial}.sock", tmp being
// env::tmp_dir(tmpdir): a private folder of the user, and a name that no other
// block, window or running instance uses.
std::string socket_path_for(const std::optional<std::string>& tmpdir, uid_t uid, std::uint64_t block_id,
                            std::int64_t pid, std::uint64_t serial);

// ---- Bridge ----

// Starts a bridge for the block at a fresh path under env::tmp_dir(); the caller
// waits for the bind only. Fails with the bind's error.
Result<BridgeSpawned> spawn(std::uint64_t block_id, rt::Runtime& runtime);

// Starts a bridge at path: makes sure its folder is a private folder of ours
// (0700), replaces only a stale socket of ours, binds 0600 and starts accepting;
// connections from another user are refused.
Result<BridgeSpawned> spawn_at(const std::string& path, rt::Runtime& runtime);

// Serves one accepted connection on the calling run-time thread: reads one line,
// sends its call, writes the reply and closes.
void handle_conn(int fd, CallSender calls);

// ---- Wire ----

// The reply as one compact JSON line ending in exactly one line feed.
std::string reply_line(const ToolReply& reply);

// ---- Texts ----

inline constexpr std::string_view kChannelClosed = "bridge: workspace channel closed";
inline constexpr std::string_view kNoReply = "bridge: no reply from workspace";

}  // namespace zanfold::agent_tool_bridge
