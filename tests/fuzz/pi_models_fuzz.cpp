// What `pi --list-models` printed, as the model listing reads it: the first line names the provider,
// the rest is the child's output. Every model name it gives is non-empty, one line, free of blanks
// and given once; the listing never grows beyond the lines it read.
#include "agent/pi_models.h"
#include "fuzz_check.h"

#include <algorithm>
#include <set>

using namespace zanfold;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = fuzz::as_text(data, size);
    const std::size_t end = text.find('\n');
    const std::string_view provider = text.substr(0, end);
    const std::string_view output = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    const auto models = agent_pi::parse_model_lines(provider, output);
    std::set<std::string> seen;
    const auto lines = static_cast<std::size_t>(std::count(output.begin(), output.end(), '\n')) + 1;
    FUZZ_CHECK(models.size() <= lines);
    for (const std::string& model : models) {
        FUZZ_CHECK(!model.empty());
        FUZZ_CHECK(model.find_first_of(" \t\r\n") == std::string::npos);
        FUZZ_CHECK(seen.insert(model).second);
    }
    return 0;
}
