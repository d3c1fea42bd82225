// The RPC protocol of the `pi` child: one JSON command line written to its
// standard input, one JSON event line read from its standard output.
#pragma once

#include "json/json.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace zanfold::agent_pi {

// ---- Events ----

// One event read from the child.
struct PiEvent {
    struct Response {
        bool success = false;
        std::optional<std::string> error;
        std::string command;  // the command answered ("prompt", "abort"), empty when not named
    };                        // "response"
    struct AgentStart {};
    struct AgentEnd {};
    struct TurnStart {};
    struct TurnEnd {};
    struct MessageStart {};
    struct MessageEnd {
        std::string role;                          // "user", "assistant", "toolResult", …
        std::string stop_reason;                   // an assistant message's "stopReason" ("stop", "error", …)
        std::optional<std::string> error_message;  // its "errorMessage", when it has one
    };
    struct TextStart {};  // inner "text_start"
    struct TextDelta {
        std::string delta;
    };  // inner "text_delta"
    struct TextEnd {
        std::string content;
    };                        // inner "text_end"
    struct ThinkingStart {};  // inner "thinking_start" / "reasoning_start"
    struct ThinkingDelta {
        std::string delta;
    };  // inner "thinking_delta" / "reasoning_delta"
    struct ThinkingEnd {
        std::string content;
    };               // inner "thinking_end" / "reasoning_end"
    struct Done {};  // inner "done"
    struct ToolStart {
        std::string call_id;
        std::string name;
        json::Value args;
    };  // "tool_execution_start"
    struct ToolUpdate {
        std::string call_id;
        std::string output;
    };  // "tool_execution_update"
    struct ToolEnd {
        std::string call_id;
        std::string output;
        bool is_error = false;
    };  // "tool_execution_end"
    struct Stderr {
        std::string line;
    };  // one line of standard error
    struct Exited {
        std::optional<std::int32_t> code;
        std::optional<std::int32_t> signal;  // the signal that ended it, when one did
        bool stopped = false;                // we sent it SIGTERM (its handle was dropped)
    };                                       // the child ended; no code when a signal ended it
    struct RetryStart {};                    // "auto_retry_start": pi tries the failed request again after a pause
    struct Other {};                         // any other line

    std::variant<Response, AgentStart, AgentEnd, TurnStart, TurnEnd, MessageStart, MessageEnd, TextStart, TextDelta,
                 TextEnd, ThinkingStart, ThinkingDelta, ThinkingEnd, Done, ToolStart, ToolUpdate, ToolEnd, Stderr,
                 Exited, RetryStart, Other>
        value;
};

// ---- Reading events ----

// The event of one standard-output line (without its line feed); none when the
// line is not JSON or has no string "type" (the reader sends `Other` then).
std::optional<PiEvent> parse_frame(std::string_view line);

// The "text" items of value's "content" array joined by line feeds; none when
// "content" is missing or not an array.
std::optional<std::string> extract_content_text(const json::Value& value);

// ---- Writing commands ----

// The prompt command line: {"type":"prompt","message":...} and a line feed.
std::string prompt_line(std::string_view text);
// The abort command line: {"type":"abort"} and a line feed.
std::string abort_line();

}  // namespace zanfold::agent_pi
