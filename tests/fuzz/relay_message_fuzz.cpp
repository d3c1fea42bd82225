// The relay server's reading of a peer's message. A send's payload is cut out of the text byte for
// byte: it must itself be one JSON object or array, as forwarded to the other members.
#include <variant>

#include "bin/zanfold_relay/relay_protocol.h"
#include "fuzz_check.h"
#include "json/json.h"

using namespace zanfold;
using namespace zanfold::relay;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = fuzz::as_text(data, size);
    for (const bool hooks : {false, true}) {
        auto message = parse_client_message(text, hooks);
        if (!message) continue;
        if (const auto* send = std::get_if<ClientSend>(&message.value())) {
            auto payload = json::parse_value(send->payload_json);
            FUZZ_CHECK(payload.has_value());
            FUZZ_CHECK(payload.value().is_object() || payload.value().is_array());
            auto forwarded = json::parse_value(forwarded_text("0123456789abcdef", send->payload_json));
            FUZZ_CHECK(forwarded.has_value());
        }
        if (const auto* join = std::get_if<ClientJoin>(&message.value())) {
            FUZZ_CHECK(json::parse_value(peer_joined_text({"id", join->name, 1})).has_value());
            FUZZ_CHECK(json::parse_value(welcome_text("id", join->room, {}, join->host_token)).has_value());
        }
    }
    return 0;
}
