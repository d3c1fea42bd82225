// Field tables: how a type declares its JSON form. See json.h for a worked example.
//
// A type gets its JSON mapping from one constexpr function found by argument-dependent
// lookup, declared next to the type in the type's own namespace:
//
//   constexpr auto json_schema(zanfold::json::Tag<MyType>) { return zanfold::json::record<MyType>(...); }
//
// The returned descriptor is one of: record (named fields), external (externally
// tagged variant), internal (internally tagged variant) or enumeration (a plain enum
// written as a bare string). One descriptor drives reading (both paths), writing and
// the array form.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <variant>

namespace zanfold::json {

// The argument of json_schema(); only its type matters.
template <class T>
struct Tag {};

// ---- Fields ---------------------------------------------------------------------

// How a field behaves when its key is absent.
enum class Presence : std::uint8_t {
    Required,           // key must be present (also in the array form)
    Defaulted,          // absent key keeps the member's default initializer
    Optional,           // std::optional member; absent key or null gives no value; required in the array form
    OptionalDefaulted,  // like Optional, and may also be left off at the end of the array form
    SkipIfNone,         // like OptionalDefaulted, and not written at all when it holds no value
};

template <class Owner, class M>
struct FieldDef {
    using owner_type = Owner;
    using member_type = M;
    std::string_view name;
    M Owner::*member;
    Presence presence;

    // True when the array form may end before this field.
    constexpr bool defaulted_in_array() const {
        return presence == Presence::Defaulted || presence == Presence::OptionalDefaulted ||
               presence == Presence::SkipIfNone;
    }
    // True when the object form must hold this key.
    constexpr bool required_in_object() const { return presence == Presence::Required; }
};

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

// A field whose key must be present.
template <class Owner, class M>
constexpr FieldDef<Owner, M> required(std::string_view name, M Owner::*member) {
    return {name, member, Presence::Required};
}
// A field whose absent key leaves the member's default value (empty text, empty list,
// zero, false, or the variant the member is initialised with).
template <class Owner, class M>
constexpr FieldDef<Owner, M> defaulted(std::string_view name, M Owner::*member) {
    return {name, member, Presence::Defaulted};
}
// A std::optional field: null or an absent key give no value; written as null when empty.
template <class Owner, class M>
constexpr FieldDef<Owner, M> optional(std::string_view name, M Owner::*member) {
    static_assert(is_optional<M>::value, "json::optional needs a std::optional member");
    return {name, member, Presence::Optional};
}
// Like optional(), and the array form may also leave it off at its end.
template <class Owner, class M>
constexpr FieldDef<Owner, M> optional_defaulted(std::string_view name, M Owner::*member) {
    static_assert(is_optional<M>::value, "json::optional_defaulted needs a std::optional member");
    return {name, member, Presence::OptionalDefaulted};
}
// A std::optional field that is left out of the written object when it holds no value.
template <class Owner, class M>
constexpr FieldDef<Owner, M> skip_if_none(std::string_view name, M Owner::*member) {
    static_assert(is_optional<M>::value, "json::skip_if_none needs a std::optional member");
    return {name, member, Presence::SkipIfNone};
}

// ---- Records --------------------------------------------------------------------

template <class T, class... Fields>
struct RecordDef {
    using type = T;
    std::string_view name;  // the type name used in errors ("struct WorldPoint")
    std::tuple<Fields...> fields;
    static constexpr std::size_t kFieldCount = sizeof...(Fields);
};

// A record: a JSON object of the fields in declaration order (or an array of their values).
template <class T, class... Fields>
constexpr RecordDef<T, Fields...> record(std::string_view name, Fields... fields) {
    static_assert(sizeof...(Fields) <= 64, "a record has at most 64 fields");
    static_assert((std::is_same_v<typename Fields::owner_type, T> && ...),
                  "every field of a record must be a member of that record");
    return {name, std::tuple<Fields...>(fields...)};
}

// ---- Variants -------------------------------------------------------------------

enum class AltKind : std::uint8_t { Unit, Newtype, Struct };

// One alternative of a variant; A is the alternative's C++ type (an element of the
// variant's std::variant, in the same position as in the descriptor).
template <class A, class... Fields>
struct AltDef {
    using type = A;
    std::string_view name;  // "ToolRunning" (external) or "block_added" (internal)
    AltKind kind;
    std::tuple<Fields...> fields;
    std::string_view display =
        {};  // an internal alternative's name in errors, when not its wire name in upper camel case
    static constexpr std::size_t kFieldCount = sizeof...(Fields);

    // The same alternative with its own name for error texts ("Frame::Forwarded"); needed
    // only where the wire name does not turn into it (block_added -> BlockAdded).
    constexpr AltDef named(std::string_view shown) const {
        AltDef copy = *this;
        copy.display = shown;
        return copy;
    }
};

// An alternative without data: "Idle" (external) or {"frame":"ping"} (internal).
template <class A>
constexpr AltDef<A> unit(std::string_view name) {
    return {name, AltKind::Unit, {}};
}
// An alternative holding one value of type A, written with A's own mapping:
// {"Code": {...}} (external); for an internal tag, A must be a record and its fields
// follow the tag in the same object.
template <class A>
constexpr AltDef<A> newtype(std::string_view name) {
    return {name, AltKind::Newtype, {}};
}
// An alternative with named fields: {"Failed": {"error": "..."}} (external) or
// {"frame":"block_added","block":{...}} (internal).
template <class A, class... Fields>
constexpr AltDef<A, Fields...> struct_variant(std::string_view name, Fields... fields) {
    static_assert((std::is_same_v<typename Fields::owner_type, A> && ...),
                  "every field of a struct variant must be a member of its alternative type");
    return {name, AltKind::Struct, std::tuple<Fields...>(fields...)};
}

// The std::variant inside a variant type T: T itself, or T's public member `value`.
template <class T>
struct is_std_variant : std::false_type {};
template <class... A>
struct is_std_variant<std::variant<A...>> : std::true_type {};

template <class T>
constexpr auto& variant_of(T& t) {
    if constexpr (is_std_variant<std::remove_const_t<T>>::value) {
        return t;
    } else {
        return t.value;
    }
}
template <class T>
using variant_type_t = std::remove_cvref_t<decltype(variant_of(std::declval<T&>()))>;

template <class T, class... Alts>
struct ExternalDef {
    using type = T;
    std::string_view name;  // the type name used in errors ("struct variant AgentStatus::Failed")
    std::tuple<Alts...> alts;
    static constexpr std::size_t kAltCount = sizeof...(Alts);
};

template <class T, class... Alts>
struct InternalDef {
    using type = T;
    std::string_view name;  // "internally tagged enum Frame"
    std::string_view tag;   // "frame", "type", "kind", "action"
    std::tuple<Alts...> alts;
    static constexpr std::size_t kAltCount = sizeof...(Alts);
};

namespace detail {
template <class V, class... Alts, std::size_t... Is>
constexpr bool alts_match(std::index_sequence<Is...>) {
    return (std::is_same_v<std::variant_alternative_t<Is, V>, typename Alts::type> && ...);
}
template <class T, class... Alts>
constexpr void check_alts() {
    using V = variant_type_t<T>;
    static_assert(std::variant_size_v<V> == sizeof...(Alts),
                  "a variant descriptor lists every alternative of the std::variant");
    static_assert(alts_match<V, Alts...>(std::index_sequence_for<Alts...>{}),
                  "variant descriptor alternatives must be in the std::variant's order");
}
}  // namespace detail

// An externally tagged variant (the default form): "Name" or {"Name": data}.
template <class T, class... Alts>
constexpr ExternalDef<T, Alts...> external(std::string_view name, Alts... alts) {
    detail::check_alts<T, Alts...>();
    return {name, std::tuple<Alts...>(alts...)};
}
// An internally tagged variant: {"<tag>": "wire_name", fields...}.
template <class T, class... Alts>
constexpr InternalDef<T, Alts...> internal(std::string_view name, std::string_view tag, Alts... alts) {
    detail::check_alts<T, Alts...>();
    return {name, tag, std::tuple<Alts...>(alts...)};
}

// ---- Plain enums ----------------------------------------------------------------

template <class E, std::size_t N>
struct EnumDef {
    using type = E;
    std::string_view name;
    std::array<std::string_view, N> names;  // names[i] is the text of static_cast<E>(i)
};

// A plain enum whose values are 0, 1, 2... in declaration order, written as the bare
// string of its name and read like an externally tagged variant without data.
template <class E, class... Names>
constexpr EnumDef<E, sizeof...(Names)> enumeration(std::string_view name, Names... names) {
    static_assert(std::is_enum_v<E>, "json::enumeration needs an enum type");
    return {name, {std::string_view(names)...}};
}

// ---- Detection ------------------------------------------------------------------

template <class T>
concept HasSchema = requires {
    json_schema(Tag<T>{});
};

// The descriptor of T (a compile-time constant).
template <class T>
requires HasSchema<T>
inline constexpr auto kSchemaOf = json_schema(Tag<T>{});

template <class D>
struct is_record_def : std::false_type {};
template <class T, class... F>
struct is_record_def<RecordDef<T, F...>> : std::true_type {};
template <class D>
struct is_external_def : std::false_type {};
template <class T, class... A>
struct is_external_def<ExternalDef<T, A...>> : std::true_type {};
template <class D>
struct is_internal_def : std::false_type {};
template <class T, class... A>
struct is_internal_def<InternalDef<T, A...>> : std::true_type {};
template <class D>
struct is_enum_def : std::false_type {};
template <class E, std::size_t N>
struct is_enum_def<EnumDef<E, N>> : std::true_type {};

template <class T>
concept RecordType = HasSchema<T> && is_record_def<std::remove_cvref_t<decltype(kSchemaOf<T>)>>::value;
template <class T>
concept ExternalType = HasSchema<T> && is_external_def<std::remove_cvref_t<decltype(kSchemaOf<T>)>>::value;
template <class T>
concept InternalType = HasSchema<T> && is_internal_def<std::remove_cvref_t<decltype(kSchemaOf<T>)>>::value;
template <class T>
concept EnumType = HasSchema<T> && is_enum_def<std::remove_cvref_t<decltype(kSchemaOf<T>)>>::value;

}  // namespace zanfold::json
