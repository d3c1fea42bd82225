// What a window keeps for an agent block whose `pi` child runs, and the pieces of
// starting one: the provider, model and key the child gets, and its session folder.
// The prompt path itself (submit, start, events, failures) is a set of Workspace
// methods defined in agent_runtime.cpp.
#pragma once

#include "agent/pi_process.h"
#include "agent/tool_bridge.h"
#include "model/global_state.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace zanfold::app {

// One running agent child of a block. Members are dropped in reverse order: the
// child first (its input closes, SIGTERM), then the bridge (socket file removed).
struct AgentRuntime {
    std::optional<agent_tool_bridge::BridgeAlive> bridge;
    agent_pi::PiAgent agent;
    std::uint64_t generation = 0;  // tells this runtime's event task from a later one's
};

// The provider, model and key a block's child is started with.
struct AgentProviderChoice {
    std::optional<std::string> provider;
    std::optional<std::string> model;
    std::optional<std::string> api_key;
};

// Resolves the block's provider id and model against the settings, starting from the
// active provider; the saved agent key fills in a missing key when it is not blank.
AgentProviderChoice resolve_agent_provider(std::string_view block_provider, std::string_view block_model,
                                           const persist::GlobalState& settings, const persist::ProviderConfig& active,
                                           const std::optional<std::string>& saved_api_key);

// "<settings folder>/agent-sessions/<block id>", when the settings folder is known.
std::optional<std::filesystem::path> agent_session_dir(std::uint64_t block_id);

// True when the folder can be listed and holds at least one entry.
bool folder_has_entries(const std::filesystem::path& folder);

}  // namespace zanfold::app
