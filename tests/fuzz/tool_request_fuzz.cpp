// A canvas-tool request line, as an agent's child sends it through its bridge, applied to a window
// alone, to a hosting window and to a guest window. The reply is one line of valid JSON and every
// window keeps what check_window checks.
#include "agent/tool_bridge.h"
#include "workspace_fuzz.h"

using namespace zanfold;
using namespace zanfold::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto request = json::from_text<agent_tool_bridge::ToolRequest>(as_text(data, size));
    if (!request) return 0;
    Windows& w = windows();
    for (std::optional<bool> hosts : {std::optional<bool>{}, std::optional<bool>{true}, std::optional<bool>{false}}) {
        app::Workspace& ws = hosts == std::optional<bool>{false} ? *w.guest : *w.host;
        reset(ws, hosts);
        const auto reply = ws.apply_agent_tool_call(3, request.value());
        const std::string line = agent_tool_bridge::reply_line(reply);
        FUZZ_CHECK(!line.empty() && line.back() == '\n');
        FUZZ_CHECK(line.find('\n') == line.size() - 1);
        FUZZ_CHECK(json::from_text<agent_tool_bridge::ToolReply>(line).has_value());
        check_window(ws);
    }
    return 0;
}
