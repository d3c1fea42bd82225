// zanfold::json — the JSON form of every record the system stores or exchanges.
//
// Declaring a record (copy this). Records live in their module's namespace (the
// canvas records of src/blocks are in zanfold::blocks, the canvas file in
// zanfold::persist); the json_schema function sits next to the type, in the same
// namespace, and must be constexpr:
//
//   #include "json/json.h"
//   namespace zanfold {
//   namespace json = zanfold::json;   // (optional alias, inside your own .h is fine)
//
//   struct WorldPoint { float x = 0; float y = 0; };
//   constexpr auto json_schema(json::Tag<WorldPoint>) {
//     return json::record<WorldPoint>("WorldPoint",            // name used in errors
//                                     json::required("x", &WorldPoint::x),
//                                     json::required("y", &WorldPoint::y));
//   }
//
//   struct AgentBlock {
//     SharedText title;                        // shared immutable text
//     std::vector<AgentMessage> messages;
//     SharedText provider;                     // "" when the key is absent
//     AgentStatus status;                      // default-constructed variant when absent
//     std::optional<std::array<std::uint32_t, 2>> range;   // null/absent -> nullopt
//   };
//   constexpr auto json_schema(json::Tag<AgentBlock>) {
//     return json::record<AgentBlock>("AgentBlock",
//         json::required("title", &AgentBlock::title),
//         json::required("messages", &AgentBlock::messages),
//         json::defaulted("provider", &AgentBlock::provider),  // default = member initializer
//         json::defaulted("status", &AgentBlock::status),
//         json::optional("range", &AgentBlock::range));        // optional_defaulted: may also
//   }                                                          // end the array form early
//
//   // Externally tagged variant: a struct whose public member `value` is a
//   // std::variant (or a std::variant itself); alternatives in the same order.
//   struct AgentStatus {
//     struct Idle {};
//     struct ToolRunning { SharedText name; };
//     std::variant<Idle, ToolRunning> value;
//   };
//   constexpr auto json_schema(json::Tag<AgentStatus>) {
//     using S = AgentStatus;
//     return json::external<S>("AgentStatus",
//         json::unit<S::Idle>("Idle"),                              // "Idle"
//         json::struct_variant<S::ToolRunning>("ToolRunning",       // {"ToolRunning":{"name":..}}
//                                              json::required("name", &S::ToolRunning::name)));
//   }
//   // json::newtype<CodeBlock>("Code") is a one-value alternative: {"Code": <CodeBlock>}.
//
//   // Internally tagged variant: tag key first, wire names in snake case.
//   struct Frame {
//     struct Ping {};
//     struct BlockMoved { std::uint64_t id = 0; WorldPoint origin; };
//     std::variant<Ping, BlockMoved> value;
//   };
//   constexpr auto json_schema(json::Tag<Frame>) {
//     return json::internal<Frame>("Frame", "frame",
//         json::unit<Frame::Ping>("ping"),                          // {"frame":"ping"}
//         json::struct_variant<Frame::BlockMoved>("block_moved",    // {"frame":"block_moved","id":..}
//             json::required("id", &Frame::BlockMoved::id),
//             json::required("origin", &Frame::BlockMoved::origin)));
//   }   // json::newtype<Rec>("name") puts record Rec's fields after the tag.
//
//   // Plain enum written as a string; values must be 0, 1, 2... in order.
//   enum class ThemeName { Dark, Light };
//   constexpr auto json_schema(json::Tag<ThemeName>) {
//     return json::enumeration<ThemeName>("ThemeName", "dark", "light");
//   }
//
//   // Any JSON value: a json::Value member, e.g. struct ControlRequest { std::string
//   // method; json::Value args; } with json::defaulted("args", &ControlRequest::args).
//   }  // namespace zanfold
//
// Using it:
//   zanfold::Result<WorldPoint> p = zanfold::json::from_text<WorldPoint>(R"({"x":1,"y":2})");
//   if (!p) log(p.error());               // "missing field `x` at line 1 column 7"
//   std::string line = zanfold::json::to_compact(p.value());   // {"x":1.0,"y":2.0}
//   std::string file = zanfold::json::to_pretty(canvas);       // two-space indent
//   auto v = zanfold::json::parse_value(text);                 // any JSON -> json::Value
//   auto q = zanfold::json::from_value<WorldPoint>(v.value()); // errors carry no position
//
// A type whose form no table expresses may specialise json::detail::Codec<T> (see
// codec.h: read from TextReader, read from Value, write to Writer).
//
// Every mapped type must be default-constructible (readers fill a fresh value; a
// record's defaulted fields keep their member initializers; a variant starts as its
// first alternative).
//
// Field and element types understood: bool, unsigned and signed integers, float (f32:
// finite only), double, std::string, SharedText, std::vector<T>, std::optional<T>,
// std::array<T, N> (a fixed group), json::Value, json::CompactText (any value kept as its
// compact text) and every type with a json_schema.
#pragma once

#include <string>
#include <string_view>

#include "json/codec.h"
#include "json/schema.h"
#include "json/value.h"
#include "base/result.h"

namespace zanfold::json {

// ---- Reading --------------------------------------------------------------------

// Reads one T from a whole JSON text (only whitespace around it). Errors are one line
// ending in " at line L column C" (1-based; the column counts bytes).
template <class T>
Result<T> from_text(std::string_view text) {
    return detail::read_text_document<T>(text);
}

// Reads one T from a value already read whole. Errors carry no position.
template <class T>
Result<T> from_value(const Value& value) {
    return detail::read_value_document<T>(value);
}

// Reads any JSON text into a Value (a repeated key keeps its first position and its
// last value, so from_value on it cannot see repeats; from_text of an internally
// tagged type buffers with repeats kept, and its records refuse them).
Result<Value> parse_value(std::string_view text);

// ---- Writing --------------------------------------------------------------------

// The compact form: no whitespace between tokens, one line, nothing after the value.
template <class T>
std::string to_compact(const T& value) {
    std::string out;
    detail::write_document(out, value, false);
    return out;
}

// The pretty form: two spaces per level, one member per line, "{}" / "[]" when empty.
template <class T>
std::string to_pretty(const T& value) {
    std::string out;
    detail::write_document(out, value, true);
    return out;
}

// Appends the compact / pretty form to `out` (for callers that reuse a buffer).
template <class T>
void append_compact(std::string& out, const T& value) {
    detail::write_document(out, value, false);
}
template <class T>
void append_pretty(std::string& out, const T& value) {
    detail::write_document(out, value, true);
}

// The value as a json::Value tree (for embedding a record in an any-value field).
template <class T>
Value to_value(const T& value) {
    return detail::to_value_tree(value);
}

}  // namespace zanfold::json
