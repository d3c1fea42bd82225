// Entry points the palette calls whose features are built elsewhere.
#include "app/workspace.h"

namespace zanfold::app {

// clang-format off
void Workspace::start_party() {}  // placeholder until the owner's module lands
void Workspace::start_party_with(bool, std::string, std::string, std::string, std::optional<std::string>) {}  // placeholder until the owner's module lands
void Workspace::open_party_modal(state::PartyMode) {}  // placeholder until the owner's module lands
void Workspace::run_agent_prompt() {}  // placeholder until the owner's module lands
void Workspace::open_agent_history() {}  // placeholder until the owner's module lands
// clang-format on

}  // namespace zanfold::app
