#include "party/relay.h"

namespace zanfold::party {

std::string write_to_relay(const ToRelay& message) { return json::to_compact(message); }

Result<FromRelay> read_from_relay(std::string_view text) { return json::from_text<FromRelay>(text); }

std::string write_from_relay(const FromRelay& message) { return json::to_compact(message); }

}  // namespace zanfold::party
