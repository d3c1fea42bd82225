// Key bindings and the keymap: which action a keystroke gives, from the key contexts that the
// focused element and its ancestors carry. The binding whose context is carried nearest to the
// focused element wins; a binding without context applies everywhere, after every context binding;
// among equally near bindings the one added later wins.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "ui/action.h"
#include "ui/events.h"

namespace zanfold::ui {

// A keystroke, an action and an optional key-context predicate (a single context name).
struct KeyBinding {
    Keystroke keystroke;
    std::shared_ptr<const Action> action;
    std::optional<std::string> context;
    // The binding applies only when the element carrying `context` is itself the focused element
    // (not when focus lies in a field inside it).
    bool only_when_context_focused = false;
    // Parses the keystroke and builds the binding.
    static Result<KeyBinding> make(std::string_view keystroke, const Action& action,
                                   std::optional<std::string_view> context, bool only_when_context_focused = false);
};

// One element of the dispatch path, from the focused element (or the root when nothing is focused)
// outwards: the key contexts it carries.
struct ContextNode {
    std::vector<std::string> contexts;
};

class Keymap {
public:
    // Adds bindings after those already present.
    void add(std::vector<KeyBinding> bindings);
    const std::vector<KeyBinding>& bindings() const { return bindings_; }
    // The bindings that `typed` fulfils on `path`, best first. `path_starts_at_focus` tells whether
    // path[0] is the element that tracks the focused handle.
    std::vector<const KeyBinding*> matches(const Keystroke& typed, const std::vector<ContextNode>& path,
                                           bool path_starts_at_focus) const;

private:
    std::vector<KeyBinding> bindings_;
};

}  // namespace zanfold::ui
