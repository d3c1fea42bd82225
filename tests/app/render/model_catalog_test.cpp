// The model catalogue with the stand-in pi: one listing per provider at a time, a list kept for an
// hour, failures and hung listings marked failed, and a guest's request answered by the host over
// a real relay. Also what the host sends and accepts.
#include "support/app_test_support.h"

#include "app/model_catalog.h"
#include "app/render/agent_menus.h"
#include "app/workspace.h"
#include "party/client.h"
#include "rt/runtime.h"
#include "support/relay_peer.h"
#include "support/relay_process.h"

#include <gtest/gtest.h>

#include <fstream>
#include <list>
#include <sstream>

namespace zanfold::app {
namespace {

using std::chrono::seconds;
using testing::pump_until;
using testing::ScopedEnv;

// Checks the model catalogue first as plain functions over literal settings and caches, then
// through a live workspace whose child processes find a fake pi on PATH. The fixture prepares
// environment and settings before it opens the workspace. A fetch puts its provider in flight at
// once, and the tests pump until it leaves, then read the cached list, the failure marks and the
// log the fake wrote. The relay case opens a second workspace as guest and carries frames by hand
// from each connection into the other side's handler.
constexpr const char* kSettings = R"({"recent_projects":[],"providers":[
    {"id":"work","label":"Work","provider":"openai","model":"gpt-4o"},
    {"id":"home","provider":"openrouter","model":"m-home"}]})";

// The same two providers as kSettings, built in code for the tests that open no workspace. Keep
// the two in step: the guest test expects the providers that the frame test gets from here.
persist::GlobalState sample_settings() {
    persist::GlobalState settings;
    settings.providers = {{"work", "Work", "openai", "gpt-4o", std::nullopt, std::nullopt},
                          {"home", std::nullopt, "openrouter", "m-home", std::nullopt, std::nullopt}};
    return settings;
}

TEST(ModelCatalogFrame, ListsEveryProviderAndItsCachedModelsUnderItsId) {
    // The cache is keyed by provider name, the frame by config id, so "openai" comes out as
    // "work". "x" belongs to no configured provider and is dropped. "home" has no cached list: it
    // still appears among the providers, with its id as label because it has none of its own.
    const auto frame = model_catalog::catalog_frame(sample_settings(), {{"openai", {"gpt-4o", "o3"}}, {"x", {"y"}}});
    const std::vector<party::ProviderInfo> providers = {{"work", "Work", "gpt-4o"}, {"home", "home", "m-home"}};
    EXPECT_EQ(frame.providers, providers);
    const auto lists = party::read_model_lists(frame.models);
    ASSERT_TRUE(lists);
    const std::vector<party::ModelList> expected = {{"work", {"gpt-4o", "o3"}}};  // keyed by the config id
    EXPECT_EQ(lists.value(), expected);
}

TEST(ModelCatalogGuests, OnlyConfiguredProvidersAndKnownModelsAreAccepted) {
    const std::map<std::string, std::vector<std::string>> cache = {{"openai", {"gpt-4o", "o3"}}};
    struct Case {
        const char* provider;
        const char* model;
        bool allowed;
    };
    // Only openai has a cached list here. "home" with "m-home" passes all the same because that is
    // its configured model, and an empty model passes for a configured id. "Work" is refused
    // because it is the label, not the id.
    const Case cases[] = {
        {"work", "", true},          {"work", "gpt-4o", true},      {"work", "o3", true},
        {"work", "o4", false},       {"home", "m-home", true},      {"home", "o3", false},  // other provider's list
        {"Work", "gpt-4o", false},   {"openai", "o3", false},  // an agent-side name is not an id
        {"--tools=bash", "", false}, {"work", "--continue", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(model_catalog::guest_choice_allowed(sample_settings(), cache, c.provider, c.model), c.allowed)
            << c.provider << " " << c.model;
    }
}

class ModelCatalog : public testing::WorkspaceFixture {
protected:
    void SetUp() override {
        WorkspaceFixture::SetUp();
        bin_ = dir_.path() / "bin";
        std::filesystem::create_directories(bin_);
        // The link is named pi because a lookup through PATH goes by name; its directory stands
        // first in PATH below, ahead of any installed pi.
        std::filesystem::create_symlink(ZANFOLD_FAKE_PI, bin_ / "pi");
        log_ = dir_.path() / "pi.log";
        env_.emplace_back("PATH", bin_.string() + ":/usr/bin:/bin");
        env_.emplace_back("PI_FAKE_LOG", log_.string());
        // Values inherited from the shell that runs the tests would change what the listings do or
        // log, so these start out unset and a test sets just the ones it needs.
        for (const char* name :
             {"PI_FAKE_MODELS_OUT", "PI_FAKE_MODELS_ERR", "PI_FAKE_MODELS_HANG", "ZANFOLD_PI_BIN", "OPENAI_API_KEY"})
            env_.emplace_back(name, std::nullopt);
        std::filesystem::create_directories(home_ / ".zanfold");
        // Written before open(), so that the workspace starts with these providers configured.
        std::ofstream(home_ / ".zanfold" / "state.json") << kSettings;
        ws = open();
    }
    void TearDown() override {
        // The workspace goes first, while PATH and the log path still point at the fake. The
        // variables come next, and the base fixture is torn down last.
        ws.reset();
        env_.clear();
        WorkspaceFixture::TearDown();
    }
    // The listings the stand-in pi was started for.
    std::vector<json::Value> listings() {
        // Reads the log afresh on each call, one JSON object per line in start order. Lines that
        // do not parse or carry no argv are skipped, as are runs of pi started for something else.
        std::vector<json::Value> found;
        std::istringstream lines(testing::read_file(log_));
        std::string line;
        while (std::getline(lines, line)) {
            auto entry = json::parse_value(line);
            if (!entry) continue;
            const json::Value* argv = entry.value().find("argv");
            if (!argv) continue;
            for (const auto& arg : argv->as_array())
                if (arg.as_string() == "--list-models") found.push_back(entry.value());
        }
        return found;
    }
    // Tells only that no listing is in flight: it also holds before the first fetch and after a
    // failure. Call it after fetch_models, and check the cache or the failure marks separately.
    bool settled(const std::string& provider) { return ws->agents().models_in_flight().count(provider) == 0; }

    std::filesystem::path bin_, log_;
    // A list because growing it never moves its elements: each ScopedEnv stays one object from
    // construction to the clear() in TearDown.
    std::list<ScopedEnv> env_;
    std::shared_ptr<Workspace> ws;
};

TEST_F(ModelCatalog, OneListingAtATimeAndTheListIsReusedForAnHour) {
    // The first column must equal the provider exactly, so the "OpenAI" row is left out, and
    // columns after the model, such as 128K, are ignored. That leaves gpt-4o and o3.
    ScopedEnv out("PI_FAKE_MODELS_OUT", "openai gpt-4o 128K\\nopenai o3\\nOpenAI upper\\n");
    ScopedEnv err("PI_FAKE_MODELS_ERR", "openai gpt-4o\\n");
    ws->fetch_models("openai", "sk-listing");
    // Asked again while the first listing still runs. The single log entry checked below shows
    // that this call started no second process.
    ws->fetch_models("openai", "sk-listing");
    EXPECT_EQ(ws->agents().models_in_flight(), std::set<std::string>{"openai"});
    ASSERT_TRUE(pump_until([&] { return settled("openai"); }));
    EXPECT_EQ(ws->agents().model_cache().at("openai"), (std::vector<std::string>{"gpt-4o", "o3"}));
    EXPECT_TRUE(ws->agents().models_failed().empty());
    const auto started = listings();
    ASSERT_EQ(started.size(), 1u);
    const json::Value* key = started[0].find("env")->find("OPENAI_API_KEY");
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(key->as_string(), "sk-listing");  // the key travels in its variable only
    for (const auto& arg : started[0].find("argv")->as_array())
        EXPECT_EQ(arg.as_string().find("sk-"), std::string::npos);

    const auto now = std::chrono::steady_clock::now();
    // Back-dates the list instead of waiting: 3599 seconds is just inside the hour, 3601 just past
    // it. The fetch must follow within a second of taking `now`, or the first list would expire
    // too.
    ws->agents().set_models("openai", ws->agents().model_cache().at("openai"), now - seconds(3599));
    ws->fetch_models("openai", std::nullopt);
    EXPECT_TRUE(settled("openai"));  // still fresh: nothing started
    ws->agents().set_models("openai", ws->agents().model_cache().at("openai"), now - seconds(3601));
    ws->fetch_models("openai", std::nullopt);
    EXPECT_FALSE(settled("openai"));
    ASSERT_TRUE(pump_until([&] { return settled("openai"); }));
    // The first listing and the one after expiry; the fetch in between added none.
    EXPECT_EQ(listings().size(), 2u);
}

TEST_F(ModelCatalog, AFailedListingIsMarkedKeepsTheOldListAndIsClearedByTheNextOne) {
    ScopedEnv out("PI_FAKE_MODELS_OUT", "nothing for openai here\\n");
    // Two hours old, so the fetch really starts a listing instead of reusing this list.
    ws->agents().set_models("openai", {"old"}, std::chrono::steady_clock::now() - seconds(7200));
    ws->fetch_models("openai", std::nullopt);
    ASSERT_TRUE(pump_until([&] { return settled("openai"); }));
    // The output names openai, but not in the first column, so it yields no model, and a listing
    // without models for its provider counts as failed.
    EXPECT_EQ(ws->agents().models_failed(), std::set<std::string>{"openai"});
    EXPECT_EQ(ws->agents().model_cache().at("openai"), std::vector<std::string>{"old"});

    ScopedEnv fixed("PI_FAKE_MODELS_OUT", "openai new\\n");
    // Needs no new back-dating: a failure does not renew the old list's hour, or this fetch would
    // start nothing and "new" would never arrive.
    ws->fetch_models("openai", std::nullopt);
    EXPECT_TRUE(ws->agents().models_failed().empty());  // a new listing starts unmarked: "loading models…" again
    ASSERT_TRUE(pump_until([&] { return settled("openai"); }));
    EXPECT_EQ(ws->agents().model_cache().at("openai"), std::vector<std::string>{"new"});
}

TEST_F(ModelCatalog, AHungListingIsEndedAndCountsAsFailed) {
    ScopedEnv hang("PI_FAKE_MODELS_HANG", "1");
    // Shortened before the fetch it has to bound, so that the test need not sit out the normal
    // limit.
    ws->agents().set_model_listing_timeout(std::chrono::milliseconds(300));
    ws->fetch_models("anthropic", std::nullopt);
    ASSERT_TRUE(pump_until([&] { return settled("anthropic"); }));
    EXPECT_EQ(ws->agents().models_failed(), std::set<std::string>{"anthropic"});
    // Without a party the failure is looked up by the provider name in the last argument; "x" has
    // no mark of its own.
    EXPECT_EQ(render::model_menu_content(std::nullopt, ws->agents().model_cache(), ws->agents().models_failed(), "x",
                                         "anthropic")
                  .message,
              "couldn't load models");
}

TEST_F(ModelCatalog, AGuestsRequestIsAnsweredWithTheHostsModels) {
    std::string error;
    auto relay = testing::RelayProcess::start({}, &error);
    ASSERT_TRUE(relay) << error;
    rt::Runtime& runtime = rt::Runtime::instance();
    testing::Peer host_peer = testing::join_relay(runtime, *relay, "catalog", "host", "host-token");
    testing::Peer guest_peer = testing::join_relay(runtime, *relay, "catalog", "guest", std::nullopt);
    const std::string host_id = host_peer.id();
    testing::take_part(*ws, host_peer, host_id);
    // Both workspaces share one process and its environment, so the guest could find pi as well.
    // That it lists nothing below comes from its role in the party.
    auto guest = open();
    testing::take_part(*guest, guest_peer, host_id);
    blocks::Block block = testing::code_block(7, "x", "");
    blocks::AgentBlock agent;
    agent.provider = SharedText("work");
    // Turns the code block into an agent block. Its provider is the config id, which is what the
    // guest's request has to carry.
    block.kind.value = agent;
    guest->canvas().mutable_blocks().push_back(block);
    ScopedEnv out("PI_FAKE_MODELS_OUT", "openai gpt-4o\\nopenai o3\\n");

    // The frames a window's connection brought, as its pump would see them.
    const auto frames_of = [](Workspace& w) {
        // Draining removes the items, so a frame is seen by one call only and whatever the caller
        // ignores is lost. The workspace must already be in a party.
        std::vector<party::Frame> frames;
        for (auto& item : w.party_session().party()->conn->drain()) {
            if (auto* message = std::get_if<party::FromRelay>(&item))
                if (auto* forwarded = std::get_if<party::FromRelay::Forwarded>(&message->value))
                    frames.push_back(forwarded->payload);
        }
        return frames;
    };

    guest->open_model_menu(7, {10, 10});
    EXPECT_TRUE(guest->overlays().model_menu().has_value());
    EXPECT_TRUE(guest->agents().models_in_flight().empty());  // a guest lists nothing itself
    std::optional<std::string> requested;
    ASSERT_TRUE(pump_until([&] {
        for (auto& frame : frames_of(*ws))
            if (auto* request = std::get_if<party::frames::RequestModels>(&frame.value))
                requested = request->provider_id;
        return requested.has_value();
    }));
    EXPECT_EQ(*requested, "work");

    ws->host_answer_request_models("elsewhere");  // not configured: only the catalogue goes out
    EXPECT_TRUE(ws->agents().models_in_flight().empty());
    ws->host_answer_request_models(*requested);
    // The request named the id "work", but listings run under the provider name, so "openai" is in
    // flight.
    EXPECT_EQ(ws->agents().models_in_flight(), std::set<std::string>{"openai"});

    // Waits for a catalogue that holds models for "work", not just for the first to arrive: the
    // answer to "elsewhere" went out while the host's cache was still empty.
    ASSERT_TRUE(pump_until([&] {
        for (auto& frame : frames_of(*guest))
            if (auto* catalog = std::get_if<party::frames::ProviderCatalog>(&frame.value))
                guest->take_provider_catalog(*catalog);
        return guest->party_session().party()->catalog_models.count("work") != 0;
    }));
    const std::vector<party::ProviderInfo> providers = {{"work", "Work", "gpt-4o"}, {"home", "home", "m-home"}};
    EXPECT_EQ(guest->party_session().party()->provider_catalog, providers);
    EXPECT_EQ(guest->party_session().party()->catalog_models.at("work"), (std::vector<std::string>{"gpt-4o", "o3"}));
    // The guest's own cache is empty, so these models can only come from the party's catalogue,
    // looked up under "work".
    const auto shown = render::model_menu_content(guest->party_session().party(), guest->agents().model_cache(),
                                                  guest->agents().models_failed(), "work", "");
    EXPECT_EQ(shown.models, (std::vector<std::string>{"gpt-4o", "o3"}));
    guest.reset();
}

}  // namespace
}  // namespace zanfold::app
