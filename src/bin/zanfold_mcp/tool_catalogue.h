// The fixed list of canvas tools that zanfold-mcp offers to MCP clients.
#pragma once

#include <nlohmann/json.hpp>

#include <string_view>

namespace zanfold::mcp {

using json = nlohmann::ordered_json;

// The eight tool definitions (name, description, inputSchema), a new value on every call.
json tool_specs();

// True when `name` is exactly one of the eight tool names.
bool is_tool_name(std::string_view name);

}  // namespace zanfold::mcp
