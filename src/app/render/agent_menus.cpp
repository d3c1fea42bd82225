// The provider and model menus: their row sources, the shared menu layer and the rows.
#include "app/render/agent_menus.h"

#include <memory>
#include <utility>

#include "app/model_catalog.h"
#include "app/render/context_menus.h"
#include "app/render/overlay.h"
#include "app/workspace.h"
#include "views/fonts.h"

namespace zanfold::app::render {

namespace {

using MenuField = std::optional<state::AgentMenu> Workspace::*;

const blocks::AgentBlock* agent_of(Workspace& ws, std::uint64_t id) {
    const blocks::Block* block = ws.find_block(id);
    return block ? std::get_if<blocks::AgentBlock>(&block->kind.value) : nullptr;
}

// Empties a menu's field; redraws when it was open.
void close_menu(Workspace& ws, MenuField field) {
    if (!(ws.*field)) return;
    (ws.*field).reset();
    ws.notify();
}

// The full-window layer: the backdrop that closes the menu, then the panel. Presses and wheel turns
// stop here.
ui::Element menu_layer(Workspace& ws, const char* backdrop_id, MenuField field, ui::Element panel) {
    return overlay_layer()
        .child(ui::div()
                   .id(backdrop_id)
                   .absolute()
                   .left(0)
                   .top(0)
                   .size_full()
                   .on_click([weak = ws.weak_from_this(), field](const ui::ClickEvent&, ui::EventContext&) {
                       if (auto w = weak.lock()) close_menu(*w, field);
                   }))
        .child(std::move(panel));
}

// A row under the pointer: control surface and bright text.
ui::Element&& hoverable(ui::Element&& row, const Theme& theme) {
    const ui::Color fill = theme[3];
    const ui::Color text = theme[10];
    return std::move(row).hover([fill, text](ui::Style& style) {
        style.background = fill;
        style.text.color = text;
    });
}

// The click of a row: the block's new provider and model, then the menu closes.
ui::Listener<ui::ClickEvent> choose(Workspace& ws, MenuField field, std::uint64_t block_id, std::string provider,
                                    std::string model) {
    return [weak = ws.weak_from_this(), field, block_id, provider = std::move(provider), model = std::move(model)](
               const ui::ClickEvent&, ui::EventContext&) {
        auto w = weak.lock();
        if (!w) return;
        w->set_agent_provider(block_id, provider, model);
        close_menu(*w, field);
    };
}

}  // namespace

// ---- Rows ----

std::vector<ProviderRow> provider_rows(const std::optional<state::PartyState>& party,
                                       const persist::GlobalState& settings) {
    std::vector<ProviderRow> rows;
    if (model_catalog::uses_host_catalog(party)) {
        for (const party::ProviderInfo& info : party->provider_catalog)
            rows.push_back({info.id, info.label, info.model});
        return rows;
    }
    for (const persist::ProviderConfig& config : settings.effective_providers())
        rows.push_back({config.id, config.label.value_or(config.id), config.model});
    return rows;
}

std::string checked_label(std::string_view label, bool current) {
    return current ? "\u2713 " + std::string(label) : std::string(label);
}

ModelMenuContent model_menu_content(const std::optional<state::PartyState>& party,
                                    const std::map<std::string, std::vector<std::string>>& model_cache,
                                    const std::set<std::string>& models_failed, std::string_view provider_id,
                                    std::string_view pi_provider) {
    const auto& lists = model_catalog::uses_host_catalog(party) ? party->catalog_models : model_cache;
    const std::string key(model_catalog::uses_host_catalog(party) ? provider_id : pi_provider);
    if (const auto found = lists.find(key); found != lists.end()) return {found->second, {}};
    const bool failed = models_failed.count(std::string(pi_provider)) != 0;
    return {std::nullopt, std::string(failed ? kModelsFailedText : kModelsLoadingText)};
}

// ---- Elements ----

std::optional<ui::Element> render_provider_menu(Workspace& ws) {
    if (!ws.provider_menu) return std::nullopt;
    const Theme theme = ws.theme;
    const state::AgentMenu menu = *ws.provider_menu;
    const blocks::AgentBlock* agent = agent_of(ws, menu.block_id);
    const std::string current = agent ? std::string(agent->provider.view()) : std::string();

    // A guest shows the host's catalogue; the others read their settings afresh every frame.
    persist::GlobalState settings;
    if (!model_catalog::uses_host_catalog(ws.party)) settings = persist::settings_or_defaults();
    ui::Element panel = panel_shell(theme, menu.position.x, menu.position.y);
    std::uint64_t index = 0;
    for (ProviderRow& row : provider_rows(ws.party, settings)) {
        const bool is_current = row.id == current;
        panel.child(hoverable(ui::div()
                                  .id("provider-item", index++)
                                  .flex_row()
                                  .items_center()
                                  .justify_between()
                                  .p_y(5)
                                  .p_x(10)
                                  .gap(20)
                                  .text_size(12)
                                  .text_color(is_current ? theme[10] : theme[9])
                                  .cursor_pointer()
                                  .whitespace_nowrap()
                                  .child(ui::text(checked_label(row.label, is_current)))
                                  .child(ui::div()
                                             .text_size(10)
                                             .text_color(theme[12])
                                             .font_family(fonts::mono_family())
                                             .child(ui::text(row.model))),
                              theme)
                        .on_click(choose(ws, &Workspace::provider_menu, menu.block_id, row.id, row.model)));
    }
    return menu_layer(ws, "provider-menu-backdrop", &Workspace::provider_menu,
                      placed_inside(ws.host_window(), std::move(panel), {menu.position.x, menu.position.y}));
}

std::optional<ui::Element> render_model_menu(Workspace& ws) {
    if (!ws.model_menu) return std::nullopt;
    const Theme theme = ws.theme;
    const state::AgentMenu menu = *ws.model_menu;
    const blocks::AgentBlock* agent = agent_of(ws, menu.block_id);
    const std::string provider = agent ? std::string(agent->provider.view()) : std::string();
    const std::string model = agent ? std::string(agent->model.view()) : std::string();
    const auto pi = Workspace::block_pi_provider(ws.blocks, menu.block_id);
    const std::string pi_provider = pi ? pi->provider : std::string();

    ui::Element panel = panel_shell(theme, menu.position.x, menu.position.y);
    const ModelMenuContent content =
        model_menu_content(ws.party, ws.model_cache, ws.models_failed, provider, pi_provider);
    if (!content.models) {
        panel.child(ui::div()
                        .id("model-menu-message")
                        .p_y(6)
                        .p_x(10)
                        .text_size(11)
                        .text_color(theme[12])
                        .whitespace_nowrap()
                        .child(ui::text(content.message)));
    } else {
        std::uint64_t index = 0;
        for (const std::string& id : *content.models) {
            const bool is_current = id == model;
            panel.child(hoverable(ui::div()
                                      .id("model-item", index++)
                                      .p_y(5)
                                      .p_x(10)
                                      .text_size(12)
                                      .font_family(fonts::mono_family())
                                      .text_color(is_current ? theme[10] : theme[9])
                                      .cursor_pointer()
                                      .whitespace_nowrap()
                                      .child(ui::text(checked_label(id, is_current))),
                                  theme)
                            .on_click(choose(ws, &Workspace::model_menu, menu.block_id, provider, id)));
        }
    }
    return menu_layer(ws, "model-menu-backdrop", &Workspace::model_menu,
                      placed_inside(ws.host_window(), std::move(panel), {menu.position.x, menu.position.y}));
}

}  // namespace zanfold::app::render
