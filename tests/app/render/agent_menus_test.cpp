// The provider and model menus of an agent block: where their rows come from (own settings and
// cache, or the host's catalogue), the exact "✓ " marks, the messages while no list is known, and
// that rows and backdrops close them without anything reaching the canvas.
#include "support/render_test_support.h"

#include "app/render/agent_menus.h"
#include "support/relay_process.h"
#include "support/scoped_env.h"
#include "views/fonts.h"

#include <QImage>

#include <fstream>
#include <list>

#include <gtest/gtest.h>

namespace zanfold::testing {
namespace {

using app::render::ModelMenuContent;
using app::render::ProviderRow;

// The role follows from the two ids: a host id equal to the own id makes this the host, a
// different one makes it a guest, and none means that the host is not known yet.
app::state::PartyState party_of(std::optional<std::string> host_id, std::string own = "me") {
    app::state::PartyState party;
    party.own_peer_id = std::move(own);
    party.host_id = std::move(host_id);
    return party;
}

// Solo users and hosts get rows from their own settings; guests get the host's catalogue. A guest
// with no catalogue, or a party with no host, gets no rows at all rather than falling back to its
// own settings, whose providers the host may not have.
TEST(AgentMenuRows, ProvidersFromTheSettingsOrTheHostsCatalogue) {
    persist::GlobalState settings;
    settings.providers = {{"a", std::nullopt, "openai", "m1", std::nullopt, std::nullopt},
                          {"b", "Bee", "x", "m2", std::nullopt, std::nullopt}};
    // A row is id, label and model. Provider "a" has no label, so its id stands in for it.
    const std::vector<ProviderRow> own = {{"a", "a", "m1"}, {"b", "Bee", "m2"}};
    auto guest = party_of("host");
    guest.provider_catalog = {{"h1", "Host one", "hm"}};
    const auto empty_guest = party_of("host");
    const auto no_host = party_of(std::nullopt);
    const auto host = party_of("me");
    struct Case {
        const char* name;
        std::optional<app::state::PartyState> party;
        std::vector<ProviderRow> rows;
    };
    const Case cases[] = {
        {"solo", std::nullopt, own},
        {"host", host, own},
        {"guest", guest, {{"h1", "Host one", "hm"}}},
        {"guest without a catalogue", empty_guest, {}},
        {"party without a host yet", no_host, {}},
    };
    for (const Case& c : cases) EXPECT_EQ(app::render::provider_rows(c.party, settings), c.rows) << c.name;
    // Without providers the built-in one is offered.
    EXPECT_EQ(app::render::provider_rows(std::nullopt, {}).size(), 1u);
}

// An absent list and an empty one are different results: without a list there is a message, while
// an empty list is a valid answer and carries none.
TEST(AgentMenuRows, ModelListOrMessage) {
    // The own cache is keyed by the pi provider, such as "openai", but the host's lists are keyed
    // by the provider id, such as "work". The cases give both names so that a mix-up is seen.
    const std::map<std::string, std::vector<std::string>> cache = {{"openai", {"gpt-4o", "o3"}}, {"empty", {}}};
    auto guest = party_of("host");
    guest.catalog_models = {{"work", {"c"}}};
    const std::vector<std::string> listed = {"gpt-4o", "o3"};
    struct Case {
        const char* name;
        std::optional<app::state::PartyState> party;
        std::set<std::string> failed;
        std::string provider_id, pi_provider;
        ModelMenuContent content;
    };
    const Case cases[] = {
        {"cached", std::nullopt, {}, "work", "openai", {listed, {}}},
        {"not yet listed", std::nullopt, {}, "work", "anthropic", {std::nullopt, "loading models\u2026"}},
        {"last listing failed",
         std::nullopt,
         {"anthropic"},
         "work",
         "anthropic",
         {std::nullopt, "couldn't load models"}},
        {"an empty list is a list", std::nullopt, {}, "work", "empty", {std::vector<std::string>{}, {}}},
        {"guest: the host's list under the provider id",
         guest,
         {},
         "work",
         "openai",
         {std::vector<std::string>{"c"}, {}}},
        {"guest: nothing from the host yet", guest, {}, "home", "openai", {std::nullopt, "loading models\u2026"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(app::render::model_menu_content(c.party, cache, c.failed, c.provider_id, c.pi_provider), c.content)
            << c.name;
    }
}

// Fixture for the menus as drawn. Tests that need certain providers write the settings file before
// they open a window.
class AgentMenus : public RenderFixture {
protected:
    void write_settings(const std::string& json) {
        // The directory is made first because opening an ofstream does not create it. The
        // temporary stream closes at the end of the statement, so the file is complete on return.
        std::filesystem::create_directories(home_ / ".zanfold");
        std::ofstream(home_ / ".zanfold" / "state.json") << json;
    }
    // A window with one agent block using `provider` and `model`.
    void open_with_agent(std::string provider, std::string model) {
        open_window(true, {1000, 700});
        // The block covers 20 to 420 across and 20 to 320 down, so the menus are opened over it
        // and a press that falls through them would land on it.
        blocks::Block block = agent_at(kBlock, {{20, 20}, 400, 300});
        auto& agent = std::get<blocks::AgentBlock>(block.kind.value);
        agent.provider = SharedText(std::move(provider));
        agent.model = SharedText(std::move(model));
        show({std::move(block)});
    }
    static constexpr std::uint64_t kBlock = 4;
};

// The two ids differ only in case and share a label text, so a comparison that ignored case would
// mark both rows.
TEST_F(AgentMenus, ProviderMenuMarksOnlyTheExactIdAndCloses) {
    write_settings(R"({"recent_projects":[],"providers":[
        {"id":"openai","label":"OpenAI","provider":"openai","model":"gpt-4o"},
        {"id":"OpenAI","provider":"openai","model":"o3"}]})");
    open_with_agent("openai", "gpt-4o");
    ws->overlays().open_provider_menu(app::state::AgentMenu{kBlock, {200, 150}});
    window->draw(true);
    const views::Theme& t = ws->look().theme();
    // An element's text joins that of its children without a separator: mark and label, then the
    // model.
    EXPECT_EQ(window->text(ui::ElementId("provider-item", 0)), "\u2713 OpenAIgpt-4o");
    EXPECT_EQ(window->text(ui::ElementId("provider-item", 1)), "OpenAIo3");  // differs in case: no mark
    EXPECT_EQ(window->find(ui::ElementId("provider-item", 0))->style().text.color, t[views::Slot::TextStrong]);
    EXPECT_EQ(window->find(ui::ElementId("provider-item", 1))->style().text.color, t[views::Slot::Text]);
    // The second child of a row is its model name, which is set in the monospaced family while the
    // label is not checked here.
    const ui::Element& model = window->find(ui::ElementId("provider-item", 1))->child_elements()[1];
    EXPECT_EQ(model.style().text.family, fonts::mono_family());
    const ui::Bounds first = *window->bounds(ui::ElementId("provider-item", 0));
    EXPECT_NEAR(first.left(), 200, 1.01);  // the panel sits at the press
    // The panel opens at 150 and the first row starts 4 below, with about one unit of tolerance.
    EXPECT_NEAR(first.top(), 154, 1.01);
    EXPECT_GE(first.size.width, 188);

    // A press beside the panel closes it and reaches nothing below (the block stays unselected).
    ASSERT_TRUE(window->click({100, 100}));
    EXPECT_FALSE(ws->overlays().provider_menu().has_value());
    EXPECT_FALSE(ws->canvas().selected_block().has_value());

    ws->overlays().open_provider_menu(app::state::AgentMenu{kBlock, {200, 150}});
    window->draw(true);
    ASSERT_TRUE(window->click(ui::ElementId("provider-item", 1)));
    EXPECT_FALSE(ws->overlays().provider_menu().has_value());
}

// Takes one menu through its three states without a real host: no list yet, a list, and an empty
// list. The party is edited directly where a message from the host would otherwise change it.
TEST_F(AgentMenus, GuestModelMenuWaitsForTheHostsListThenMarksTheCurrentModel) {
    open_with_agent("work", "b");
    ws->party_session().set_party(party_of("host"));
    // The model menu is opened first on purpose of the later click: it must lie on top although
    // the provider menu was opened after it.
    ws->overlays().open_model_menu(app::state::AgentMenu{kBlock, {300, 120}});
    ws->overlays().open_provider_menu(app::state::AgentMenu{kBlock, {100, 120}});  // both may be open
    window->draw(true);
    EXPECT_EQ(window->text("model-menu-message"), "loading models\u2026");
    EXPECT_EQ(window->find(ui::ElementId("provider-item", 0)), nullptr);  // the host sent no providers yet

    // The menu stays open meanwhile; the next draw reads the party again, so the list replaces the
    // message without reopening.
    ws->party_session().live_party()->catalog_models["work"] = {"a", "b"};
    window->draw(true);
    EXPECT_EQ(window->find("model-menu-message"), nullptr);
    EXPECT_EQ(window->text(ui::ElementId("model-item", 0)), "a");
    EXPECT_EQ(window->text(ui::ElementId("model-item", 1)), "\u2713 b");
    EXPECT_EQ(window->find(ui::ElementId("model-item", 1))->style().text.color,
              ws->look().theme()[views::Slot::TextStrong]);
    EXPECT_EQ(window->find(ui::ElementId("model-item", 0))->style().text.family, fonts::mono_family());

    // The model menu lies above the provider menu; its row closes only its own menu.
    ASSERT_TRUE(window->click(ui::ElementId("model-item", 0)));
    EXPECT_FALSE(ws->overlays().model_menu().has_value());
    EXPECT_TRUE(ws->overlays().provider_menu().has_value());

    // The key stays in the map with an empty list, which is not the same as the host having sent
    // nothing.
    ws->party_session().live_party()->catalog_models["work"] = {};
    ws->overlays().open_model_menu(app::state::AgentMenu{kBlock, {300, 120}});
    window->draw(true);
    EXPECT_EQ(window->find("model-menu-message"), nullptr);  // an empty list: an empty panel
    EXPECT_EQ(window->find(ui::ElementId("model-item", 0)), nullptr);
    // The provider menu is still open from before, so this also checks that the model menu's
    // backdrop is the one that receives the click.
    ASSERT_TRUE(window->click(ui::ElementId("model-menu-backdrop")));
    EXPECT_FALSE(ws->overlays().model_menu().has_value());
}

TEST_F(AgentMenus, EscapeClosesBothMenusAndTheSettings) {
    open_with_agent("work", "b");
    ws->overlays().open_provider_menu(app::state::AgentMenu{kBlock, {100, 120}});
    ws->overlays().open_model_menu(app::state::AgentMenu{kBlock, {300, 120}});
    ws->overlays().set_settings_open(true);
    window->draw(true);
    // Moves the focus to the canvas, so that Escape is handled there and not by a focused text
    // field.
    ws->focus_canvas();
    ASSERT_TRUE(window->key("escape"));
    EXPECT_FALSE(ws->overlays().provider_menu().has_value());
    EXPECT_FALSE(ws->overlays().model_menu().has_value());
    EXPECT_FALSE(ws->overlays().settings_open());
}

// Draws both menus side by side with the host's data, saves the picture and checks two pixels of
// the model panel.
TEST_F(AgentMenus, ImageOfBothMenus) {
    fonts::register_font_files(fonts::bundled_font_files());
    write_settings(R"({"recent_projects":[],"providers":[
        {"id":"work","label":"Work","provider":"openai","model":"gpt-4o"},
        {"id":"home","provider":"openrouter","model":"anthropic/claude-sonnet-4.5"}]})");
    open_with_agent("work", "o3");
    ws->overlays().open_provider_menu(app::state::AgentMenu{kBlock, {80, 120}});
    ws->overlays().open_model_menu(app::state::AgentMenu{kBlock, {520, 120}});
    ws->party_session().set_party(party_of("host"));
    // As a guest the window takes its rows from this catalogue, so the providers written to the
    // settings are not what the picture shows.
    ws->party_session().live_party()->provider_catalog = {{"work", "Work", "gpt-4o"},
                                                          {"home", "home", "anthropic/claude-sonnet-4.5"}};
    ws->party_session().live_party()->catalog_models["work"] = {"gpt-4o", "o3", "o4-mini"};
    window->draw(true);
    const QImage image = window->grab();
    const auto dir = std::filesystem::path(ZANFOLD_TEST_IMAGES_DIR);
    std::filesystem::create_directories(dir);
    ASSERT_TRUE(image.save(QString::fromStdString((dir / "agent-menus-dark.png").string())));
    const views::Theme& t = ws->look().theme();
    const auto seen = [&](int x, int y) { return image.pixelColor(x, y); };
    const auto want = [](const Rgba& c) { return ui::to_qcolor(c); };
    // The third row is not the current model, so it has no mark. The sample is taken close to its
    // right edge and top, clear of the name.
    const ui::Bounds row = *window->bounds(ui::ElementId("model-item", 2));
    EXPECT_EQ(seen(int(row.right() - 3), int(row.top() + 2)), want(t[views::Slot::Surface]));  // the panel's fill
    // The menu was opened at x = 520, so that column is the panel's left border, at the height of
    // the same row.
    EXPECT_EQ(seen(520, int(row.top() + 2)), want(t[views::Slot::Outline]));  // its left border at the press
}

// A guest's window in a party on a real relay whose host lists its models with the stand-in pi: the
// guest's press on the model button asks the host, whose list fills the guest's menu; a row chosen
// there changes the block on the host.
TEST_F(AgentMenus, AGuestsModelButtonShowsTheHostsModelsAndItsChoiceReachesTheHost) {
    std::string error;
    // The reason for a failed start comes back through the string, so the assertion can print it.
    const auto relay = RelayProcess::start({}, &error);
    ASSERT_TRUE(relay) << error;
    write_settings(R"({"recent_projects":[],"providers":[
        {"id":"work","label":"Work","provider":"openai","model":"gpt-4o"},
        {"id":"home","provider":"openrouter","model":"m-home"}]})");
    const auto bin = dir_.path() / "bin";
    std::filesystem::create_directories(bin);
    std::filesystem::create_symlink(ZANFOLD_FAKE_PI, bin / "pi");
    std::list<ScopedEnv> env;
    env.emplace_back("PATH", bin.string() + ":/usr/bin:/bin");
    // The line breaks are written as a backslash and an n, not as real ones. Each entry is a
    // provider and a model, and all three belong to openai.
    env.emplace_back("PI_FAKE_MODELS_OUT", "openai gpt-4o\\nopenai o3\\nopenai o4-mini\\n");
    env.emplace_back("PI_FAKE_LOG", (dir_.path() / "pi.log").string());

    // The host holds the agent block; the guest, this test's window, gets it with the host's canvas.
    auto host = open();
    blocks::Block block = agent_at(kBlock, {{20, 20}, 400, 300});
    std::get<blocks::AgentBlock>(block.kind.value).provider = SharedText("work");
    std::get<blocks::AgentBlock>(block.kind.value).model = SharedText("gpt-4o");
    // The block is put on the host's canvas before the party starts, so the guest receives it with
    // the canvas and not as a later change.
    host->canvas().mutable_blocks().push_back(block);
    host->start_party_with(false, "models", relay->url(), "Hana", "token-models");
    // The guest joins only after the relay has made this side the host; otherwise the roles could
    // depend on timing.
    ASSERT_TRUE(pump_until([&] { return host->party_session().party() && host->party_session().party()->is_host(); }));
    open_window(true, {1000, 700});
    ws->start_party_with(true, "models", relay->url(), "Gus", std::nullopt);
    // Knowing the host is not enough: the block arrives with the canvas, and the presses below
    // need it.
    ASSERT_TRUE(
        pump_until([&] { return ws->party_session().party()->has_host() && ws->find_block(kBlock) != nullptr; }));
    // Fixes the guest's view, so that the block and its model button lie inside the window
    // wherever the view was before.
    ws->canvas().set_viewport({{0, 0}, 1.0f});
    window->draw(true);
    // With an empty cache here, the models seen later can only come from the guest's press.
    ASSERT_TRUE(host->agents().model_cache().empty()) << "nobody listed models yet";

    window->mouse_down(window->center(ui::ElementId("agent-model", kBlock)));
    window->draw(true);
    ASSERT_TRUE(ws->overlays().model_menu().has_value());
    EXPECT_TRUE(ws->agents().models_in_flight().empty()) << "a guest lists nothing itself";
    // Each round draws before it looks, because rows exist only in a drawn tree. Waiting for the
    // third row means waiting for the whole list.
    ASSERT_TRUE(pump_until([&] {
        window->draw(true);
        return window->find(ui::ElementId("model-item", 2)) != nullptr;
    })) << "the host's models never reached the guest's menu: "
        << window->text("model-menu-message").value_or("<no message>");
    EXPECT_EQ(window->text(ui::ElementId("model-item", 0)), "\u2713 gpt-4o");
    EXPECT_EQ(window->text(ui::ElementId("model-item", 1)), "o3");
    // The host caches the list under the pi provider "openai", although the guest's menu was
    // opened for provider "work".
    EXPECT_EQ(host->agents().model_cache().at("openai"), (std::vector<std::string>{"gpt-4o", "o3", "o4-mini"}));

    ASSERT_TRUE(window->click(ui::ElementId("model-item", 1)));
    EXPECT_FALSE(ws->overlays().model_menu().has_value());
    const auto model_of = [&](app::Workspace& w) {
        return std::string(std::get<blocks::AgentBlock>(w.find_block(kBlock)->kind.value).model.view());
    };
    // Waits for both sides, so the test fails if the choice stays on the guest or if the host does
    // not keep it.
    ASSERT_TRUE(pump_until([&] { return model_of(*host) == "o3" && model_of(*ws) == "o3"; }))
        << "host: " << model_of(*host) << ", guest: " << model_of(*ws);
    // The guest's window belongs to the fixture and outlives the local relay, so it leaves the
    // party while the relay is still running.
    ws->leave_party();
    host.reset();
}

// The provider and model menus of a block at the window's bottom-right corner open inside the
// window, so that every row can be reached.
TEST_F(AgentMenus, MenusPressedOpenNearTheCornerStayInsideTheWindow) {
    // Two providers are needed, since the provider button is not drawn when there is only one.
    write_settings(R"({"recent_projects":[],"providers":[
        {"id":"openai","label":"OpenAI","provider":"openai","model":"gpt-4o"},
        {"id":"other","label":"Other","provider":"openai","model":"o3"}]})");
    open_window(true, {1000, 700});
    // The block ends at 640 + 350 = 990 and 440 + 250 = 690, ten units from the window's edges, so
    // a panel placed freely at the press could run outside.
    blocks::Block block = agent_at(kBlock, {{640, 440}, 350, 250});
    auto& agent = std::get<blocks::AgentBlock>(block.kind.value);
    agent.provider = SharedText("openai");
    agent.model = SharedText("gpt-4o");
    show({std::move(block)});
    for (const char* button : {"agent-provider", "agent-model"}) {
        ASSERT_TRUE(window->click(ui::ElementId(button, kBlock))) << button;
        window->draw(true);
        // Both menus use the same panel id, so the lookup is clear only while one of them is open.
        const auto panel = window->bounds(ui::ElementId("menu-panel"));
        ASSERT_TRUE(panel) << button;
        EXPECT_LE(panel->right(), 1000.0f) << button;
        EXPECT_LE(panel->bottom(), 700.0f) << button;
        EXPECT_GE(panel->left(), 0.0f) << button;
        // Closes the menu before the next button is tried; its backdrop would otherwise take that
        // click.
        window->key("escape");
        window->draw(true);
    }
}

}  // namespace
}  // namespace zanfold::testing
