// Fast scanning over the bytes of a string that need no escape, and checks of strict UTF-8
// (the one implementation lives in base/byte_scan.h, beside the JSON string writer).
#pragma once

#include "base/byte_scan.h"

namespace zanfold::json::detail {

using text::check_utf8_in_block;
using text::copy_string_run;
using text::find_string_stop;
using text::is_string_stop;
using text::is_utf8;
using text::kStringBlock;
using text::kStringChunk;
using text::string_block_bits;
using text::StringBlockBits;
using text::utf8_sequence_length;

}  // namespace zanfold::json::detail
