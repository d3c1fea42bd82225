// The provider and model menus: their row sources and rows, in the kit's menu layer and panel.
#include "app/render/agent_menus.h"

#include <memory>
#include <utility>

#include "app/model_catalog.h"
#include "app/render/kit.h"
#include "app/render/overlay.h"
#include "app/workspace.h"
#include "views/fonts.h"

namespace zanfold::app::render {

namespace {

// Which of the two agent menus: the overlays' operation that closes it.
using MenuField = bool (Overlays::*)();

// The result is null both when no block has this id and when the block is of another kind, because
// get_if on a pointer yields null for any other alternative. Both menus accept that null and fall
// back to empty strings, so an open menu can outlast its block.
const blocks::AgentBlock* agent_of(Workspace& ws, std::uint64_t id) {
    const blocks::Block* block = std::as_const(ws).find_block(id);
    return block ? std::get_if<blocks::AgentBlock>(&block->kind.value) : nullptr;
}

// Closes a menu; redraws when it was open.
void close_menu(Workspace& ws, MenuField field) {
    // The parentheses around the member pointer access are needed, since a call binds tighter than
    // `.*`. The operation's result decides the redraw, so closing a menu that is already closed
    // costs none.
    if ((ws.overlays().*field)()) ws.notify();
}

// The layer of a menu whose backdrop closes it through `field`.
ui::Element agent_menu_layer(Workspace& ws, const char* backdrop_id, MenuField field, ui::Element panel) {
    // The lambda copies only the member pointer and gets the workspace as an argument when it
    // runs, so it holds no reference to `ws`.
    return menu_layer(
        ws, backdrop_id, [field](Workspace& w) { close_menu(w, field); }, std::move(panel));
}

// The click of a row: the block's new provider and model, then the menu closes.
ui::Listener<ui::ClickEvent> choose(Workspace& ws, MenuField field, std::uint64_t block_id, std::string provider,
                                    std::string model) {
    // The listener is handed a weak pointer and captures the block's id and its own strings. It
    // therefore doesn't own the workspace, and it keeps no pointer to a block or row that may be
    // gone by the time of the click.
    return on_workspace<ui::ClickEvent>(
        ws.weak_from_this(), [field, block_id, provider = std::move(provider), model = std::move(model)](Workspace& w) {
            // Provider and model are always set as a pair: a provider row brings its own listed
            // model, while a model row passes the block's current provider back.
            w.set_agent_provider(block_id, provider, model);
            close_menu(w, field);
        });
}

}  // namespace

// ---- Rows ----

std::vector<ProviderRow> provider_rows(const std::optional<state::PartyState>& party,
                                       const persist::GlobalState& settings) {
    std::vector<ProviderRow> rows;
    // This test must come before `party` is dereferenced below, which relies on it being true only
    // when there is a party state.
    if (model_catalog::uses_host_catalog(party)) {
        for (const party::ProviderInfo& info : party->provider_catalog)
            rows.push_back({info.id, info.label, info.model});
        return rows;
    }
    // A provider without a label is shown by its id, so a config with id "p1" and no label gives a
    // row labelled "p1".
    for (const persist::ProviderConfig& config : settings.effective_providers())
        rows.push_back({config.id, config.label.value_or(config.id), config.model});
    return rows;
}

std::string checked_label(std::string_view label, bool current) {
    // For example, "m1" becomes "✓ m1" when current and stays "m1" otherwise, with no padding to
    // line the two up.
    return current ? "\u2713 " + std::string(label) : std::string(label);
}

ModelMenuContent model_menu_content(const std::optional<state::PartyState>& party,
                                    const std::map<std::string, std::vector<std::string>>& model_cache,
                                    const std::set<std::string>& models_failed, std::string_view provider_id,
                                    std::string_view pi_provider) {
    const auto& lists = model_catalog::uses_host_catalog(party) ? party->catalog_models : model_cache;
    // The key has to match the chosen lists: the host's are looked up by the block's provider id,
    // the local cache by the pi provider.
    const std::string key(model_catalog::uses_host_catalog(party) ? provider_id : pi_provider);
    // A list that is found wins over a recorded failure. An empty list counts as found too, and
    // gives a menu with neither rows nor message.
    if (const auto found = lists.find(key); found != lists.end()) return {found->second, {}};
    const bool failed = models_failed.count(std::string(pi_provider)) != 0;
    return {std::nullopt, std::string(failed ? kModelsFailedText : kModelsLoadingText)};
}

// ---- Elements ----

std::optional<ui::Element> render_provider_menu(Workspace& ws) {
    if (!ws.overlays().provider_menu()) return std::nullopt;
    const views::Theme theme = ws.look().theme();
    const state::AgentMenu menu = *ws.overlays().provider_menu();
    const blocks::AgentBlock* agent = agent_of(ws, menu.block_id);
    const std::string current = agent ? std::string(agent->provider.view()) : std::string();

    // A guest shows the host's catalogue; the others read their settings afresh every frame.
    persist::GlobalState settings;
    // With the host's catalogue the settings stay default-constructed, which is harmless because
    // provider_rows makes the same test and then never reads them.
    if (!model_catalog::uses_host_catalog(ws.party_session().party())) settings = ws.look().settings().current();
    ui::Element panel = menu_panel(theme, menu.position.x, menu.position.y);
    std::uint64_t index = 0;
    for (ProviderRow& row : provider_rows(ws.party_session().party(), settings)) {
        // Only the provider id is compared, so the row stays checked after another model was
        // picked for the same provider.
        const bool is_current = row.id == current;
        // Rows are keyed by position, 0, 1, 2 and so on, which keeps their element ids distinct
        // even if two providers had the same id. The strings passed to `choose` are copied, as the
        // rows themselves live only as long as this loop.
        panel.child(menu_row(theme, {"provider-item", index++}, checked_label(row.label, is_current),
                             menu_detail(theme).font_family(fonts::mono_family()).child(ui::text(row.model)),
                             is_current ? views::Slot::TextStrong : views::Slot::Text)
                        .on_click(choose(ws, &Overlays::close_provider_menu, menu.block_id, row.id, row.model)));
    }
    return agent_menu_layer(ws, "provider-menu-backdrop", &Overlays::close_provider_menu,
                            menu_inside(ws.host_window(), std::move(panel), {menu.position.x, menu.position.y}));
}

std::optional<ui::Element> render_model_menu(Workspace& ws) {
    if (!ws.overlays().model_menu()) return std::nullopt;
    const views::Theme theme = ws.look().theme();
    const state::AgentMenu menu = *ws.overlays().model_menu();
    const blocks::AgentBlock* agent = agent_of(ws, menu.block_id);
    const std::string provider = agent ? std::string(agent->provider.view()) : std::string();
    const std::string model = agent ? std::string(agent->model.view()) : std::string();
    const auto pi = Workspace::block_pi_provider(ws.canvas().blocks(), menu.block_id);
    // Without a pi provider the lookup key is empty, and the menu is still built.
    const std::string pi_provider = pi ? pi->provider : std::string();

    ui::Element panel = menu_panel(theme, menu.position.x, menu.position.y);
    const ModelMenuContent content = model_menu_content(ws.party_session().party(), ws.agents().model_cache(),
                                                        ws.agents().models_failed(), provider, pi_provider);
    // The test is for a missing list, not an empty one; only a missing list comes with a message
    // to show.
    if (!content.models) {
        panel.child(ui::div()
                        .id("model-menu-message")
                        .p_y(6)
                        .p_x(kMenuRowPadX)
                        .text_size(11)
                        .text_color(theme[views::Slot::TextDim])
                        .whitespace_nowrap()
                        .child(ui::text(content.message)));
    } else {
        std::uint64_t index = 0;
        for (const std::string& id : *content.models) {
            // Model ids are compared exactly, so a block whose model isn't in the list gets no
            // checked row.
            const bool is_current = id == model;
            panel.child(
                menu_entry(theme, {"model-item", index++}, is_current ? views::Slot::TextStrong : views::Slot::Text)
                    .font_family(fonts::mono_family())
                    .child(ui::text(checked_label(id, is_current)))
                    .on_click(choose(ws, &Overlays::close_model_menu, menu.block_id, provider, id)));
        }
    }
    // The close operation here must be the one given to the rows above, so that the backdrop and a
    // choice close the same menu.
    return agent_menu_layer(ws, "model-menu-backdrop", &Overlays::close_model_menu,
                            menu_inside(ws.host_window(), std::move(panel), {menu.position.x, menu.position.y}));
}

}  // namespace zanfold::app::render
