#include "control_wire.h"

#include <fmt/format.h>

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

Result<ControlRequest> parse_request(std::string_view line) {
  auto request = json::from_text<ControlRequest>(line);
  if (!request) return fail(fmt::format("bad json: {}", request.error()));
  return request;
}

std::string reply_line(const ControlReply& reply) {
  std::string line;
  line.reserve(128);
  json::append_compact(line, reply);
  if (line.empty()) line = R"({"ok":false})";
  line += '\n';
  return line;
}

}  // namespace zanfold::control
