// The shared pieces of the codecs, and the codecs of scalars and containers: bool, the
// integers, the floats, strings, shared texts, any Value (as a tree or as its compact text),
// optional values, lists and fixed groups.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "json/error_texts.h"
#include "json/schema.h"
#include "json/text_reader.h"
#include "json/value.h"
#include "json/writer.h"
#include "base/shared_text.h"

namespace zanfold::json::detail {

// The error of the buffered reading path (the first one wins).
struct ValueErrors {
    bool failed = false;
    std::string message;
    bool fail(std::string text) {
        if (!failed) {
            failed = true;
            message = std::move(text);
        }
        return false;
    }
};

template <class T>
struct Codec;

// A copy of a buffered value in which repeated keys keep their first position and
// their last value (buffered tagged messages keep repeats so records can refuse them).
Value collapse_duplicates(const Value& value);

// ---- Scalars ---------------------------------------------------------------------

template <>
struct Codec<bool> {
    static bool read(TextReader& r, bool& out) {
        int c = r.peek_ws();
        if (c < 0) return r.fail_peek("EOF while parsing a value");
        if (c == 't') {
            r.eat();
            out = true;
            return r.parse_ident("rue");
        }
        if (c == 'f') {
            r.eat();
            out = false;
            return r.parse_ident("alse");
        }
        return r.invalid_type_here("a boolean");
    }
    static bool read(const Value& v, bool& out, ValueErrors& e) {
        if (!v.is_bool()) return e.fail(invalid_type(found_value(v), "a boolean"));
        out = v.as_bool();
        return true;
    }
    static void write(Writer& w, bool v) { w.boolean(v); }
};

template <class T>
constexpr std::string_view integer_name() {
    if constexpr (std::is_unsigned_v<T>) {
        if constexpr (sizeof(T) == 1) return "u8";
        else if constexpr (sizeof(T) == 2) return "u16";
        else if constexpr (sizeof(T) == 4) return "u32";
        else return "u64";
    } else {
        if constexpr (sizeof(T) == 1) return "i8";
        else if constexpr (sizeof(T) == 2) return "i16";
        else if constexpr (sizeof(T) == 4) return "i32";
        else return "i64";
    }
}

// The reading shared by the number codecs: a number from text or from a buffered value,
// then Codec<N>::convert() checks it against N (with Codec<N>::name in type errors).
template <class N>
struct NumberReading {
    static bool read(TextReader& r, N& out) {
        constexpr std::string_view name = Codec<N>::name;
        int c = r.peek_ws();
        if (c < 0) return r.fail_peek("EOF while parsing a value");
        if (c != '-' && (c < '0' || c > '9')) return r.invalid_type_here(name);
        Number n;
        if (!r.parse_number(n, std::is_same_v<N, float>)) return false;
        if (auto error = Codec<N>::convert(n, out)) {
            r.fail_unpositioned(std::move(*error));
            r.fix_position();
            return false;
        }
        return true;
    }
    static bool read(const Value& v, N& out, ValueErrors& e) {
        constexpr std::string_view name = Codec<N>::name;
        Number n;
        switch (v.kind()) {
            case Value::Kind::Unsigned:
                n.kind = Number::Kind::Unsigned;
                n.u = v.as_unsigned();
                break;
            case Value::Kind::Signed:
                n.kind = Number::Kind::Signed;
                n.i = v.as_signed();
                break;
            case Value::Kind::Float: {
                if (v.is_minus_zero()) {
                    n.minus_zero = true;  // the integer 0, as from text
                    break;
                }
                const FloatNumber& number = v.as_float_number();
                n.kind = number.negative_magnitude != 0 ? Number::Kind::BelowSigned : Number::Kind::Float;
                n.u = number.negative_magnitude;
                n.f = number.value;
                n.f32 = number.f32;
                break;
            }
            default: return e.fail(invalid_type(found_value(v), name));
        }
        if (auto error = Codec<N>::convert(n, out)) return e.fail(std::move(*error));
        return true;
    }
};

template <class T>
requires(std::is_integral_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, char>) struct Codec<T>
    : NumberReading<T> {
    static constexpr std::string_view name = integer_name<T>();

    // Checks a number against T's range; returns the error text or nothing.
    static std::optional<std::string> convert(const Number& n, T& out) {
        using L = std::numeric_limits<T>;
        switch (n.kind) {
            case Number::Kind::Unsigned:
                if (n.u > static_cast<std::uint64_t>(L::max())) return invalid_value(found_number(n), name);
                out = static_cast<T>(n.u);
                return std::nullopt;
            case Number::Kind::Signed:
                if constexpr (std::is_unsigned_v<T>) {
                    return invalid_value(found_number(n), name);
                } else {
                    if (n.i < static_cast<std::int64_t>(L::min())) return invalid_value(found_number(n), name);
                    out = static_cast<T>(n.i);
                    return std::nullopt;
                }
            case Number::Kind::BelowSigned: return invalid_value(found_number(n), name);
            case Number::Kind::Float: break;
        }
        return invalid_type(found_number(n), name);
    }
    static void write(Writer& w, T v) {
        if constexpr (std::is_unsigned_v<T>) w.unsigned_integer(v);
        else w.signed_integer(v);
    }
};

template <class F>
requires std::is_floating_point_v<F>
struct Codec<F> : NumberReading<F> {
    static constexpr std::string_view name = sizeof(F) == 4 ? "f32" : "f64";

    static std::optional<std::string> convert(const Number& n, F& out) {
        switch (n.kind) {
            case Number::Kind::Unsigned:
                out = n.minus_zero ? -F(0) : static_cast<F>(n.u);  // "-0" keeps its sign
                return std::nullopt;
            case Number::Kind::Signed: out = static_cast<F>(n.i); return std::nullopt;
            case Number::Kind::BelowSigned:
            case Number::Kind::Float: break;
        }
        // An f32 takes the value rounded once from the digits, never the 64-bit one again.
        if constexpr (std::is_same_v<F, float>) out = n.f32;
        else out = n.f;
        // A float field never holds a non-finite value: it would be written as null.
        if (!std::isfinite(out)) return invalid_value(found_float(n.f), "a finite f32");
        return std::nullopt;
    }
    static void write(Writer& w, F v) {
        if constexpr (sizeof(F) == 4) w.f32(v);
        else w.f64(v);
    }
};

// Eats the opening quote of a string value; false (with the error) for anything else.
inline bool open_string_value(TextReader& r) {
    int c = r.peek_ws();
    if (c < 0) return r.fail_peek("EOF while parsing a value");
    if (c != '"') return r.invalid_type_here("a string");
    r.eat();
    return true;
}

// A string value from text, as a view (valid until the reader reads the next string).
inline bool read_string_value(TextReader& r, std::string_view& out) {
    return open_string_value(r) && r.read_string(out);
}

// A string value from text, into a text of its own.
inline bool read_owned_string_value(TextReader& r, std::string& out) {
    return open_string_value(r) && r.read_owned_string(out);
}

template <>
struct Codec<std::string> {
    static bool read(TextReader& r, std::string& out) { return read_owned_string_value(r, out); }
    static bool read(const Value& v, std::string& out, ValueErrors& e) {
        if (!v.is_string()) return e.fail(invalid_type(found_value(v), "a string"));
        out = v.as_string();
        return true;
    }
    static void write(Writer& w, const std::string& v) { w.string(v); }
};

template <>
struct Codec<SharedText> {
    static bool read(TextReader& r, SharedText& out) {
        std::string contents;
        if (!read_owned_string_value(r, contents)) return false;
        // A text with escapes is unescaped into room for its bound and some overrun; a shared text
        // is kept as long as it lives, so it gives that room back unless the copy would cost more
        // than it frees (a text so big that the room is a sliver of it).
        if (contents.capacity() - contents.size() > contents.size() / 256) contents.shrink_to_fit();
        out = SharedText(std::move(contents));
        return true;
    }
    static bool read(const Value& v, SharedText& out, ValueErrors& e) {
        if (!v.is_string()) return e.fail(invalid_type(found_value(v), "a string"));
        out = SharedText(v.as_string());
        return true;
    }
    static void write(Writer& w, const SharedText& v) { w.string(v.view()); }
};

template <>
struct Codec<Value> {
    static bool read(TextReader& r, Value& out) { return r.parse_value(out, false); }
    static bool read(const Value& v, Value& out, ValueErrors&) {
        out = collapse_duplicates(v);
        return true;
    }
    static void write(Writer& w, const Value& v) { w.value(v); }
};

template <>
struct Codec<CompactText> {
    static bool read(TextReader& r, CompactText& out) {
        Value tree;
        if (!Codec<Value>::read(r, tree)) return false;
        out.text.clear();
        Writer(out.text, false).value(tree);
        return true;
    }
    static bool read(const Value& v, CompactText& out, ValueErrors&) {
        out.text.clear();
        Writer(out.text, false).value(collapse_duplicates(v));
        return true;
    }
    static void write(Writer& w, const CompactText& v) { w.compact_text(v.text); }
};

// ---- Containers ------------------------------------------------------------------

template <class T>
struct Codec<std::optional<T>> {
    static bool read(TextReader& r, std::optional<T>& out) {
        if (r.peek_ws() == 'n') {
            r.eat();
            out.reset();
            return r.parse_ident("ull");
        }
        out.emplace();
        return Codec<T>::read(r, *out);
    }
    static bool read(const Value& v, std::optional<T>& out, ValueErrors& e) {
        if (v.is_null()) {
            out.reset();
            return true;
        }
        out.emplace();
        return Codec<T>::read(v, *out, e);
    }
    static void write(Writer& w, const std::optional<T>& v) {
        if (v) Codec<T>::write(w, *v);
        else w.null();
    }
};

// Reads a value between brackets, the opening one (`{` when `object`, else `[`) just
// peeked: enters it, runs body() and reads the closing one; a failure inside skips to the
// matching close and keeps the position of the error.
template <class Body>
bool read_nested(TextReader& r, bool object, Body&& body) {
    if (!r.enter()) return false;
    r.eat();
    if (!body()) {
        if (object) r.end_map_after_error();
        else r.end_seq_after_error();
        r.fix_position();
        return false;
    }
    if (!(object ? r.end_map() : r.end_seq())) return false;
    r.leave();
    return true;
}

template <class T>
struct Codec<std::vector<T>> {
    static bool read(TextReader& r, std::vector<T>& out) {
        int c = r.peek_ws();
        if (c < 0) return r.fail_peek("EOF while parsing a value");
        if (c != '[') return r.invalid_type_here("a sequence");
        return read_nested(r, false, [&] {
            bool first = true;
            for (;;) {
                int k = r.next_element(first);
                if (k == 0) return true;
                if (k < 0 || !Codec<T>::read(r, out.emplace_back())) return false;
                r.passed_element();
            }
        });
    }
    static bool read(const Value& v, std::vector<T>& out, ValueErrors& e) {
        if (!v.is_array()) return e.fail(invalid_type(found_value(v), "a sequence"));
        const auto& items = v.as_array();
        out.reserve(items.size());
        for (const auto& item : items)
            if (!Codec<T>::read(item, out.emplace_back(), e)) return false;
        return true;
    }
    static void write(Writer& w, const std::vector<T>& v) {
        w.begin_array();
        for (const auto& item : v) Codec<T>::write(w, item);
        w.end_array();
    }
};

// A fixed group of N values: a JSON array of exactly N values.
template <class T, std::size_t N>
struct Codec<std::array<T, N>> {
    static bool read(TextReader& r, std::array<T, N>& out) {
        int c = r.peek_ws();
        if (c < 0) return r.fail_peek("EOF while parsing a value");
        if (c != '[') return r.invalid_type_here(tuple_of_size(N));
        return read_nested(r, false, [&] {
            bool first = true;
            for (std::size_t i = 0; i < N; ++i) {
                int k = r.next_element(first);
                if (k == 0) return r.fail_unpositioned(invalid_length(i, tuple_of_size(N)));
                if (k < 0 || !Codec<T>::read(r, out[i])) return false;
            }
            return true;
        });
    }
    static bool read(const Value& v, std::array<T, N>& out, ValueErrors& e) {
        if (!v.is_array()) return e.fail(invalid_type(found_value(v), tuple_of_size(N)));
        const auto& items = v.as_array();
        for (std::size_t i = 0; i < N && i < items.size(); ++i)
            if (!Codec<T>::read(items[i], out[i], e)) return false;
        if (items.size() < N) return e.fail(invalid_length(items.size(), tuple_of_size(N)));
        if (items.size() > N) return e.fail(invalid_length(items.size(), in_sequence(N)));
        return true;
    }
    static void write(Writer& w, const std::array<T, N>& v) {
        w.begin_array();
        for (const auto& item : v) Codec<T>::write(w, item);
        w.end_array();
    }
};

}  // namespace zanfold::json::detail
