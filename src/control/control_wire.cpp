#include "control_wire.h"

namespace zanfold::control {

ControlReply ControlReply::success(json::Value data) {
    ControlReply reply;
    reply.ok = true;
    if (!data.is_null()) reply.data = std::move(data);
    return reply;
}

ControlReply ControlReply::err(std::string message) {
    ControlReply reply;
    reply.error = std::move(message);
    return reply;
}

}  // namespace zanfold::control
