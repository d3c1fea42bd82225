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
// `error` (only when present). The data is held written: a reply listing a large canvas is
// written once, straight from its record, and copied into the reply line as it stands.
struct ControlReply {
    bool ok = false;
    std::optional<json::CompactText> data;
    std::optional<std::string> error;

    // A success carrying data (a null data is not written).
    static ControlReply success(const json::Value& data);
    // A success carrying a record, written as its JSON.
    template <class Record>
    static ControlReply success_record(const Record& record) {
        ControlReply reply;
        reply.ok = true;
        reply.data = json::CompactText{json::to_compact(record)};
        return reply;
    }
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
