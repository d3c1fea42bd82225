// Relay messages: what a peer sends the party relay (`ToRelay`) and what the relay sends back
// (`FromRelay`), both tagged by "type", one per WebSocket text message.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "json/json.h"
#include "party/frame.h"
#include "base/result.h"

namespace zanfold::party {

// ---- Records ---------------------------------------------------------------------------------------

// One room member as the relay describes it.
struct PeerInfo {
    std::string peer_id;  // opaque, chosen by the relay
    std::string name;
    std::uint32_t color = 0;  // 0xRRGGBB
    friend bool operator==(const PeerInfo&, const PeerInfo&) = default;
};

// To the relay.
struct ToRelay {
    // First message of every connection; a hosting peer gives its token.
    struct Join {
        std::string room;
        std::string name;
        std::optional<std::string> host_token;
    };
    // Deliver `payload` to the peer `to`, or to every other member when none.
    struct Send {
        std::optional<std::string> to;
        Frame payload;
    };
    std::variant<Join, Send> value;
};

// From the relay.
struct FromRelay {
    // The answer to "join": own id, the room, the members reported, the host (none: no host).
    struct Welcome {
        std::string you;
        std::string room;
        std::vector<PeerInfo> peers;
        std::optional<std::string> host;
    };
    using PeerJoined = PeerInfo;  // its fields stand beside "type"
    struct PeerLeft {
        std::string peer;
    };
    struct HostChanged {
        std::string host;
    };
    // A frame the member `from` sent.
    struct Forwarded {
        std::string from;
        Frame payload;
    };
    // A message for the user; `level` is not used.
    struct Notice {
        std::string level;
        std::string text;
    };
    std::variant<Welcome, PeerJoined, PeerLeft, HostChanged, Forwarded, Notice> value;
};

// ---- Refusals -------------------------------------------------------------------------------------

// A join whose host token is not the room's is refused: the relay sends the notice
// {"type":"notice","level":"error","text":"host token does not match this room: not joined"}, then
// closes the connection (policy violation, 1008) with this reason. No welcome comes, and the peer
// never enters the room. A join without a token is never refused for the room's binding.
inline constexpr std::string_view kHostTokenRefused = "host token does not match this room";

// ---- Reading and writing ---------------------------------------------------------------------------

// The compact JSON text of one message to the relay, tag first.
std::string write_to_relay(const ToRelay& message);
// One relay message from the text of a WebSocket message; the error is the reader's description.
Result<FromRelay> read_from_relay(std::string_view text);
// The compact JSON text of one relay message (what a relay sends).
std::string write_from_relay(const FromRelay& message);

// ---- JSON form -------------------------------------------------------------------------------------

constexpr auto json_schema(json::Tag<PeerInfo>) {
    return json::record<PeerInfo>("PeerInfo", json::required("peer_id", &PeerInfo::peer_id),
                                  json::required("name", &PeerInfo::name), json::required("color", &PeerInfo::color));
}

constexpr auto json_schema(json::Tag<ToRelay>) {
    using T = ToRelay;
    return json::internal<T>("ToRelay", "type",
                             json::struct_variant<T::Join>("join", json::required("room", &T::Join::room),
                                                           json::required("name", &T::Join::name),
                                                           json::optional("host_token", &T::Join::host_token)),
                             json::struct_variant<T::Send>("send", json::optional("to", &T::Send::to),
                                                           json::required("payload", &T::Send::payload)));
}

constexpr auto json_schema(json::Tag<FromRelay>) {
    using F = FromRelay;
    return json::internal<F>(
        "FromRelay", "type",
        json::struct_variant<F::Welcome>(
            "welcome", json::required("you", &F::Welcome::you), json::required("room", &F::Welcome::room),
            json::required("peers", &F::Welcome::peers), json::optional("host", &F::Welcome::host)),
        json::newtype<F::PeerJoined>("peer_joined"),
        json::struct_variant<F::PeerLeft>("peer_left", json::required("peer", &F::PeerLeft::peer)),
        json::struct_variant<F::HostChanged>("host_changed", json::required("host", &F::HostChanged::host)),
        json::struct_variant<F::Forwarded>("forwarded", json::required("from", &F::Forwarded::from),
                                           json::required("payload", &F::Forwarded::payload)),
        json::struct_variant<F::Notice>("notice", json::required("level", &F::Notice::level),
                                        json::required("text", &F::Notice::text)));
}

}  // namespace zanfold::party
