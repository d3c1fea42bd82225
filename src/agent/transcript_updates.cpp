#include "transcript_updates.h"

#include "base/logging.h"

#include <fmt/format.h>

#include <optional>
#include <utility>

namespace zanfold::agent_updates {
namespace {

using agent_pi::PiEvent;
using blocks::AgentBlock;
using blocks::AgentMessage;
using blocks::AgentSegment;
using blocks::AgentStatus;
using blocks::AgentUpdate;
using blocks::ChatRole;

constexpr std::string_view kLogTarget = "zanfold::app::agent_block_ops";
constexpr std::string_view kModelRequestFailed = "the model request failed";

AgentUpdate status(auto state) { return {AgentUpdate::Status{AgentStatus{std::move(state)}}}; }
AgentUpdate segment_start(auto segment) { return {AgentUpdate::SegmentStart{AgentSegment{std::move(segment)}}}; }

// An optional exit code in its debugging form: "None" or "Some(3)".
std::string debug_code(const std::optional<std::int32_t>& code) {
    return code ? fmt::format("Some({})", *code) : std::string("None");
}

// Builds the updates of each event.
struct ToUpdates {
    EventUpdates operator()(PiEvent::Response& e) const {
        if (e.success) return {};
        return {{status(AgentStatus::Failed{e.error ? SharedText(*e.error) : SharedText("pi rejected request")})}};
    }
    EventUpdates operator()(PiEvent::AgentStart&) const {
        return {{AgentUpdate{AgentUpdate::AssistantStart{}}, status(AgentStatus::Thinking{})}};
    }
    EventUpdates operator()(PiEvent::AgentEnd&) const { return {{status(AgentStatus::Idle{})}}; }
    EventUpdates operator()(PiEvent::TextStart&) const {
        return {{segment_start(AgentSegment::Text{}), status(AgentStatus::Streaming{})}};
    }
    EventUpdates operator()(PiEvent::TextDelta& e) const {
        return {{AgentUpdate{AgentUpdate::TextDelta{std::move(e.delta)}}, status(AgentStatus::Streaming{})}};
    }
    EventUpdates operator()(PiEvent::TextEnd& e) const {
        return {{AgentUpdate{AgentUpdate::TextEnd{std::move(e.content)}}}};
    }
    EventUpdates operator()(PiEvent::ThinkingStart&) const {
        return {{segment_start(AgentSegment::Thinking{}), status(AgentStatus::Thinking{})}};
    }
    EventUpdates operator()(PiEvent::ThinkingDelta& e) const {
        return {{AgentUpdate{AgentUpdate::ThinkingDelta{std::move(e.delta)}}, status(AgentStatus::Thinking{})}};
    }
    EventUpdates operator()(PiEvent::ThinkingEnd& e) const {
        return {{AgentUpdate{AgentUpdate::ThinkingEnd{std::move(e.content)}}}};
    }
    EventUpdates operator()(PiEvent::ToolStart& e) const {
        AgentSegment::Tool tool;
        tool.call_id = std::move(e.call_id);
        tool.name = e.name;
        tool.args_summary = summarize_args(e.name, e.args);
        return {{segment_start(std::move(tool)), status(AgentStatus::ToolRunning{SharedText(std::move(e.name))})}};
    }
    EventUpdates operator()(PiEvent::ToolUpdate& e) const {
        return {{AgentUpdate{AgentUpdate::ToolUpdate{std::move(e.call_id), std::move(e.output)}}}};
    }
    EventUpdates operator()(PiEvent::ToolEnd& e) const {
        return {{AgentUpdate{AgentUpdate::ToolEnd{std::move(e.call_id), std::move(e.output), e.is_error}}}};
    }
    EventUpdates operator()(PiEvent::Stderr& e) const {
        log::info(kLogTarget, "pi", {{"pi_stderr", e.line}});
        return {};
    }
    EventUpdates operator()(PiEvent::Exited& e) const {
        log::info(kLogTarget, "pi process closed", {{"exit_code", debug_code(e.code)}});
        // A child that a signal of someone else's ended crashed; one we stopped ends quietly.
        if (!e.code && e.signal && !e.stopped) {
            return {{status(AgentStatus::Failed{SharedText(fmt::format("pi killed by signal {}", *e.signal))})}, true};
        }
        if (!e.code || *e.code == 0) return {{status(AgentStatus::Idle{})}, true};
        return {{status(AgentStatus::Failed{SharedText(fmt::format("pi exited (code {})", debug_code(e.code)))})},
                true};
    }
    // A model request that failed (a refused key, an unreachable server, a broken or cut stream)
    // ends its assistant message with the stop reason "error": the block shows why, and keeps
    // whatever part of the answer had arrived.
    EventUpdates operator()(PiEvent::MessageEnd& e) const {
        if (e.role != "assistant" || e.stop_reason != "error") return {};
        std::string error = e.error_message && !e.error_message->empty() ? std::move(*e.error_message)
                                                                         : std::string(kModelRequestFailed);
        return {{status(AgentStatus::Failed{SharedText(std::move(error))})}};
    }
    // Turns, message starts, "done", retries and unknown lines change nothing.
    EventUpdates operator()(auto&) const { return {}; }
};

// The text member `key` of an object, when it is a string.
const std::string* string_member(const json::Value& args, std::string_view key) {
    const json::Value* member = args.find(key);
    return member != nullptr && member->is_string() ? &member->as_string() : nullptr;
}

// ---- Finding the segment an update changes ----

AgentMessage* last_message(AgentBlock& block) { return block.messages.empty() ? nullptr : &block.messages.back(); }

template <class S>
S* last_segment_as(AgentBlock& block) {
    AgentMessage* message = last_message(block);
    if (message == nullptr || message->segments.empty()) return nullptr;
    return std::get_if<S>(&message->segments.back().value);
}

// The assistant message a delta goes to: the last one, or a new one holding an empty S.
template <class S>
void append_delta(AgentBlock& block, const std::string& delta) {
    AgentMessage* target = last_message(block);
    if (target == nullptr || target->role != ChatRole::Assistant) {
        block.messages.push_back(AgentMessage{ChatRole::Assistant, {AgentSegment{S{}}}});
        target = &block.messages.back();
    }
    if (target->segments.empty() || !std::holds_alternative<S>(target->segments.back().value)) {
        target->segments.push_back(AgentSegment{S{}});
    }
    std::get<S>(target->segments.back().value).content += delta;
}

// The last thinking segment of the last message, whatever segments follow it.
AgentSegment::Thinking* last_thinking(AgentBlock& block) {
    AgentMessage* message = last_message(block);
    if (message == nullptr) return nullptr;
    for (auto segment = message->segments.rbegin(); segment != message->segments.rend(); ++segment) {
        if (auto* thinking = std::get_if<AgentSegment::Thinking>(&segment->value)) return thinking;
    }
    return nullptr;
}

// The newest tool segment with this call id, searching messages and segments newest first.
AgentSegment::Tool* find_tool(AgentBlock& block, const std::string& call_id) {
    for (auto message = block.messages.rbegin(); message != block.messages.rend(); ++message) {
        for (auto segment = message->segments.rbegin(); segment != message->segments.rend(); ++segment) {
            auto* tool = std::get_if<AgentSegment::Tool>(&segment->value);
            if (tool != nullptr && tool->call_id == call_id) return tool;
        }
    }
    return nullptr;
}

// Applies each update.
struct Apply {
    AgentBlock& block;

    void operator()(const AgentUpdate::UserMessage& u) const {
        block.messages.push_back(AgentMessage{ChatRole::User, {AgentSegment{AgentSegment::Text{u.text}}}});
    }
    void operator()(const AgentUpdate::AssistantStart&) const {
        block.messages.push_back(AgentMessage{ChatRole::Assistant, {}});
    }
    void operator()(const AgentUpdate::Status& u) const {
        // A failure stays shown through the Idle that follows it; anything else replaces it.
        const bool failed = std::holds_alternative<AgentStatus::Failed>(block.status.value);
        if (failed && std::holds_alternative<AgentStatus::Idle>(u.status.value)) return;
        block.status = u.status;
    }
    void operator()(const AgentUpdate::SegmentStart& u) const {
        AgentMessage* message = last_message(block);
        if (message != nullptr && message->role == ChatRole::Assistant) {
            message->segments.push_back(u.segment);
        } else {
            block.messages.push_back(AgentMessage{ChatRole::Assistant, {u.segment}});
        }
    }
    void operator()(const AgentUpdate::TextDelta& u) const { append_delta<AgentSegment::Text>(block, u.delta); }
    void operator()(const AgentUpdate::ThinkingDelta& u) const { append_delta<AgentSegment::Thinking>(block, u.delta); }
    void operator()(const AgentUpdate::TextEnd& u) const {
        if (auto* text = last_segment_as<AgentSegment::Text>(block)) text->content = u.content;
    }
    // pi ends a thinking part after the text that follows it has started ("thinking_end" after
    // "text_start"), so the end finds the last thinking segment of the last message wherever it is.
    void operator()(const AgentUpdate::ThinkingEnd& u) const {
        if (auto* thinking = last_thinking(block)) {
            thinking->content = u.content;
            thinking->collapsed = true;
        }
    }
    void operator()(const AgentUpdate::ToolUpdate& u) const {
        if (auto* tool = find_tool(block, u.call_id)) tool->output = u.text;
    }
    void operator()(const AgentUpdate::ToolEnd& u) const {
        auto* tool = find_tool(block, u.call_id);
        if (tool == nullptr) return;
        tool->output = u.output;
        tool->is_error = u.is_error;
        tool->finished = true;
        tool->collapsed = !u.is_error;  // failed calls stay open, successful ones fold
    }
    void operator()(const AgentUpdate::ReadonlyChanged& u) const { block.readonly = u.readonly; }
    void operator()(const AgentUpdate::ProviderChanged& u) const {
        block.provider = SharedText(u.provider);
        block.model = SharedText(u.model);
    }
};

}  // namespace

EventUpdates pi_event_to_updates(PiEvent event) { return std::visit(ToUpdates{}, event.value); }

std::string summarize_args(std::string_view tool_name, const json::Value& args) {
    if (tool_name == "read" || tool_name == "edit" || tool_name == "write") {
        const std::string_view key = args.find("path") != nullptr ? "path" : "file_path";
        if (const std::string* path = string_member(args, key)) return *path;
    } else if (tool_name == "bash") {
        const std::string* command = string_member(args, "command");
        return command != nullptr ? *command : std::string();
    } else if (tool_name == "grep") {
        if (const std::string* pattern = string_member(args, "pattern")) return "/" + *pattern + "/";
    } else if (tool_name == "glob") {
        if (const std::string* pattern = string_member(args, "pattern")) return *pattern;
    }
    return json::to_compact(args);
}

void apply_agent_update(AgentBlock& block, const AgentUpdate& update) {
    std::visit(Apply{block}, update.value);
    block.messages_stamp.renew();
}

}  // namespace zanfold::agent_updates
