// What a window keeps for an agent block whose `pi` child runs, and the pieces of
// starting one: the provider, model and key the child gets, and its session folder; and
// the prompts that wait while the child answers. The prompt path itself (submit, queue,
// start, events, failures) is a set of Workspace methods defined in agent_runtime.cpp.
#pragma once

#include "agent/pi_process.h"
#include "agent/tool_bridge.h"
#include "model/agent_transcript.h"
#include "model/global_state.h"
#include "rt/ui_task.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zanfold::app {

// The tools a child is started with: all of them, the read-only list, or the guest list (the
// read-only list without a shell), which a prompt proposed by a party guest runs with.
enum class AgentTools { Full, ReadOnly, Guest };

// ---- Prompts that wait ----

// A prompt that waits for the block's answer to end, or that pi has not accepted yet.
struct QueuedPrompt {
    std::string text;
    bool from_guest = false;     // proposed by a party guest: runs with the guest tools
    bool in_transcript = false;  // its user message is shown already
};
// How many prompts may wait per block; a composer keeps its text while the queue is full.
inline constexpr std::size_t kMaxQueuedPrompts = 16;
// Words of pi's refusal of a prompt that comes while it still answers; the prompt is sent again.
inline constexpr std::string_view kPiBusyRefusal = "already processing";
// The first pause before a refused prompt is sent again; it doubles up to the longest.
inline constexpr std::chrono::milliseconds kResendFirstDelay{100};
inline constexpr std::chrono::milliseconds kResendLongestDelay{2000};
// The pause before the n-th resend (n from 0).
std::chrono::milliseconds resend_delay(std::size_t refusals);

// ---- The child ----

// One running agent child of a block. Members are dropped in reverse order: the
// child first (its input closes, SIGTERM), then the bridge (socket file removed).
struct AgentRuntime {
    std::optional<agent_tool_bridge::BridgeAlive> bridge;
    agent_pi::PiAgent agent;
    std::uint64_t generation = 0;  // tells this runtime's event task from a later one's
    AgentTools tools = AgentTools::Full;
    bool answering = false;                // pi runs a prompt of ours and has not ended its answer
    std::optional<QueuedPrompt> awaiting;  // the prompt written last, until pi accepts or refuses it
    std::size_t refusals = 0;              // busy refusals in a row, for the resend pause
    rt::UiTimer resend_timer;              // sends a refused prompt again
    std::string missing_key_text;          // what a refusal for want of a key says instead (missing_key_text())
    bool heard = false;                    // the child gave an event other than a line of standard error
    std::string first_error_line;          // its first line of standard error before that, bounded
};

// Children started for guests' prompts that a host runs at once; an idle one gives way to the next.
inline constexpr std::size_t kMaxGuestAgentChildren = 4;
// What a guest is told when the host refuses its prompt.
inline constexpr std::string_view kGuestPromptBusyNotice =
    "The host runs one guest prompt per block at a time: wait for this answer to finish";
inline constexpr std::string_view kGuestAgentsBusyNotice =
    "The host's agents for guests are all answering: try again shortly";

// The provider, model and key a block's child is started with.
struct AgentProviderChoice {
    std::optional<std::string> provider;
    std::optional<std::string> model;
    std::optional<std::string> api_key;
    std::optional<std::string> base_url;  // where the provider's requests go instead of its own endpoint
    std::optional<std::string> entry_id;  // the settings file's entry it came from, when one did
};

// What a block says when pi refuses a prompt for want of a key: where a key for `provider` goes
// (Settings, the entry `entry_id` of "~/.zanfold/state.json", the variables it is read from).
std::string missing_key_text(std::string_view provider, const std::optional<std::string>& entry_id);
// pi's refusal of a prompt for want of a key starts with this.
inline constexpr std::string_view kPiNoKeyRefusal = "No API key found for";
// The longest line of a child's standard error a failure quotes, in bytes.
inline constexpr std::size_t kMaxQuotedErrorBytes = 300;

// Resolves the block's provider id and model against the settings, starting from the
// active provider; the saved agent key fills in a missing key when it is not blank.
AgentProviderChoice resolve_agent_provider(std::string_view block_provider, std::string_view block_model,
                                           const persist::GlobalState& settings, const persist::ProviderConfig& active,
                                           const std::optional<std::string>& saved_api_key);

// "<settings folder>/agent-sessions/<project key>/<block id>", when the settings folder is known:
// block 1 of one project never continues the conversation of block 1 of another.
std::optional<std::filesystem::path> agent_session_dir(const std::filesystem::path& project, std::uint64_t block_id);
// 16 hex digits of the FNV-1a hash of the project folder's canonical path (as given when it has none).
std::string project_session_key(const std::filesystem::path& project);

// True when the folder can be listed and holds at least one entry.
bool folder_has_entries(const std::filesystem::path& folder);

// ---- Statuses on load ----

// Whether a status says a child is at work (connecting, thinking, streaming, running a tool).
bool status_needs_child(const blocks::AgentStatus& status);

}  // namespace zanfold::app
