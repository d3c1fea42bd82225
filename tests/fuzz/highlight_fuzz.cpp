// The syntax highlighter on any text in Rust, TypeScript, TSX and JavaScript (the first byte
// chooses): runs lie inside the text, in order, without overlapping.
#include "fuzz_check.h"
#include "views/highlight/highlight.h"
#include "views/theme.h"

using namespace zanfold;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    constexpr blocks::Language kLanguages[] = {blocks::Language::Rust, blocks::Language::Typescript,
                                               blocks::Language::Tsx, blocks::Language::Javascript};
    static const zanfold::views::Theme theme = zanfold::views::Theme::dark();
    const std::string_view text = fuzz::as_text(data + 1, size - 1);
    const auto runs = highlight::highlight(text, kLanguages[data[0] % 4], theme);
    std::size_t end = 0;
    for (const auto& run : runs) {
        FUZZ_CHECK(run.start >= end);
        FUZZ_CHECK(run.start <= run.end && run.end <= text.size());
        end = run.end;
    }
    return 0;
}
