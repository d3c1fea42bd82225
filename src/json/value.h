// json::Value: a JSON value read whole (a tree), with object keys kept in order.
//
// Used for fields that hold any JSON value (a control request's `args`), for the
// buffered form of internally tagged messages, and by parse_value().
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace zanfold::json {

class Value;
using Array = std::vector<Value>;
using Member = std::pair<std::string, Value>;
using Object = std::vector<Member>;

// A number of the Float kind. Its 32-bit value is rounded once, from the digits read, since
// rounding the 64-bit value again can miss the nearest 32-bit float.
struct FloatNumber {
    double value = 0.0;  // the nearest 64-bit float
    float f32 = 0.0f;    // the nearest 32-bit float
    // A negative integer below the 64-bit signed range is kept as a float; this holds its
    // magnitude (0 for every other number), so that errors name the integer as read and the
    // writer writes it back digit for digit.
    std::uint64_t negative_magnitude = 0;
    // The integer "-0" is the float -0.0 (written "-0.0", as a float field writes it); this
    // marks it, since integer fields take it as 0 on both reading paths.
    bool integer_zero = false;
    // Equal when they are the same number (that integer where there is one, else `value`);
    // f32 follows from the digits.
    friend bool operator==(const FloatNumber& a, const FloatNumber& b);
};

class Value {
public:
    // The JSON type; numbers keep their class as read (non-negative integer; negative
    // integer in the 64-bit signed range; anything else, -0 included, as a float).
    enum class Kind : std::uint8_t { Null, Bool, Unsigned, Signed, Float, String, Array, Object };

    // null
    Value() = default;
    Value(std::nullptr_t) {}
    Value(bool b) : data_(b) {}
    // Integers: non-negative ones are stored as Unsigned, negative ones as Signed.
    Value(int v) { set_integer(v); }
    Value(long v) { set_integer(v); }
    Value(long long v) { set_integer(v); }
    Value(unsigned v) : data_(static_cast<std::uint64_t>(v)) {}
    Value(unsigned long v) : data_(static_cast<std::uint64_t>(v)) {}
    Value(unsigned long long v) : data_(static_cast<std::uint64_t>(v)) {}
    Value(double v) : data_(FloatNumber{v, static_cast<float>(v)}) {}
    Value(float v) : data_(FloatNumber{static_cast<double>(v), v}) {}
    Value(FloatNumber v) : data_(v) {}
    Value(std::string s) : data_(std::move(s)) {}
    Value(std::string_view s) : data_(std::string(s)) {}
    Value(const char* s) : data_(std::string(s)) {}
    Value(Array a) : data_(std::move(a)) {}
    Value(Object o) : data_(std::move(o)) {}

    // An empty object / array.
    static Value object() { return Value(Object{}); }
    static Value array() { return Value(Array{}); }
    // The integer written "-0": the float -0.0, written back as "-0.0", which integer fields
    // read as 0.
    static Value minus_zero() { return Value(FloatNumber{-0.0, -0.0f, 0, true}); }

    Kind kind() const { return static_cast<Kind>(data_.index()); }
    bool is_null() const { return kind() == Kind::Null; }
    bool is_bool() const { return kind() == Kind::Bool; }
    bool is_number() const { return kind() == Kind::Unsigned || kind() == Kind::Signed || kind() == Kind::Float; }
    bool is_string() const { return kind() == Kind::String; }
    bool is_array() const { return kind() == Kind::Array; }
    bool is_object() const { return kind() == Kind::Object; }

    // Accessors; each is only valid for its own kind.
    bool as_bool() const { return std::get<bool>(data_); }
    std::uint64_t as_unsigned() const { return std::get<std::uint64_t>(data_); }
    std::int64_t as_signed() const { return std::get<std::int64_t>(data_); }
    double as_float() const { return std::get<FloatNumber>(data_).value; }
    // The nearest 32-bit float to the number as read (for a float made in code: its 64-bit
    // value rounded).
    float as_f32() const { return std::get<FloatNumber>(data_).f32; }
    const FloatNumber& as_float_number() const { return std::get<FloatNumber>(data_); }
    // Whether this was read as the integer -0 (see minus_zero()).
    bool is_minus_zero() const { return kind() == Kind::Float && as_float_number().integer_zero; }
    // Any number as a double (valid for the three number kinds).
    double as_number() const;
    const std::string& as_string() const { return std::get<std::string>(data_); }
    std::string& as_string() { return std::get<std::string>(data_); }
    const Array& as_array() const { return std::get<Array>(data_); }
    Array& as_array() { return std::get<Array>(data_); }
    const Object& as_object() const { return std::get<Object>(data_); }
    Object& as_object() { return std::get<Object>(data_); }

    // The member named `key` of an object, or nullptr (also for non-objects).
    const Value* find(std::string_view key) const;
    Value* find(std::string_view key);
    // Sets a member of an object: an existing key keeps its position and takes the
    // new value; a new key is appended. Turns null into an empty object first.
    Value& set(std::string_view key, Value value);
    // The member named `key`, inserted as null when missing (null becomes an object).
    Value& operator[](std::string_view key);
    // Appends to an array (null becomes an empty array first).
    void push_back(Value value);

    friend bool operator==(const Value& a, const Value& b) { return a.data_ == b.data_; }

private:
    void set_integer(long long v) {
        if (v >= 0) data_ = static_cast<std::uint64_t>(v);
        else data_ = static_cast<std::int64_t>(v);
    }
    std::variant<std::monostate, bool, std::uint64_t, std::int64_t, FloatNumber, std::string, Array, Object> data_;
};

// A JSON value held as the text of its compact form. A large record that is only passed on (a
// control reply listing every block) is written once into one of these and copied into the
// enclosing document as it stands, where a Value tree of it would cost a node per number and
// string and a second writing.
struct CompactText {
    std::string text;  // one whole JSON value in the compact form, as json::to_compact writes it
};

}  // namespace zanfold::json
