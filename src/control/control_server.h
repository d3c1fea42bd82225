// The control server: a Unix-domain socket through which local programs of the
// same user (zanfold-mcp above all) drive a window's canvas. One JSON request
// line in, one JSON reply line out, per connection. The socket tasks run on the
// shared run time and never touch the workspace: each request reaches the UI
// thread as a ControlCall on an unbounded channel and is answered on the call's
// one-shot channel.
#pragma once

#include "control_wire.h"
#include "base/result.h"
#include "rt/channel.h"
#include "rt/line_rpc.h"
#include "rt/runtime.h"
#include "rt/ui_task.h"
#include "rt/unix_socket_server.h"

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace zanfold::control_server {

// ---- Records ----

// What a connection hands to the window: the request and where its reply goes.
using ControlCall = line_rpc::Call<control::ControlRequest, control::ControlReply>;

using CallSender = line_rpc::CallSender<control::ControlRequest, control::ControlReply>;
using CallReceiver = line_rpc::CallReceiver<control::ControlRequest, control::ControlReply>;

// Limits on one request line: longer lines, or lines that do not arrive in time,
// are answered with an error and the connection is closed; so is a connection whose
// client takes none of its reply's bytes for `reply_timeout`.
struct Limits {
    std::size_t max_line_bytes = 1024 * 1024;
    std::chrono::milliseconds line_timeout{30000};
    std::chrono::milliseconds reply_timeout{30000};
};

// The guard of one running server. Dropping it removes the socket file, when the
// path still names the socket this server bound, and stops the accept loop.
using ControlServerAlive = line_rpc::SocketGuard;

// A started server: its guard (`alive`) and the receiving end of its calls (`calls`).
using Started = line_rpc::Started<control::ControlRequest, control::ControlReply>;

// ---- Socket path ----

// The path rule, shared with zanfold-mcp: "{home}/.zanfold/control.sock" when HOME
// is set, non-empty and UTF-8; else "{tmp}/zanfold-{uid}/control.sock", tmp being
// env::tmp_dir(tmpdir) (TMPDIR when set and non-empty, else "/tmp").
std::string socket_path_for(const std::optional<std::string>& home, const std::optional<std::string>& tmpdir,
                            uid_t uid);

// The socket path for this process; creates its folder (0700) when missing.
std::string default_socket_path();

// ---- Server ----

// Starts the server at default_socket_path() on the run time.
Result<Started> start(rt::Runtime& runtime);

// Starts a server at path: checks that the folder is a private folder of ours
// (tightening it to 0700), replaces only a stale socket of ours, binds (the
// caller waits), makes the socket 0600 and starts the accept loop.
Result<Started> start_at(rt::Runtime& runtime, const std::string& path, Limits limits = {});

// Serves one accepted connection on the calling run-time thread: reads one line,
// sends its call, writes the reply and closes.
void handle_conn(int fd, CallSender calls, Limits limits);

// The window's control UI task: applies each call to the owner on the UI thread,
// one at a time in arrival order, and sends the reply back (dropped when the
// connection no longer waits). Ends when the owner is gone (its pending calls
// then get no reply) or every sender is dropped. Call on the UI thread.
template <class W>
void spawn_control_task(std::weak_ptr<W> owner, CallReceiver calls,
                        std::function<control::ControlReply(W&, const control::ControlRequest&)> apply) {
    rt::spawn_ui_task<W, ControlCall>(
        std::move(owner), std::move(calls),
        [apply = std::move(apply)](W& target, ControlCall call) { call.reply.send(apply(target, call.request)); });
}

// ---- Peers ----

// The uid of the process at the other end of a connected Unix socket.
using unix_socket_server::peer_uid;

// ---- Texts ----

inline constexpr std::string_view kChannelClosed = "control: workspace channel closed";
inline constexpr std::string_view kNoReply = "control: no reply from workspace";
inline constexpr std::string_view kLineTooLong = "control: request line longer than 1 MiB";
inline constexpr std::string_view kLineTimeout = "control: no request line within 30 s";

}  // namespace zanfold::control_server
