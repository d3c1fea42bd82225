/*
 * Chooses the language-model provider and finds its API key. The configured entries are used when
 * there are some, else a single built-in entry; the active one is picked from that list, and
 * resolve_provider then settles its key. The two free functions load the settings and run these
 * steps, active_provider_choice stopping before the key.
 */
#include "providers.h"

#include "base/env.h"
#include "base/text.h"

namespace zanfold::persist {

namespace {

bool has_text(const std::optional<std::string>& value) { return value && !text::is_blank(*value); }

}  // namespace

ProviderConfig builtin_provider(const GlobalState& state) {
    ProviderConfig entry;
    entry.id = std::string(kBuiltinProviderId);
    entry.label = std::string(kBuiltinProviderLabel);
    entry.provider = std::string(kBuiltinProviderId);
    entry.model = std::string(kBuiltinProviderModel);
    if (has_text(state.agent_api_key)) entry.api_key = state.agent_api_key;
    return entry;
}

std::vector<ProviderConfig> GlobalState::effective_providers() const {
    // Either way the result has at least one entry, which active_provider_config relies on when it
    // calls front().
    if (!providers.empty()) return providers;
    return {builtin_provider(*this)};
}

std::optional<ProviderConfig> GlobalState::provider_by_id(std::string_view id) const {
    for (auto& entry : effective_providers()) {
        if (entry.id == id) return entry;
    }
    return std::nullopt;
}

ProviderConfig GlobalState::active_provider_config() const {
    std::vector<ProviderConfig> entries = effective_providers();
    if (active_provider) {
        for (auto& entry : entries) {
            if (entry.id == *active_provider) return entry;
        }
    }
    // Reached when no active id is set or when the id matches no entry.
    return entries.front();
}

ProviderConfig GlobalState::resolve_provider(const ProviderConfig& config) const {
    ProviderConfig resolved = config;
    if (has_text(config.api_key)) return resolved;
    // A blank key counts as none, so the caller gets an empty optional instead of white space.
    resolved.api_key.reset();
    // Only entries of the built-in kind go on to the settings key and the environment; an entry of
    // another kind without its own key stays without one.
    if (config.provider != kBuiltinProviderId) return resolved;
    if (has_text(agent_api_key)) {
        resolved.api_key = agent_api_key;
        return resolved;
    }
    // The first variable that is set decides, even when it holds only white space.
    for (const char* name : {kBuiltinProviderKeyEnv, kGenericKeyEnv}) {
        if (auto value = env::get(name)) {
            if (!text::is_blank(*value)) resolved.api_key = std::move(value);
            return resolved;
        }
    }
    return resolved;
}

ProviderConfig active_provider() {
    const GlobalState state = settings_or_defaults();
    return state.resolve_provider(state.active_provider_config());
}

std::pair<std::string, std::string> active_provider_choice() {
    const ProviderConfig entry = settings_or_defaults().active_provider_config();
    return {entry.id, entry.model};
}

}  // namespace zanfold::persist
