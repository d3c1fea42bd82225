// The one road from zanfold-mcp to the running app: one request line and one
// reply line over the app's control socket, a fresh connection per call.
#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <string>
#include <string_view>
#include <variant>

namespace zanfold::mcp {

using json = nlohmann::ordered_json;

// What one exchange gives: the app's parsed reply value, or the text saying why there is none.
struct ControlOutcome {
    std::variant<json, std::string> value;

    bool ok() const { return std::holds_alternative<json>(value); }
    const json& reply() const { return std::get<json>(value); }
    const std::string& failure() const { return std::get<std::string>(value); }
};

// How long one wait for reply data may last.
inline constexpr std::chrono::milliseconds kControlReadTimeout{30'000};

// The socket path, chosen afresh on each call: ZANFOLD_CONTROL_SOCK when set, valid UTF-8 and
// non-empty, else the app's own default path.
std::string control_socket_path();

// The app's default socket path: ~/.zanfold/control.sock, or a private per-user folder in the
// temporary directory when HOME is unset, empty or not valid UTF-8.
std::string default_socket_path();

// Sends {"method":…,"args":…} to the socket at control_socket_path() and returns the reply.
ControlOutcome call_control(const std::string& method, const json& args);

// The same exchange against an explicit path and read timeout.
ControlOutcome call_control_at(const std::string& path, const std::string& method, const json& args,
                               std::chrono::milliseconds read_timeout);

// True when `text` is well-formed UTF-8.
bool is_valid_utf8(std::string_view text);

// `text` without the ASCII white space at either end.
std::string_view trim_space(std::string_view text);

// Deepest nesting of arrays and objects read as JSON: the app's own reader stops at the same
// depth, and deeper values would overflow the stack when copied or written out.
inline constexpr int kMaxJsonDepth = 128;

// True when the brackets and braces of `text` (outside strings) nest deeper than kMaxJsonDepth.
bool nests_too_deep(std::string_view text);

}  // namespace zanfold::mcp
