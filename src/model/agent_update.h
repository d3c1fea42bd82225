// Agent updates: one change to an agent block's transcript or state, tagged by "kind".
//
// The peer that runs an agent applies each update to its own block and, as a party's host,
// broadcasts it in an "agent_update" frame so every guest applies the same sequence.
#pragma once

#include <string>
#include <variant>

#include "model/agent_transcript.h"
#include "json/json.h"

namespace zanfold::blocks {

struct AgentUpdate {
    struct UserMessage {
        std::string text;
    };                         // a new user message holding `text`
    struct AssistantStart {};  // a new, empty assistant message
    struct Status {
        AgentStatus status;
    };  // the block's status
    struct SegmentStart {
        AgentSegment segment;
    };  // appended to the last assistant message
    struct TextDelta {
        std::string delta;
    };  // appended to the current text segment
    struct TextEnd {
        std::string content;
    };  // the text segment's whole content
    struct ThinkingDelta {
        std::string delta;
    };  // appended to the current thinking segment
    struct ThinkingEnd {
        std::string content;
    };  // the last thinking segment's whole content; then collapsed
    struct ToolUpdate {
        std::string call_id;
        std::string text;
    };  // a tool's output so far
    struct ToolEnd {
        std::string call_id;
        std::string output;
        bool is_error = false;
    };  // final output
    struct ReadonlyChanged {
        bool readonly = false;
    };  // the block's read-only flag
    struct ProviderChanged {
        std::string provider;
        std::string model;
    };  // provider id and model

    std::variant<UserMessage, AssistantStart, Status, SegmentStart, TextDelta, TextEnd, ThinkingDelta, ThinkingEnd,
                 ToolUpdate, ToolEnd, ReadonlyChanged, ProviderChanged>
        value;
};

constexpr auto json_schema(json::Tag<AgentUpdate>) {
    using U = AgentUpdate;
    using json::required;
    using json::struct_variant;
    return json::internal<U>(
        "AgentUpdate", "kind", struct_variant<U::UserMessage>("user_message", required("text", &U::UserMessage::text)),
        json::unit<U::AssistantStart>("assistant_start"),
        struct_variant<U::Status>("status", required("status", &U::Status::status)),
        struct_variant<U::SegmentStart>("segment_start", required("segment", &U::SegmentStart::segment)),
        struct_variant<U::TextDelta>("text_delta", required("delta", &U::TextDelta::delta)),
        struct_variant<U::TextEnd>("text_end", required("content", &U::TextEnd::content)),
        struct_variant<U::ThinkingDelta>("thinking_delta", required("delta", &U::ThinkingDelta::delta)),
        struct_variant<U::ThinkingEnd>("thinking_end", required("content", &U::ThinkingEnd::content)),
        struct_variant<U::ToolUpdate>("tool_update", required("call_id", &U::ToolUpdate::call_id),
                                      required("text", &U::ToolUpdate::text)),
        struct_variant<U::ToolEnd>("tool_end", required("call_id", &U::ToolEnd::call_id),
                                   required("output", &U::ToolEnd::output),
                                   required("is_error", &U::ToolEnd::is_error)),
        struct_variant<U::ReadonlyChanged>("readonly_changed", required("readonly", &U::ReadonlyChanged::readonly)),
        struct_variant<U::ProviderChanged>("provider_changed", required("provider", &U::ProviderChanged::provider),
                                           required("model", &U::ProviderChanged::model)));
}

}  // namespace zanfold::blocks
