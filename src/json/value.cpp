/*
 * Compares, searches and edits JSON trees, and parses a whole text into one. Lookup, insertion and
 * assignment all rest on one linear search over an object's member vector, so edits keep member
 * order and a repeated key resolves to its first occurrence. Parsing merges repeated keys as it
 * reads, while collapse_duplicates rebuilds a tree that kept them.
 */
#include "json/value.h"

#include "json/json.h"

#include <cmath>

namespace zanfold::json {

bool operator==(const FloatNumber& a, const FloatNumber& b) {
    if (a.negative_magnitude == 0 && b.negative_magnitude == 0) return a.value == b.value;
    if (a.negative_magnitude != 0 && b.negative_magnitude != 0) return a.negative_magnitude == b.negative_magnitude;
    // One integer below the signed range against a plain float: equal only where the float is
    // exactly that integer. Every float of that range is whole, so its magnitude converts exactly.
    const FloatNumber& integer = a.negative_magnitude != 0 ? a : b;
    const double other = a.negative_magnitude != 0 ? b.value : a.value;
    constexpr double kSignedMin = -9223372036854775808.0;  // -2^63
    constexpr double kBeyond = -18446744073709551616.0;    // -2^64
    // Both bounds are exclusive: -2^63 still fits the signed range, and the magnitude of -2^64
    // would overflow the cast below. A NaN fails this test too, so it compares unequal.
    if (!(other < kSignedMin && other > kBeyond)) return false;
    return static_cast<std::uint64_t>(-other) == integer.negative_magnitude;
}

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

Value* Value::find(std::string_view key) { return const_cast<Value*>(static_cast<const Value*>(this)->find(key)); }

Value& Value::set(std::string_view key, Value value) {
    Value& slot = (*this)[key];
    slot = std::move(value);
    return slot;
}

// A value that is neither null nor an object makes as_object() throw std::bad_variant_access. The
// returned reference holds only until another member is appended, which may move the vector's
// storage.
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

Result<Value> parse_value(std::string_view text) { return detail::parse_whole_value(text); }

namespace detail {

Result<Value> parse_whole_value(std::string_view text) {
    TextReader r(text);
    Value out;
    if (!r.parse_value(out, false)) return fail(r.message());
    // Only whitespace may follow the value: `1 2` fails here, at a position that includes the 2.
    if (r.peek_ws() >= 0) {
        r.fail_peek("trailing characters");
        return fail(r.message());
    }
    return out;
}

Value collapse_duplicates(const Value& value) {
    switch (value.kind()) {
        case Value::Kind::Array: {
            Array items;
            items.reserve(value.as_array().size());
            for (const auto& item : value.as_array()) items.push_back(collapse_duplicates(item));
            return Value(std::move(items));
        }
        case Value::Kind::Object: {
            Value out = Value::object();
            // Children are collapsed first, then set() merges: {"a":1,"b":2,"a":3} becomes
            // {"a":3,"b":2}.
            for (const auto& [key, item] : value.as_object()) out.set(key, collapse_duplicates(item));
            return out;
        }
        default: return value;
    }
}

}  // namespace detail

}  // namespace zanfold::json
