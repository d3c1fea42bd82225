// Fast scanning over the bytes of a string that need no escape, and checks of strict UTF-8
// (the one implementation lives in base/byte_scan.h, beside the JSON string writer).
#pragma once

#include "base/byte_scan.h"

namespace zanfold::json::detail {

using text::find_string_stop;
using text::first_string_stop_in_chunk;
using text::is_string_stop;
using text::is_utf8;
using text::kStringChunk;

}  // namespace zanfold::json::detail
