// Fast scanning over the bytes of a string that need no escape (the one implementation lives in
// base/byte_scan.h, beside the JSON string writer).
#pragma once

#include "base/byte_scan.h"

namespace zanfold::json::detail {

using text::is_utf8;
using text::skip_plain_string_bytes;

}  // namespace zanfold::json::detail
