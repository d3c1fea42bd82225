/*
 * Translates between the child's line-based JSON protocol and PiEvent values. For input,
 * parse_frame reads the type first, then parses the same line in full and picks the members that
 * the event needs, passing message updates and message ends to their own helpers. Missing or
 * wrongly typed members become defaults rather than failures, so a partly filled line still gives
 * an event. For output, prompt_line and abort_line build an object and command_line serialises it.
 * Nothing here keeps state between calls.
 */
#include "pi_protocol.h"

#include <utility>

namespace zanfold::agent_pi {
namespace {

// ---- Reading lines ----

// The "type" of a line: the only key read on the first pass.
struct Envelope {
    std::string type;
};

constexpr auto json_schema(json::Tag<Envelope>) {
    return json::record<Envelope>("Envelope", json::required("type", &Envelope::type));
}

// A text member, or empty text when it is missing or not a string.
std::string text_of(const json::Value& object, std::string_view key) {
    // The type is checked before as_string, so a number or null under the key is treated like a
    // missing member. Callers cannot tell this from a string that was really empty.
    const json::Value* member = object.find(key);
    return member != nullptr && member->is_string() ? member->as_string() : std::string();
}

// A boolean member, or false when it is missing or not a boolean.
bool flag_of(const json::Value& object, std::string_view key) {
    const json::Value* member = object.find(key);
    return member != nullptr && member->is_bool() && member->as_bool();
}

// A member as it is, or null when it is missing.
json::Value value_of(const json::Value& object, std::string_view key) {
    const json::Value* member = object.find(key);
    return member != nullptr ? *member : json::Value();
}

// Wraps any one alternative in a PiEvent, which lets the parsers below return through
// std::optional without naming the outer type each time.
PiEvent event(auto variant) { return PiEvent{std::move(variant)}; }

// The inner event of a "message_update"; none without a usable inner "type".
std::optional<PiEvent> parse_message_update(const json::Value& frame) {
    const json::Value* inner = frame.find("assistantMessageEvent");
    if (inner == nullptr) return std::nullopt;
    const json::Value* type = inner->find("type");
    if (type == nullptr || !type->is_string()) return std::nullopt;
    // From here on the inner type is usable, so an event is certain: an unfamiliar name becomes
    // Other, unlike the missing type above, which gives none.
    const std::string& name = type->as_string();
    if (name == "text_start") return event(PiEvent::TextStart{});
    if (name == "text_delta") return event(PiEvent::TextDelta{text_of(*inner, "delta")});
    if (name == "text_end") return event(PiEvent::TextEnd{text_of(*inner, "content")});
    // The "thinking_" and "reasoning_" spellings give the same events, so consumers handle one
    // set. Deltas carry their text in "delta" and ends in "content".
    if (name == "thinking_start" || name == "reasoning_start") return event(PiEvent::ThinkingStart{});
    if (name == "thinking_delta" || name == "reasoning_delta") {
        return event(PiEvent::ThinkingDelta{text_of(*inner, "delta")});
    }
    if (name == "thinking_end" || name == "reasoning_end") {
        return event(PiEvent::ThinkingEnd{text_of(*inner, "content")});
    }
    if (name == "done") return event(PiEvent::Done{});
    return event(PiEvent::Other{});
}
// The end of a message: its role, and for an assistant message how it stopped and why.
PiEvent parse_message_end(const json::Value& frame) {
    PiEvent::MessageEnd end;
    // An event is returned even when "message" is missing or not an object; its fields then keep
    // their defaults. The error text is likewise assigned only if it is a string.
    if (const json::Value* message = frame.find("message"); message != nullptr && message->is_object()) {
        end.role = text_of(*message, "role");
        end.stop_reason = text_of(*message, "stopReason");
        if (const json::Value* error = message->find("errorMessage"); error != nullptr && error->is_string())
            end.error_message = error->as_string();
    }
    return event(std::move(end));
}
}  // namespace

// ---- Reading events ----

std::optional<PiEvent> parse_frame(std::string_view line) {
    // A line that is not valid JSON, or has no string "type", gives none. PiProcess replaces none
    // with Other, so such a line still reaches the event channel.
    auto envelope = json::from_text<Envelope>(line);
    if (!envelope) return std::nullopt;
    auto parsed = json::parse_value(line);
    if (!parsed) return std::nullopt;
    const json::Value& frame = *parsed;
    const std::string& type = envelope->type;
    if (type == "response") {
        // An optional keeps a missing error apart from an empty one. In contrast, a missing
        // "success" reads as false, so a response counts as successful only when it says so.
        std::optional<std::string> error;
        if (const json::Value* member = frame.find("error"); member != nullptr && member->is_string()) {
            error = member->as_string();
        }
        return event(PiEvent::Response{flag_of(frame, "success"), std::move(error), text_of(frame, "command")});
    }
    if (type == "agent_start") return event(PiEvent::AgentStart{});
    if (type == "agent_end") return event(PiEvent::AgentEnd{});
    if (type == "turn_start") return event(PiEvent::TurnStart{});
    if (type == "turn_end") return event(PiEvent::TurnEnd{});
    if (type == "message_start") return event(PiEvent::MessageStart{});
    if (type == "message_end") return parse_message_end(frame);
    if (type == "auto_retry_start") return event(PiEvent::RetryStart{});
    // The only branch that can still give none after both parses succeeded.
    if (type == "message_update") return parse_message_update(frame);
    if (type == "tool_execution_start") {
        return event(
            PiEvent::ToolStart{text_of(frame, "toolCallId"), text_of(frame, "toolName"), value_of(frame, "args")});
    }
    if (type == "tool_execution_update") {
        // The tool call id is what ties updates and the end to their start. A partial result
        // without a content array becomes empty text, the same as one whose array holds no text.
        return event(PiEvent::ToolUpdate{text_of(frame, "toolCallId"),
                                         extract_content_text(value_of(frame, "partialResult")).value_or("")});
    }
    if (type == "tool_execution_end") {
        return event(PiEvent::ToolEnd{text_of(frame, "toolCallId"),
                                      extract_content_text(value_of(frame, "result")).value_or(""),
                                      flag_of(frame, "isError")});
    }
    return event(PiEvent::Other{});
}

// None means there was no content array; an array without text items gives an empty string
// instead.
std::optional<std::string> extract_content_text(const json::Value& value) {
    const json::Value* content = value.find("content");
    if (content == nullptr || !content->is_array()) return std::nullopt;
    std::string text;
    for (const json::Value& item : content->as_array()) {
        const json::Value* type = item.find("type");
        const json::Value* piece = item.find("text");
        if (type == nullptr || !type->is_string() || type->as_string() != "text") continue;
        if (piece == nullptr || !piece->is_string()) continue;
        // The separator depends on the text gathered so far, not on the item's position. Text
        // items "a" and "b" with an image between them give "a\nb", while an empty first item
        // followed by "b" gives just "b".
        if (!text.empty()) text += '\n';
        text += piece->as_string();
    }
    return text;
}

// ---- Writing commands ----

namespace {

// A command as one compact JSON line with its line feed.
std::string command_line(const json::Value& command) {
    std::string line;
    line.reserve(128);
    json::append_compact(line, command);
    // JSON escapes line feeds inside strings, so a prompt of several lines still occupies one
    // line, and this raw line feed is what marks the command's end. An abort becomes
    // {"type":"abort"} plus the line feed.
    line += '\n';
    return line;
}

}  // namespace

std::string prompt_line(std::string_view text) {
    json::Value command = json::Value::object();
    // The text goes in as a JSON value, not by joining strings, so quotes and backslashes in it
    // cannot break the command.
    command.set("type", "prompt");
    command.set("message", text);
    return command_line(command);
}

std::string abort_line() {
    json::Value command = json::Value::object();
    command.set("type", "abort");
    return command_line(command);
}

}  // namespace zanfold::agent_pi
