// A private Unix-domain socket server of one line per connection, shared by the
// control server and the agent tool bridge: a folder of ours that others cannot
// enter, a socket file 0600 that replaces only a stale socket of ours, an accept
// loop on the run time that closes peers of another user unanswered, and one
// request line in, one reply line out per connection. What a line means, and
// what a reply looks like, is the caller's.
#pragma once

#include "base/result.h"
#include "rt/channel.h"
#include "rt/runtime.h"

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace zanfold::unix_socket_server {

// ---- Records ----

// Writes one reply line and then closes the connection; call it once, on the
// connection's run-time thread. Does nothing once the connection is gone.
using Respond = std::function<void(std::string reply_line)>;

// Serves one request: a trimmed UTF-8 line. Runs on the connection's run-time
// thread and is dropped right after the call, keeping only what it hands on.
using LineHandler = std::function<void(std::string_view line, Respond respond)>;

// Limits on one request line, with the reply lines that answer a line that is
// too long or does not arrive in time, and how long a reply may wait with none of
// its bytes taken by the client before the connection is closed (its memory given
// back). No limits by default.
struct LineLimits {
    std::size_t max_line_bytes = std::numeric_limits<std::size_t>::max();
    std::optional<std::chrono::milliseconds> line_timeout;
    std::string too_long_reply;
    std::string timeout_reply;
    std::optional<std::chrono::milliseconds> reply_timeout;
};

// How the socket's folder is checked. `label` begins its error texts ("{label} {folder}: ...").
struct FolderRule {
    std::string_view label;
    bool create = false;           // create the folder 0700 when missing
    bool follow_own_link = false;  // a link of ours to a folder stands for that folder; else a link is refused
};

// Who a server is in its log lines: the log target, and the name that begins its messages.
struct LogNames {
    std::string_view target;
    std::string_view server;
};

// What a server does when its path no longer leads to it and the newer server that took the path
// over has ended: nothing, or bind the path again, unless another server did first. A path that
// is gone is bound again within kRebindPeriod; a socket file left there that nobody listens on
// (its server was killed, or its display died under it) within kStaleProbePeriod.
enum class WhenPathGone { Stay, BindAgain };
inline constexpr std::chrono::milliseconds kRebindPeriod{400};
inline constexpr std::chrono::milliseconds kStaleProbePeriod{1200};

// How long the accept loop rests after the system refused an accept for want of descriptors or
// memory (EMFILE, ENFILE, ENOBUFS, ENOMEM) before it accepts again.
inline constexpr std::chrono::milliseconds kAcceptPause{200};

// The socket file a server bound (shared by its guard and its accept loop, which may bind anew).
struct SocketFile;

// The guard of one bound socket. Dropping it removes the socket file, when the
// path still names the socket that was bound, and stops the accept loop;
// connections already accepted are still answered.
class BoundSocket {
public:
    BoundSocket(std::string path, std::shared_ptr<SocketFile> file, rt::OneShot<rt::Signal>::Sender shutdown);
    BoundSocket(BoundSocket&&) noexcept;
    BoundSocket& operator=(BoundSocket&&) noexcept;
    ~BoundSocket();
    // The socket path.
    const std::string& path() const { return path_; }

private:
    void release();
    std::string path_;
    std::shared_ptr<SocketFile> file_;
    rt::OneShot<rt::Signal>::Sender shutdown_;
};

// ---- Server ----

// Checks (or makes) the folder by the rule, tightening it to 0700, replaces only
// a stale socket of ours, binds on the run time (the caller waits), makes the
// socket 0600 and starts accepting. Each connection of our own user gets a copy
// of handler; the accept loop drops its copy when it stops.
Result<BoundSocket> listen_at(rt::Runtime& runtime, const std::string& path, const FolderRule& folder_rule,
                              LogNames names, LineHandler handler, LineLimits limits,
                              WhenPathGone when_gone = WhenPathGone::Stay);

// Serves one accepted connection on the calling run-time thread: reads one line,
// hands it to handler, writes the reply and closes.
void serve_connection(int fd, LineHandler handler, LineLimits limits);

// ---- Peers ----

// The uid of the process at the other end of a connected Unix socket.
std::optional<uid_t> peer_uid(int fd);

}  // namespace zanfold::unix_socket_server
