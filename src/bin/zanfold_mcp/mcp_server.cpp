/*
 * Answers JSON-RPC messages arriving one per line on standard input, writing each reply as one
 * line on standard output. run_stdio_server takes lines from InputLines and passes them to
 * handle_line, which parses the text and lets handle_message choose the reply by method name. A
 * tool call goes out through the ControlCaller, and tool_result_for turns its outcome into tool
 * text. The loop is sequential: the next line isn't read until the current call has returned, so
 * replies keep the order of the requests. No state is kept between messages apart from the unread
 * input in InputLines.
 */
#include "bin/zanfold_mcp/mcp_server.h"

#include "bin/zanfold_mcp/tool_catalogue.h"

#include <fmt/core.h>

#include <array>
#include <cerrno>

#include <unistd.h>

namespace zanfold::mcp {
namespace {

// Sent as it stands in the initialize reply, whatever version the client named in its request.
constexpr const char* kProtocolVersion = "2024-11-05";
constexpr const char* kServerName = "zanfold";
constexpr const char* kServerVersion = "0.2.22";
constexpr int kMethodNotFound = -32601;
constexpr int kInvalidRequest = -32600;

// The notifications a client sends during a session; they are never answered, even with an id.
constexpr std::array<std::string_view, 2> kSilentNotifications{"notifications/initialized", "notifications/cancelled"};

json null_or(const std::optional<json>& id) { return id ? *id : json(nullptr); }

// The pointer leads into `value` and is valid only while that lives. A non-object and a missing
// key both give nullptr, so lookups can be chained without type checks; a key that is present with
// the value null gives a pointer to that null.
const json* member(const json& value, const char* name) {
    if (!value.is_object()) return nullptr;
    const auto found = value.find(name);
    return found == value.end() ? nullptr : &*found;
}

json initialize_result() {
    json capabilities = json::object();
    capabilities["tools"] = json::object();
    json server_info = json::object();
    server_info["name"] = kServerName;
    server_info["version"] = kServerVersion;
    json result = json::object();
    result["protocolVersion"] = kProtocolVersion;
    result["capabilities"] = std::move(capabilities);
    result["serverInfo"] = std::move(server_info);
    return result;
}

// Also the reply when `method` is absent or not a string: {"id":7} gets id 7 and a message that
// ends after the colon.
json method_not_found(const std::optional<json>& id, std::string_view method) {
    json error = json::object();
    error["code"] = kMethodNotFound;
    error["message"] = fmt::format("method not found: {}", method);
    json reply = json::object();
    reply["jsonrpc"] = "2.0";
    reply["id"] = null_or(id);
    reply["error"] = std::move(error);
    return reply;
}

// An unknown tool is reported as a tool result with isError set, not as a JSON-RPC error.
json call_tool(const std::optional<json>& id, const json& message, const ControlCaller& call) {
    const json* params = member(message, "params");
    // Stands in for absent params so that the lookups below can dereference the pointer; it must
    // live as long as `params` is used.
    const json none = nullptr;
    if (params == nullptr) params = &none;
    const json* name_member = member(*params, "name");
    const std::string name = name_member != nullptr && name_member->is_string() ? name_member->get<std::string>() : "";
    // Checked before the call, so only names in the catalogue reach the caller. A missing or
    // non-string name has become "", which matches no tool.
    if (!is_tool_name(name)) return tool_text_result(id, fmt::format("unknown tool: {}", name), true);
    const json* arguments = member(*params, "arguments");
    return tool_result_for(id, call(name, arguments != nullptr ? *arguments : json::object()));
}

// Standard input, line by line, a line held only up to kMaxLineBytes: the rest of a longer line
// is read and dropped. A last line without its line feed counts.
class InputLines {
public:
    // With Line, the text has no line feed and may be empty; with TooLong and End, the caller's
    // string is empty.
    enum class Got { Line, TooLong, End };

    // Gathers one line over as many buffer refills as it needs. "ab\ncd" gives Line "ab", Line
    // "cd", then End; `seen` is what tells the unfinished "cd" from input that has nothing left.
    Got next(std::string& line) {
        line.clear();
        bool seen = false;
        bool too_long = false;
        for (;;) {
            if (pos_ == buffer_.size() && !fill()) {
                if (!seen) return Got::End;
                return too_long ? Got::TooLong : Got::Line;
            }
            seen = true;
            const std::size_t feed = buffer_.find('\n', pos_);
            const std::size_t stop = feed == std::string::npos ? buffer_.size() : feed;
            if (!too_long) {
                line.append(buffer_, pos_, stop - pos_);
                // Tested after each piece is added, so the string can pass the bound by at most
                // one 64 KiB chunk before it is released. A line of exactly kMaxLineBytes is still
                // accepted.
                if (line.size() > kMaxLineBytes) {
                    too_long = true;
                    std::string().swap(line);  // its memory goes at once
                }
            }
            // Moves on even when the line is too long, so that the next call starts just after its
            // line feed.
            pos_ = feed == std::string::npos ? buffer_.size() : feed + 1;
            if (feed != std::string::npos) return too_long ? Got::TooLong : Got::Line;
        }
    }

private:
    static constexpr std::size_t kChunk = 64 * 1024;

    // False at the end of input or on a read error.
    bool fill() {
        // Back to full size, because the previous call shrank the buffer to the bytes it had read.
        buffer_.resize(kChunk);
        pos_ = 0;
        for (;;) {
            const ssize_t got = ::read(STDIN_FILENO, buffer_.data(), kChunk);
            if (got < 0 && errno == EINTR) continue;
            // After the end or an error the buffer is empty and pos_ is 0, so next() sees it as
            // used up.
            buffer_.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
            return got > 0;
        }
    }

    // Bytes from pos_ onwards are still to be handed out; pos_ never exceeds the buffer's size.
    std::string buffer_;
    std::size_t pos_ = 0;
};

// One write may take only part of the text: if 4 of 10 bytes go out, the loop sends the other 6.
// False means an error other than an interrupted call.
bool write_line(const std::string& text) {
    std::string_view rest = text;
    while (!rest.empty()) {
        const ssize_t written = ::write(STDOUT_FILENO, rest.data(), rest.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        rest.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

}  // namespace

json success(const std::optional<json>& id, json result) {
    json reply = json::object();
    reply["jsonrpc"] = "2.0";
    reply["id"] = null_or(id);
    reply["result"] = std::move(result);
    return reply;
}

json tool_text_result(const std::optional<json>& id, const std::string& text, bool is_error) {
    json item = json::object();
    item["type"] = "text";
    item["text"] = text;
    json result = json::object();
    result["content"] = json::array({std::move(item)});
    result["isError"] = is_error;
    return success(id, std::move(result));
}

// Only a boolean `ok` that is true counts as success. {"ok":true,"data":[1]} gives the indented
// JSON of the list, while {"ok":false,"error":"x"} gives the text x with isError set.
json tool_result_for(const std::optional<json>& id, const ControlOutcome& outcome) {
    if (!outcome.ok()) {
        return tool_text_result(id, fmt::format("Zanfold isn't reachable ({}). Is the app running?", outcome.failure()),
                                true);
    }
    const json& reply = outcome.reply();
    const json* ok = member(reply, "ok");
    if (ok != nullptr && ok->is_boolean() && ok->get<bool>()) {
        const json* data = member(reply, "data");
        const json shown = data != nullptr ? *data : json(nullptr);
        // The replace handler writes a substitute character for invalid UTF-8, where the default
        // would throw. Absent data is shown as the text null.
        return tool_text_result(id, shown.dump(2, ' ', false, json::error_handler_t::replace), false);
    }
    const json* error = member(reply, "error");
    return tool_text_result(id, error != nullptr && error->is_string() ? error->get<std::string>() : "unknown error",
                            true);
}

std::optional<json> handle_message(const json& message, const ControlCaller& call) {
    const json* id_member = member(message, "id");
    // The id is copied with its JSON type, so a string id comes back as a string. An explicit null
    // counts as an id here.
    const std::optional<json> id = id_member != nullptr ? std::optional<json>(*id_member) : std::nullopt;
    const json* method_member = member(message, "method");
    const std::string method =
        method_member != nullptr && method_member->is_string() ? method_member->get<std::string>() : "";

    for (std::string_view silent : kSilentNotifications) {
        if (method == silent) return std::nullopt;
    }
    // A notification (no id) is never answered, whatever its name.
    if (!id && method.starts_with("notifications/")) return std::nullopt;

    if (method == "initialize") return success(id, initialize_result());
    if (method == "ping") return success(id, json::object());
    if (method == "tools/list") {
        json result = json::object();
        result["tools"] = tool_specs();
        return success(id, std::move(result));
    }
    if (method == "tools/call") return call_tool(id, message, call);
    return method_not_found(id, method);
}

std::optional<std::string> handle_line(std::string_view line, const ControlCaller& call) {
    const std::string_view text = trim_space(line);
    if (text.empty()) return std::nullopt;
    // Invalid UTF-8 does not parse either, so such a line is skipped like any other non-JSON line;
    // so is a line nested deeper than any request needs.
    if (nests_too_deep(text)) return std::nullopt;
    // With exceptions off, a parse failure comes back as a discarded value.
    json message = json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (message.is_discarded()) return std::nullopt;
    std::optional<json> reply = handle_message(message, call);
    if (!reply) return std::nullopt;
    // The dump has no indentation and escapes line feeds inside strings, so the reply stays on one
    // line, as the framing requires.
    return reply->dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string line_too_long_reply() {
    json error = json::object();
    error["code"] = kInvalidRequest;
    // The shift turns bytes into MiB: 4194304 >> 20 is 4.
    error["message"] = fmt::format("request line longer than {} MiB", kMaxLineBytes >> 20);
    json reply = json::object();
    reply["jsonrpc"] = "2.0";
    reply["id"] = nullptr;
    reply["error"] = std::move(error);
    return reply.dump();
}

int run_stdio_server(const ControlCaller& call) {
    InputLines input;
    std::string line;
    for (;;) {
        const InputLines::Got got = input.next(line);
        if (got == InputLines::Got::End) break;
        // A too-long line leaves `line` empty, and handle_line would skip that silently, so its
        // reply is made here.
        std::optional<std::string> reply =
            got == InputLines::Got::TooLong ? std::optional(line_too_long_reply()) : handle_line(line, call);
        if (!reply) continue;
        reply->push_back('\n');
        // When output can't be written there is nobody left to answer, so the loop ends as it does
        // at the end of input.
        if (!write_line(*reply)) break;
    }
    return 0;
}

}  // namespace zanfold::mcp
