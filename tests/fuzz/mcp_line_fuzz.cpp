// zanfold-mcp's handling of one input line, with a stand-in for the app that answers each tool
// call by the first byte of its method: a reply, an error reply or a failed exchange.
#include "bin/zanfold_mcp/mcp_server.h"
#include "fuzz_check.h"

using namespace zanfold;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto call = [](const std::string& method, const mcp::json& args) -> mcp::ControlOutcome {
        switch (method.empty() ? 0 : method[0] % 3) {
            case 0: return {mcp::json{{"ok", true}, {"data", args}}};
            case 1: return {mcp::json{{"ok", false}, {"error", "no such block"}}};
            default: return {std::string("could not connect")};
        }
    };
    const auto reply = mcp::handle_line(fuzz::as_text(data, size), call);
    if (reply) {
        FUZZ_CHECK(reply->find('\n') == std::string::npos);
        FUZZ_CHECK(mcp::json::accept(*reply));
    }
    return 0;
}
