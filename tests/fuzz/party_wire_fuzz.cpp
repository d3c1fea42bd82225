// The relay's messages as the app reads them and the peer frames inside them: whatever reads
// writes as a text that reads back and writes the same.
#include "fuzz_check.h"
#include "json/json.h"
#include "party/frame.h"
#include "party/relay.h"

using namespace zanfold;
using namespace zanfold::party;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = fuzz::as_text(data, size);
    if (auto message = read_from_relay(text)) {
        const std::string written = write_from_relay(message.value());
        auto again = read_from_relay(written);
        FUZZ_CHECK(again.has_value());
        FUZZ_CHECK(write_from_relay(again.value()) == written);
    }
    // The same text as a frame on its own, as a forwarded payload is read.
    if (auto value = json::parse_value(text)) {
        if (auto frame = read_frame(value.value())) {
            (void)check_frame(frame.value());
            const std::string written = write_frame(frame.value());
            auto reread = json::parse_value(written);
            FUZZ_CHECK(reread.has_value());
            auto again = read_frame(reread.value());
            FUZZ_CHECK(again.has_value());
            FUZZ_CHECK(write_frame(again.value()) == written);
        }
    }
    return 0;
}
