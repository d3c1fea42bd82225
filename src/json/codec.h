// Reading and writing of every mapped type: templates driven by the field tables.
//
// Each Codec<T> reads T from text (one pass, straight into the value), reads T from
// a buffered Value, and writes T. The text path records errors in the TextReader
// (the first one wins); the buffered path in a ValueErrors.
#pragma once

#include <array>
#include <cmath>
#include <concepts>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "json/schema.h"
#include "json/text_reader.h"
#include "json/value.h"
#include "json/writer.h"
#include "base/result.h"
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
    if (!r.parse_number(n)) return false;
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
      case Value::Kind::Unsigned: n.kind = Number::Kind::Unsigned; n.u = v.as_unsigned(); break;
      case Value::Kind::Signed: n.kind = Number::Kind::Signed; n.i = v.as_signed(); break;
      case Value::Kind::Float: n.kind = Number::Kind::Float; n.f = v.as_float(); break;
      default: return e.fail(invalid_type(found_value(v), name));
    }
    if (auto error = Codec<N>::convert(n, out)) return e.fail(std::move(*error));
    return true;
  }
};

template <class T>
  requires(std::is_integral_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, char>)
struct Codec<T> : NumberReading<T> {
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
      case Number::Kind::Unsigned: out = static_cast<F>(n.u); return std::nullopt;
      case Number::Kind::Signed: out = static_cast<F>(n.i); return std::nullopt;
      case Number::Kind::Float: break;
    }
    out = static_cast<F>(n.f);
    // A float field never holds a non-finite value: it would be written as null.
    if (!std::isfinite(out)) return invalid_value(found_float(n.f), "a finite f32");
    return std::nullopt;
  }
  static void write(Writer& w, F v) {
    if constexpr (sizeof(F) == 4) w.f32(v);
    else w.f64(v);
  }
};

template <>
struct Codec<std::string> {
  static bool read(TextReader& r, std::string& out) {
    int c = r.peek_ws();
    if (c < 0) return r.fail_peek("EOF while parsing a value");
    if (c != '"') return r.invalid_type_here("a string");
    r.eat();
    return r.parse_string(out);
  }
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
    std::string text;
    if (!Codec<std::string>::read(r, text)) return false;
    out = SharedText(std::move(text));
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

// ---- Records ---------------------------------------------------------------------

// Names a record's errors carry: "struct T" or "struct variant T::V".
struct RecordNames {
  std::string_view type;
  std::string_view variant;  // empty for a record
};

template <class Tuple, std::size_t... Is>
int find_field([[maybe_unused]] const Tuple& fields, [[maybe_unused]] std::string_view key,
               std::index_sequence<Is...>) {
  int index = -1;
  (void)((std::get<Is>(fields).name == key ? (index = static_cast<int>(Is), true) : false) || ...);
  return index;
}

// Calls f(field) for the field at a run-time index.
template <class Tuple, class F, std::size_t... Is>
bool with_field(const Tuple& fields, int index, F&& f, std::index_sequence<Is...>) {
  bool result = false;
  (void)((static_cast<int>(Is) == index ? (result = f(std::get<Is>(fields)), true) : false) || ...);
  return result;
}

template <class Owner, class Field>
void reset_if_optional(Owner& out, const Field& field) {
  if (field.presence != Presence::Required && field.presence != Presence::Defaulted) {
    if constexpr (is_optional<typename Field::member_type>::value) (out.*field.member).reset();
  }
}

// Reads field `index` of a record with read_member(member), refusing a field read before
// (`seen` holds a bit per field): duplicate(name) gives the failure.
template <class Owner, class Tuple, class Duplicate, class ReadMember>
bool read_field_once(Owner& out, const Tuple& fields, int index, std::uint64_t& seen, Duplicate&& duplicate,
                     ReadMember&& read_member) {
  return with_field(
      fields, index,
      [&](const auto& field) {
        if ((seen >> index) & 1) return duplicate(field.name);
        seen |= std::uint64_t{1} << index;
        return read_member(out.*field.member);
      },
      std::make_index_sequence<std::tuple_size_v<Tuple>>{});
}

// Where the array form ends before `field`: true when the field may be left off (it takes
// its default), false when its absence is an error.
template <class Owner, class Field>
bool default_at_end(Owner& out, const Field& field) {
  if (!field.defaulted_in_array()) return false;
  reset_if_optional(out, field);
  return true;
}

// After the object form: the first required field not seen fails; absent optional
// fields hold no value.
template <class Owner, class Tuple, std::size_t... Is>
bool check_fields([[maybe_unused]] Owner& out, [[maybe_unused]] const Tuple& fields,
                  [[maybe_unused]] std::uint64_t seen, [[maybe_unused]] std::string* missing,
                  std::index_sequence<Is...>) {
  bool ok = true;
  (void)((((seen >> Is) & 1) == 0 &&
                  (std::get<Is>(fields).required_in_object()
                       ? (*missing = std::string(std::get<Is>(fields).name), ok = false, true)
                       : (reset_if_optional(out, std::get<Is>(fields)), false))) ||
         ...);
  return ok;
}

// Object form of a record, read from text (cursor just after the opening brace).
template <class Owner, class Tuple>
bool read_fields_object(TextReader& r, Owner& out, const Tuple& fields) {
  constexpr auto seq = std::make_index_sequence<std::tuple_size_v<Tuple>>{};
  std::uint64_t seen = 0;
  bool first = true;
  for (;;) {
    int k = r.next_key(first);
    if (k < 0) return false;
    if (k == 0) break;
    r.eat();
    if (!r.parse_string(r.scratch)) return false;
    int index = find_field(fields, r.scratch, seq);
    if (index < 0) {
      if (!r.parse_colon() || !r.skip_value()) return false;
      continue;
    }
    bool ok = read_field_once(
        out, fields, index, seen, [&](std::string_view name) { return r.fail_unpositioned(duplicate_field(name)); },
        [&](auto& member) {
          using M = std::remove_cvref_t<decltype(member)>;
          return r.parse_colon() && Codec<M>::read(r, member);
        });
    if (!ok) return false;
  }
  std::string missing;
  if (!check_fields(out, fields, seen, &missing, seq)) return r.fail_unpositioned(missing_field(missing));
  return true;
}

// Array form of a record, read from text (cursor just after the opening bracket).
template <class Owner, class Tuple, std::size_t... Is>
bool read_fields_array(TextReader& r, Owner& out, const Tuple& fields, RecordNames names,
                       std::index_sequence<Is...>) {
  bool first = true;
  bool ended = false;
  [[maybe_unused]] auto one = [&](const auto& field, std::size_t index) {
    if (!ended) {
      int k = r.next_element(first);
      if (k < 0) return false;
      ended = k == 0;
    }
    if (ended)
      return default_at_end(out, field) ||
             r.fail_unpositioned(invalid_length(index, expected_struct(names.type, names.variant, sizeof...(Is), true)));
    using M = typename std::remove_cvref_t<decltype(field)>::member_type;
    return Codec<M>::read(r, out.*field.member);
  };
  return (one(std::get<Is>(fields), Is) && ...);
}

// A record (or a struct variant's fields) from text, in object or array form.
template <class Owner, class Tuple>
bool read_record(TextReader& r, Owner& out, const Tuple& fields, RecordNames names) {
  int c = r.peek_ws();
  if (c < 0) return r.fail_peek("EOF while parsing a value");
  if (c == '{') return read_nested(r, true, [&] { return read_fields_object(r, out, fields); });
  if (c == '[') {
    return read_nested(r, false, [&] {
      return read_fields_array(r, out, fields, names, std::make_index_sequence<std::tuple_size_v<Tuple>>{});
    });
  }
  return r.invalid_type_here(expected_struct(names.type, names.variant, 0, false));
}

// A record from buffered members, skipping the member `skip` (a tag already read).
template <class Owner, class Tuple>
bool read_record_members(const Member* begin, const Member* end, const Member* skip, Owner& out,
                         const Tuple& fields, ValueErrors& e) {
  constexpr auto seq = std::make_index_sequence<std::tuple_size_v<Tuple>>{};
  std::uint64_t seen = 0;
  for (const Member* m = begin; m != end; ++m) {
    if (m == skip) continue;
    int index = find_field(fields, m->first, seq);
    if (index < 0) continue;
    bool ok = read_field_once(
        out, fields, index, seen, [&](std::string_view name) { return e.fail(duplicate_field(name)); },
        [&](auto& member) {
          using M = std::remove_cvref_t<decltype(member)>;
          return Codec<M>::read(m->second, member, e);
        });
    if (!ok) return false;
  }
  std::string missing;
  if (!check_fields(out, fields, seen, &missing, seq)) return e.fail(missing_field(missing));
  return true;
}

// A record from buffered array values [begin, end).
template <class Owner, class Tuple, std::size_t... Is>
bool read_record_elements(const Value* begin, const Value* end, Owner& out, const Tuple& fields, RecordNames names,
                          ValueErrors& e, std::index_sequence<Is...>) {
  std::size_t count = static_cast<std::size_t>(end - begin);
  [[maybe_unused]] auto one = [&](const auto& field, std::size_t index) {
    if (index >= count)
      return default_at_end(out, field) ||
             e.fail(invalid_length(index, expected_struct(names.type, names.variant, sizeof...(Is), true)));
    using M = typename std::remove_cvref_t<decltype(field)>::member_type;
    return Codec<M>::read(begin[index], out.*field.member, e);
  };
  if (!(one(std::get<Is>(fields), Is) && ...)) return false;
  constexpr std::size_t consumed_max = sizeof...(Is);
  if (count > consumed_max) return e.fail(invalid_length(count, in_sequence(consumed_max)));
  return true;
}

// A record from a buffered value: an object or an array.
template <class Owner, class Tuple>
bool read_record(const Value& v, Owner& out, const Tuple& fields, RecordNames names, ValueErrors& e) {
  if (v.is_object()) {
    const auto& members = v.as_object();
    return read_record_members(members.data(), members.data() + members.size(), nullptr, out, fields, e);
  }
  if (v.is_array()) {
    const auto& items = v.as_array();
    return read_record_elements(items.data(), items.data() + items.size(), out, fields, names, e,
                                std::make_index_sequence<std::tuple_size_v<Tuple>>{});
  }
  return e.fail(invalid_type(found_value(v), expected_struct(names.type, names.variant, 0, false)));
}

// The members of a record, written between braces the caller opens.
template <class Owner, class Tuple>
void write_fields(Writer& w, const Owner& v, const Tuple& fields) {
  std::apply(
      [&](const auto&... field) {
        [[maybe_unused]] auto one = [&](const auto& f) {
          using M = typename std::remove_cvref_t<decltype(f)>::member_type;
          if constexpr (is_optional<M>::value) {
            if (f.presence == Presence::SkipIfNone && !(v.*f.member).has_value()) return;
          }
          w.key(f.name);
          Codec<M>::write(w, v.*f.member);
        };
        (one(field), ...);
      },
      fields);
}

template <class T>
  requires RecordType<T>
struct Codec<T> {
  static constexpr const auto& schema = schema_of<T>;
  static bool read(TextReader& r, T& out) { return read_record(r, out, schema.fields, {schema.name, {}}); }
  static bool read(const Value& v, T& out, ValueErrors& e) {
    return read_record(v, out, schema.fields, {schema.name, {}}, e);
  }
  static void write(Writer& w, const T& v) {
    w.begin_object();
    write_fields(w, v, schema.fields);
    w.end_object();
  }
};

// ---- Variants --------------------------------------------------------------------

// Names of the alternatives of a descriptor, in order.
template <class Tuple, std::size_t... Is>
constexpr std::array<std::string_view, sizeof...(Is)> alt_names(const Tuple& alts, std::index_sequence<Is...>) {
  return {std::get<Is>(alts).name...};
}

// An internally tagged alternative's name in error texts ("struct variant Frame::ProposeMove"):
// its own display name, or its lower snake case wire name in upper camel case.
struct VariantName {
  static constexpr std::size_t capacity = 64;
  char text[capacity] = {};
  std::size_t size = 0;
  bool fits = true;
  constexpr std::string_view view() const { return {text, size}; }
};

constexpr VariantName variant_display_name(std::string_view wire, std::string_view display) {
  VariantName out;
  const bool convert = display.empty();
  bool upper = true;
  for (char c : convert ? wire : display) {
    if (convert && c == '_') {
      upper = true;
      continue;
    }
    if (out.size == VariantName::capacity) {
      out.fits = false;
      break;
    }
    out.text[out.size++] = convert && upper && c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    upper = false;
  }
  return out;
}

template <class Tuple, std::size_t... Is>
constexpr std::array<VariantName, sizeof...(Is)> variant_display_names(const Tuple& alts,
                                                                       std::index_sequence<Is...>) {
  return {variant_display_name(std::get<Is>(alts).name, std::get<Is>(alts).display)...};
}

template <std::size_t N>
constexpr bool all_fit(const std::array<VariantName, N>& names) {
  for (const auto& name : names)
    if (!name.fits) return false;
  return true;
}

template <std::size_t N>
int find_name(const std::array<std::string_view, N>& names, std::string_view key) {
  for (std::size_t i = 0; i < N; ++i)
    if (names[i] == key) return static_cast<int>(i);
  return -1;
}

// The value of a variant without data, from text: null.
inline bool read_unit(TextReader& r) {
  int c = r.peek_ws();
  if (c < 0) return r.fail_peek("EOF while parsing a value");
  if (c == 'n') {
    r.eat();
    return r.parse_ident("ull");
  }
  return r.invalid_type_here("unit");
}

// The value of a variant without data, from a buffered value: null or {}.
inline bool read_unit(const Value& v, ValueErrors& e) {
  if (v.is_null() || (v.is_object() && v.as_object().empty())) return true;
  return e.fail(invalid_type(found_value(v), "unit"));
}

// Reads a variant name from text (a string); -1 on error.
template <std::size_t N>
int read_variant_name(TextReader& r, const std::array<std::string_view, N>& names) {
  r.eat();  // the opening quote
  if (!r.parse_string(r.scratch)) return -1;
  int index = find_name(names, r.scratch);
  if (index < 0) {
    r.fail_unpositioned(unknown_variant(r.scratch, names.data(), N));
    r.fix_position();
  }
  return index;
}

// The shared shape of externally tagged variants and plain enums, from text and from
// a buffered value. `content(index, reader-or-null)` reads the data of alternative
// `index`; `bare(index)` handles a bare name.
template <std::size_t N, class Content, class Bare>
bool read_external(TextReader& r, const std::array<std::string_view, N>& names, Content&& content, Bare&& bare) {
  int c = r.peek_ws();
  if (c == '"') {
    int index = read_variant_name(r, names);
    return index >= 0 && bare(index);
  }
  if (c == '{') {
    if (!r.enter()) return false;
    r.eat();
    int k = r.peek_ws();
    if (k == '}') return r.fail_peek("expected value");
    if (k < 0) return r.fail_peek("EOF while parsing a value");
    if (k != '"') return r.fail_peek("key must be a string");
    int index = read_variant_name(r, names);
    if (index < 0 || !r.parse_colon() || !content(index)) return false;
    int end = r.peek_ws();
    if (end == '}') {
      r.eat();
      r.leave();
      return true;
    }
    if (end < 0) return r.fail_here("EOF while parsing an object");
    return r.fail_here("expected value");
  }
  if (c < 0) return r.fail_peek("EOF while parsing a value");
  return r.fail_peek("expected value");
}

template <std::size_t N, class Content>
bool read_external(const Value& v, const std::array<std::string_view, N>& names, ValueErrors& e, Content&& content) {
  const std::string* name = nullptr;
  const Value* data = nullptr;
  if (v.is_object()) {
    const auto& members = v.as_object();
    if (members.size() != 1) return e.fail(invalid_value("map", "map with a single key"));
    name = &members[0].first;
    data = &members[0].second;
  } else if (v.is_string()) {
    name = &v.as_string();
  } else {
    return e.fail(invalid_type(found_value(v), "string or map"));
  }
  int index = find_name(names, *name);
  if (index < 0) return e.fail(unknown_variant(*name, names.data(), N));
  return content(index, data);
}

template <class T>
  requires ExternalType<T>
struct Codec<T> {
  static constexpr const auto& schema = schema_of<T>;
  using Alts = std::remove_cvref_t<decltype(schema.alts)>;
  static constexpr auto seq = std::make_index_sequence<std::tuple_size_v<Alts>>{};
  static constexpr auto names = alt_names(schema.alts, seq);

  static bool read(TextReader& r, T& out) {
    auto& var = variant_of(out);
    auto content = [&](int index) {
      return with_alt(index, [&](const auto& alt, auto& data) {
        using A = typename std::remove_cvref_t<decltype(alt)>::type;
        if (alt.kind == AltKind::Unit) return read_unit(r);
        if (alt.kind == AltKind::Newtype) return read_newtype<A>(r, data);
        return read_record(r, data, alt.fields, {schema.name, alt.name});
      }, var);
    };
    auto bare = [&](int index) {
      return with_alt(index, [&](const auto& alt, auto&) {
        if (alt.kind == AltKind::Unit) return true;
        return r.fail_unpositioned(alt.kind == AltKind::Newtype
                                       ? "invalid type: unit variant, expected newtype variant"
                                       : "invalid type: unit variant, expected struct variant");
      }, var);
    };
    return read_external(r, names, content, bare);
  }

  static bool read(const Value& v, T& out, ValueErrors& e) {
    auto& var = variant_of(out);
    return read_external(v, names, e, [&](int index, const Value* data) {
      return with_alt(index, [&](const auto& alt, auto& target) {
        using A = typename std::remove_cvref_t<decltype(alt)>::type;
        if (alt.kind == AltKind::Unit) return data == nullptr || read_unit(*data, e);
        if (data == nullptr)
          return e.fail(alt.kind == AltKind::Newtype ? "invalid type: unit variant, expected newtype variant"
                                                     : "invalid type: unit variant, expected struct variant");
        if (alt.kind == AltKind::Newtype) return read_newtype<A>(*data, target, e);
        if (!data->is_object() && !data->is_array())
          return e.fail(invalid_type(found_value(*data), "struct variant"));
        return read_record(*data, target, alt.fields, {schema.name, alt.name}, e);
      }, var);
    });
  }

  static void write(Writer& w, const T& v) {
    const auto& var = variant_of(v);
    visit_alt(var, [&](const auto& alt, const auto& data) {
      using A = typename std::remove_cvref_t<decltype(alt)>::type;
      if (alt.kind == AltKind::Unit) {
        w.string(alt.name);
        return;
      }
      w.begin_object();
      w.key(alt.name);
      if (alt.kind == AltKind::Newtype) {
        if constexpr (!std::is_empty_v<A> || HasSchema<A>) write_newtype<A>(w, data);
      } else {
        w.begin_object();
        write_fields(w, data, alt.fields);
        w.end_object();
      }
      w.end_object();
    });
  }

 private:
  template <class A>
  static bool read_newtype(TextReader& r, A& data) {
    if constexpr (requires { Codec<A>::read(r, data); }) return Codec<A>::read(r, data);
    else return false;
  }
  template <class A>
  static bool read_newtype(const Value& v, A& data, ValueErrors& e) {
    if constexpr (requires { Codec<A>::read(v, data, e); }) return Codec<A>::read(v, data, e);
    else return false;
  }
  template <class A>
  static void write_newtype(Writer& w, const A& data) {
    if constexpr (requires { Codec<A>::write(w, data); }) Codec<A>::write(w, data);
  }
  // Emplaces alternative `index` and calls f(descriptor, data).
  template <class F, class V>
  static bool with_alt(int index, F&& f, V& var) {
    return with_alt_impl(index, f, var, seq);
  }
  template <class F, class V, std::size_t... Is>
  static bool with_alt_impl(int index, F& f, V& var, std::index_sequence<Is...>) {
    bool result = false;
    (void)((static_cast<int>(Is) == index
                ? (result = f(std::get<Is>(schema.alts), var.template emplace<Is>()), true)
                : false) ||
           ...);
    return result;
  }
  template <class V, class F>
  static void visit_alt(const V& var, F&& f) {
    visit_alt_impl(var, f, seq);
  }
  template <class V, class F, std::size_t... Is>
  static void visit_alt_impl(const V& var, F& f, std::index_sequence<Is...>) {
    (void)((var.index() == Is ? (f(std::get<Is>(schema.alts), std::get<Is>(var)), true) : false) || ...);
  }
};

// ---- Plain enums -----------------------------------------------------------------

template <class E>
  requires EnumType<E>
struct Codec<E> {
  static constexpr const auto& schema = schema_of<E>;
  static bool read(TextReader& r, E& out) {
    return read_external(
        r, schema.names,
        [&](int index) {
          out = static_cast<E>(index);
          return read_unit(r);
        },
        [&](int index) {
          out = static_cast<E>(index);
          return true;
        });
  }
  static bool read(const Value& v, E& out, ValueErrors& e) {
    return read_external(v, schema.names, e, [&](int index, const Value* data) {
      out = static_cast<E>(index);
      return data == nullptr || read_unit(*data, e);
    });
  }
  static void write(Writer& w, E v) {
    auto index = static_cast<std::size_t>(v);
    w.string(index < schema.names.size() ? schema.names[index] : std::string_view());
  }
};

// ---- Internally tagged variants --------------------------------------------------

template <class T>
  requires InternalType<T>
struct Codec<T> {
  static constexpr const auto& schema = schema_of<T>;
  using Alts = std::remove_cvref_t<decltype(schema.alts)>;
  static constexpr auto seq = std::make_index_sequence<std::tuple_size_v<Alts>>{};
  static constexpr auto names = alt_names(schema.alts, seq);
  static constexpr auto display_names = variant_display_names(schema.alts, seq);
  static_assert(all_fit(display_names), "an alternative's name in errors is at most 64 characters");
  static constexpr std::size_t count = std::tuple_size_v<Alts>;

  static std::string expected() { return std::string("internally tagged enum ") + std::string(schema.name); }

  template <std::size_t... Is>
  static constexpr bool newtypes_are_objects(std::index_sequence<Is...>) {
    return ((std::get<Is>(schema.alts).kind != AltKind::Newtype ||
             RecordType<typename std::tuple_element_t<Is, Alts>::type> ||
             InternalType<typename std::tuple_element_t<Is, Alts>::type>) &&
            ...);
  }
  static_assert(newtypes_are_objects(seq),
                "a one-value alternative of an internally tagged type must be a record or internally tagged");

  // The tag's value from text: a string naming an alternative; -1 on error.
  static int read_tag(TextReader& r) {
    int c = r.peek_ws();
    if (c < 0) return r.fail_peek("EOF while parsing a value"), -1;
    if (c != '"') return r.invalid_type_here("variant identifier"), -1;
    return read_variant_name(r, names);
  }
  // The tag's value from a buffered value: a name, or an alternative's position.
  static int read_tag(const Value& v, ValueErrors& e) {
    if (v.is_string()) {
      int index = find_name(names, v.as_string());
      if (index < 0) e.fail(unknown_variant(v.as_string(), names.data(), count));
      return index;
    }
    if (v.kind() == Value::Kind::Unsigned) {
      if (v.as_unsigned() < count) return static_cast<int>(v.as_unsigned());
      e.fail(invalid_value(found_value(v), "variant index 0 <= i < " + std::to_string(count)));
      return -1;
    }
    e.fail(invalid_type(found_value(v), "variant identifier"));
    return -1;
  }

  static bool read(TextReader& r, T& out) {
    int c = r.peek_ws();
    if (c == '{' || c == '[') {
      Value rest = c == '{' ? Value::object() : Value::array();
      int index = -1;
      bool ok = read_nested(r, c == '{', [&] {
        index = c == '{' ? buffer_object(r, rest.as_object()) : buffer_array(r, rest.as_array());
        return index >= 0;
      });
      if (!ok) return false;
      // The chosen variant's fields are read from the buffered value: no position.
      ValueErrors e;
      if (!read_content(rest, nullptr, 0, index, out, e)) return r.fail_unpositioned(std::move(e.message));
      return true;
    }
    if (c < 0) return r.fail_peek("EOF while parsing a value");
    return r.invalid_type_here(expected());
  }

  static bool read(const Value& v, T& out, ValueErrors& e) {
    if (v.is_object()) {
      const Member* tag = nullptr;
      int index = -1;
      for (const auto& m : v.as_object()) {
        if (m.first != schema.tag) continue;
        if (tag) return e.fail(duplicate_field(schema.tag));
        tag = &m;
        index = read_tag(m.second, e);
        if (index < 0) return false;
      }
      if (!tag) return e.fail(missing_field(schema.tag));
      return read_content(v, tag, 0, index, out, e);
    }
    if (v.is_array()) {
      const auto& items = v.as_array();
      if (items.empty()) return e.fail(missing_field(schema.tag));
      int index = read_tag(items[0], e);
      if (index < 0) return false;
      return read_content(v, nullptr, 1, index, out, e);
    }
    return e.fail(invalid_type(found_value(v), expected()));
  }

  static void write(Writer& w, const T& v) {
    w.begin_object();
    write_members(w, v);
    w.end_object();
  }
  // The tag and the fields, without the braces (also used when this value is the
  // one-value alternative of another internally tagged type).
  static void write_members(Writer& w, const T& v) {
    const auto& var = variant_of(v);
    write_impl(w, var, seq);
  }

 private:
  // Reads the members of a tagged object after its opening brace; returns the tag's index.
  static int buffer_object(TextReader& r, Object& rest) {
    int index = -1;
    bool first = true;
    for (;;) {
      int k = r.next_key(first);
      if (k < 0) return -1;
      if (k == 0) break;
      r.eat();
      std::string key;
      if (!r.parse_string(key)) return -1;
      if (key == schema.tag) {
        if (index >= 0) return r.fail_unpositioned(duplicate_field(schema.tag)), -1;
        if (!r.parse_colon()) return -1;
        index = read_tag(r);
        if (index < 0) return -1;
        continue;
      }
      if (!r.parse_colon()) return -1;
      Value value;
      if (!r.parse_value(value, true)) return -1;
      rest.emplace_back(std::move(key), std::move(value));
    }
    if (index < 0) r.fail_unpositioned(missing_field(schema.tag));
    return index;
  }
  // Reads a tagged array after its opening bracket: the tag first, then the values.
  static int buffer_array(TextReader& r, Array& rest) {
    bool first = true;
    int k = r.next_element(first);
    if (k < 0) return -1;
    if (k == 0) return r.fail_unpositioned(missing_field(schema.tag)), -1;
    int index = read_tag(r);
    if (index < 0) return -1;
    for (;;) {
      k = r.next_element(first);
      if (k < 0) return -1;
      if (k == 0) break;
      if (!r.parse_value(rest.emplace_back(), true)) return -1;
    }
    return index;
  }

  // Reads alternative `index` from the buffered members (without the tag member
  // `skip`) or from the array values after the first `offset` ones.
  static bool read_content(const Value& v, const Member* skip, std::size_t offset, int index, T& out,
                           ValueErrors& e) {
    return read_content_impl(v, skip, offset, index, out, e, seq);
  }
  template <std::size_t... Is>
  static bool read_content_impl(const Value& v, const Member* skip, std::size_t offset, int index, T& out,
                                ValueErrors& e, std::index_sequence<Is...>) {
    bool result = false;
    (void)((static_cast<int>(Is) == index
                ? (result = read_alt<Is>(v, skip, offset, variant_of(out).template emplace<Is>(), e),
                   true)
                : false) ||
           ...);
    return result;
  }
  template <std::size_t I, class A>
  static bool read_alt(const Value& v, const Member* skip, std::size_t offset, A& data, ValueErrors& e) {
    const auto& alt = std::get<I>(schema.alts);
    using Alt = std::remove_cvref_t<decltype(alt)>;
    const Value* items = nullptr;
    std::size_t item_count = 0;
    if (v.is_array()) {
      items = v.as_array().data() + offset;
      item_count = v.as_array().size() - offset;
    }
    if constexpr (Alt::field_count == 0 && std::is_empty_v<A>) {
      if (alt.kind == AltKind::Unit) {
        if (v.is_array() && item_count > 0) return e.fail(invalid_length(item_count, in_sequence(0)));
        return true;
      }
    }
    if constexpr (InternalType<A>) {
      if (alt.kind == AltKind::Newtype) {
        // An internally tagged value whose own tag and fields sit beside this tag.
        if (v.is_object()) {
          Object members;
          for (const auto& m : v.as_object())
            if (&m != skip) members.push_back(m);
          return Codec<A>::read(Value(std::move(members)), data, e);
        }
        return Codec<A>::read(Value(Array(items, items + item_count)), data, e);
      }
    }
    if constexpr (RecordType<A>) {
      if (alt.kind == AltKind::Newtype) {
        constexpr const auto& inner = schema_of<A>;
        if (v.is_object()) {
          const auto& members = v.as_object();
          return read_record_members(members.data(), members.data() + members.size(), skip, data, inner.fields, e);
        }
        return read_record_elements(items, items + item_count, data, inner.fields, {inner.name, {}}, e,
                                    std::make_index_sequence<std::tuple_size_v<decltype(inner.fields)>>{});
      }
    }
    if (v.is_object()) {
      const auto& members = v.as_object();
      return read_record_members(members.data(), members.data() + members.size(), skip, data, alt.fields, e);
    }
    return read_record_elements(items, items + item_count, data, alt.fields,
                                {schema.name, display_names[I].view()}, e,
                                std::make_index_sequence<Alt::field_count>{});
  }

  template <class V, std::size_t... Is>
  static void write_impl(Writer& w, const V& var, std::index_sequence<Is...>) {
    auto one = [&](const auto& alt, const auto& data) {
      using A = typename std::remove_cvref_t<decltype(alt)>::type;
      w.key(schema.tag);
      w.string(alt.name);
      if constexpr (RecordType<A>) {
        if (alt.kind == AltKind::Newtype) return write_fields(w, data, schema_of<A>.fields);
      }
      if constexpr (InternalType<A>) {
        if (alt.kind == AltKind::Newtype) return Codec<A>::write_members(w, data);
      }
      write_fields(w, data, alt.fields);
    };
    (void)((var.index() == Is ? (one(std::get<Is>(schema.alts), std::get<Is>(var)), true) : false) || ...);
  }
};

// ---- Documents -------------------------------------------------------------------

template <class T>
Result<T> read_text_document(std::string_view text) {
  TextReader r(text);
  T out{};
  if (!Codec<T>::read(r, out)) return fail(r.message());
  if (r.peek_ws() >= 0) {
    r.fail_peek("trailing characters");
    return fail(r.message());
  }
  return out;
}

template <class T>
Result<T> read_value_document(const Value& value) {
  ValueErrors e;
  T out{};
  if (!Codec<T>::read(value, out, e)) return fail(std::move(e.message));
  return out;
}

template <class T>
void write_document(std::string& out, const T& value, bool pretty) {
  // Documents of one type tend to keep their size between writes (a canvas written on
  // every autosave tick): reserving the last size saves regrowing a large buffer.
  static thread_local std::size_t last_size[2] = {0, 0};
  std::size_t& hint = last_size[pretty ? 1 : 0];
  std::size_t start = out.size();
  if (hint > 4096) out.reserve(start + hint + hint / 16);
  Writer w(out, pretty);
  Codec<T>::write(w, value);
  hint = out.size() - start;
}

// Parses a whole text into a Value (used by to_value_tree).
Result<Value> parse_whole_value(std::string_view text);

template <class T>
Value to_value_tree(const T& value) {
  std::string text;
  write_document(text, value, false);
  auto parsed = parse_whole_value(text);
  return parsed ? std::move(parsed).value() : Value();
}

}  // namespace zanfold::json::detail
