// Placeholders for operations whose modules land separately.
#include "app/workspace.h"

// clang-format off
namespace zanfold::app {

void Workspace::set_agent_provider(std::uint64_t, std::string, std::string) {}  // placeholder until the owner's module lands
std::optional<std::pair<std::string, std::optional<std::string>>> Workspace::block_pi_provider(std::uint64_t) const { return std::nullopt; }  // placeholder until the owner's module lands

}  // namespace zanfold::app
// clang-format on
