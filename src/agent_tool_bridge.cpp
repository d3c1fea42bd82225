/*
 * Serves tool calls over a private Unix-domain socket with Qt socket notifiers on run-time
 * threads. spawn_at() prepares the folder, clears an old socket and binds on a worker, where it
 * also makes the AcceptLoop. That loop checks the peer's user and passes the descriptor to
 * handle_conn(), whose Connection parses one line, sends a ToolCall and writes the answer. Both
 * objects own themselves and end through deleteLater(). The caller holds a BridgeAlive; releasing
 * it removes the socket file and stops the loop, while connections already made go on with their
 * own descriptor and sender.
 */
#include "agent_tool_bridge.h"

#include "control_server.h"
#include "logging.h"
#include "text.h"

#include <QObject>
#include <QPointer>
#include <QSocketNotifier>

#include <fmt/format.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace zanfold::agent_tool_bridge {
namespace {

constexpr std::string_view kTarget = "zanfold::agent_tool_bridge";
constexpr std::size_t kReadChunk = 8192;
constexpr int kBacklog = 128;

std::string os_error(int error) { return std::strerror(error); }

// ---- The private folder and the socket file ----

// Creates the folder 0700 when missing; an existing one must be a real folder of
// ours (never a link), and is tightened to 0700 when others may enter it.
Result<void> ensure_private_folder(const std::string& folder) {
  // Makes the last folder of the path only, so its parent must exist. EEXIST is no failure here,
  // because the checks below decide whether the existing entry will do.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    return fail(fmt::format("bridge folder {}: {}", folder, os_error(errno)));
  }
  struct stat info {};
  // lstat does not follow a link, so a link to a folder fails the S_ISDIR test instead of passing
  // as its target.
  if (::lstat(folder.c_str(), &info) != 0) return fail(fmt::format("bridge folder {}: {}", folder, os_error(errno)));
  if (!S_ISDIR(info.st_mode)) return fail(fmt::format("bridge folder {} is not a folder", folder));
  if (info.st_uid != ::geteuid()) return fail(fmt::format("bridge folder {} belongs to another user", folder));
  // The mask 077 picks the group and other bits: 0755 leaves 055 and is tightened, 0700 leaves 0
  // and skips the chmod.
  if ((info.st_mode & 077) != 0 && ::chmod(folder.c_str(), 0700) != 0) {
    return fail(fmt::format("bridge folder {}: {}", folder, os_error(errno)));
  }
  return ok();
}

// Removes a stale socket of ours at path; anything else there is left alone.
Result<void> remove_stale_socket(const std::string& path) {
  struct stat info {};
  // Usually nothing is there yet, which is the normal case; any other lstat failure is left for
  // the bind to report.
  if (::lstat(path.c_str(), &info) != 0) return ok();
  if (!S_ISSOCK(info.st_mode) || info.st_uid != ::geteuid()) {
    return fail(fmt::format("{} is in use by something other than a socket of ours", path));
  }
  ::unlink(path.c_str());  // a failure shows in the bind
  return ok();
}

// A bound socket and the identity of its file. It does not close fd itself; the AcceptLoop takes
// that over. Device and inode let BridgeAlive recognise the file later.
struct Listener {
  int fd = -1;
  dev_t device = 0;
  ino_t inode = 0;
};

Result<Listener> bind_listener(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The length must stay below the size of sun_path to leave room for the closing zero, which the
  // zeroed address supplies: with the 108 bytes of Linux, 107 is the longest path.
  if (path.size() >= sizeof address.sun_path) return fail(fmt::format("bind {}: path too long", path));
  std::memcpy(address.sun_path, path.data(), path.size());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail(fmt::format("socket: {}", os_error(errno)));
  // Keeps errno before close() can change it, so the message names the step that failed.
  auto failed = [&](std::string_view step) {
    const int error = errno;
    ::close(fd);
    return fail(fmt::format("{} {}: {}", step, path, os_error(error)));
  };
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return failed("bind");
  if (::chmod(path.c_str(), 0600) != 0) return failed("chmod");
  if (::listen(fd, kBacklog) != 0) return failed("listen");
  // The identity is taken from the path, because fstat on the descriptor would describe the socket
  // object and not its file in the folder.
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return failed("stat");
  return Listener{fd, info.st_dev, info.st_ino};
}

// ---- One connection ----

// Reads one request line, hands it to the window, writes the reply and closes.
// Lives on one run-time thread and deletes itself when done.
class Connection : public QObject {
 public:
  Connection(int fd, CallSender calls)
      : fd_(fd),
        calls_(std::move(calls)),
        readable_(fd, QSocketNotifier::Read, this),
        writable_(fd, QSocketNotifier::Write, this) {
    // Notifiers start enabled, and a new socket is normally writable at once. Left on, it would
    // call flush() with an empty out_, which goes straight to finish() before a request is read.
    writable_.setEnabled(false);
    QObject::connect(&readable_, &QSocketNotifier::activated, this, [this] { on_readable(); });
    QObject::connect(&writable_, &QSocketNotifier::activated, this, [this] { flush(); });
  }
  ~Connection() override { ::close(fd_); }

 private:
  void on_readable() {
    char chunk[kReadChunk];
    for (;;) {
      const ssize_t got = ::read(fd_, chunk, sizeof chunk);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
      if (got < 0) return finish();  // a read error: no reply
      if (got == 0) return take_line(buffer_.size());  // the stream ended: what came is the line
      const std::size_t searched = buffer_.size();
      buffer_.append(chunk, static_cast<std::size_t>(got));
      // Only the new bytes are searched. With 8192 bytes held and a line feed at offset 10 of the
      // next chunk, find gives 8202 and the line is 8203 bytes long, its line feed included.
      const std::size_t newline = buffer_.find('\n', searched);
      if (newline != std::string::npos) return take_line(newline + 1);
    }
  }

  void take_line(std::size_t length) {
    readable_.setEnabled(false);  // one request per connection: nothing after it is read
    const std::string_view line(buffer_.data(), length);
    // Text that is not UTF-8 closes the connection without a reply, while bad JSON below is
    // answered with an error.
    if (!text::is_valid_utf8(line)) return finish();
    auto request = parse_request(text::trim_white_space(line));
    if (!request) return write_reply({false, request.error()});
    auto [reply_tx, reply_rx] = rt::OneShot<ToolReply>::create();
    if (!calls_.send(ToolCall{std::move(*request), std::move(reply_tx)})) {
      return write_reply({false, std::string(kChannelClosed)});
    }
    // One request is all this connection sends, so its sender goes now and is not held through a
    // long wait for the answer.
    calls_.reset();
    QPointer<Connection> self(this);
    // The answer is delivered on this worker, since the notifiers may only be switched from the
    // thread they live on. The QPointer covers a connection deleted before the answer comes, and
    // an outcome without a value becomes kNoReply.
    std::move(reply_rx).on_ready(rt::Runtime::instance().current_worker(),
                                 [self](rt::OneShotOutcome<ToolReply> reply) {
                                   if (self) self->write_reply(reply ? std::move(*reply) : ToolReply{false, std::string(kNoReply)});
                                 });
  }

  void write_reply(const ToolReply& reply) {
    out_ = reply_line(reply);
    written_ = 0;
    flush();
  }

  // Runs directly from write_reply() and again whenever the socket becomes writable; written_
  // carries the position between runs. If 200 of 300 bytes go out before EAGAIN, the next run
  // starts at byte 200.
  void flush() {
    while (written_ < out_.size()) {
      // MSG_NOSIGNAL turns a write to a closed peer into an error here; without it, SIGPIPE could
      // end the whole process.
      const ssize_t sent = ::send(fd_, out_.data() + written_, out_.size() - written_, MSG_NOSIGNAL);
      if (sent < 0 && errno == EINTR) continue;
      if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        writable_.setEnabled(true);
        return;
      }
      if (sent <= 0) break;  // the client has gone; the failure is ignored
      written_ += static_cast<std::size_t>(sent);
    }
    finish();
  }

  void finish() {
    readable_.setEnabled(false);
    writable_.setEnabled(false);
    calls_.reset();
    // Deletion waits for the event loop because finish() can run inside a signal of one of the
    // member notifiers. The destructor then closes the descriptor.
    deleteLater();
  }

  int fd_;
  CallSender calls_;
  QSocketNotifier readable_;
  QSocketNotifier writable_;
  std::string buffer_;
  std::string out_;
  std::size_t written_ = 0;
};

// ---- The accept loop ----

// Accepts connections until shut down or accepting fails; lives on one run-time thread.
class AcceptLoop : public QObject {
 public:
  AcceptLoop(int fd, std::string path, CallSender calls)
      : fd_(fd), path_(std::move(path)), calls_(std::move(calls)), ready_(fd, QSocketNotifier::Read, this) {
    QObject::connect(&ready_, &QSocketNotifier::activated, this, [this] { accept_ready(); });
  }
  ~AcceptLoop() override {
    if (fd_ >= 0) ::close(fd_);
  }

  // Ends the loop: the listener closes and this loop's sender goes.
  void stop() {
    // The notifier is switched off before its descriptor closes, and fd_ becomes -1 so that the
    // destructor does not close it twice. The socket file stays until BridgeAlive::release().
    ready_.setEnabled(false);
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    calls_.reset();
    deleteLater();
  }

 private:
  void accept_ready() {
    // Takes waiting connections until EAGAIN. Errors that concern one connection or an interrupted
    // call are skipped; the others end the loop.
    while (fd_ >= 0) {
      const int connection = ::accept4(fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (connection < 0) {
        const int error = errno;
        if (error == EAGAIN || error == EWOULDBLOCK) return;
        if (error == EINTR || error == ECONNABORTED || error == EPROTO) continue;
        log::warn(kTarget, "tool bridge: accept failed; exiting listener", {{"path", path_}, {"error", os_error(error)}});
        return stop();
      }
      const auto uid = control_server::peer_uid(connection);
      // A peer whose user cannot be read is refused as well, and logged with uid -1.
      if (!uid || *uid != ::geteuid()) {
        log::warn(kTarget, "tool bridge: refused a connection from another user",
                  {{"uid", uid ? static_cast<std::int64_t>(*uid) : std::int64_t{-1}}});
        ::close(connection);
        continue;
      }
      // The sender is copied because the loop needs its own for later connections. The Connection
      // is made inside the task, so it belongs to the worker that runs it.
      rt::Runtime::instance().spawn([connection, calls = calls_] { handle_conn(connection, calls); });
    }
  }

  int fd_;
  std::string path_;
  CallSender calls_;
  QSocketNotifier ready_;
};

std::atomic<std::uint64_t> next_serial{1};

}  // namespace

// ---- Socket path ----

std::string socket_path_for(const std::optional<std::string>& tmpdir, uid_t uid, std::uint64_t block_id,
                            std::int64_t pid, std::uint64_t serial) {
  const std::string tmp = tmpdir && !tmpdir->empty() ? *tmpdir : "/tmp";
  // With no TMPDIR, uid 1000, block 7, pid 4242 and serial 1 this gives
  // /tmp/zanfold-1000/zanfold-7-4242-1.sock.
  return fmt::format("{}/zanfold-{}/zanfold-{}-{}-{}.sock", tmp, uid, block_id, pid, serial);
}

// ---- Guard ----

BridgeAlive::BridgeAlive(std::string path, dev_t device, ino_t inode, rt::OneShot<rt::Signal>::Sender shutdown)
    : path_(std::move(path)), device_(device), inode_(inode), shutdown_(std::move(shutdown)) {}

BridgeAlive::BridgeAlive(BridgeAlive&& other) noexcept
    : path_(std::move(other.path_)),
      device_(other.device_),
      inode_(std::exchange(other.inode_, 0)),
      shutdown_(std::move(other.shutdown_)) {}

BridgeAlive& BridgeAlive::operator=(BridgeAlive&& other) noexcept {
  if (this != &other) {
    // The bridge held so far is shut down first; otherwise its path and identity would be
    // overwritten and its socket file left behind.
    release();
    path_ = std::move(other.path_);
    device_ = other.device_;
    inode_ = std::exchange(other.inode_, 0);
    shutdown_ = std::move(other.shutdown_);
  }
  return *this;
}

BridgeAlive::~BridgeAlive() { release(); }

void BridgeAlive::release() {
  if (inode_ == 0) return;
  // Only the socket this bridge bound is removed; a later one at the path is not ours.
  struct stat info {};
  if (::lstat(path_.c_str(), &info) == 0 && S_ISSOCK(info.st_mode) && info.st_dev == device_ &&
      info.st_ino == inode_) {
    ::unlink(path_.c_str());
  }
  inode_ = 0;
  shutdown_ = {};  // dropping the sender ends the accept loop
}

// ---- Bridge ----

Result<BridgeSpawned> spawn(std::uint64_t block_id, rt::Runtime& runtime) {
  std::optional<std::string> tmpdir;
  if (const char* value = std::getenv("TMPDIR")) tmpdir = value;
  return spawn_at(socket_path_for(tmpdir, ::geteuid(), block_id, ::getpid(), next_serial.fetch_add(1)), runtime);
}

Result<BridgeSpawned> spawn_at(const std::string& path, rt::Runtime& runtime) {
  // A bare file name has an empty parent path, so the current folder is checked in its place.
  const std::string folder = std::filesystem::path(path).parent_path().string();
  if (auto made = ensure_private_folder(folder.empty() ? "." : folder); !made) return fail(made.error());
  if (auto cleared = remove_stale_socket(path); !cleared) return fail(cleared.error());

  auto [calls_tx, calls_rx] = rt::UiChannel<ToolCall>::create();
  auto [shutdown_tx, shutdown_rx] = rt::OneShot<rt::Signal>::create();
  // The bind runs on the run time (the caller waits); the accept loop is made in
  // the same step so that it lives on that worker.
  auto listener = runtime.block_on([&]() -> Result<Listener> {
    auto bound = bind_listener(path);
    if (!bound) return bound;
    auto* loop = new AcceptLoop(bound->fd, path, std::move(calls_tx));
    // The loop may have deleted itself after a failed accept, so the shutdown handler reaches it
    // through a QPointer. It ignores the outcome: a dropped sender stops the loop just as a sent
    // signal would.
    QPointer<AcceptLoop> guard(loop);
    std::move(shutdown_rx).on_ready(rt::Runtime::instance().current_worker(), [guard](rt::OneShotOutcome<rt::Signal>) {
      if (guard) guard->stop();
    });
    return bound;
  });
  if (!listener) return fail(listener.error());
  return BridgeSpawned{BridgeAlive(path, listener->device, listener->inode, std::move(shutdown_tx)),
                       std::move(calls_rx)};
}

void handle_conn(int fd, CallSender calls) { new Connection(fd, std::move(calls)); }

// ---- Wire ----

Result<ToolRequest> parse_request(std::string_view line) {
  auto request = json::from_text<ToolRequest>(line);
  // This text goes back to the client as the message of a failed reply.
  if (!request) return fail(fmt::format("bad json: {}", request.error()));
  return request;
}

std::string reply_line(const ToolReply& reply) {
  std::string line;
  line.reserve(128);
  json::append_compact(line, reply);
  // JSON escapes line feeds inside strings, so this one is the only one in the line and marks the
  // end of the reply.
  line += '\n';
  return line;
}

}  // namespace zanfold::agent_tool_bridge
