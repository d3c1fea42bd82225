// The settings record (state.json): what reads back writes as a text that reads to the same record.
#include "fuzz_check.h"
#include "model/global_state.h"

using namespace zanfold;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto state = json::from_text<persist::GlobalState>(fuzz::as_text(data, size));
    if (!state) return 0;
    const std::string written = json::to_pretty(state.value());
    auto again = json::from_text<persist::GlobalState>(written);
    FUZZ_CHECK(again.has_value());
    FUZZ_CHECK(again.value() == state.value());
    FUZZ_CHECK(json::to_pretty(again.value()) == written);
    return 0;
}
