// The model catalogue of a window: the models `pi --list-models` names for each agent-side
// provider, listed in the background and kept in the workspace (model_cache, models_fetched_at,
// models_in_flight, models_failed), and the provider catalogue a host sends its party guests.
// The Workspace operations are declared in workspace.h and defined in model_catalog.cpp; the
// pure pieces they share are here.
#pragma once

#include "app/state.h"
#include "model/global_state.h"
#include "party/frame.h"

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zanfold::app::model_catalog {

// ---- Freshness ----

// A stored list is reused while it is younger than this.
inline constexpr std::chrono::seconds kModelListFreshFor{3600};
// Whether a list stored at `fetched_at` is still fresh at `now` (less than 3600 whole seconds old).
bool is_fresh(std::chrono::steady_clock::time_point fetched_at, std::chrono::steady_clock::time_point now);

// ---- The catalogue frame ----

// The host's catalogue: one entry per effective provider (label, else id), and for each provider
// whose resolved agent-side name has a cached list, that list under the provider's config id.
party::frames::ProviderCatalog catalog_frame(const persist::GlobalState& settings,
                                             const std::map<std::string, std::vector<std::string>>& model_cache);

// ---- What a host accepts from its guests ----

// Whether a guest's provider choice may be applied: the provider id names one of the host's
// effective providers (byte for byte), and the model is that provider's own model or one of the
// models cached for its agent-side name. A guest never chooses a provider the host has not
// configured, so the host's keys go only where the host's settings send them.
bool guest_choice_allowed(const persist::GlobalState& settings,
                          const std::map<std::string, std::vector<std::string>>& model_cache,
                          std::string_view provider_id, std::string_view model);

// ---- Roles ----

// Whether the window shows the host's providers and models rather than its own: in a party and not
// its host (also while the relay has named no host yet).
bool uses_host_catalog(const std::optional<state::PartyState>& party);

}  // namespace zanfold::app::model_catalog
