// The buffered JSON value: any text it reads writes compactly and prettily as texts that read
// back to equal values writing the same way.
#include "fuzz_check.h"
#include "json/json.h"

using namespace zanfold;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto value = json::parse_value(fuzz::as_text(data, size));
    if (!value) return 0;
    const std::string compact = json::to_compact(value.value());
    auto from_compact = json::parse_value(compact);
    FUZZ_CHECK(from_compact.has_value());
    FUZZ_CHECK(from_compact.value() == value.value());
    FUZZ_CHECK(json::to_compact(from_compact.value()) == compact);
    auto from_pretty = json::parse_value(json::to_pretty(value.value()));
    FUZZ_CHECK(from_pretty.has_value());
    FUZZ_CHECK(from_pretty.value() == value.value());
    FUZZ_CHECK(json::to_compact(from_pretty.value()) == compact);
    return 0;
}
