/*
 * Turns a peer's JSON text into one of three message structs, and builds the JSON texts the relay
 * sends back. Incoming text is parsed once, checked to be an object, then handed to the reader for
 * its type, where the first failed check ends the reading with an error text. The payload of a
 * send takes another path: it is cut out of the raw text and later spliced into a new object,
 * without being serialized again. No state is kept between calls.
 */
#include "bin/zanfold_relay/relay_protocol.h"

#include <fmt/format.h>

#include "json/json.h"

namespace zanfold::relay {

namespace {

using json::Value;

// A member that must be a string; `what` names the message in the error.
Result<std::string> string_member(const Value& message, std::string_view key, std::string_view what) {
    const Value* member = message.find(key);
    if (!member) return fail(fmt::format("{} needs `{}`", what, key));
    if (!member->is_string()) return fail(fmt::format("`{}` of {} must be a string", key, what));
    return member->as_string();
}

// A member that may be a string, null or absent.
Result<std::optional<std::string>> optional_string_member(const Value& message, std::string_view key,
                                                          std::string_view what) {
    const Value* member = message.find(key);
    if (!member || member->is_null()) return std::optional<std::string>();
    if (!member->is_string()) return fail(fmt::format("`{}` of {} must be a string or null", key, what));
    return std::optional<std::string>(member->as_string());
}

// Checks types only, so an empty or very long room or name passes here; handle_join applies the
// length limits. A null token counts as none.
Result<ClientMessage> read_join(const Value& message) {
    auto room = string_member(message, "room", "join");
    if (!room) return fail(room.error());
    auto name = string_member(message, "name", "join");
    if (!name) return fail(name.error());
    auto token = optional_string_member(message, "host_token", "join");
    if (!token) return fail(token.error());
    return ClientMessage(ClientJoin{std::move(room).value(), std::move(name).value(), std::move(token).value()});
}

// The end of the JSON value that starts at `at` in a text already known to be valid JSON.
std::size_t skip_value(std::string_view text, std::size_t at) {
    // Counts open brackets to find where the value ends. For `{"a":[1]}` from 0 the depth runs 1,
    // 2, 1, 0, and the result is 9, just past the last brace.
    int depth = 0;
    for (std::size_t i = at; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '"') {
            // Brackets and commas inside a string must not count, so it is skipped whole; the
            // character after a backslash is skipped too, or `\"` would end the string early.
            for (++i; i < text.size() && text[i] != '"'; ++i) {
                if (text[i] == '\\') ++i;
            }
            if (depth == 0) return i + 1;
        } else if (c == '{' || c == '[') {
            ++depth;
        } else if (c == '}' || c == ']') {
            if (--depth == 0) return i + 1;
            // This bracket closes the object around a bare number or literal and is not part of
            // it: in `{"a":1}` from 5 the result is 6.
            if (depth < 0) return i;
        } else if (depth == 0 && (c == ',' || c == ' ' || c == '\t' || c == '\n' || c == '\r')) {
            return i;
        }
    }
    return text.size();
}

// The text of the top-level member `key` of a valid JSON object (the last one when repeated), so a
// frame is forwarded byte for byte as its sender wrote it.
std::string_view member_text(std::string_view text, std::string_view key) {
    std::string_view found;
    // Needs a text that parsed as an object; parse_client_message has checked that before it gets
    // here.
    std::size_t i = text.find('{') + 1;
    while (i < text.size()) {
        // Commas are skipped like blanks, so each round starts at a key; the closing brace is no
        // quote and ends the loop.
        i = text.find_first_not_of(" \t\n\r,", i);
        if (i == std::string_view::npos || text[i] != '"') break;
        const std::size_t key_end = skip_value(text, i);
        const auto parsed_key = json::from_text<std::string>(text.substr(i, key_end - i));
        // The search for the colon starts after the key, since a key may hold colons itself.
        const std::size_t value_start = text.find_first_not_of(" \t\n\r", text.find(':', key_end) + 1);
        const std::size_t value_end = skip_value(text, value_start);
        if (parsed_key && parsed_key.value() == key) found = text.substr(value_start, value_end - value_start);
        i = value_end;
    }
    return found;
}

Result<ClientMessage> read_send(std::string_view text, const Value& message) {
    auto to = optional_string_member(message, "to", "send");
    if (!to) return fail(to.error());
    const Value* payload = message.find("payload");
    if (!payload) return fail("send needs `payload`");
    if (!payload->is_object() && !payload->is_array()) return fail("`payload` of send must be a frame");
    // member_text returns a view into `text`; the copy lets the message outlive it.
    return ClientMessage(ClientSend{std::move(to).value(), std::string(member_text(text, "payload"))});
}

Result<ClientMessage> read_inject(const Value& message) {
    auto to = string_member(message, "to", "test_inject");
    if (!to) return fail(to.error());
    auto mode = string_member(message, "mode", "test_inject");
    if (!mode) return fail(mode.error());
    const Value* text = message.find("text");
    // A missing or non-string `text` becomes empty instead of an error. The mode is not checked
    // here either: handle_inject answers an unknown one with a notice.
    std::string body = text && text->is_string() ? text->as_string() : std::string();
    return ClientMessage(ClientInject{std::move(to).value(), std::move(mode).value(), std::move(body)});
}

Value typed(std::string_view type) {
    Value message = Value::object();
    message.set("type", type);
    return message;
}

Value member_value(const MemberInfo& member) {
    Value info = Value::object();
    info.set("peer_id", member.peer_id);
    info.set("name", member.name);
    info.set("color", member.color);
    return info;
}

}  // namespace

// Errors come back as text for a notice, and on_text also drops a sender that has not joined yet.
// Without `test_hooks` a test_inject falls through to the same error as any unknown type.
Result<ClientMessage> parse_client_message(std::string_view text, bool test_hooks) {
    auto parsed = json::parse_value(text);
    if (!parsed) return fail(parsed.error());
    const Value& message = parsed.value();
    if (!message.is_object()) return fail("a message is a JSON object");
    auto type = string_member(message, "type", "a message");
    if (!type) return fail(type.error());
    if (type.value() == "join") return read_join(message);
    if (type.value() == "send") return read_send(text, message);
    if (type.value() == "test_inject" && test_hooks) return read_inject(message);
    return fail(fmt::format("unknown message type `{}`, expected `join` or `send`", type.value()));
}

std::string welcome_text(const std::string& you, const std::string& room, const std::vector<MemberInfo>& peers,
                         const std::optional<std::string>& host) {
    Value message = typed("welcome");
    message.set("you", you);
    message.set("room", room);
    Value list = Value::array();
    for (const MemberInfo& peer : peers) list.push_back(member_value(peer));
    message.set("peers", std::move(list));
    // A room without a host gets an explicit null, so `host` is present in every welcome.
    message.set("host", host ? Value(*host) : Value());
    return json::to_compact(message);
}

std::string peer_joined_text(const MemberInfo& member) {
    Value message = typed("peer_joined");
    Value info = member_value(member);
    // The member's fields go beside `type` at the top level, whereas welcome nests them in its
    // list.
    for (auto& [key, value] : info.as_object()) message.set(key, std::move(value));
    return json::to_compact(message);
}

std::string peer_left_text(const std::string& peer) {
    Value message = typed("peer_left");
    message.set("peer", peer);
    return json::to_compact(message);
}

std::string host_changed_text(const std::string& host) {
    Value message = typed("host_changed");
    message.set("host", host);
    return json::to_compact(message);
}

std::string forwarded_text(const std::string& from, const std::string& payload_json) {
    // The payload is spliced in as it came, so the relay never rewrites a frame.
    Value message = typed("forwarded");
    message.set("from", from);
    std::string text = json::to_compact(message);
    // Takes off the closing brace to append one more member: `..."from":"a1"}` with payload `[1]`
    // becomes `..."from":"a1","payload":[1]}`. The comma is valid because `type` and `from` are
    // already there. `payload_json` must be one complete JSON value, as nothing checks it here.
    text.pop_back();
    text += ",\"payload\":";
    text += payload_json;
    text += '}';
    return text;
}

// The text may quote what a peer sent, such as an unknown type, so it is set as a JSON string
// value and not pasted in as forwarded_text does with a payload.
std::string notice_text(std::string_view level, std::string_view text) {
    Value message = typed("notice");
    message.set("level", level);
    message.set("text", text);
    return json::to_compact(message);
}

}  // namespace zanfold::relay
