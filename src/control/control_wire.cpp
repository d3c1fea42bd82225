/*
 * Builds both kinds of reply: a success leaves `error` unset, a failure leaves `ok` false and
 * `data` unset.
 */
#include "control_wire.h"

namespace zanfold::control {

ControlReply ControlReply::success(const json::Value& data) {
    if (!data.is_null()) return success_record(data);
    ControlReply reply;
    reply.ok = true;
    return reply;
}

ControlReply ControlReply::err(std::string message) {
    ControlReply reply;
    reply.error = std::move(message);
    return reply;
}

}  // namespace zanfold::control
