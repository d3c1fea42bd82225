// Agent transcript records: the body of an agent block, its messages, their segments
// and the agent's status, with their JSON forms.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "json/json.h"
#include "base/shared_text.h"

namespace zanfold::blocks {

// ---- Segments and status --------------------------------------------------------

// One part of an agent message. Its texts grow in place while the agent streams.
struct AgentSegment {
    struct Text {
        std::string content;  // the prompt, or reply text
        friend bool operator==(const Text&, const Text&) = default;
    };
    struct Thinking {
        std::string content;     // the agent's reasoning
        bool collapsed = false;  // shown folded
        friend bool operator==(const Thinking&, const Thinking&) = default;
    };
    struct Tool {
        std::string call_id;       // the agent's id of the call; tool updates find the segment by it
        std::string name;          // the tool's name
        std::string args_summary;  // one line summarising the arguments
        std::string output;        // output so far, the result once finished
        bool is_error = false;     // the call ended with an error
        bool finished = false;     // the call has ended
        bool collapsed = false;    // shown folded
        friend bool operator==(const Tool&, const Tool&) = default;
    };
    std::variant<Text, Thinking, Tool> value;
    friend bool operator==(const AgentSegment&, const AgentSegment&) = default;
};

// What a block's agent is doing; `Idle` by default.
struct AgentStatus {
    struct Idle {
        friend bool operator==(const Idle&, const Idle&) = default;
    };
    struct Connecting {
        friend bool operator==(const Connecting&, const Connecting&) = default;
    };
    struct Thinking {
        friend bool operator==(const Thinking&, const Thinking&) = default;
    };
    struct Streaming {
        friend bool operator==(const Streaming&, const Streaming&) = default;
    };
    struct ToolRunning {
        SharedText name;  // the running tool
        friend bool operator==(const ToolRunning&, const ToolRunning&) = default;
    };
    struct Failed {
        SharedText error;  // the failure message the block shows
        friend bool operator==(const Failed&, const Failed&) = default;
    };
    std::variant<Idle, Connecting, Thinking, Streaming, ToolRunning, Failed> value;
    friend bool operator==(const AgentStatus&, const AgentStatus&) = default;
};

// ---- Transcript -----------------------------------------------------------------

// Who produced a message.
enum class ChatRole : std::uint8_t { User, Assistant };

// How an agent block shows its transcript.
enum class AgentViewMode : std::uint8_t { Markdown, RawText };

// The text form of a role: its variant name ("User", "Assistant").
std::string_view chat_role_name(ChatRole role);

// One message of the transcript.
struct AgentMessage {
    ChatRole role = ChatRole::User;
    std::vector<AgentSegment> segments;  // in the order they arrived
    friend bool operator==(const AgentMessage&, const AgentMessage&) = default;
};

// A number naming one state of a transcript's messages, so that what is drawn from them can be
// kept without reading them again: each transcript made gets a fresh one and each change made to
// its messages in place renews it, while a copy keeps it (it holds the same messages). It is no
// part of what a transcript holds: equality and the JSON form leave it out.
class MessagesStamp {
public:
    MessagesStamp() : value_(fresh()) {}
    std::uint64_t value() const { return value_; }
    void renew() { value_ = fresh(); }
    friend bool operator==(const MessagesStamp&, const MessagesStamp&) { return true; }

private:
    static std::uint64_t fresh() {
        static std::atomic<std::uint64_t> last{0};
        return ++last;
    }
    std::uint64_t value_;
};

// The body of an agent block.
struct AgentBlock {
    SharedText title;
    std::vector<AgentMessage> messages;  // oldest first
    SharedText provider;                 // id of the block's provider entry
    SharedText model;                    // model id used with that provider
    AgentStatus status;
    bool readonly = false;  // the agent is started with its restricted tool list
    AgentViewMode view_mode = AgentViewMode::Markdown;
    MessagesStamp messages_stamp;  // renewed by every change to `messages` in place
    friend bool operator==(const AgentBlock&, const AgentBlock&) = default;
};

// ---- JSON forms -----------------------------------------------------------------

constexpr auto json_schema(json::Tag<AgentSegment>) {
    using S = AgentSegment;
    return json::external<S>(
        "AgentSegment", json::struct_variant<S::Text>("Text", json::required("content", &S::Text::content)),
        json::struct_variant<S::Thinking>("Thinking", json::required("content", &S::Thinking::content),
                                          json::required("collapsed", &S::Thinking::collapsed)),
        json::struct_variant<S::Tool>(
            "Tool", json::required("call_id", &S::Tool::call_id), json::required("name", &S::Tool::name),
            json::required("args_summary", &S::Tool::args_summary), json::required("output", &S::Tool::output),
            json::required("is_error", &S::Tool::is_error), json::required("finished", &S::Tool::finished),
            json::required("collapsed", &S::Tool::collapsed)));
}

constexpr auto json_schema(json::Tag<AgentStatus>) {
    using S = AgentStatus;
    return json::external<S>(
        "AgentStatus", json::unit<S::Idle>("Idle"), json::unit<S::Connecting>("Connecting"),
        json::unit<S::Thinking>("Thinking"), json::unit<S::Streaming>("Streaming"),
        json::struct_variant<S::ToolRunning>("ToolRunning", json::required("name", &S::ToolRunning::name)),
        json::struct_variant<S::Failed>("Failed", json::required("error", &S::Failed::error)));
}

constexpr auto json_schema(json::Tag<ChatRole>) { return json::enumeration<ChatRole>("ChatRole", "User", "Assistant"); }

constexpr auto json_schema(json::Tag<AgentViewMode>) {
    return json::enumeration<AgentViewMode>("AgentViewMode", "Markdown", "RawText");
}

constexpr auto json_schema(json::Tag<AgentMessage>) {
    return json::record<AgentMessage>("AgentMessage", json::required("role", &AgentMessage::role),
                                      json::required("segments", &AgentMessage::segments));
}

constexpr auto json_schema(json::Tag<AgentBlock>) {
    return json::record<AgentBlock>(
        "AgentBlock", json::required("title", &AgentBlock::title), json::required("messages", &AgentBlock::messages),
        json::defaulted("provider", &AgentBlock::provider), json::defaulted("model", &AgentBlock::model),
        json::defaulted("status", &AgentBlock::status), json::defaulted("readonly", &AgentBlock::readonly),
        json::defaulted("view_mode", &AgentBlock::view_mode));
}

}  // namespace zanfold::blocks
