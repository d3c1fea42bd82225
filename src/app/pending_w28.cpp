// Stand-ins for operations whose modules are written elsewhere.
#include "app/workspace.h"

namespace zanfold::app {

void Workspace::host_apply_agent_readonly(std::uint64_t, bool) {}  // placeholder until the owner's module lands
void Workspace::host_apply_agent_provider(std::uint64_t, std::string, std::string) {}  // placeholder until the owner's module lands

}  // namespace zanfold::app
