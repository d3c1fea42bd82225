/*
 * Reads action names from the compile-time table, but makes actions through the global registry.
 */
#include "actions.h"

namespace zanfold::actions {

const std::vector<std::string_view>& action_names() {
    // Filled once, on the first call; later calls return the same vector.
    static const std::vector<std::string_view> names = [] {
        std::vector<std::string_view> out;
        for (const ActionRow& row : kActionRows) out.push_back(row.name);
        return out;
    }();
    return names;
}

std::unique_ptr<ui::Action> build_action(std::string_view name, const json::Value& value) {
    return ui::ActionRegistry::global().build(name, value);
}

}  // namespace zanfold::actions
