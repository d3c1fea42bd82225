// The server-sent events decoder: a body fed in pieces gives the same events and the same outcome
// as the body fed whole. The first two bytes choose the piece sizes.
#include <vector>

#include "chat/sse.h"
#include "fuzz_check.h"

using namespace zanfold;

namespace {

struct Outcome {
    std::vector<sse::Event> events;
    bool failed = false;
    std::string error;
};

Outcome decode(std::string_view body, std::size_t piece, std::size_t step) {
    sse::Decoder decoder;
    Outcome out;
    std::size_t at = 0;
    std::size_t size = piece;
    while (at < body.size()) {
        const std::size_t take = std::min(size, body.size() - at);
        auto fed = decoder.feed(body.substr(at, take), out.events);
        at += take;
        size = 1 + (size + step) % 7;
        if (!fed) {
            out.failed = true;
            out.error = fed.error();
            return out;
        }
    }
    auto finished = decoder.finish(out.events);
    if (!finished) {
        out.failed = true;
        out.error = finished.error();
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const std::string_view body = fuzz::as_text(data + 2, size - 2);
    const Outcome whole = decode(body, body.size() + 1, 0);
    const Outcome pieces = decode(body, 1 + data[0] % 5, data[1]);
    FUZZ_CHECK(whole.failed == pieces.failed);
    FUZZ_CHECK(whole.error == pieces.error);
    // A failed stream may have dispatched a different number of events before the failure showed.
    if (!whole.failed) FUZZ_CHECK(whole.events == pieces.events);
    return 0;
}
