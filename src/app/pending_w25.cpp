// Stand-ins for operations whose own modules are not part of this build yet.
#include "app/workspace.h"

namespace zanfold::app {

// clang-format off
// placeholder until the owner's module lands
void Workspace::open_creator_at(state::CreatorMode, blocks::WorldPoint) {}
// placeholder until the owner's module lands
std::optional<std::uint64_t> Workspace::create_agent_block_with_initial_prompt(std::optional<std::string>, blocks::WorldPoint) { return std::nullopt; }
// placeholder until the owner's module lands
void Workspace::show_palette() {}
// placeholder until the owner's module lands
void Workspace::open_settings_modal(bool) {}
// clang-format on

}  // namespace zanfold::app
