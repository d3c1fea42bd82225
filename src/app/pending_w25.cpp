// Stand-ins for operations whose own modules are not part of this build yet.
#include "app/workspace.h"

namespace zanfold::app {

// placeholder until the owner's module lands
std::optional<std::uint64_t> Workspace::create_agent_block_with_initial_prompt(std::optional<std::string>,
                                                                               blocks::WorldPoint) {
    return std::nullopt;
}

}  // namespace zanfold::app
