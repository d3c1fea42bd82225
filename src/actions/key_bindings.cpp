/*
 * Turns the rows of kDefaultBindings into bindings in table order and hands them to the app; a row
 * whose action or keystroke yields nothing trips an assert in a debug build and is skipped in a
 * release build.
 */
#include "key_bindings.h"

#include <cassert>

#include "actions.h"
#include "json/value.h"

namespace zanfold::actions {

std::vector<ui::KeyBinding> default_key_bindings() {
    std::vector<ui::KeyBinding> bindings;
    bindings.reserve(kDefaultBindings.size());
    const json::Value no_data;
    for (const BindingRow& row : kDefaultBindings) {
        std::unique_ptr<ui::Action> action = build_action(row.action, no_data);
        assert(action && "every binding names a registered action");
        if (!action) continue;
        std::optional<std::string_view> context;
        // nullopt, not an empty name, marks a binding without a context.
        if (!row.context.empty()) context = row.context;
        auto binding = ui::KeyBinding::make(row.keystroke, *action, context, row.canvas_only);
        assert(binding && "every binding's keystroke parses");
        if (binding) bindings.push_back(std::move(binding.value()));
    }
    return bindings;
}

void install_default_key_bindings(ui::App& app) { app.bind_keys(default_key_bindings()); }

}  // namespace zanfold::actions
