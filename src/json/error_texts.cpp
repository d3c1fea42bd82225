/*
 * Builds the wording of JSON reading errors as plain strings. One group of functions describes
 * what was found, from a raw float, a string, a parsed number or a buffered value; another phrases
 * what was expected, and the rest join such pieces into whole messages. Numbers and buffered
 * values both end in the same float formatter, so the two sources share their wording for floats.
 * Nothing here keeps state or adds a line and column.
 */
#include "json/error_texts.h"

#include <fmt/format.h>

#include <cmath>

#include "json/number_text.h"

namespace zanfold::json::detail {

// NaN and the infinities are spelled out here, so append_f64 receives finite values only.
std::string found_float(double value) {
    std::string out = "floating point `";
    if (std::isnan(value)) out += "NaN";
    else if (std::isinf(value)) out += value < 0 ? "-inf" : "inf";
    else append_f64(out, value);
    out += '`';
    return out;
}

std::string found_string(std::string_view value) {
    std::string out = "string \"";
    for (std::size_t i = 0; i < value.size(); ++i) {
        // Where plain char is signed, bytes from 0x80 up would be negative and pass the `< 0x20`
        // test below, so UTF-8 text would be escaped as control characters.
        unsigned char c = static_cast<unsigned char>(value[i]);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case 0: out += "\\0"; break;
            default:
                if (c < 0x20 || c == 0x7F) {
                    out += fmt::format("\\u{{{:x}}}", c);
                } else if (c == 0xC2 && i + 1 < value.size() && static_cast<unsigned char>(value[i + 1]) < 0xA0) {
                    // C1 control characters U+0080..U+009F.
                    out += fmt::format("\\u{{{:x}}}", static_cast<unsigned char>(value[i + 1]));
                    ++i;
                } else {
                    // Other bytes pass through unchanged, which keeps multi-byte UTF-8 characters
                    // whole.
                    out.push_back(static_cast<char>(c));
                }
        }
    }
    out += '"';
    return out;
}

std::string found_number(const Number& n) {
    switch (n.kind) {
        case Number::Kind::Unsigned: return fmt::format("integer `{}`", n.u);
        case Number::Kind::Signed: return fmt::format("integer `{}`", n.i);
        // Here `u` holds the magnitude, and the minus sign comes from the format string.
        case Number::Kind::BelowSigned: return fmt::format("integer `-{}`", n.u);
        case Number::Kind::Float: break;
    }
    return found_float(n.f);
}

std::string found_value(const Value& value) {
    switch (value.kind()) {
        case Value::Kind::Null: return "null";
        case Value::Kind::Bool: return value.as_bool() ? "boolean `true`" : "boolean `false`";
        case Value::Kind::Unsigned: return fmt::format("integer `{}`", value.as_unsigned());
        case Value::Kind::Signed: return fmt::format("integer `{}`", value.as_signed());
        case Value::Kind::Float: {
            const FloatNumber& number = value.as_float_number();
            // Both integer checks must precede found_float, or these numbers would be reported as
            // floating point. A zero magnitude means this case does not apply.
            if (number.negative_magnitude != 0) return fmt::format("integer `-{}`", number.negative_magnitude);
            if (number.integer_zero) return "integer `0`";  // as the text reader names "-0"
            return found_float(number.value);
        }
        case Value::Kind::String: return found_string(value.as_string());
        case Value::Kind::Array: return "sequence";
        case Value::Kind::Object: return "map";
    }
    return "null";
}

// `names` must point to at least `count` entries. A count of zero would yield a bare "one of ", so
// unknown_variant handles that case before calling.
std::string one_of(const std::string_view* names, std::size_t count) {
    if (count == 1) return fmt::format("`{}`", names[0]);
    if (count == 2) return fmt::format("`{}` or `{}`", names[0], names[1]);
    std::string out = "one of ";
    for (std::size_t i = 0; i < count; ++i) {
        if (i > 0) out += ", ";
        out += '`';
        out += names[i];
        out += '`';
    }
    return out;
}

std::string invalid_type(std::string_view found, std::string_view expected) {
    return fmt::format("invalid type: {}, expected {}", found, expected);
}

std::string invalid_value(std::string_view found, std::string_view expected) {
    return fmt::format("invalid value: {}, expected {}", found, expected);
}

// The length follows directly, without the colon that the type and value messages have.
std::string invalid_length(std::size_t length, std::string_view expected) {
    return fmt::format("invalid length {}, expected {}", length, expected);
}

std::string unknown_variant(std::string_view name, const std::string_view* names, std::size_t count) {
    if (count == 0) return fmt::format("unknown variant `{}`, there are no variants", name);
    return fmt::format("unknown variant `{}`, expected {}", name, one_of(names, count));
}

std::string missing_field(std::string_view name) { return fmt::format("missing field `{}`", name); }

std::string duplicate_field(std::string_view name) { return fmt::format("duplicate field `{}`", name); }

// An empty `variant` selects the plain struct form. Only a count of 1 is singular: 0 gives " with
// 0 elements".
std::string expected_struct(std::string_view type, std::string_view variant, std::size_t count, bool with_count) {
    std::string out =
        variant.empty() ? fmt::format("struct {}", type) : fmt::format("struct variant {}::{}", type, variant);
    if (with_count) out += fmt::format(" with {} element{}", count, count == 1 ? "" : "s");
    return out;
}

std::string in_sequence(std::size_t count) {
    return fmt::format("{} element{} in sequence", count, count == 1 ? "" : "s");
}

std::string tuple_of_size(std::size_t count) { return fmt::format("a tuple of size {}", count); }

}  // namespace zanfold::json::detail
