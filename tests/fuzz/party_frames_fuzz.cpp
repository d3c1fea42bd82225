// A stream of peer frames applied to a hosting window and to a guest window, as the pump hands each
// forwarded frame on. One frame per line: the first byte names the sender ('h' the host, 'g' a guest,
// anything else a third peer), the rest is the frame's JSON. After every frame both windows keep
// what check_window checks.
#include "party/frame.h"
#include "workspace_fuzz.h"

using namespace zanfold;
using namespace zanfold::fuzz;

namespace {

// Enough frames for any sequence of proposals and announcements to meet, few enough for a fast run.
constexpr std::size_t kMaxFrames = 64;

std::string sender_of(char tag) {
    switch (tag) {
        case 'h': return std::string(kHost);
        case 'g': return std::string(kGuest);
        default: return std::string(kOther);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Windows& w = windows();
    reset(*w.host, true);
    reset(*w.guest, false);
    std::string_view rest = as_text(data, size);
    for (std::size_t count = 0; !rest.empty() && count < kMaxFrames; ++count) {
        const std::size_t end = rest.find('\n');
        const std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
        if (line.empty()) continue;
        auto value = json::parse_value(line.substr(1));
        if (!value) continue;
        auto frame = party::read_frame(value.value());
        if (!frame) continue;
        const std::string from = sender_of(line[0]);
        for (app::Workspace* ws : {w.host.get(), w.guest.get()}) {
            if (from == kHost && ws == w.host.get()) continue;  // the host hears no frame from itself
            ws->handle_party_frame(from, frame.value());
            FUZZ_CHECK(ws->party_session().party().has_value());
            check_window(*ws);
        }
    }
    return 0;
}
