#include "json/value.h"

#include "json/json.h"

namespace zanfold::json {

double Value::as_number() const {
  switch (kind()) {
    case Kind::Unsigned: return static_cast<double>(as_unsigned());
    case Kind::Signed: return static_cast<double>(as_signed());
    case Kind::Float: return as_float();
    default: return 0.0;
  }
}

const Value* Value::find(std::string_view key) const {
  if (!is_object()) return nullptr;
  for (const auto& member : as_object())
    if (member.first == key) return &member.second;
  return nullptr;
}

Value* Value::find(std::string_view key) {
  return const_cast<Value*>(static_cast<const Value*>(this)->find(key));
}

Value& Value::set(std::string_view key, Value value) {
  Value& slot = (*this)[key];
  slot = std::move(value);
  return slot;
}

Value& Value::operator[](std::string_view key) {
  if (is_null()) data_ = Object{};
  if (Value* existing = find(key)) return *existing;
  auto& members = as_object();
  members.emplace_back(std::string(key), Value());
  return members.back().second;
}

void Value::push_back(Value value) {
  if (is_null()) data_ = Array{};
  as_array().push_back(std::move(value));
}

Result<Value> parse_value(std::string_view) { return fail("json: reader not built yet"); }

}  // namespace zanfold::json
