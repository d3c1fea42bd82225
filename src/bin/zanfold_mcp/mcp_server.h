// JSON-RPC 2.0 over lines: what zanfold-mcp answers to each message an MCP client sends.
#pragma once

#include "bin/zanfold_mcp/control_client.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace zanfold::mcp {

using json = nlohmann::ordered_json;

// Carries one tool call to the app: call_control in the program, a stand-in in tests.
using ControlCaller = std::function<ControlOutcome(const std::string& method, const json& args)>;

// Reply builders
// {"jsonrpc":"2.0","id":…,"result":…}; an absent id is written as null.
json success(const std::optional<json>& id, json result);
// A tool result holding one text item and the isError flag.
json tool_text_result(const std::optional<json>& id, const std::string& text, bool is_error);

// Dispatch
// The reply to one parsed message, or nothing for a notification.
std::optional<json> handle_message(const json& message, const ControlCaller& call);
// The compact reply line (without "\n") to one input line, or nothing: blank and unparsable
// lines are skipped, as are notifications.
std::optional<std::string> handle_line(std::string_view line, const ControlCaller& call);

// The tool result text for the app's reply or the failure of the exchange.
json tool_result_for(const std::optional<json>& id, const ControlOutcome& outcome);

// The longest input line read; a longer one is dropped unread past this bound and answered with
// a JSON-RPC error (code -32600, id null: its id is in the part not read).
inline constexpr std::size_t kMaxLineBytes = std::size_t{4} << 20;

// The reply to a line over kMaxLineBytes.
std::string line_too_long_reply();

// The main loop: reads standard input line by line until it ends, answers on standard output.
// Returns the process exit status (always 0).
int run_stdio_server(const ControlCaller& call);

}  // namespace zanfold::mcp
