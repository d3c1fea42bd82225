// The texts of reading errors, shared by both reading paths (text and buffered value).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "json/text_reader.h"
#include "json/value.h"

namespace zanfold::json::detail {

// "floating point `1.0`" for a found 64-bit float.
std::string found_float(double value);
// string "abc" with quotes and escapes, as the found part of a type error.
std::string found_string(std::string_view value);
// The found part for a number as read.
std::string found_number(const Number& n);
// The found part for a buffered value ("map", "sequence", "null", ...).
std::string found_value(const Value& value);
// "`A`", "`A` or `B`", "one of `A`, `B`, `C`".
std::string one_of(const std::string_view* names, std::size_t count);
// "invalid type: {found}, expected {expected}" and its siblings.
std::string invalid_type(std::string_view found, std::string_view expected);
std::string invalid_value(std::string_view found, std::string_view expected);
std::string invalid_length(std::size_t length, std::string_view expected);
std::string unknown_variant(std::string_view name, const std::string_view* names, std::size_t count);
std::string missing_field(std::string_view name);
std::string duplicate_field(std::string_view name);
// "struct X", "struct variant X::Y"; with_count adds " with N elements".
std::string expected_struct(std::string_view type, std::string_view variant, std::size_t count, bool with_count);
// "N elements in sequence".
std::string in_sequence(std::size_t count);
// "a tuple of size N".
std::string tuple_of_size(std::size_t count);

}  // namespace zanfold::json::detail
