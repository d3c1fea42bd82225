// Provider resolution: which language-model provider, model and API key to use.
//
//   auto [id, model] = zanfold::persist::active_provider_choice();   // for a new agent block
//   ProviderConfig p = zanfold::persist::active_provider();           // with its key resolved
//
// The member functions of GlobalState (effective_providers, provider_by_id, active_provider_config,
// resolve_provider) are declared in global_state.h and defined in providers.cpp.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "global_state.h"

namespace zanfold::persist {

// ---- The built-in default provider (offered when no provider is configured) -------------------------

// Identifier and provider kind, as the coding agent names the service.
inline constexpr std::string_view kBuiltinProviderId = "openrouter";
// The name shown to the user.
inline constexpr std::string_view kBuiltinProviderLabel = "OpenRouter";
// The model used unless the settings name another.
inline constexpr std::string_view kBuiltinProviderModel = "anthropic/claude-sonnet-4.5";
// The service's own API-key variable, also the one the coding agent reads this provider's key from.
inline constexpr const char* kBuiltinProviderKeyEnv = "OPENROUTER_API_KEY";
// The HTTPS base address (ending in "/v1") of the service's chat-completions interface.
inline constexpr std::string_view kBuiltinProviderEndpoint = "https://openrouter.ai/api/v1";
// The general API-key variable consulted after the built-in provider's own.
inline constexpr const char* kGenericKeyEnv = "AI_API_KEY";

// The built-in default provider's entry, with `api_key` from the settings when it is not blank.
ProviderConfig builtin_provider(const GlobalState& state);

// ---- From the settings file ------------------------------------------------------------------------

// The active provider with its key resolved (loads the settings; defaults when they cannot be read).
ProviderConfig active_provider();

// The active provider's (id, model), unresolved (loads the settings the same way).
std::pair<std::string, std::string> active_provider_choice();

}  // namespace zanfold::persist
