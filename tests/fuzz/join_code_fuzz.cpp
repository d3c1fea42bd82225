// The palette's join mode: the invite code read from what was typed or pasted after the "+". A code
// is non-empty, has no blanks at either end and is a part of the text it came from.
#include "app/palette_ops.h"
#include "fuzz_check.h"

using namespace zanfold;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = fuzz::as_text(data, size);
    const auto code = app::join_code(text);
    if (!code) return 0;
    FUZZ_CHECK(!code->empty());
    FUZZ_CHECK(code->find_first_not_of(" \t\r\n") == 0);
    FUZZ_CHECK(code->find_last_not_of(" \t\r\n") == code->size() - 1);
    FUZZ_CHECK(text.find(*code) != std::string_view::npos);
    FUZZ_CHECK(app::palette_mode(text) == app::PaletteMode::Join || text.front() != '+');
    return 0;
}
