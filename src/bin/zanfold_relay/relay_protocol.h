// The relay's side of the wire: what peers send it, and the texts it sends them.
//
// The relay reads the frame of a "send" only as far as the JSON syntax goes: it forwards the payload
// byte for byte as it came and leaves reading it to the receivers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/result.h"

namespace zanfold::relay {

// ---- From peers ------------------------------------------------------------------------------------

// "join": enter `room` under `name`; a host gives its token.
struct ClientJoin {
    std::string room;
    std::string name;
    std::optional<std::string> host_token;
};

// "send": forward `payload` (its JSON text as sent) to `to`, or to every other member when absent.
struct ClientSend {
    std::optional<std::string> to;
    std::string payload_json;
};

// "test_inject" (only with --test-hooks): make the relay send `text` to `to` as `mode`:
// "text", "binary", "ping", "close" (closing handshake) or "abort" (connection reset).
struct ClientInject {
    std::string to;
    std::string mode;
    std::string text;
};

using ClientMessage = std::variant<ClientJoin, ClientSend, ClientInject>;

// Reads one text message of a peer; the error is shown to the peer in a notice.
Result<ClientMessage> parse_client_message(std::string_view text, bool test_hooks);

// ---- To peers --------------------------------------------------------------------------------------

// One room member as "welcome" lists it and "peer_joined" announces it.
struct MemberInfo {
    std::string peer_id;
    std::string name;
    std::uint32_t color = 0;
};

std::string welcome_text(const std::string& you, const std::string& room, const std::vector<MemberInfo>& peers,
                         const std::optional<std::string>& host);
std::string peer_joined_text(const MemberInfo& member);
std::string peer_left_text(const std::string& peer);
std::string host_changed_text(const std::string& host);
std::string forwarded_text(const std::string& from, const std::string& payload_json);
std::string notice_text(std::string_view level, std::string_view text);

}  // namespace zanfold::relay
