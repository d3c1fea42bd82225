// Which host token each room belongs to, kept across restarts of the relay.
//
// The first join that carries a token binds it to its room; from then on only that token makes a
// host there. A binding lasts `kBindingLifetime` after its host was last present, whether or not
// the room has members, and the table is saved to a state file so that a restart keeps it. The
// table holds digests only (SHA-256 of the room name and of the token), never a token or a name.
// One client address makes only so many new bindings an hour, and a full table gives way to a new
// room by forgetting the binding whose host was last present longest ago.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include <QByteArray>

#include "base/result.h"

namespace zanfold::relay {

// How long a binding outlives the last time its host was present.
inline constexpr std::chrono::seconds kBindingLifetime = std::chrono::hours(24);
// The most bindings `--max-bound-rooms` may ask for, and so the largest state file read.
inline constexpr std::size_t kMostBoundRooms = 100000;
// The window over which a client address's new bindings are counted.
inline constexpr std::chrono::seconds kBindWindow = std::chrono::hours(1);

// What a join with a token gets.
enum class HostClaim {
    Host,      // the token is the room's (or it just bound the room)
    Mismatch,  // the room is bound to another token
    Full,      // the room is not bound and every binding in the full table has its host present
    TooMany,   // the room is not bound and its client made as many new bindings as it may this hour
};

// The state file a relay uses without `--state`: $XDG_STATE_HOME/zanfold-relay/state.json (an
// absolute XDG_STATE_HOME only), else ~/.local/state/zanfold-relay/state.json; an error without either.
Result<std::filesystem::path> default_state_path();

// A room as the state file and the log name it: the SHA-256 of its name in lower-case hexadecimal
// (whoever knows a room's name can join it, so the name itself is never written).
std::string room_digest(const std::string& room);

class HostBindings {
public:
    // `state_path` empty: nothing is read or written (kept in memory only). One client makes at
    // most `binds_per_hour` new bindings within `kBindWindow`.
    HostBindings(std::filesystem::path state_path, std::size_t max_rooms, std::size_t binds_per_hour);

    // Reads the state file. A missing file is an empty table; a file that cannot be read or is not
    // a state file is ignored, and the text says why (the relay logs it). The folder is created
    // (0700) when missing; the error is for a folder that cannot be made.
    Result<std::optional<std::string>> load(std::int64_t now_s);

    // A join of `room` with `token` at `now_s` (seconds since the epoch) from `client`, a key for
    // the address it came from.
    HostClaim claim(const std::string& room, const std::string& token, const std::string& client, std::int64_t now_s);
    // The host of `room` is present from now on, or left now: its binding's clock starts again.
    void host_present(const std::string& room, bool present, std::int64_t now_s);
    // Forgets bindings whose host has been away longer than the lifetime; true when any went.
    bool expire(std::int64_t now_s);
    std::size_t size() const { return bindings_.size(); }

    // Whether the table changed since the last save.
    bool dirty() const { return dirty_; }
    // Writes the table (0600, atomically); rooms whose host is present are stamped `now_s`.
    Result<void> save(std::int64_t now_s);

private:
    struct Binding {
        QByteArray token_digest;       // SHA-256 of the token
        std::int64_t last_seen_s = 0;  // when its host was last present
        bool host_present = false;
    };
    bool expired(const Binding& binding, std::int64_t now_s) const;
    // Whether `client` may make one more binding at `now_s`; forgets what is older than the window.
    bool may_bind(const std::string& client, std::int64_t now_s);
    // Frees a place for a new binding: forgets the binding whose host was last present longest
    // ago, never one whose host is present; false when every host is.
    bool evict_oldest();

    std::filesystem::path path_;
    std::size_t max_rooms_;
    std::size_t binds_per_hour_;
    std::map<QByteArray, Binding> bindings_;  // by SHA-256 of the room name
    // When each client made its new bindings within the window, oldest first; kept in memory only.
    std::map<std::string, std::deque<std::int64_t>> binds_by_client_;
    bool dirty_ = false;
};

}  // namespace zanfold::relay
