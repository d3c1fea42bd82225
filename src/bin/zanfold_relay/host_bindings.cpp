/*
 * Decides whether a token makes its bearer the host of a room, and keeps those decisions in a
 * table that can be saved as JSON. load() replaces the whole table, so it belongs before the first
 * claim(). claim() checks or creates a binding, and host_present() then tells the table when the
 * host comes and goes, which drives expiry and eviction. Changes only set dirty_; nothing reaches
 * the disk until the caller runs save(). The caller passes in the time for each step, and as there
 * is no locking, calls must not overlap.
 */
#include "bin/zanfold_relay/host_bindings.h"

#include <algorithm>
#include <cerrno>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCryptographicHash>

#include <fmt/format.h>

#include "base/env.h"
#include "base/file_io.h"
#include "json/json.h"
#include "model/canvas_file.h"

namespace zanfold::relay {

namespace {

namespace fs = std::filesystem;

// ---- The state file's form -------------------------------------------------------------------------

struct StateEntry {
    std::string room_sha256;          // 64 hexadecimal digits
    std::string token_sha256;         // 64 hexadecimal digits
    std::int64_t host_last_seen = 0;  // seconds since the epoch
};

struct StateFile {
    // save() writes this default and load() ignores a file with another number, so a change of
    // format has to alter both.
    std::uint32_t version = 1;
    std::vector<StateEntry> rooms;
};

// The quoted names are the keys in the file; renaming one breaks the reading of files already
// saved.
constexpr auto json_schema(json::Tag<StateEntry>) {
    return json::record<StateEntry>("StateEntry", json::required("room_sha256", &StateEntry::room_sha256),
                                    json::required("token_sha256", &StateEntry::token_sha256),
                                    json::required("host_last_seen", &StateEntry::host_last_seen));
}

constexpr auto json_schema(json::Tag<StateFile>) {
    return json::record<StateFile>("StateFile", json::required("version", &StateFile::version),
                                   json::required("rooms", &StateFile::rooms));
}

// One entry is well under this; the bound keeps a planted file from costing the relay its memory.
constexpr std::size_t kMostBytesPerEntry = 256;
// With 100000 rooms this comes to 25604096 bytes; the extra 4096 covers what surrounds the
// entries.
constexpr std::size_t kMostStateBytes = kMostBoundRooms * kMostBytesPerEntry + 4096;

QByteArray sha256(const std::string& text) {
    return QCryptographicHash::hash(QByteArray::fromStdString(text), QCryptographicHash::Sha256);
}

// The 32 bytes that 64 hexadecimal digits stand for, or nothing.
std::optional<QByteArray> digest_from_hex(const std::string& hex) {
    // Length and digits are both checked first because fromHex skips characters that aren't
    // hexadecimal and would return a shorter digest. Upper-case digits are accepted.
    if (hex.size() != 64) return std::nullopt;
    for (char c : hex) {
        // The cast matters: a negative char passed to isxdigit is undefined behaviour.
        if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
    }
    return QByteArray::fromHex(QByteArray::fromStdString(hex));
}

// Compares two digests without an early exit, so the time taken tells nothing about the token.
bool digests_equal(const QByteArray& a, const QByteArray& b) {
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    // Each differing bit stays set in `diff`, so the loop runs over the full length wherever the
    // first difference lies.
    for (qsizetype i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

// The file's bytes when it is a regular file of at most `most` bytes; "" and no error when missing.
Result<std::string> read_bounded(const fs::path& path, std::size_t most) {
    // O_NOFOLLOW refuses a symbolic link as the last part of the path, O_NONBLOCK keeps a FIFO
    // from holding up the open, and O_CLOEXEC keeps the descriptor out of programs started later.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) {
        if (errno == ENOENT) return std::string();
        return fail(file_io::os_error(errno));
    }
    struct stat info {};
    std::string bytes;
    std::string error;
    // Asks about the open descriptor rather than the path, so the checks apply to the very file
    // that is read. The size is tested before memory is set aside for it.
    if (::fstat(fd, &info) != 0) {
        error = file_io::os_error(errno);
    } else if (!S_ISREG(info.st_mode)) {
        error = "not a regular file";
    } else if (static_cast<std::uint64_t>(info.st_size) > most) {
        error = fmt::format("{} bytes, more than the {} a state file may hold", info.st_size, most);
    } else {
        bytes.resize(static_cast<std::size_t>(info.st_size));
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
        // If the file shrank after fstat, fewer bytes arrived than were reserved; this drops the
        // unused tail.
        bytes.resize(done);
    }
    ::close(fd);
    if (!error.empty()) return fail(error);
    return bytes;
}

// What kind of file `mode` is, for a message.
const char* kind_of(mode_t mode) {
    // A symbolic link shows up only in a mode taken with lstat, since stat and fstat describe its
    // target.
    if (S_ISDIR(mode)) return "a folder";
    if (S_ISLNK(mode)) return "a symbolic link";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISSOCK(mode)) return "a socket";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
    return "not a regular file";
}

// The state folder must be this user's (or root's) and writable by no one else: whoever can
// write there can replace the file, or plant a link or a FIFO under its name.
Result<void> check_state_folder(const fs::path& dir) {
    struct stat info {};
    // A bare file name such as state.json has an empty parent path, which means the current
    // folder.
    if (::stat(dir.empty() ? "." : dir.c_str(), &info) != 0)
        return fail(fmt::format("cannot use the state folder `{}`: {}", dir.string(), file_io::os_error(errno)));
    if (info.st_uid != ::geteuid() && info.st_uid != 0)
        return fail(
            fmt::format("the state folder `{}` belongs to another user; give --state a file in a folder of your own",
                        dir.string()));
    // Mode 0755 passes, as 0755 & 0022 is 0. Mode 0775 leaves 0020 and is refused, and so is a
    // shared folder with mode 1777.
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return fail(
            fmt::format("the state folder `{}` can be written by other users (mode {:04o}); make it private "
                        "(chmod go-w) or give --state a file in a private folder",
                        dir.string(), info.st_mode & 07777));
    return ok();
}

}  // namespace

// The same digest that keys the table, so a room in the log can be matched with its entry in the
// state file.
std::string room_digest(const std::string& room) { return sha256(room).toHex().toStdString(); }

Result<fs::path> default_state_path() {
    const auto state_home = env::get("XDG_STATE_HOME");
    // An empty value isn't an absolute path, so it falls through to HOME just as an unset one
    // does.
    if (state_home && fs::path(*state_home).is_absolute())
        return fs::path(*state_home) / "zanfold-relay" / "state.json";
    const auto home = env::get("HOME");
    if (home && !home->empty()) return fs::path(*home) / ".local/state/zanfold-relay/state.json";
    return fail("no state folder: neither XDG_STATE_HOME nor HOME is set; give --state FILE");
}

HostBindings::HostBindings(fs::path state_path, std::size_t max_rooms, std::size_t binds_per_hour)
    : path_(std::move(state_path)), max_rooms_(max_rooms), binds_per_hour_(binds_per_hour) {}

// An error means that the path or its folder can't be used; a text in a successful result means
// that the relay can go on and should log it. Entries are gathered in a local map and moved into
// the table at the end, so a file found bad halfway leaves no part of itself behind.
Result<std::optional<std::string>> HostBindings::load(std::int64_t now_s) {
    if (path_.empty()) return std::optional<std::string>();
    const fs::path dir = path_.parent_path();
    auto folder = file_io::make_private_dirs(dir);
    if (!folder) return fail(fmt::format("cannot create the state folder `{}`: {}", dir.string(), folder.error()));
    if (auto usable = check_state_folder(dir); !usable) return fail(usable.error());
    // Anything but a regular file is refused before it is opened: a FIFO would hold the relay at
    // its first save.
    struct stat info {};
    // lstat looks at the name itself, so a link is refused even when it leads to a regular file. A
    // missing file passes.
    if (::lstat(path_.c_str(), &info) == 0 && !S_ISREG(info.st_mode))
        return fail(fmt::format("the state file `{}` is {}; --state needs a regular file", path_.string(),
                                kind_of(info.st_mode)));
    auto bytes = read_bounded(path_, kMostStateBytes);
    const auto ignored = [&](const std::string& why) {
        return std::optional<std::string>(
            fmt::format("state file `{}` ignored ({}): no room keeps its host token", path_.string(), why));
    };
    if (!bytes) return ignored(bytes.error());
    // A missing file and one of zero length both end here, without a note.
    if (bytes.value().empty()) return std::optional<std::string>();
    auto file = json::from_text<StateFile>(bytes.value());
    if (!file) return ignored(file.error());
    if (file.value().version != 1) return ignored(fmt::format("version {} is not 1", file.value().version));
    std::map<QByteArray, Binding> read;
    for (const StateEntry& entry : file.value().rooms) {
        const auto room = digest_from_hex(entry.room_sha256);
        const auto token = digest_from_hex(entry.token_sha256);
        if (!room || !token) return ignored("a digest is not 64 hexadecimal digits");
        if (entry.host_last_seen < 0) return ignored("a time before 1970");
        // A time ahead of the clock counts from now, so a skewed clock never makes a binding last longer.
        Binding binding{*token, std::min(entry.host_last_seen, now_s), false};
        // No host is present just after a load, so age alone decides: last seen 80000 s ago is
        // kept, 90000 s ago is dropped, the lifetime being 86400 s. Dropping here doesn't set
        // dirty_, so the old entry stays in the file until the next save.
        if (expired(binding, now_s)) continue;
        auto [at, inserted] = read.emplace(*room, binding);
        // Two entries for one room may carry different tokens and nothing says which is right, so
        // the whole file is ignored.
        if (!inserted) return ignored("a room is listed twice");
    }
    // A smaller limit than the file was written with keeps the bindings whose hosts came last.
    std::optional<std::string> note;
    if (read.size() > max_rooms_) {
        std::vector<std::pair<std::int64_t, QByteArray>> by_age;
        for (const auto& [room, binding] : read) by_age.emplace_back(binding.last_seen_s, room);
        std::sort(by_age.begin(), by_age.end());
        // Sorted by time, oldest first: with 5 rooms and a limit of 3, indexes 0 and 1 go. Equal
        // times fall back on the order of the room digests.
        for (std::size_t i = 0; i < by_age.size() - max_rooms_; ++i) read.erase(by_age[i].second);
        note = fmt::format("state file `{}` holds more rooms than --max-bound-rooms {}: the oldest were dropped",
                           path_.string(), max_rooms_);
        // Makes the caller's next save bring the file in line with the shortened table.
        dirty_ = true;
    }
    bindings_ = std::move(read);
    return note;
}

// A room already bound is settled by its token alone, without touching the client's allowance or
// the binding's clock. The result Host doesn't mark the host as present; the caller does that with
// host_present(), and until then the binding can expire or be evicted.
HostClaim HostBindings::claim(const std::string& room, const std::string& token, const std::string& client,
                              std::int64_t now_s) {
    const QByteArray key = sha256(room);
    const QByteArray digest = sha256(token);
    auto found = bindings_.find(key);
    // Checked here as well, so the answer doesn't depend on when expire() last ran.
    if (found != bindings_.end() && expired(found->second, now_s)) {
        bindings_.erase(found);
        found = bindings_.end();
        dirty_ = true;
    }
    if (found != bindings_.end())
        return digests_equal(digest, found->second.token_digest) ? HostClaim::Host : HostClaim::Mismatch;
    // Comes before any eviction, so a client over its allowance can't push another room's binding
    // out.
    if (!may_bind(client, now_s)) return HostClaim::TooMany;
    if (bindings_.size() >= max_rooms_) {
        // Expired bindings go first; a binding still within its lifetime is evicted only if that
        // freed no place.
        expire(now_s);
        if (bindings_.size() >= max_rooms_ && !evict_oldest()) return HostClaim::Full;
    }
    bindings_.emplace(key, Binding{digest, now_s, false});
    // Recorded only once the binding exists, so a claim that ends in Full doesn't use up the
    // allowance.
    binds_by_client_[client].push_back(now_s);
    dirty_ = true;
    return HostClaim::Host;
}

// Only answers and tidies; claim() records the new binding. With a limit of 3 and bindings made
// 4000, 1000 and 500 s ago, the first is dropped and the other 2 leave room for one more.
bool HostBindings::may_bind(const std::string& client, std::int64_t now_s) {
    // A binding made exactly 3600 s ago no longer counts.
    const auto recent = [&](std::int64_t at) { return now_s - at < kBindWindow.count(); };
    auto found = binds_by_client_.find(client);
    if (found != binds_by_client_.end()) {
        auto& times = found->second;
        while (!times.empty() && !recent(times.front())) times.pop_front();
        if (times.empty()) {
            // No empty list may stay in the map, because the code below calls back() on each one.
            binds_by_client_.erase(found);
        } else if (times.size() >= binds_per_hour_) {
            return false;
        }
    }
    // Clients that bound nothing within the window are forgotten once the list grows; past its
    // bound still, the one whose last binding is oldest goes.
    if (binds_by_client_.size() >= max_rooms_) {
        // The last time in a list is its newest, so once that is outside the window the others are
        // too.
        std::erase_if(binds_by_client_, [&](const auto& entry) { return !recent(entry.second.back()); });
    }
    // A client already in the map needs no new place, so nobody is removed for it.
    if (binds_by_client_.size() >= max_rooms_ && !binds_by_client_.contains(client)) {
        auto oldest = std::min_element(binds_by_client_.begin(), binds_by_client_.end(),
                                       [](const auto& a, const auto& b) { return a.second.back() < b.second.back(); });
        binds_by_client_.erase(oldest);
    }
    return true;
}

// Scans the whole table. Among equal times the first in digest order goes, because the comparison
// is strict.
bool HostBindings::evict_oldest() {
    auto oldest = bindings_.end();
    for (auto it = bindings_.begin(); it != bindings_.end(); ++it) {
        if (it->second.host_present) continue;
        if (oldest == bindings_.end() || it->second.last_seen_s < oldest->second.last_seen_s) oldest = it;
    }
    if (oldest == bindings_.end()) return false;
    bindings_.erase(oldest);
    dirty_ = true;
    return true;
}

// Does nothing for a room without a binding. Arrival and departure both set the time, so after a
// departure the full lifetime lies ahead.
void HostBindings::host_present(const std::string& room, bool present, std::int64_t now_s) {
    auto found = bindings_.find(sha256(room));
    if (found == bindings_.end()) return;
    found->second.host_present = present;
    found->second.last_seen_s = now_s;
    dirty_ = true;
}

// A present host keeps its binding however old the time is. Once it is away, a binding exactly
// 86400 s old still holds and goes one second later.
bool HostBindings::expired(const Binding& binding, std::int64_t now_s) const {
    return !binding.host_present && now_s - binding.last_seen_s > kBindingLifetime.count();
}

bool HostBindings::expire(std::int64_t now_s) {
    const std::size_t before = bindings_.size();
    std::erase_if(bindings_, [&](const auto& entry) { return expired(entry.second, now_s); });
    if (bindings_.size() == before) return false;
    dirty_ = true;
    return true;
}

// Presence itself isn't written, only times. Saving while a host is present therefore limits what
// a sudden stop costs: if the relay comes back an hour after the last save, that binding has 23
// hours left.
Result<void> HostBindings::save(std::int64_t now_s) {
    if (path_.empty()) {
        // Cleared even though nothing is written, so a caller that watches dirty() doesn't keep
        // asking for a save.
        dirty_ = false;
        return ok();
    }
    StateFile file;
    // Not const, because the new time is also kept in memory.
    for (auto& [room, binding] : bindings_) {
        if (binding.host_present) binding.last_seen_s = now_s;
        file.rooms.push_back(
            {room.toHex().toStdString(), binding.token_digest.toHex().toStdString(), binding.last_seen_s});
    }
    // The file exists as 0600 before its first contents, and the atomic replacement keeps that
    // mode. Opened without waiting and refused unless regular: a FIFO put there would otherwise
    // hold the relay until something reads it.
    struct stat info {};
    if (::lstat(path_.c_str(), &info) == 0 && !S_ISREG(info.st_mode))
        return fail(fmt::format("cannot write `{}`: it is {}", path_.string(), kind_of(info.st_mode)));
    // There is no O_TRUNC, so the previous table stays in place until the replacement below
    // succeeds.
    const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
    if (fd < 0) return fail(fmt::format("cannot write `{}`: {}", path_.string(), file_io::os_error(errno)));
    // Checked again on the descriptor, since the name could have come to mean another file between
    // lstat and open.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return fail(fmt::format("cannot write `{}`: it is {}", path_.string(), kind_of(info.st_mode)));
    }
    // The mode given to open applies only to a file it creates; this also tightens one that was
    // already there.
    const bool private_mode = ::fchmod(fd, 0600) == 0;
    // Kept now, because close may change errno before the message is built.
    const int chmod_error = errno;
    ::close(fd);
    if (!private_mode)
        return fail(fmt::format("cannot make `{}` private: {}", path_.string(), file_io::os_error(chmod_error)));
    auto written = persist::replace_file(path_, json::to_compact(file) + "\n");
    if (!written) return fail(fmt::format("cannot write `{}`: {}", path_.string(), written.error().message));
    // Reached only after a successful write; the failures above leave dirty_ as it was, so a
    // pending change still shows as unsaved.
    dirty_ = false;
    return ok();
}

}  // namespace zanfold::relay
