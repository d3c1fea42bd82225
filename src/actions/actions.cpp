#include "actions.h"

namespace zanfold {

const std::vector<std::string_view>& action_names() {
#define ZANFOLD_ACTION_NAME(Type) Type::NAME,
    static const std::vector<std::string_view> names{ZANFOLD_ACTION_TABLE(ZANFOLD_ACTION_NAME)};
#undef ZANFOLD_ACTION_NAME
    return names;
}

std::unique_ptr<ui::Action> build_action(std::string_view name, const json::Value& value) {
    return ui::ActionRegistry::global().build(name, value);
}

}  // namespace zanfold
