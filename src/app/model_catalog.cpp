// The model catalogue: `pi --list-models` runs in the background, one listing per agent-side
// provider at a time; a stored list is reused for an hour; the host sends its guests the
// providers it is configured with and the lists it holds, and answers their requests for more.
#include "app/model_catalog.h"

#include "agent/pi_models.h"
#include "app/party_routing.h"
#include "app/workspace.h"
#include "base/logging.h"
#include "party/client.h"
#include "model/providers.h"
#include "rt/runtime.h"

#include <algorithm>
#include <utility>

namespace zanfold::app {

namespace {

constexpr std::string_view kLogTarget = "zanfold::app::model_catalog";

// Takes null and gives null for it, as for a block of another kind, so a lookup's result can be
// passed straight in.
blocks::AgentBlock* agent_of(blocks::Block* block) {
    return block ? std::get_if<blocks::AgentBlock>(&block->kind.value) : nullptr;
}

}  // namespace

namespace model_catalog {

// The age is cut to whole seconds and the limit itself is already stale: with one hour, 3599.9 s
// counts as 3599 and is fresh, 3600 s is not.
bool is_fresh(std::chrono::steady_clock::time_point fetched_at, std::chrono::steady_clock::time_point now) {
    return std::chrono::duration_cast<std::chrono::seconds>(now - fetched_at) < kModelListFreshFor;
}

// Two keys are in play: the cache is looked up by the resolved provider name, while the frame
// names each list by the configured id. Configurations resolving to the same provider each send a
// copy of its list. A provider with no cached list is still announced, just without models.
party::frames::ProviderCatalog catalog_frame(const persist::GlobalState& settings,
                                             const std::map<std::string, std::vector<std::string>>& model_cache) {
    party::frames::ProviderCatalog catalog;
    std::vector<party::ModelList> lists;
    for (const persist::ProviderConfig& config : settings.effective_providers()) {
        catalog.providers.push_back({config.id, config.label.value_or(config.id), config.model});
        const auto cached = model_cache.find(settings.resolve_provider(config).provider);
        if (cached != model_cache.end()) lists.push_back({config.id, cached->second});
    }
    catalog.models = party::model_lists_value(lists);
    return catalog;
}

// An unknown provider id is refused. An empty model or the configured one passes without a
// listing; any other must be in the cached list, so it is refused while none is held.
bool guest_choice_allowed(const persist::GlobalState& settings,
                          const std::map<std::string, std::vector<std::string>>& model_cache,
                          std::string_view provider_id, std::string_view model) {
    const auto config = settings.provider_by_id(provider_id);
    if (!config) return false;
    if (model.empty() || model == config->model) return true;
    const auto cached = model_cache.find(settings.resolve_provider(*config).provider);
    return cached != model_cache.end() &&
           std::find(cached->second.begin(), cached->second.end(), model) != cached->second.end();
}

bool uses_host_catalog(const std::optional<state::PartyState>& party) { return party && !party->is_host(); }

}  // namespace model_catalog

// Returns early while a listing for this provider runs or a fresh one is held. Both checks go by
// provider name alone; `api_key` has no part in them.
void Workspace::fetch_models(const std::string& provider, const std::optional<std::string>& api_key) {
    if (agents().models_in_flight().count(provider)) return;
    const auto now = std::chrono::steady_clock::now();
    const auto fetched = agents().models_fetched_at().find(provider);
    // The time alone is not enough, since a failed listing is also reported with a time but
    // without a list.
    if (agents().model_cache().count(provider) && fetched != agents().models_fetched_at().end() &&
        model_catalog::is_fresh(fetched->second, now))
        return;
    agents().listing_started(provider);
    // The result arrives later on the UI executor, when the workspace may be gone: the weak
    // pointer lets it be dropped then, and `provider` is captured by copy because the caller's
    // string may not live that long.
    agent_pi::list_models(provider, api_key, agents().model_listing_timeout())
        .on_ready(rt::ui_executor(), [weak = weak_from_this(),
                                      provider](rt::OneShotOutcome<agent_pi::ModelList> outcome) {
            const auto ws = weak.lock();
            if (!ws) return;
            // Two failures are told apart: an empty outcome means no reply came, a reply without a
            // value carries its own error text.
            if (outcome && *outcome) {
                ws->agents().listing_ended(provider, std::move(outcome->value()), std::chrono::steady_clock::now());
                // Follows `listing_ended` so that the frame, built from the cache, can include the
                // new list.
                ws->broadcast_provider_catalog();
            } else {
                log::info(kLogTarget, "model listing failed",
                          {{"provider", provider}, {"error", outcome ? outcome->error() : std::string("no reply")}});
                // Failure must end the listing too, or the in-flight check would keep turning this
                // provider away.
                ws->agents().listing_ended(provider, std::nullopt, std::chrono::steady_clock::now());
            }
            ws->notify();
        });
}

void Workspace::broadcast_provider_catalog() {
    if (state::role_of(party_session().party()) != state::Role::Host) return;
    announce_to_peers(party_session().party(),
                      party::Frame{model_catalog::catalog_frame(look().settings().current(), agents().model_cache())});
}

void Workspace::host_answer_request_models(std::string_view provider_id) {
    if (state::role_of(party_session().party()) != state::Role::Host) return;
    // A copy, because `current()` returns a reference to state that a later call may overwrite.
    const persist::GlobalState settings = look().settings().current();
    if (const auto config = settings.provider_by_id(provider_id)) {
        const persist::ProviderConfig resolved = settings.resolve_provider(*config);
        fetch_models(resolved.provider, resolved.api_key);
    }
    // Sent at once with the lists already held, even for an unknown id. If a listing was started
    // above, its success broadcasts again.
    broadcast_provider_catalog();
}

void Workspace::take_provider_catalog(const party::frames::ProviderCatalog& catalog) {
    if (!party_session().party()) return;
    party_session().live_party()->provider_catalog = catalog.providers;
    // Cleared before parsing, so unreadable lists leave no models rather than those of an earlier
    // catalogue. If an id occurs twice, its last list stays.
    party_session().live_party()->catalog_models.clear();
    if (auto lists = party::read_model_lists(catalog.models)) {
        for (party::ModelList& list : lists.value())
            party_session().live_party()->catalog_models[std::move(list.provider_id)] = std::move(list.models);
    }
    notify();
}

bool Workspace::guest_provider_choice_allowed(std::string_view provider_id, std::string_view model) const {
    return model_catalog::guest_choice_allowed(look().settings().current(), agents().model_cache(), provider_id, model);
}

void Workspace::open_model_menu(std::uint64_t block_id, state::WindowPoint point) {
    // The menu opens before any list is asked for; a listing that ends later calls `notify()`
    // itself.
    overlays().open_model_menu(state::AgentMenu{block_id, point});
    if (model_catalog::uses_host_catalog(party_session().party())) {
        const blocks::AgentBlock* agent = agent_of(find_block(block_id));
        if (party_session().party()->has_host() && party_session().party()->conn) {
            // The id is empty when the block is gone or is no agent; the request is still sent,
            // and the host answers it with its catalogue.
            const std::string provider_id = agent ? std::string(agent->provider.view()) : std::string();
            party_session().party()->conn->unicast(*party_session().party()->host_id,
                                                   party::Frame{party::frames::RequestModels{provider_id}});
        }
    } else if (auto pi = block_pi_provider(canvas().blocks(), block_id)) {
        fetch_models(pi->provider, pi->api_key);
    }
    notify();
}

}  // namespace zanfold::app
