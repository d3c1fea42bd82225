// Stand-ins for operations another module of the workspace defines.
#include "app/workspace.h"

namespace zanfold::app {

// clang-format off
party::AddSpec Workspace::place_add_spec(party::AddSpec spec) const { return spec; }  // placeholder until the owner's module lands
// clang-format on

}  // namespace zanfold::app
