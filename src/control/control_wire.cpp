#include "control_wire.h"

namespace zanfold::control {

ControlReply ControlReply::success(const json::Value& data) {
    ControlReply reply;
    reply.ok = true;
    if (!data.is_null()) reply.data = json::CompactText{json::to_compact(data)};
    return reply;
}

ControlReply ControlReply::err(std::string message) {
    ControlReply reply;
    reply.error = std::move(message);
    return reply;
}

}  // namespace zanfold::control
