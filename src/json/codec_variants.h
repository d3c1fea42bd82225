// The codecs of variants: externally tagged alternatives, plain enums and internally
// tagged alternatives.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>

#include "json/codec_records.h"

namespace zanfold::json::detail {

// ---- Variants --------------------------------------------------------------------

// Names of the alternatives of a descriptor, in order.
template <class Tuple, std::size_t... Is>
constexpr std::array<std::string_view, sizeof...(Is)> alt_names(const Tuple& alts, std::index_sequence<Is...>) {
    // The position in this array is the alternative's index in the variant, so a name lookup gives
    // an index that can be emplaced directly.
    return {std::get<Is>(alts).name...};
}

// An internally tagged alternative's name in error texts ("struct variant Frame::ProposeMove"):
// its own display name, or its lower snake case wire name in upper camel case.
struct VariantName {
    // Characters one name may take; exactly 64 still fits, since only a further character clears
    // `fits`.
    static constexpr std::size_t capacity = 64;
    char text[capacity] = {};
    std::size_t size = 0;
    bool fits = true;
    constexpr std::string_view view() const { return {text, size}; }
};

// A display name that is given is copied as it stands, underscores included. Otherwise the wire
// name is converted: "propose_move" starts with `upper` set and gives "P", copies "ropose", drops
// the underscore and sets `upper` again, then gives "M" and "ove", so "ProposeMove".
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
        // Only a to z are raised, but any copied character ends the pending capital: "v_2d"
        // becomes "V2d", not "V2D".
        out.text[out.size++] = convert && upper && c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
        upper = false;
    }
    return out;
}

// Returns the buffers themselves rather than views, because view() points into its own object. The
// caller must keep the array alive as long as a view is used.
template <class Tuple, std::size_t... Is>
constexpr std::array<VariantName, sizeof...(Is)> variant_display_names(const Tuple& alts, std::index_sequence<Is...>) {
    return {variant_display_name(std::get<Is>(alts).name, std::get<Is>(alts).display)...};
}

template <std::size_t N>
constexpr bool all_fit(const std::array<VariantName, N>& names) {
    for (const auto& name : names)
        if (!name.fits) return false;
    return true;
}

// An exact, case-sensitive match. The first of equal names wins, and -1 means no match.
template <std::size_t N>
int find_name(const std::array<std::string_view, N>& names, std::string_view key) {
    for (std::size_t i = 0; i < N; ++i)
        if (names[i] == key) return static_cast<int>(i);
    return -1;
}

// The value of a variant without data, from text: null.
inline bool read_unit(TextReader& r) {
    // Text accepts only null here; an empty object passes in the buffered overload but is a type
    // error in this one.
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
    // A non-empty object is refused even though its members would carry nothing the variant could
    // store.
    if (v.is_null() || (v.is_object() && v.as_object().empty())) return true;
    return e.fail(invalid_type(found_value(v), "unit"));
}

// Reads a variant name from text (a string); -1 on error.
template <std::size_t N>
int read_variant_name(TextReader& r, const std::array<std::string_view, N>& names) {
    r.eat();  // the opening quote
    std::string_view name;
    // A malformed string has already put its own error in the reader, so -1 needs no further
    // message.
    if (!r.read_string(name)) return -1;
    int index = find_name(names, name);
    if (index < 0) {
        // The error is recorded without a position, then given one here, while the reader still
        // stands right after the name.
        r.fail_unpositioned(unknown_variant(name, names.data(), N));
        r.fix_position();
    }
    return index;
}

// The shared shape of externally tagged variants and plain enums, from text and from
// a buffered value. `content(index, reader-or-null)` reads the data of alternative
// `index`; `bare(index)` handles a bare name.
template <std::size_t N, class Content, class Bare>
bool read_external(TextReader& r, const std::array<std::string_view, N>& names, Content&& content, Bare&& bare) {
    // Two shapes are accepted: "Name", handed to bare(), and {"Name": data}, handed to content().
    // The opening quote is only peeked at here, because read_variant_name() eats it itself.
    int c = r.peek_ws();
    if (c == '"') {
        int index = read_variant_name(r, names);
        return index >= 0 && bare(index);
    }
    if (c == '{') {
        // Pairs with leave() on the success path below. The failing returns skip leave(), as
        // read_nested() does too, since the document's reading ends with the first error.
        if (!r.enter()) return false;
        r.eat();
        int k = r.peek_ws();
        // An empty object names no alternative, so it fails before any name is read.
        if (k == '}') return r.fail_peek("expected value");
        if (k < 0) return r.fail_peek("EOF while parsing a value");
        if (k != '"') return r.fail_peek("key must be a string");
        int index = read_variant_name(r, names);
        if (index < 0 || !r.parse_colon() || !content(index)) return false;
        int end = r.peek_ws();
        // The object must close after its one member. In {"A":1,"B":2} the comma after 1 is met
        // here and gives "expected value", whatever B is.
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
    // `data` stays null for a bare name, which is how content() tells "Name" from {"Name": null}.
    // Both pointers refer into `v`, so nothing is copied.
    const std::string* name = nullptr;
    const Value* data = nullptr;
    if (v.is_object()) {
        const auto& members = v.as_object();
        // Members are counted, not distinct keys, so an object holding the same key twice is
        // refused as well.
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
    // Externally tagged form: the alternative's name is the only key of an object, or a bare
    // string when there is no data. Alternatives of the schema and of the std::variant must stand
    // in the same order, because one index selects from both.
    static constexpr const auto& schema = kSchemaOf<T>;
    using Alts = std::remove_cvref_t<decltype(schema.alts)>;
    static constexpr auto seq = std::make_index_sequence<std::tuple_size_v<Alts>>{};
    static constexpr auto names = alt_names(schema.alts, seq);

    static bool read(TextReader& r, T& out) {
        auto& var = variant_of(out);
        auto content = [&](int index) {
            // with_alt() emplaces the alternative before its data is read. A failed read therefore
            // leaves `out` holding the new, partly filled alternative, not its former value.
            return with_alt(
                index,
                [&](const auto& alt, auto& data) {
                    using A = typename std::remove_cvref_t<decltype(alt)>::type;
                    // `kind` is tested at run time, so all three branches compile for each
                    // alternative, even where its data type suits only one of them. read_newtype()
                    // is written to allow for that.
                    if (alt.kind == AltKind::Unit) return read_unit(r);
                    if (alt.kind == AltKind::Newtype) return read_newtype<A>(r, data);
                    return read_record(r, data, alt.fields, {schema.name, alt.name});
                },
                var);
        };
        auto bare = [&](int index) {
            return with_alt(
                index,
                [&](const auto& alt, auto&) {
                    // Nothing is left to read: with_alt() has already put the empty alternative in
                    // place.
                    if (alt.kind == AltKind::Unit) return true;
                    return r.fail_unpositioned(alt.kind == AltKind::Newtype
                                                   ? "invalid type: unit variant, expected newtype variant"
                                                   : "invalid type: unit variant, expected struct variant");
                },
                var);
        };
        return read_external(r, names, content, bare);
    }

    static bool read(const Value& v, T& out, ValueErrors& e) {
        auto& var = variant_of(out);
        return read_external(v, names, e, [&](int index, const Value* data) {
            return with_alt(
                index,
                [&](const auto& alt, auto& target) {
                    using A = typename std::remove_cvref_t<decltype(alt)>::type;
                    // A unit alternative may come as a bare name or with null or {} as its data.
                    // The other kinds need data, which the next check enforces before `data` is
                    // dereferenced.
                    if (alt.kind == AltKind::Unit) return data == nullptr || read_unit(*data, e);
                    if (data == nullptr)
                        return e.fail(alt.kind == AltKind::Newtype
                                          ? "invalid type: unit variant, expected newtype variant"
                                          : "invalid type: unit variant, expected struct variant");
                    if (alt.kind == AltKind::Newtype) return read_newtype<A>(*data, target, e);
                    // read_record() would refuse such data too, but its text would name the
                    // record; checking first gives the shorter "struct variant" wording.
                    if (!data->is_object() && !data->is_array())
                        return e.fail(invalid_type(found_value(*data), "struct variant"));
                    return read_record(*data, target, alt.fields, {schema.name, alt.name}, e);
                },
                var);
        });
    }

    static void write(Writer& w, const T& v) {
        const auto& var = variant_of(v);
        visit_alt(var, [&](const auto& alt, const auto& data) {
            using A = typename std::remove_cvref_t<decltype(alt)>::type;
            // The three outputs are "Name" for a unit, {"Name":value} for one value and
            // {"Name":{"field":value}} for a struct. Each is a form that the readers above accept.
            if (alt.kind == AltKind::Unit) {
                w.string(alt.name);
                return;
            }
            w.begin_object();
            w.key(alt.name);
            if (alt.kind == AltKind::Newtype) {
                // This branch is compiled for data-free alternatives as well; the condition keeps
                // their empty placeholder types, which have no schema, from asking for a codec.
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
        // Lets the callers' run-time branches compile for a data type that has no codec. The false
        // of the other branch carries no message, so it must stay unreachable for a real one-value
        // alternative.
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
        // The fold stops at the first matching index, so one alternative is emplaced and `f` runs
        // at most once. Its result is returned; an index outside the list emplaces nothing and
        // gives false.
        bool result = false;
        (void)((static_cast<int>(Is) == index
                    ? (result = f(std::get<Is>(schema.alts), var.template emplace<Is>()), true)
                    : false) ||
               ...);
        return result;
    }
    template <class V, class F>
    static void visit_alt(const V& var, F&& f) {
        // The reading counterpart of with_alt(): it visits the alternative the variant already
        // holds and changes nothing. A variant left valueless by an exception matches no index, so
        // `f` is not called.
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
    // Enumerators are converted to and from positions in `names` by a plain cast, so they must be
    // numbered from 0 without gaps, in the order of the names. Reordering one side alone changes
    // what is read and written.
    static constexpr const auto& schema = kSchemaOf<E>;
    static bool read(TextReader& r, E& out) {
        // An enum shares the external form, so {"Name":null} is read like "Name". `out` is set
        // before the null is checked and keeps the new value if that check fails.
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
        // The check guards the array access against a value cast from outside the enum. A negative
        // one turns into a huge index and, like any other out of range, is written as an empty
        // string.
        w.string(index < schema.names.size() ? schema.names[index] : std::string_view());
    }
};

// ---- Internally tagged variants --------------------------------------------------

template <class T>
requires InternalType<T>
struct Codec<T> {
    // Internally tagged form: the tag sits among the fields, as in {"tag":"name","x":1}, or comes
    // first in an array, as in ["name",1]. Fields may precede the tag, so text is buffered as a
    // Value first; find_tag() then picks the alternative and read_content() fills it.
    static constexpr const auto& schema = kSchemaOf<T>;
    using Alts = std::remove_cvref_t<decltype(schema.alts)>;
    static constexpr auto seq = std::make_index_sequence<std::tuple_size_v<Alts>>{};
    static constexpr auto names = alt_names(schema.alts, seq);
    // Static storage keeps these buffers alive for the views that read_alt() passes into error
    // texts.
    static constexpr auto kDisplayNames = variant_display_names(schema.alts, seq);
    static_assert(all_fit(kDisplayNames), "an alternative's name in errors is at most 64 characters");
    static constexpr std::size_t count = std::tuple_size_v<Alts>;

    static std::string expected() { return std::string("internally tagged enum ") + std::string(schema.name); }

    template <std::size_t... Is>
    static constexpr bool newtypes_are_objects(std::index_sequence<Is...>) {
        // The fields of a one-value alternative are merged beside the tag, and only a type that is
        // itself written as members can be merged so. A number or a list would have no key to
        // stand under.
        return ((std::get<Is>(schema.alts).kind != AltKind::Newtype ||
                 RecordType<typename std::tuple_element_t<Is, Alts>::type> ||
                 InternalType<typename std::tuple_element_t<Is, Alts>::type>)&&...);
    }
    static_assert(newtypes_are_objects(seq),
                  "a one-value alternative of an internally tagged type must be a record or internally tagged");

    // The tag's value: a string naming an alternative, or (by_position, where the tagged
    // value is read from a buffered value) the alternative's position; -1 on error.
    static int read_tag(const Value& v, bool by_position, ValueErrors& e) {
        if (v.is_string()) {
            int index = find_name(names, v.as_string());
            if (index < 0) e.fail(unknown_variant(v.as_string(), names.data(), count));
            return index;
        }
        // With three alternatives, position 2 picks the last one and 3 fails with "variant index 0
        // <= i < 3". Without `by_position` a number falls through to the type error below.
        if (by_position && (v.kind() == Value::Kind::Unsigned || v.is_minus_zero())) {
            const std::uint64_t position = v.is_minus_zero() ? 0 : v.as_unsigned();  // -0 is the integer 0
            if (position < count) return static_cast<int>(position);
            e.fail(invalid_value(found_value(v), "variant index 0 <= i < " + std::to_string(count)));
            return -1;
        }
        e.fail(invalid_type(found_value(v), "variant identifier"));
        return -1;
    }
    // The alternative that a tagged object or array names: the tag member is looked for
    // among all members of an object (`tag` is set to it), or is an array's first value.
    static int find_tag(const Value& v, bool by_position, const Member*& tag, ValueErrors& e) {
        // An array leaves `tag` null; its callers skip the first value by an offset instead.
        if (v.is_array()) {
            const auto& items = v.as_array();
            // The comma operator records the error, drops fail()'s false and returns -1; returning
            // the false itself would read as index 0, a valid alternative.
            if (items.empty()) return e.fail(missing_field(schema.tag)), -1;
            return read_tag(items[0], by_position, e);
        }
        int index = -1;
        // `v` must be an object here, which both callers have checked. The loop goes on after
        // finding the tag so that a second one is noticed; an invalid first tag returns at once,
        // before any repeat is seen.
        for (const auto& m : v.as_object()) {
            if (m.first != schema.tag) continue;
            if (tag) return e.fail(duplicate_field(schema.tag)), -1;
            tag = &m;
            index = read_tag(m.second, by_position, e);
            if (index < 0) return -1;
        }
        if (!tag) e.fail(missing_field(schema.tag));
        return index;
    }

    static bool read(TextReader& r, T& out) {
        int c = r.peek_ws();
        if (c == '{' || c == '[') {
            // The value is read whole first, so a syntax error anywhere in it wins over any
            // fault of its tag; repeated keys are kept for the records to refuse.
            Value whole;
            if (!r.parse_value(whole, true)) return false;
            ValueErrors e;
            const Member* tag = nullptr;
            // Positions are off for text, so {"tag":0} is refused here, while the buffered
            // overload below passes true and accepts it.
            int index = find_tag(whole, false, tag, e);
            // Faults of the tag take the position where reading stopped: the value's end.
            if (index < 0) return r.fail_here(std::move(e.message));
            // The chosen variant's fields are read from the buffered value: no position.
            if (!read_content(whole, tag, whole.is_array() ? 1 : 0, index, out, e))
                return r.fail_unpositioned(std::move(e.message));
            return true;
        }
        if (c < 0) return r.fail_peek("EOF while parsing a value");
        return r.invalid_type_here(expected());
    }

    static bool read(const Value& v, T& out, ValueErrors& e) {
        if (!v.is_object() && !v.is_array()) return e.fail(invalid_type(found_value(v), expected()));
        const Member* tag = nullptr;
        int index = find_tag(v, true, tag, e);
        if (index < 0) return false;
        // `tag` points into `v`, so `v` must stay unchanged until the content has been read.
        return read_content(v, tag, v.is_array() ? 1 : 0, index, out, e);
    }

    static void write(Writer& w, const T& v) {
        w.begin_object();
        write_members(w, v);
        w.end_object();
    }
    // The tag and the fields, without the braces (also used when this value is the
    // one-value alternative of another internally tagged type).
    static void write_members(Writer& w, const T& v) {
        // An outer type calls this between its own braces, so both tags and all fields land in one
        // object, such as {"outer":"a","inner":"b","x":1}.
        const auto& var = variant_of(v);
        write_impl(w, var, seq);
    }

private:
    // Reads alternative `index` from the buffered members (without the tag member
    // `skip`) or from the array values after the first `offset` ones.
    static bool read_content(const Value& v, const Member* skip, std::size_t offset, int index, T& out,
                             ValueErrors& e) {
        return read_content_impl(v, skip, offset, index, out, e, seq);
    }
    template <std::size_t... Is>
    static bool read_content_impl(const Value& v, const Member* skip, std::size_t offset, int index, T& out,
                                  ValueErrors& e, std::index_sequence<Is...>) {
        // As in the external codec, the alternative is emplaced first and then filled, so a
        // failure leaves it partly read in `out`.
        bool result = false;
        (void)((static_cast<int>(Is) == index
                    ? (result = read_alt<Is>(v, skip, offset, variant_of(out).template emplace<Is>(), e), true)
                    : false) ||
               ...);
        return result;
    }
    template <std::size_t I, class A>
    static bool read_alt(const Value& v, const Member* skip, std::size_t offset, A& data, ValueErrors& e) {
        // The branches run from special to general: unit, nested tagged value, single record, then
        // the alternative's own fields. Each `if constexpr` only decides whether a branch can
        // compile for this data type; the kind test inside decides whether it applies.
        const auto& alt = std::get<I>(schema.alts);
        using Alt = std::remove_cvref_t<decltype(alt)>;
        const Value* items = nullptr;
        std::size_t item_count = 0;
        if (v.is_array()) {
            // find_tag() has refused an empty array, so the subtraction cannot wrap. For
            // ["move",3,4] the offset is 1, `items` points at 3 and `item_count` is 2.
            items = v.as_array().data() + offset;
            item_count = v.as_array().size() - offset;
        }
        if constexpr (Alt::kFieldCount == 0 && std::is_empty_v<A>) {
            if (alt.kind == AltKind::Unit) {
                // A unit refuses surplus array values: ["ping",7] leaves one and fails with length
                // 1. Surplus object members are ignored, just as records ignore unknown keys.
                if (v.is_array() && item_count > 0) return e.fail(invalid_length(item_count, in_sequence(0)));
                return true;
            }
        }
        if constexpr (InternalType<A>) {
            if (alt.kind == AltKind::Newtype) {
                // An internally tagged value whose own tag and fields sit beside this tag.
                if (v.is_object()) {
                    Object members;
                    // The tag is dropped by address, not by key, so `skip` must point into this
                    // very object. Other members are copied in order with any repeats, which lets
                    // the inner reader refuse duplicates.
                    for (const auto& m : v.as_object())
                        if (&m != skip) members.push_back(m);
                    // The inner value goes through the buffered overload, so its own tag may be a
                    // position even when the outer value came from text.
                    return Codec<A>::read(Value(std::move(members)), data, e);
                }
                // Dropping the outer tag leaves the inner one first: ["outer","inner",5] is passed
                // on as ["inner",5].
                return Codec<A>::read(Value(Array(items, items + item_count)), data, e);
            }
        }
        if constexpr (RecordType<A>) {
            if (alt.kind == AltKind::Newtype) {
                constexpr const auto& inner = kSchemaOf<A>;
                if (v.is_object()) {
                    const auto& members = v.as_object();
                    // The record reads straight from the outer members without a copy, passing
                    // over the tag so that a field of the same name is not filled from it.
                    return read_record_members(members.data(), members.data() + members.size(), skip, data,
                                               inner.fields, e);
                }
                // Lengths in errors count from after the tag, and the record's own name is used.
                // For a record of two required fields, ["move",3] has one value left and fails
                // with length 1.
                return read_record_elements(items, items + item_count, data, inner.fields, {inner.name, {}}, e,
                                            std::make_index_sequence<std::tuple_size_v<decltype(inner.fields)>>{});
            }
        }
        if (v.is_object()) {
            const auto& members = v.as_object();
            return read_record_members(members.data(), members.data() + members.size(), skip, data, alt.fields, e);
        }
        // Only the array form needs the display name, for its length errors; the object form
        // reports a missing or repeated field by the field's name alone.
        return read_record_elements(items, items + item_count, data, alt.fields, {schema.name, kDisplayNames[I].view()},
                                    e, std::make_index_sequence<Alt::kFieldCount>{});
    }

    template <class V, std::size_t... Is>
    static void write_impl(Writer& w, const V& var, std::index_sequence<Is...>) {
        auto one = [&](const auto& alt, const auto& data) {
            using A = typename std::remove_cvref_t<decltype(alt)>::type;
            // The tag is written before the content in each case, so a written object always
            // starts with it, though reading does not depend on that.
            w.key(schema.tag);
            w.string(alt.name);
            if constexpr (RecordType<A>) {
                if (alt.kind == AltKind::Newtype) return write_fields(w, data, kSchemaOf<A>.fields);
            }
            if constexpr (InternalType<A>) {
                // Calls write_members() rather than write(), which would open a second pair of
                // braces where a key is due.
                if (alt.kind == AltKind::Newtype) return Codec<A>::write_members(w, data);
            }
            // Reached by struct and unit alternatives; with an empty field table nothing is added,
            // and the object holds just its tag.
            write_fields(w, data, alt.fields);
        };
        (void)((var.index() == Is ? (one(std::get<Is>(schema.alts), std::get<Is>(var)), true) : false) || ...);
    }
};

}  // namespace zanfold::json::detail
