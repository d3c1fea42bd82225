// The provider and model menus of an agent block: small panels at the press that opened them, over
// a transparent backdrop that closes them. Rows come from this window's settings and model cache,
// or, for a party guest, from the catalogue the host sent. Choosing a row sets the block's
// provider and model.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/state.h"
#include "model/global_state.h"
#include "ui/element.h"
#include "views/theme.h"

namespace zanfold::app {
class Workspace;
}

namespace zanfold::app::render {

// ---- Rows ----

// One provider row: the id it chooses, the label shown and the model shown beside it.
struct ProviderRow {
    std::string id, label, model;
    friend bool operator==(const ProviderRow&, const ProviderRow&) = default;
};
// The provider rows: the host's catalogue for a guest (also while no host is named), else the
// effective providers of `settings` (label, else id).
std::vector<ProviderRow> provider_rows(const std::optional<state::PartyState>& party,
                                       const persist::GlobalState& settings);
// "✓ " and the label when the row's id is the current one (byte for byte), else the label alone.
std::string checked_label(std::string_view label, bool current);

// What the model menu shows: the list when one is known, else a message.
struct ModelMenuContent {
    std::optional<std::vector<std::string>> models;
    std::string message;  // when there is no list
    friend bool operator==(const ModelMenuContent&, const ModelMenuContent&) = default;
};
inline constexpr std::string_view kModelsLoadingText = "loading models\u2026";
inline constexpr std::string_view kModelsFailedText = "couldn't load models";
// The model list of a guest from the host's lists under the block's provider id, else from the
// cache under the agent-side name; without one "couldn't load models" when that name's last
// listing failed, else "loading models…".
ModelMenuContent model_menu_content(const std::optional<state::PartyState>& party,
                                    const std::map<std::string, std::vector<std::string>>& model_cache,
                                    const std::set<std::string>& models_failed, std::string_view provider_id,
                                    std::string_view pi_provider);

// ---- Elements ----

// The provider menu's layer while `provider_menu` is set ("provider-menu-backdrop", "provider-item" i).
std::optional<ui::Element> render_provider_menu(Workspace& ws);
// The model menu's layer while `model_menu` is set ("model-menu-backdrop", "model-item" i).
std::optional<ui::Element> render_model_menu(Workspace& ws);

}  // namespace zanfold::app::render
