// Test helpers: read a text (directly or through a buffered value) and show the result
// as its compact form, or as "!" followed by the error.
#pragma once

#include <string>
#include <string_view>

#include "json/json.h"

namespace zanfold::json_test_support {

template <class T>
std::string via_text(std::string_view text) {
    auto r = json::from_text<T>(text);
    return r ? json::to_compact(r.value()) : "!" + r.error();
}

template <class T>
std::string via_value(std::string_view text) {
    auto v = json::parse_value(text);
    if (!v) return "!!parse: " + v.error();
    auto r = json::from_value<T>(v.value());
    return r ? json::to_compact(r.value()) : "!" + r.error();
}

// One table row: the input and the compact form read back, or "!" and the error.
struct Case {
    std::string_view input;
    std::string_view expected;
};

}  // namespace zanfold::json_test_support
