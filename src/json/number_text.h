// The written text of floats: the shortest digits that read back to the same value.
#pragma once

#include <string>

namespace zanfold::json::detail {

// Shortest digits of a 32-bit float in the written form ("3.0", "1e+13", "1.5e-7").
void append_f32(std::string& out, float value);
// Shortest digits of a finite 64-bit float: plain from 1e-5 up to below 1e16, else
// with an exponent ("1e+16", "1e-7").
void append_f64(std::string& out, double value);

}  // namespace zanfold::json::detail
