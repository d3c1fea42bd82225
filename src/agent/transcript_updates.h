// Transcript updates from pi events: what each event of a block's `pi` child
// means for the block (a list of AgentUpdates), the one-line summary of a tool
// call's arguments, and applying one update to a block. The same apply rules run
// on the peer that runs the agent and on every guest, so all build one transcript.
#pragma once

#include "pi_protocol.h"
#include "model/agent_transcript.h"
#include "json/json.h"
#include "model/agent_update.h"

#include <string>
#include <string_view>
#include <vector>

namespace zanfold::agent_updates {

// The updates an event means, in order, and whether it reports the child's end.
struct EventUpdates {
    std::vector<blocks::AgentUpdate> updates;
    bool exited = false;
};

// Turns one event into its updates; standard-error lines and the child's end are
// also logged (target "zanfold::app::agent_block_ops").
EventUpdates pi_event_to_updates(agent_pi::PiEvent event);

// The summary shown in a tool segment: the path, command or pattern of the common
// tools, else the arguments as compact JSON.
std::string summarize_args(std::string_view tool_name, const json::Value& args);

// Applies one update to the block in place; an update that finds no target changes nothing.
void apply_agent_update(blocks::AgentBlock& block, const blocks::AgentUpdate& update);

}  // namespace zanfold::agent_updates
