// Lines of the agent's RPC output, read as events, turned into transcript updates and applied to a
// block one after the other, as the app does with a running agent.
#include "agent/pi_protocol.h"
#include "agent/transcript_updates.h"
#include "fuzz_check.h"

using namespace zanfold;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view rest = fuzz::as_text(data, size);
    blocks::AgentBlock block;
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        const std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        auto event = agent_pi::parse_frame(line);
        if (!event) continue;
        const auto updates = agent_updates::pi_event_to_updates(std::move(*event));
        for (const auto& update : updates.updates) agent_updates::apply_agent_update(block, update);
    }
    return 0;
}
