// The codecs of records: the field tables read in object and array form, from text and
// from a buffered value, and written in declaration order.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "json/codec_scalars.h"

namespace zanfold::json::detail {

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
    (void)((((seen >> Is) & 1) == 0 && (std::get<Is>(fields).required_in_object()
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
        std::string_view key;
        if (!r.read_string(key)) return false;
        int index = find_field(fields, key, seq);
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
bool read_fields_array(TextReader& r, Owner& out, const Tuple& fields, RecordNames names, std::index_sequence<Is...>) {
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
                   r.fail_unpositioned(
                       invalid_length(index, expected_struct(names.type, names.variant, sizeof...(Is), true)));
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
bool read_record_members(const Member* begin, const Member* end, const Member* skip, Owner& out, const Tuple& fields,
                         ValueErrors& e) {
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
    static constexpr const auto& schema = kSchemaOf<T>;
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

}  // namespace zanfold::json::detail
