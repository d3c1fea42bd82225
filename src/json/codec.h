// Reading and writing of every mapped type (templates over the field tables).
#pragma once

#include <string>
#include <string_view>

#include "json/schema.h"
#include "json/value.h"
#include "result.h"

namespace zanfold::json::detail {

template <class T>
Result<T> read_text_document(std::string_view) {
  return fail("json: reader not built yet");
}
template <class T>
Result<T> read_value_document(const Value&) {
  return fail("json: reader not built yet");
}
template <class T>
void write_document(std::string&, const T&, bool) {}
template <class T>
Value to_value_tree(const T&) {
  return Value();
}

}  // namespace zanfold::json::detail
