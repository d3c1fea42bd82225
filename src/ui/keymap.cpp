/*
 * Stores key bindings in the order they were added and ranks those that fit a typed keystroke. For
 * each fitting binding, matches() notes how far along the path its context lies, then sorts by
 * that distance. The pointers it returns point into the keymap's own list, so a later add() can
 * leave them dangling.
 */
#include "ui/keymap.h"

#include <algorithm>
#include <limits>

namespace zanfold::ui {

Result<KeyBinding> KeyBinding::make(std::string_view keystroke, const Action& action,
                                    std::optional<std::string_view> context, bool only_when_context_focused) {
    auto parsed = Keystroke::parse(keystroke);
    if (!parsed) return fail(parsed.error());
    KeyBinding binding;
    binding.keystroke = std::move(parsed.value());
    binding.action = std::shared_ptr<const Action>(action.boxed_clone());
    if (context) binding.context = std::string(*context);
    binding.only_when_context_focused = only_when_context_focused;
    return binding;
}

void Keymap::add(std::vector<KeyBinding> bindings) {
    for (KeyBinding& binding : bindings) bindings_.push_back(std::move(binding));
}

std::vector<const KeyBinding*> Keymap::matches(const Keystroke& typed, const std::vector<ContextNode>& path,
                                               bool path_starts_at_focus) const {
    // The largest possible depth, so that bindings without a context sort behind those found on
    // the path.
    constexpr std::size_t kNoContext = std::numeric_limits<std::size_t>::max();
    struct Candidate {
        std::size_t depth;
        std::size_t order;
        const KeyBinding* binding;
    };
    std::vector<Candidate> found;
    for (std::size_t order = 0; order < bindings_.size(); ++order) {
        const KeyBinding& binding = bindings_[order];
        if (!binding.keystroke.matches(typed)) continue;
        if (!binding.context) {
            found.push_back({kNoContext, order, &binding});
            continue;
        }
        for (std::size_t depth = 0; depth < path.size(); ++depth) {
            const auto& contexts = path[depth].contexts;
            if (std::find(contexts.begin(), contexts.end(), *binding.context) == contexts.end()) continue;
            if (!binding.only_when_context_focused || (depth == 0 && path_starts_at_focus))
                found.push_back({depth, order, &binding});
            // Only the nearest element carrying the context counts. If the focus test fails there,
            // the binding is dropped, even when an element further out carries the same context.
            break;
        }
    }
    std::stable_sort(found.begin(), found.end(), [](const Candidate& a, const Candidate& b) {
        if (a.depth != b.depth) return a.depth < b.depth;
        return a.order > b.order;
    });
    std::vector<const KeyBinding*> out;
    for (const Candidate& c : found) out.push_back(c.binding);
    return out;
}

}  // namespace zanfold::ui
