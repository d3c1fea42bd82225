// Entry points the palette calls whose features are built elsewhere.
#include "app/workspace.h"

namespace zanfold::app {

// clang-format off
void Workspace::run_agent_prompt() {}  // placeholder until the owner's module lands
void Workspace::open_agent_history() {}  // placeholder until the owner's module lands
// clang-format on

}  // namespace zanfold::app
