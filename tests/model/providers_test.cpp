/*
 * Tests how a provider is chosen and where its key comes from. effective_providers gives the
 * configured list or one built-in entry, active_provider_config picks from that list, and
 * resolve_provider returns the entry with its key filled in from the entry, the settings or the
 * environment. active_provider runs the whole chain on the settings file under HOME. Environment
 * variables and the secret store belong to the whole process, so the tests that resolve keys first
 * put them in a known state.
 */
#include "model/providers.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "model/secret_store.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace zanfold::persist {
namespace {

using zanfold::testing::ScopedEnv;
using zanfold::testing::TempDir;
using zanfold::testing::write_file;

// The values are given by position, so they must follow the field order of ProviderConfig; the
// second and the last field stay absent.
ProviderConfig entry(std::string id, std::string kind, std::optional<std::string> key = std::nullopt,
                     std::string model = "m") {
    return ProviderConfig{std::move(id), std::nullopt, std::move(kind), std::move(model), std::move(key), std::nullopt};
}

// Unsets the two key variables for one test; they come back when the test ends.
class KeyEnvironment : public ::testing::Test {
protected:
    // Fixture members outlive the ScopedEnv objects inside a test body, so a test's own settings
    // are undone first and these two restore the outer values last.
    ScopedEnv builtin_key_{kBuiltinProviderKeyEnv, std::nullopt};
    ScopedEnv generic_key_{kGenericKeyEnv, std::nullopt};
};

TEST(EffectiveProviders, BuiltInEntryOnlyWithoutConfiguredProviders) {
    GlobalState state;
    state.agent_api_key = "  sk-spaced  ";
    auto list = state.effective_providers();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].id, kBuiltinProviderId);
    EXPECT_EQ(list[0].provider, kBuiltinProviderId);
    EXPECT_EQ(list[0].label, std::string(kBuiltinProviderLabel));
    EXPECT_EQ(list[0].model, kBuiltinProviderModel);
    EXPECT_EQ(list[0].base_url, std::nullopt);
    EXPECT_EQ(list[0].api_key, "  sk-spaced  ");  // untrimmed

    // A key of nothing but whitespace counts as no key, while the one above keeps its spaces
    // because it has other text in it.
    state.agent_api_key = " \t ";
    EXPECT_EQ(state.effective_providers().at(0).api_key, std::nullopt);

    // Configured entries are given as they are, in order, duplicates included; no built-in entry.
    state.agent_api_key = "sk-agent";
    // The second entry is of the built-in kind and has no key, yet sk-agent is not put into it
    // here: that happens in resolve_provider.
    state.providers = {entry("b", "openai"), entry("a", std::string(kBuiltinProviderId)), entry("b", "x")};
    EXPECT_EQ(state.effective_providers(), state.providers);
}

TEST(ActiveProvider, ChoosesByIdElseTheFirst) {
    GlobalState state;
    state.providers = {entry("one", "p", std::nullopt, "m1"), entry("two", "p", std::nullopt, "m2"),
                       entry("two", "p", std::nullopt, "m3")};
    // Ids must match exactly, so "TWO" and " two" fall back to the first entry, m1. Of the two
    // entries named "two" the earlier one wins, giving m2 and not m3.
    const struct {
        std::optional<std::string> active;
        const char* model;
    } cases[] = {{std::nullopt, "m1"}, {"two", "m2"}, {"missing", "m1"}, {"TWO", "m1"}, {" two", "m1"}};
    for (const auto& c : cases) {
        state.active_provider = c.active;
        EXPECT_EQ(state.active_provider_config().model, c.model) << c.active.value_or("<absent>");
    }
    // Lookup by id has no such fallback: an unknown id gives nothing.
    EXPECT_EQ(state.provider_by_id("two")->model, "m2");
    EXPECT_EQ(state.provider_by_id("Two"), std::nullopt);
    EXPECT_EQ(GlobalState{}.active_provider_config().id, kBuiltinProviderId);
}

TEST_F(KeyEnvironment, ResolveProviderKeyTable) {
    const std::string builtin(kBuiltinProviderId);
    // For the variables, nullopt means unset and "" means set but empty. The two differ: with the
    // built-in variable unset the generic one is tried, with it empty the search ends without a
    // key.
    const struct {
        const char* name;
        ProviderConfig config;
        std::optional<std::string> agent_api_key;
        std::optional<std::string> builtin_env;
        std::optional<std::string> generic_env;
        std::optional<std::string> expected;
    } cases[] = {
        {"own key wins, spaces kept", entry("e", builtin, "  sk-own "), "sk-agent", "sk-env", "sk-ai", "  sk-own "},
        {"blank own key falls through", entry("e", builtin, "  "), "sk-agent", std::nullopt, std::nullopt, "sk-agent"},
        {"settings key before variables", entry("e", builtin), "sk-agent", "sk-env", "sk-ai", "sk-agent"},
        {"built-in variable", entry("e", builtin), " ", "sk-env", "sk-ai", "sk-env"},
        {"empty built-in variable blocks AI_API_KEY", entry("e", builtin), std::nullopt, "", "sk-ai", std::nullopt},
        {"blank built-in variable blocks AI_API_KEY", entry("e", builtin), std::nullopt, " \t", "sk-ai", std::nullopt},
        {"AI_API_KEY when the built-in one is unset", entry("e", builtin), std::nullopt, std::nullopt, " sk-ai ",
         " sk-ai "},
        {"blank AI_API_KEY", entry("e", builtin), std::nullopt, std::nullopt, "   ", std::nullopt},
        {"nothing anywhere", entry("e", builtin), std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        {"other kind: blank key resolves to none", entry("e", "anthropic", " "), "sk-agent", "sk-env", "sk-ai",
         std::nullopt},
        {"kind is compared, not id", entry(builtin, "anthropic"), "sk-agent", "sk-env", "sk-ai", std::nullopt},
        {"invalid UTF-8 counts as unset", entry("e", builtin), std::nullopt, "\xff", "sk-ai", "sk-ai"},
    };
    for (const auto& c : cases) {
        GlobalState state;
        state.agent_api_key = c.agent_api_key;
        state.providers = {c.config};
        const ScopedEnv builtin_env(kBuiltinProviderKeyEnv, c.builtin_env);
        const ScopedEnv generic_env(kGenericKeyEnv, c.generic_env);
        const ProviderConfig resolved = state.resolve_provider(c.config);
        EXPECT_EQ(resolved.api_key, c.expected) << c.name;
        // Apart from the key, the resolved entry must equal the one passed in.
        ProviderConfig same = c.config;
        same.api_key = c.expected;
        EXPECT_EQ(resolved, same) << c.name;
    }
}

TEST_F(KeyEnvironment, ActiveProviderLoadsTheSettingsOrUsesDefaults) {
    TempDir tmp;
    const ScopedEnv home("HOME", tmp.path().string());
    // Keeps secrets in memory for this test, and has to come before the first call that loads
    // settings.
    secrets::use_process_store(std::make_shared<secrets::MemoryStore>());

    write_file(tmp / ".zanfold/state.json",
               R"({"recent_projects": [], "agent_api_key": "sk-agent", "active_provider": "b",
                   "providers": [{"id": "a", "provider": "x", "model": "ma"},
                                 {"id": "b", "provider": ")" +
                   std::string(kBuiltinProviderId) + R"(", "model": "mb"}]})");
    // Entry "b" is chosen although "a" comes first. It is of the built-in kind and has no key of
    // its own, so the settings key is used.
    EXPECT_EQ(active_provider_choice(), (std::pair<std::string, std::string>{"b", "mb"}));
    EXPECT_EQ(active_provider().api_key, "sk-agent");

    write_file(tmp / ".zanfold/state.json", "{}");  // unreadable: the defaults, the built-in provider
    const ScopedEnv generic_env(kGenericKeyEnv, "sk-ai");
    // The new file content counts at once, so the settings are read again on each call. With no
    // settings key and the built-in variable unset by the fixture, the generic variable supplies
    // the key.
    EXPECT_EQ(active_provider_choice(), (std::pair<std::string, std::string>{std::string(kBuiltinProviderId),
                                                                             std::string(kBuiltinProviderModel)}));
    EXPECT_EQ(active_provider().api_key, "sk-ai");
}

}  // namespace
}  // namespace zanfold::persist
