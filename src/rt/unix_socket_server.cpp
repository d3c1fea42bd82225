#include "unix_socket_server.h"

#include "base/logging.h"
#include "base/text.h"

#include <QObject>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>

#include <fmt/format.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <utility>

namespace zanfold::unix_socket_server {

// The identity of the socket file a server bound last, and whether its guard has gone; the guard
// (UI thread) and the accept loop (a run-time thread) share it under the lock.
struct SocketFile {
    std::mutex mutex;
    dev_t device = 0;
    ino_t inode = 0;
    bool released = false;
};

namespace {

constexpr std::size_t kReadChunk = 8192;

// The listen backlog: the system's maximum (what a larger value is cut to), so that a burst of
// clients connecting at once is queued rather than refused.
int system_backlog() {
    static const int backlog = [] {
        int value = 0;
        std::ifstream limit("/proc/sys/net/core/somaxconn");
        if (limit >> value && value > 0) return std::max(value, SOMAXCONN);
        return int(SOMAXCONN);
    }();
    return backlog;
}

// Accept errors that say the process or the system is short of descriptors or memory for now:
// the listener rests a moment and goes on.
bool is_transient_accept_error(int error) {
    return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM;
}

// Whether a server listens on the socket at `path`: a connection is refused only when none does
// (a full backlog still counts as listening). The connection made is closed at once.
bool someone_listens(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) return true;
    std::memcpy(address.sun_path, path.data(), path.size());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return true;  // nothing known: leave the path as it is
    const int result = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    const int error = result == 0 ? 0 : errno;
    ::close(fd);
    return error != ECONNREFUSED;
}

std::string os_error(int error) { return std::strerror(error); }

// ---- Folder and socket file ----

// The socket's folder must be a folder of ours; one that others may enter is
// tightened to 0700 first. Whether it is made when missing, and whether a link
// of ours may stand for it, is the rule's.
Result<void> check_private_folder(const std::string& folder, const FolderRule& rule) {
    auto os_failure = [&] { return fail(fmt::format("{} {}: {}", rule.label, folder, os_error(errno))); };
    auto refused = [&](std::string_view why) { return fail(fmt::format("{} {} {}", rule.label, folder, why)); };
    if (rule.create && ::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return os_failure();
    struct stat info {};
    if (::lstat(folder.c_str(), &info) != 0) return os_failure();
    if (S_ISLNK(info.st_mode) && rule.follow_own_link) {
        if (info.st_uid != ::geteuid()) return refused("is a link of another user");
        if (::stat(folder.c_str(), &info) != 0) return os_failure();
    }
    if (!S_ISDIR(info.st_mode)) return refused("is not a folder");
    if (info.st_uid != ::geteuid()) return refused("belongs to another user");
    if ((info.st_mode & 077) != 0 && ::chmod(folder.c_str(), 0700) != 0) return os_failure();
    return ok();
}

// Removes a socket of ours left at path; anything else there is not ours to remove.
Result<void> clear_stale_socket(const std::string& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return ok();  // nothing there (or nothing we can see)
    if (!S_ISSOCK(info.st_mode) || info.st_uid != ::geteuid()) {
        return fail(fmt::format("{} is in use by something other than a socket of ours", path));
    }
    ::unlink(path.c_str());  // errors are ignored; the bind reports what matters
    return ok();
}

// A listening socket bound at a path, and the identity of the socket file.
struct Listener {
    int fd = -1;
    dev_t device = 0;
    ino_t inode = 0;
};

Result<Listener> bind_listener(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) return fail(fmt::format("bind {}: path too long", path));
    std::memcpy(address.sun_path, path.data(), path.size());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return fail(fmt::format("socket: {}", os_error(errno)));
    auto failed = [&](const char* step) {
        const int error = errno;
        ::close(fd);
        return fail(fmt::format("{} {}: {}", step, path, os_error(error)));
    };
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return failed("bind");
    // The folder is private, so nobody can reach the socket before it is 0600.
    if (::chmod(path.c_str(), 0600) != 0) return failed("chmod");
    if (::listen(fd, system_backlog()) != 0) return failed("listen");
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return failed("stat");
    return Listener{fd, info.st_dev, info.st_ino};
}

// ---- One connection ----

// Reads one request line, hands it to the handler, writes the reply and closes.
// Lives on one run-time thread; deletes itself when the connection is done.
class Connection : public QObject {
public:
    Connection(int fd, LineHandler handler, LineLimits limits)
        : fd_(fd),
          handler_(std::move(handler)),
          limits_(std::move(limits)),
          readable_(fd, QSocketNotifier::Read, this),
          writable_(fd, QSocketNotifier::Write, this) {
        writable_.setEnabled(false);
        QObject::connect(&readable_, &QSocketNotifier::activated, this, [this] { on_readable(); });
        QObject::connect(&writable_, &QSocketNotifier::activated, this, [this] { flush(); });
        deadline_.setSingleShot(true);
        QObject::connect(&deadline_, &QTimer::timeout, this, [this] {
            stop_reading();
            write_reply(limits_.timeout_reply);
        });
        if (limits_.line_timeout) deadline_.start(*limits_.line_timeout);
        // A reply its client leaves unread is dropped, with the connection, once it has waited this long.
        unread_.setSingleShot(true);
        QObject::connect(&unread_, &QTimer::timeout, this, [this] { finish(); });
    }
    ~Connection() override {
        if (fd_ >= 0) ::close(fd_);
    }

private:
    void on_readable() {
        char chunk[kReadChunk];
        for (;;) {
            const ssize_t got = ::read(fd_, chunk, sizeof chunk);
            if (got < 0 && errno == EINTR) continue;
            if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
            if (got < 0) return finish();                    // a read error closes without a reply
            if (got == 0) return take_line(buffer_.size());  // the stream ended: its bytes are the line
            const std::size_t searched = buffer_.size();
            buffer_.append(chunk, static_cast<std::size_t>(got));
            const std::size_t newline = buffer_.find('\n', searched);
            if (newline != std::string::npos) return take_line(newline);
            if (buffer_.size() > limits_.max_line_bytes) {
                stop_reading();
                return write_reply(limits_.too_long_reply);
            }
        }
    }

    void stop_reading() {
        readable_.setEnabled(false);  // one request per connection: nothing after it is read
        deadline_.stop();
    }

    void take_line(std::size_t length) {
        stop_reading();
        if (length > limits_.max_line_bytes) return write_reply(limits_.too_long_reply);
        const std::string_view line(buffer_.data(), length);
        if (!text::is_valid_utf8(line)) return finish();  // not UTF-8: a read error
        // The handler goes with this call: what it keeps (a sender, say) lives only
        // as long as the reply is awaited.
        LineHandler handler = std::exchange(handler_, nullptr);
        QPointer<Connection> self(this);
        handler(text::trim_white_space(line), [self](std::string reply) {
            if (self) self->write_reply(std::move(reply));
        });
    }

    // Queues the reply line and writes it out; then the connection closes.
    void write_reply(std::string reply) {
        if (replying_) return;
        replying_ = true;
        out_ = std::move(reply);
        written_ = 0;
        flush();
    }

    void flush() {
        bool taken = false;
        while (written_ < out_.size()) {
            const ssize_t sent = ::send(fd_, out_.data() + written_, out_.size() - written_, MSG_NOSIGNAL);
            if (sent < 0 && errno == EINTR) continue;
            if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                writable_.setEnabled(true);
                // The wait for the client counts from the last bytes it took.
                if (limits_.reply_timeout && (taken || !unread_.isActive())) unread_.start(*limits_.reply_timeout);
                return;
            }
            if (sent <= 0) break;  // the client left; what the request did stays done
            written_ += static_cast<std::size_t>(sent);
            taken = true;
        }
        finish();
    }

    void finish() {
        readable_.setEnabled(false);
        writable_.setEnabled(false);
        deadline_.stop();
        unread_.stop();
        handler_ = nullptr;
        deleteLater();
    }

    int fd_;
    LineHandler handler_;
    LineLimits limits_;
    QSocketNotifier readable_;
    QSocketNotifier writable_;
    QTimer deadline_;
    QTimer unread_;
    std::string buffer_;
    std::string out_;
    std::size_t written_ = 0;
    bool replying_ = false;
};

// ---- The accept loop ----

// Accepts connections until shut down or accepting fails; lives on one run-time thread.
class AcceptLoop : public QObject {
public:
    AcceptLoop(int fd, std::string path, LogNames names, LineHandler handler, LineLimits limits,
               std::shared_ptr<SocketFile> file, WhenPathGone when_gone)
        : fd_(fd),
          path_(std::move(path)),
          target_(names.target),
          accept_failed_(fmt::format("{}: accept failed; exiting listener", names.server)),
          accept_paused_(fmt::format("{}: accept failed; pausing the listener", names.server)),
          taken_over_(fmt::format("{} took over a socket nobody listened on", names.server)),
          refused_(fmt::format("{}: refused a connection from another user", names.server)),
          bound_again_(fmt::format("{} listening again", names.server)),
          handler_(std::move(handler)),
          limits_(std::move(limits)),
          file_(std::move(file)) {
        watch(fd_);
        if (when_gone == WhenPathGone::BindAgain) {
            QObject::connect(&rebind_, &QTimer::timeout, this, [this] { bind_again_when_gone(); });
            rebind_.start(kRebindPeriod);
        }
        pause_.setSingleShot(true);
        QObject::connect(&pause_, &QTimer::timeout, this, [this] {
            if (fd_ < 0) return;
            ready_->setEnabled(true);
            accept_ready();
        });
    }
    ~AcceptLoop() override {
        if (fd_ >= 0) ::close(fd_);
    }

    // Ends the loop: closes the listener and drops this loop's handler.
    void stop() {
        rebind_.stop();
        pause_.stop();
        ready_.reset();
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
        handler_ = nullptr;
        deleteLater();
    }

private:
    void watch(int fd) {
        ready_ = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read, this);
        QObject::connect(ready_.get(), &QSocketNotifier::activated, this, [this] { accept_ready(); });
    }

    // A newer server took the path over and has ended since, removing its socket: the path is
    // bound again here, so that it leads to a live server. Whoever binds first keeps it (a bind
    // never replaces a file). A socket of ours left at the path that nobody listens on (its server
    // was killed) is removed first and the path taken over; any other file there is left alone.
    void bind_again_when_gone() {
        if (fd_ < 0) return;
        std::lock_guard lock(file_->mutex);
        if (file_->released) return;
        struct stat info {};
        bool stale = false;
        if (::lstat(path_.c_str(), &info) == 0) {
            if (!S_ISSOCK(info.st_mode) || info.st_uid != ::geteuid()) return;
            if (info.st_dev == file_->device && info.st_ino == file_->inode) return;  // the path leads here
            // Probed less often than the path is looked at: a probe is a connection the other server serves.
            if (++ticks_since_probe_ * kRebindPeriod < kStaleProbePeriod) return;
            ticks_since_probe_ = 0;
            if (someone_listens(path_)) return;
            struct stat again {};
            // Only the very file probed is removed, never one a newer server bound meanwhile.
            if (::lstat(path_.c_str(), &again) != 0 || again.st_dev != info.st_dev || again.st_ino != info.st_ino)
                return;
            ::unlink(path_.c_str());
            stale = true;
        } else if (errno != ENOENT) {
            return;
        }
        auto bound = bind_listener(path_);
        if (!bound) return;
        accept_ready();  // clients that reached the old socket before its file went are still served
        if (fd_ < 0) {
            ::close(bound->fd);
            return;
        }
        ::close(fd_);
        fd_ = bound->fd;
        file_->device = bound->device;
        file_->inode = bound->inode;
        watch(fd_);
        log::info(target_, stale ? taken_over_ : bound_again_, {{"path", path_}});
    }

    void accept_ready() {
        while (fd_ >= 0) {
            const int connection = ::accept4(fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (connection < 0) {
                const int error = errno;
                if (error == EAGAIN || error == EWOULDBLOCK) return;
                // A client that gave up before being accepted is not a failure of the listener.
                if (error == EINTR || error == ECONNABORTED || error == EPROTO) continue;
                if (is_transient_accept_error(error)) {
                    // Short of descriptors or memory for now: rest, then go on. Said once per shortage.
                    if (!paused_before_) {
                        log::warn(target_, accept_paused_, {{"path", path_}, {"error", os_error(error)}});
                    }
                    paused_before_ = true;
                    ready_->setEnabled(false);
                    pause_.start(kAcceptPause);
                    return;
                }
                log::warn(target_, accept_failed_, {{"path", path_}, {"error", os_error(error)}});
                return stop();
            }
            paused_before_ = false;
            const auto uid = peer_uid(connection);
            if (!uid || *uid != ::geteuid()) {
                log::warn(target_, refused_, {{"uid", uid ? static_cast<std::int64_t>(*uid) : std::int64_t{-1}}});
                ::close(connection);
                continue;
            }
            rt::Runtime::instance().spawn(
                [connection, handler = handler_, limits = limits_] { serve_connection(connection, handler, limits); });
        }
    }

    int fd_;
    std::string path_;
    std::string target_;
    std::string accept_failed_;
    std::string accept_paused_;
    std::string taken_over_;
    std::string refused_;
    std::string bound_again_;
    LineHandler handler_;
    LineLimits limits_;
    std::shared_ptr<SocketFile> file_;
    std::unique_ptr<QSocketNotifier> ready_;
    QTimer rebind_{this};
    QTimer pause_{this};
    int ticks_since_probe_ = 0;
    bool paused_before_ = false;
};

}  // namespace

// ---- Guard ----

BoundSocket::BoundSocket(std::string path, std::shared_ptr<SocketFile> file, rt::OneShot<rt::Signal>::Sender shutdown)
    : path_(std::move(path)), file_(std::move(file)), shutdown_(std::move(shutdown)) {}

BoundSocket::BoundSocket(BoundSocket&& other) noexcept
    : path_(std::move(other.path_)), file_(std::move(other.file_)), shutdown_(std::move(other.shutdown_)) {}

BoundSocket& BoundSocket::operator=(BoundSocket&& other) noexcept {
    if (this != &other) {
        release();
        path_ = std::move(other.path_);
        file_ = std::move(other.file_);
        shutdown_ = std::move(other.shutdown_);
    }
    return *this;
}

BoundSocket::~BoundSocket() { release(); }

void BoundSocket::release() {
    if (!file_) return;  // moved from, or released already
    {
        // Under the lock, so that the accept loop binds nothing anew after this.
        std::lock_guard lock(file_->mutex);
        file_->released = true;
        // Another server may have bound the path since; its socket is not ours to remove.
        struct stat info {};
        if (::lstat(path_.c_str(), &info) == 0 && S_ISSOCK(info.st_mode) && info.st_dev == file_->device &&
            info.st_ino == file_->inode) {
            ::unlink(path_.c_str());
        }
    }
    file_.reset();
    shutdown_ = {};  // dropping the sender ends the accept loop
}

// ---- Server ----

Result<BoundSocket> listen_at(rt::Runtime& runtime, const std::string& path, const FolderRule& folder_rule,
                              LogNames names, LineHandler handler, LineLimits limits, WhenPathGone when_gone) {
    const std::string folder = std::filesystem::path(path).parent_path().string();
    if (auto checked = check_private_folder(folder.empty() ? "." : folder, folder_rule); !checked)
        return fail(checked.error());
    if (auto cleared = clear_stale_socket(path); !cleared) return fail(cleared.error());

    auto [shutdown_tx, shutdown_rx] = rt::OneShot<rt::Signal>::create();
    auto file = std::make_shared<SocketFile>();
    // The bind runs on the run time; the caller waits for it. The accept loop is
    // created in the same step so that it lives on that worker.
    // The binding is captured by name: older compilers cannot capture a structured binding.
    auto listener = runtime.block_on([&, &shutdown_rx = shutdown_rx]() -> Result<Listener> {
        auto bound = bind_listener(path);
        if (!bound) return bound;
        {
            std::lock_guard lock(file->mutex);
            file->device = bound->device;
            file->inode = bound->inode;
        }
        auto* loop = new AcceptLoop(bound->fd, path, names, std::move(handler), std::move(limits), file, when_gone);
        QPointer<AcceptLoop> guard(loop);
        std::move(shutdown_rx)
            .on_ready(rt::Runtime::instance().current_worker(), [guard](rt::OneShotOutcome<rt::Signal>) {
                if (guard) guard->stop();
            });
        return bound;
    });
    if (!listener) return fail(listener.error());
    return BoundSocket(path, std::move(file), std::move(shutdown_tx));
}

void serve_connection(int fd, LineHandler handler, LineLimits limits) {
    new Connection(fd, std::move(handler), std::move(limits));
}

// ---- Peers ----

std::optional<uid_t> peer_uid(int fd) {
    ucred credentials{};
    socklen_t size = sizeof credentials;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0 || size != sizeof credentials) {
        return std::nullopt;
    }
    return credentials.uid;
}

}  // namespace zanfold::unix_socket_server
