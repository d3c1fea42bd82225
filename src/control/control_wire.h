// The control socket's records: one request line in, one compact reply line out
// (read and written by rt/line_rpc).
#pragma once

#include "json/json.h"

#include <optional>
#include <string>
#include <string_view>

namespace zanfold::control {

// ---- Records ----

// One request: `method` (required text) and `args` (any JSON value; null when absent).
// Other keys are ignored; a repeated key or a `method` that is not text is refused.
struct ControlRequest {
    std::string method;
    json::Value args;
};

// One reply, written with its keys in the order `ok`, `data` (only when not null),
// `error` (only when present).
struct ControlReply {
    bool ok = false;
    std::optional<json::Value> data;
    std::optional<std::string> error;

    // A success carrying data (a null data is not written).
    static ControlReply success(json::Value data);
    // A failure carrying the message.
    static ControlReply err(std::string message);
};

constexpr auto json_schema(json::Tag<ControlRequest>) {
    return json::record<ControlRequest>("ControlRequest", json::required("method", &ControlRequest::method),
                                        json::defaulted("args", &ControlRequest::args));
}

constexpr auto json_schema(json::Tag<ControlReply>) {
    return json::record<ControlReply>("ControlReply", json::required("ok", &ControlReply::ok),
                                      json::skip_if_none("data", &ControlReply::data),
                                      json::skip_if_none("error", &ControlReply::error));
}

}  // namespace zanfold::control
