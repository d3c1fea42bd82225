// A control socket request line applied to a window alone, to a hosting window and to a guest
// window. The reply writes as valid JSON and every window keeps what check_window checks.
#include "control/control_wire.h"
#include "workspace_fuzz.h"

using namespace zanfold;
using namespace zanfold::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto request = json::from_text<control::ControlRequest>(as_text(data, size));
    if (!request) return 0;
    Windows& w = windows();
    for (std::optional<bool> hosts : {std::optional<bool>{}, std::optional<bool>{true}, std::optional<bool>{false}}) {
        app::Workspace& ws = hosts == std::optional<bool>{false} ? *w.guest : *w.host;
        reset(ws, hosts);
        const auto reply = ws.apply_control_command(request.value());
        const std::string written = json::to_compact(reply);
        FUZZ_CHECK(json::parse_value(written).has_value());
        check_window(ws);
    }
    return 0;
}
