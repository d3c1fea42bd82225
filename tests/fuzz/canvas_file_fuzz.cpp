// The canvas file reader, then a write of what it read and a read of that: the second read gives
// the same canvas and writing it again gives the same bytes.
#include "fuzz_check.h"
#include "model/canvas_file.h"

using namespace zanfold;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto canvas = json::from_text<persist::CanvasFile>(fuzz::as_text(data, size));
    if (!canvas) return 0;
    const std::string written = persist::canvas_text(canvas.value().viewport, canvas.value().blocks);
    auto again = json::from_text<persist::CanvasFile>(written);
    FUZZ_CHECK(again.has_value());
    FUZZ_CHECK(again.value().viewport == canvas.value().viewport);
    FUZZ_CHECK(again.value().blocks == canvas.value().blocks);
    FUZZ_CHECK(persist::canvas_text(again.value().viewport, again.value().blocks) == written);
    return 0;
}
