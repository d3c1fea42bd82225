/*
 * Converts relay messages to and from JSON text, validating forwarded frames on the way in.
 */
#include "party/relay.h"

namespace zanfold::party {

std::string write_to_relay(const ToRelay& message) { return json::to_compact(message); }

Result<FromRelay> read_from_relay(std::string_view text) {
    auto message = json::from_text<FromRelay>(text);
    if (!message) return message;
    // Parsing alone is not enough here: a payload that `check_frame` rejects fails the whole read.
    if (const auto* forwarded = std::get_if<FromRelay::Forwarded>(&message.value().value)) {
        auto checked = check_frame(forwarded->payload);
        if (!checked) return fail(checked.error());
    }
    return message;
}

std::string write_from_relay(const FromRelay& message) { return json::to_compact(message); }

}  // namespace zanfold::party
