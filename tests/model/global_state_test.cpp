/*
 * Checks how the settings record is written to and read from `state.json`, and how its secrets are
 * divided between that file and a secret store. A save sends a `GlobalState` to both places, a
 * load joins them again, and the tests compare the result with the record they began with. A
 * `SecretCache` stands for one process: a new cache over the same store plays a restart, and a new
 * session-only store plays a restart without a keyring. The fixture tests pass folder and cache
 * explicitly, while the later ones go through HOME and the process-wide store, two of them in a
 * child process.
 */
#include "model/global_state.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "model/secret_store.h"
#include "support/private_keyring.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace zanfold::persist {
namespace {

namespace fs = std::filesystem;
using secrets::MemoryStore;
using secrets::SecretCache;
using zanfold::testing::read_file;
using zanfold::testing::TempDir;
using zanfold::testing::write_file;

// Compared byte for byte, so key order, the two-space indent and the missing final line feed all
// count. A key added to the saved record has to be added here at its place in the order.
constexpr const char* kDefaultFile =
    "{\n"
    "  \"last_project\": null,\n"
    "  \"recent_projects\": [],\n"
    "  \"display_name\": null,\n"
    "  \"display_color\": null,\n"
    "  \"party_session\": null,\n"
    "  \"theme\": null,\n"
    "  \"font_family\": null,\n"
    "  \"agent_api_key\": null,\n"
    "  \"providers\": [],\n"
    "  \"active_provider\": null\n"
    "}";

// GoogleTest builds a new fixture object for each test, so folder, store and cache start empty
// every time and no test depends on another.
class SettingsFile : public ::testing::Test {
protected:
    fs::path dir() const { return tmp_ / ".zanfold"; }
    fs::path file() const { return dir() / "state.json"; }
    // Uses the same `cache_` as `save`, so a load after a save can be answered from what this
    // process remembers. To prove that a secret was really stored, use `load_in_new_process`.
    Result<GlobalState> load() { return load_global_state_from(dir(), cache_); }
    Result<void> save(const GlobalState& state) { return save_global_state_to(dir(), state, cache_); }
    // A fresh process: nothing cached, the same keyring.
    Result<GlobalState> load_in_new_process() {
        // Shares the store but not the memory of `cache_`, so a secret can come back only from the
        // store or the file.
        SecretCache cache(store_);
        return load_global_state_from(dir(), cache);
    }

    // Fills all ten saved keys. The two providers complement each other: "work" has a label and a
    // key but no base address, "local" the reverse. That makes three secrets in all, and tests
    // that list the store's entries count on exactly these.
    static GlobalState full_state() {
        GlobalState state;
        state.last_project = "/home/u/alpha";
        state.recent_projects = {"/home/u/alpha", "/home/u/beta"};
        state.display_name = "Ada";
        // Larger than 2147483647, the highest signed 32-bit value, so a writer or reader that
        // squeezed the colour into a signed 32-bit number would be noticed.
        state.display_color = 4278255360u;
        state.party_session = PartySession{"/home/u/alpha", "ROOM42", "wss://relay.test", "host", "tok-secret-1"};
        state.theme = ThemeName::Light;
        state.font_family = "Lilex";
        state.agent_api_key = "sk-agent-secret";
        state.providers = {
            ProviderConfig{"work", "Work", "anthropic", "claude", "sk-work-secret", std::nullopt},
            ProviderConfig{"local", std::nullopt, "openai", "llama", std::nullopt, "http://127.0.0.1:8080/v1"},
        };
        state.active_provider = "local";
        return state;
    }

    TempDir tmp_;
    std::shared_ptr<MemoryStore> store_ = std::make_shared<MemoryStore>();
    // Has to stay below `store_`: members are initialised in the order of their declaration, and
    // this one is built from that pointer.
    SecretCache cache_{store_};
};

TEST_F(SettingsFile, DefaultStateSavesTenKeysInOrder) {
    // The fixture does not create the `.zanfold` folder, so this first save also has to make it.
    ASSERT_TRUE(save(GlobalState{}));
    EXPECT_EQ(read_file(file()), kDefaultFile);
    auto loaded = load();
    ASSERT_TRUE(loaded) << loaded.error();
    EXPECT_EQ(loaded.value(), GlobalState{});
}

TEST_F(SettingsFile, RoundTripKeepsEverySecretOutOfTheFile) {
    const GlobalState state = full_state();
    ASSERT_TRUE(save(state));
    const std::string text = read_file(file());
    // Searches the whole text for the values, not just their own fields, so a copy left anywhere
    // in the file fails the test.
    for (const char* secret : {"sk-agent-secret", "tok-secret-1", "sk-work-secret"}) {
        EXPECT_EQ(text.find(secret), std::string::npos) << secret << " in\n" << text;
    }
    EXPECT_NE(text.find("\"agent_api_key\": null"), std::string::npos) << text;
    EXPECT_NE(text.find("\"host_token\": null"), std::string::npos) << text;
    // The opening quote is part of the search: without it, the `agent_api_key` line would satisfy
    // this check too.
    EXPECT_NE(text.find("\"api_key\": null"), std::string::npos) << text;
    EXPECT_NE(text.find("\"display_color\": 4278255360"), std::string::npos) << text;
    EXPECT_NE(text.find("\"theme\": \"light\""), std::string::npos) << text;

    auto loaded = load_in_new_process();
    ASSERT_TRUE(loaded) << loaded.error();
    EXPECT_EQ(loaded.value(), state);
    // Shows the entry names: fixed ones for the agent key and the host token, and `provider:` plus
    // the id for a provider. "local" has no key and therefore no entry.
    EXPECT_EQ(store_->entries(), (std::map<std::string, std::string>{{"agent_api_key", "sk-agent-secret"},
                                                                     {"party_host_token", "tok-secret-1"},
                                                                     {"provider:work", "sk-work-secret"}}));

    // Clearing secrets in the record removes their entries; the saved file is byte-identical.
    GlobalState cleared = state;
    // Only two of the three secrets are cleared. The entry for "work" has to survive, which shows
    // that a save removes just what the record no longer holds.
    cleared.agent_api_key.reset();
    cleared.party_session.reset();
    ASSERT_TRUE(save(cleared));
    EXPECT_EQ(store_->entries(), (std::map<std::string, std::string>{{"provider:work", "sk-work-secret"}}));
    const std::string first = read_file(file());
    ASSERT_TRUE(save(cleared));
    EXPECT_EQ(read_file(file()), first);
}

// The file is written by hand with secrets in clear. The load takes them from there, the save
// hands them to the store and writes the file without them, and a new process then has to get them
// from the store.
TEST_F(SettingsFile, LegacyClearTextSecretsMoveIntoTheKeyring) {
    write_file(file(), R"({"recent_projects": [], "agent_api_key": "sk-legacy",
        "party_session": {"project": "/p", "room": "R", "relay": "wss://r", "role": "host", "host_token": "tok-legacy"},
        "providers": [{"id": "a", "provider": "openai", "model": "m", "api_key": "sk-provider-legacy"}]})");
    auto loaded = load();
    ASSERT_TRUE(loaded) << loaded.error();
    EXPECT_EQ(loaded.value().agent_api_key, "sk-legacy");
    EXPECT_EQ(loaded.value().party_session->host_token, "tok-legacy");
    EXPECT_EQ(loaded.value().providers.at(0).api_key, "sk-provider-legacy");

    ASSERT_TRUE(save(loaded.value()));
    const std::string text = read_file(file());
    // All three secret values contain "legacy" and nothing else in the file does, so one search
    // covers them.
    EXPECT_EQ(text.find("legacy"), std::string::npos) << text;
    auto again = load_in_new_process();
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(again.value(), loaded.value());
}

// A settings file written before the secrets moved out of it: every kind of secret in clear.
constexpr const char* kClearTextFile = R"({"recent_projects": [], "agent_api_key": "sk-agent-old",
    "party_session": {"project": "/p", "room": "R", "relay": "wss://r", "role": "host", "host_token": "tok-old"},
    "providers": [{"id": "a", "provider": "openai", "model": "m", "api_key": "sk-provider-old"},
                  {"id": "b", "provider": "openai", "model": "m"}]})";
// Lists every secret value in `kClearTextFile`. The tests loop over this list to decide whether
// the file kept or lost its keys, so the two have to change together.
constexpr const char* kClearTextSecrets[] = {"sk-agent-old", "tok-old", "sk-provider-old"};

// Plays several sessions over one file, each with its own store that forgets everything at its
// end. The file is then the only place where a secret can outlast a session, and a save that
// blanked it would lose the keys for good.
TEST_F(SettingsFile, WithoutAKeyringTheFileKeepsItsClearTextKeys) {
    write_file(file(), kClearTextFile);
    SecretCache session(std::make_shared<MemoryStore>(secrets::Lifetime::SessionOnly));
    ASSERT_FALSE(session.persists());
    auto loaded = load_global_state_from(dir(), session);
    ASSERT_TRUE(loaded) << loaded.error();
    GlobalState state = loaded.value();
    record_recent_project(state, "/p");  // the save every new window makes
    // Saves through the cache that did the load, as one running process would. The keys are
    // unchanged since then, so they have to stay in the file.
    ASSERT_TRUE(save_global_state_to(dir(), state, session));
    const std::string kept = read_file(file());
    for (const char* secret : kClearTextSecrets) EXPECT_NE(kept.find(secret), std::string::npos) << secret;

    // The next session without a keyring reads them from the file again.
    SecretCache next_session(std::make_shared<MemoryStore>(secrets::Lifetime::SessionOnly));
    auto again = load_global_state_from(dir(), next_session);
    ASSERT_TRUE(again) << again.error();
    // Holds for the keys and for the added "/p" alike: both come from the file, since this
    // session's store began empty.
    EXPECT_EQ(again.value(), state);

    // A key changed or entered in this session serves this session only and never reaches the file;
    // a key removed in this session leaves the file too.
    GlobalState changed = state;
    // One change of each kind: a key replaced, a token removed and a key entered where there was
    // none. The key of provider "a" is left alone as the control.
    changed.agent_api_key = "sk-typed-now";
    changed.party_session->host_token.reset();
    changed.providers.at(1).api_key = "sk-entered-for-b";
    ASSERT_TRUE(save_global_state_to(dir(), changed, session));
    const std::string text = read_file(file());
    // The replaced key "sk-agent-old" has to go as well as the new one staying out: if it
    // remained, a later session would quietly return to a key the user had already changed.
    for (const char* gone : {"sk-typed-now", "sk-entered-for-b", "sk-agent-old", "tok-old"}) {
        EXPECT_EQ(text.find(gone), std::string::npos) << gone << " in\n" << text;
    }
    EXPECT_NE(text.find("sk-provider-old"), std::string::npos) << text;
    auto this_session = load_global_state_from(dir(), session);
    ASSERT_TRUE(this_session) << this_session.error();
    // The typed keys come back here from the memory of `session`, as the file does not have them.
    EXPECT_EQ(this_session.value(), changed);
    SecretCache later_session(std::make_shared<MemoryStore>(secrets::Lifetime::SessionOnly));
    auto later = load_global_state_from(dir(), later_session);
    ASSERT_TRUE(later) << later.error();
    // Neither the old key nor the typed one is left for a later session, so the user has to enter
    // it again.
    EXPECT_EQ(later.value().agent_api_key, std::nullopt);
    EXPECT_EQ(later.value().party_session->host_token, std::nullopt);
    EXPECT_EQ(later.value().providers.at(0).api_key, "sk-provider-old");
    EXPECT_EQ(later.value().providers.at(1).api_key, std::nullopt);
}

// The host token of the party session outlives the process wherever no keyring keeps it: in the
// settings file, beside its session, which only its owner can read. Other secrets stay where they were.
TEST_F(SettingsFile, TheHostTokenStaysBesideItsSessionWhereNoKeyringKeepsIt) {
    struct Case {
        const char* name;
        secrets::Lifetime lifetime;
        // Makes writes fail while the store still counts as persistent, which differs from having
        // no keyring at all.
        bool keyring_refuses;
        bool token_in_file;
    };
    const Case cases[] = {
        {"a keyring keeps it", secrets::Lifetime::Persistent, false, false},
        {"no keyring", secrets::Lifetime::SessionOnly, false, true},
        {"a keyring that refuses it", secrets::Lifetime::Persistent, true, true},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A folder for each case, `settings-1` to `settings-3`, so a file left by one case cannot
        // satisfy the checks of the next.
        const fs::path folder = tmp_ / fmt::format("settings-{}", ++n);
        auto store = std::make_shared<MemoryStore>(c.lifetime);
        store->fail_writes(c.keyring_refuses);
        SecretCache cache(store);
        ASSERT_TRUE(save_global_state_to(folder, full_state(), cache));
        const std::string text = read_file(folder / "state.json");
        // The search includes the field name, so the token has to stand under `host_token` and not
        // merely somewhere in the file.
        EXPECT_EQ(text.find("\"host_token\": \"tok-secret-1\"") != std::string::npos, c.token_in_file) << text;
        // Holds in all three cases: the exception for clear text covers the host token alone, even
        // where nothing else keeps the two API keys.
        for (const char* secret : {"sk-agent-secret", "sk-work-secret"})
            EXPECT_EQ(text.find(secret), std::string::npos) << secret;
        struct stat info {};
        ASSERT_EQ(::stat((folder / "state.json").c_str(), &info), 0);
        // The mask drops the file type bits that `st_mode` also carries and leaves the permission
        // bits: read and write for the owner, nothing for group and others.
        EXPECT_EQ(info.st_mode & 0777, 0600u);
        ASSERT_EQ(::stat(folder.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0700u);

        // The next process (a session-only store starts empty) hosts with the same token.
        SecretCache next(c.lifetime == secrets::Lifetime::Persistent ? store
                                                                     : std::make_shared<MemoryStore>(c.lifetime));
        auto loaded = load_global_state_from(folder, next);
        ASSERT_TRUE(loaded) << loaded.error();
        ASSERT_TRUE(loaded.value().party_session);
        // The source differs by case: the store in the first, the file in the other two. In the
        // third the store is reused but never accepted the token.
        EXPECT_EQ(loaded.value().party_session->host_token, "tok-secret-1");

        // Leaving the party takes the token out of the file again.
        GlobalState left = loaded.value();
        left.party_session.reset();
        ASSERT_TRUE(save_global_state_to(folder, left, next));
        EXPECT_EQ(read_file(folder / "state.json").find("tok-secret-1"), std::string::npos);
    }
}

// The file exists beforehand with mode 0644, so a save that kept the mode of the file it replaces
// would leave the host token or old keys open to other users.
TEST_F(SettingsFile, TheFileIsItsOwnersAloneAlsoWhenItWasReadableBefore) {
    write_file(file(), kDefaultFile);
    // Sets the mode explicitly because the mode of a newly written file depends on the umask of
    // the test run.
    ASSERT_EQ(::chmod(file().c_str(), 0644), 0);
    ASSERT_TRUE(save(full_state()));
    struct stat info {};
    ASSERT_EQ(::stat(file().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    auto loaded = load();
    ASSERT_TRUE(loaded) << loaded.error();
    EXPECT_EQ(loaded.value(), full_state());
}

TEST_F(SettingsFile, UnreadableKeyringEntryIsKeptThroughLoadAndSave) {
    // The entries have to be stored before reads are made to fail, as they stand for keys from an
    // earlier run.
    ASSERT_TRUE(store_->store("agent_api_key", "sk-kept"));
    ASSERT_TRUE(store_->store("provider:work", "sk-work-kept"));
    store_->fail_reads_of("*");
    write_file(file(), R"({"recent_projects": [], "providers": [{"id": "work", "provider": "p", "model": "m"}]})");

    auto loaded = load();
    ASSERT_TRUE(loaded) << loaded.error();
    // To the caller an unreadable entry looks the same as an absent one: the load succeeds and the
    // key is empty.
    EXPECT_EQ(loaded.value().agent_api_key, std::nullopt);
    EXPECT_EQ(loaded.value().providers.at(0).api_key, std::nullopt);
    GlobalState changed = loaded.value();
    changed.recent_projects = {"/p"};
    // The record now has empty keys, which in `RoundTripKeepsEverySecretOutOfTheFile` makes a save
    // delete the entries. Here they have to survive, so the cache must tell "could not be read"
    // from "cleared by the user", or one locked keyring would cost the user every key.
    ASSERT_TRUE(save(changed));
    EXPECT_EQ(store_->entries(),
              (std::map<std::string, std::string>{{"agent_api_key", "sk-kept"}, {"provider:work", "sk-work-kept"}}));
    EXPECT_NE(read_file(file()).find("\"/p\""), std::string::npos);
}

// A keyring that refuses to store (one without a collection) costs no other setting: the file is
// written with null for the refused secrets, this process keeps them in memory, the next process
// does not have them, and a key the file already held in clear stays there.
TEST_F(SettingsFile, SecretsTheKeyringRefusesStayWhereTheyWereAndTheRestIsSaved) {
    ASSERT_TRUE(save(GlobalState{}));
    store_->fail_writes(true);
    const GlobalState state = full_state();
    ASSERT_TRUE(save(state));
    const std::string text = read_file(file());
    // The host token is not in this list, because a refused token is written to the file beside
    // its session.
    for (const char* secret : {"sk-agent-secret", "sk-work-secret"})
        EXPECT_EQ(text.find(secret), std::string::npos) << secret << " in\n" << text;
    auto this_process = load();
    ASSERT_TRUE(this_process) << this_process.error();
    // Equal in full, secrets included, since `cache_` still remembers what the store refused.
    EXPECT_EQ(this_process.value(), state);
    EXPECT_EQ(secret_place_in(dir(), kAgentApiKeySlot, cache_), SecretPlace::ThisSession);
    auto next_process = load_in_new_process();
    ASSERT_TRUE(next_process) << next_process.error();
    GlobalState without_secrets = state;
    // Only the two API keys are taken out of the expected record. "local" never had one.
    without_secrets.agent_api_key.reset();
    without_secrets.providers.at(0).api_key.reset();
    EXPECT_EQ(next_process.value(), without_secrets);  // the host token stayed beside its session

    // Keys in clear from an older file are not dropped when the keyring will not take them.
    write_file(file(), kClearTextFile);
    // A new cache over the same store, which still refuses writes and has no entries, so the keys
    // loaded next can only come from the file.
    SecretCache fresh(store_);
    auto old_file = load_global_state_from(dir(), fresh);
    ASSERT_TRUE(old_file) << old_file.error();
    GlobalState changed = old_file.value();
    changed.theme = ThemeName::Light;
    // Changes the theme alone. The save has to write that change and carry the three refused keys
    // over from the existing file.
    ASSERT_TRUE(save_global_state_to(dir(), changed, fresh));
    const std::string kept = read_file(file());
    for (const char* secret : kClearTextSecrets) EXPECT_NE(kept.find(secret), std::string::npos) << secret;
    EXPECT_NE(kept.find("\"light\""), std::string::npos) << kept;
    EXPECT_EQ(secret_place_in(dir(), kAgentApiKeySlot, fresh), SecretPlace::SettingsFile);

    // This process does not offer them again; a later one whose keyring takes them moves them out
    // of the file.
    store_->fail_writes(false);
    // The store would accept the keys now, but `fresh` has already been refused once, so the file
    // has to keep them.
    ASSERT_TRUE(save_global_state_to(dir(), changed, fresh));
    for (const char* secret : kClearTextSecrets) EXPECT_NE(read_file(file()).find(secret), std::string::npos) << secret;
    // This cache knows of no refusal, so its save offers the keys to the store again, and only
    // then may they leave the file.
    SecretCache later(store_);
    auto reloaded = load_global_state_from(dir(), later);
    ASSERT_TRUE(reloaded) << reloaded.error();
    ASSERT_TRUE(save_global_state_to(dir(), reloaded.value(), later));
    const std::string moved = read_file(file());
    for (const char* secret : kClearTextSecrets) EXPECT_EQ(moved.find(secret), std::string::npos) << secret;
    EXPECT_EQ(secret_place_in(dir(), kAgentApiKeySlot, later), SecretPlace::Keyring);
    auto after = load_global_state_from(dir(), later);
    ASSERT_TRUE(after) << after.error();
    EXPECT_EQ(after.value(), reloaded.value());
}

// With the id alone as entry name, the second key would overwrite the first and both providers
// would load "sk-two". The second one therefore gets a numbered entry, `provider#2:dup`.
TEST_F(SettingsFile, ProvidersSharingAnIdKeepTheirOwnKeys) {
    GlobalState state;
    state.providers = {ProviderConfig{"dup", std::nullopt, "openai", "m1", "sk-one", std::nullopt},
                       ProviderConfig{"dup", std::nullopt, "openai", "m2", "sk-two", std::nullopt}};
    ASSERT_TRUE(save(state));
    auto loaded = load_in_new_process();
    ASSERT_TRUE(loaded) << loaded.error();
    EXPECT_EQ(loaded.value().providers.at(0).api_key, "sk-one");
    EXPECT_EQ(loaded.value().providers.at(1).api_key, "sk-two");
    EXPECT_EQ(store_->entries(),
              (std::map<std::string, std::string>{{"provider:dup", "sk-one"}, {"provider#2:dup", "sk-two"}}));
}

struct BadFile {
    const char* contents;
    const char* error;  // expected start of the error text
};

TEST_F(SettingsFile, MalformedFilesFailWholeAndAreNotOverwrittenByReaders) {
    // Covers a missing key, a wrong spelling, null where a list is needed, a repeated key, cut-off
    // text, an empty file and a byte that UTF-8 does not allow. For `{}` the error is placed at
    // column 2, the closing brace, where the absence becomes certain. An empty file is an error,
    // unlike a missing one, which gives the defaults.
    const BadFile cases[] = {
        {"{}", "missing field `recent_projects` at line 1 column 2"},
        {R"({"recent_projects": [], "theme": "Dark"})", "unknown variant `Dark`, expected `dark` or `light`"},
        {R"({"recent_projects": [], "providers": [{"id": "a", "provider": "p"}]})", "missing field `model`"},
        {R"({"recent_projects": null})", "invalid type: null"},
        {R"({"recent_projects": [], "providers": null})", "invalid type: null"},
        {R"({"recent_projects": [], "recent_projects": []})", "duplicate field `recent_projects`"},
        {R"({"recent_projects": [])", "EOF while parsing an object"},
        {"", "EOF while parsing a value at line 1 column 0"},
        {"{\"recent_projects\": [\"\xff\"]}", "stream did not contain valid UTF-8"},
    };
    for (const auto& c : cases) {
        write_file(file(), c.contents);
        auto loaded = load();
        ASSERT_FALSE(loaded) << c.contents;
        // `rfind` with position 0 can match only at the very start, so this is a prefix test.
        // Whatever follows the expected start, such as a line and column, is left open.
        EXPECT_EQ(loaded.error().rfind(c.error, 0), 0u) << c.contents << " gave " << loaded.error();
    }
}

TEST_F(SettingsFile, ReadFallbacksAndLenientForms) {
    // No file at all, and a minimal file, give the defaults.
    auto missing = load();
    ASSERT_TRUE(missing) << missing.error();
    // A missing file is a normal first start and not an error.
    EXPECT_EQ(missing.value(), GlobalState{});
    write_file(file(), R"({"recent_projects": []})");
    auto minimal = load();
    ASSERT_TRUE(minimal) << minimal.error();
    EXPECT_EQ(minimal.value(), GlobalState{});

    // A provider without label, key and base address; a theme in its object form; array forms.
    write_file(file(), R"({"theme": {"light": null}, "recent_projects": ["/a"],
        "providers": [{"id": "a", "provider": "p", "model": "m"}, ["b", null, "q", "n"]],
        "party_session": ["/p", "r", "wss://x", "join"]})");
    auto lenient = load();
    ASSERT_TRUE(lenient) << lenient.error();
    // The object form `{"light": null}` has to mean the same as the plain text "light".
    EXPECT_EQ(lenient.value().theme, ThemeName::Light);
    EXPECT_EQ(lenient.value().providers.at(0),
              (ProviderConfig{"a", std::nullopt, "p", "m", std::nullopt, std::nullopt}));
    // In the array form the values go by position: id, label, provider, model. So `["b", null,
    // "q", "n"]` gives the model "n", and the key and base address may be left off the end.
    EXPECT_EQ(lenient.value().providers.at(1).model, "n");
    EXPECT_EQ(lenient.value().party_session->role, "join");

    // The whole record as an array, in the order of the saved keys: null for `last_project`, then
    // the list for `recent_projects`. The eight keys after them are left out and take their
    // defaults.
    write_file(file(), R"([null, ["/x"]])");
    auto array_form = load();
    ASSERT_TRUE(array_form) << array_form.error();
    EXPECT_EQ(array_form.value().recent_projects, (std::vector<std::string>{"/x"}));

    // A folder where the file should be cannot be read.
    fs::remove(file());
    // Creates a folder that is itself named `state.json`, which is why the file had to be removed
    // first.
    fs::create_directories(file());
    auto folder = load();
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error(), "could not read `state.json`: Is a directory");

    // A link of the user's own to settings kept elsewhere is followed, a link to a device is not.
    fs::remove(file());
    // Two levels up from the file, and so outside the settings folder.
    const fs::path elsewhere = file().parent_path().parent_path() / "kept-elsewhere.json";
    write_file(elsewhere, R"({"recent_projects": ["/linked"]})");
    fs::create_symlink(elsewhere, file());
    auto linked = load();
    ASSERT_TRUE(linked) << linked.error();
    EXPECT_EQ(linked.value().recent_projects, (std::vector<std::string>{"/linked"}));
    fs::remove(file());
    // Reading this device never reaches an end, so the loader has to check the type of the link's
    // target before it reads to the end.
    fs::create_symlink("/dev/zero", file());
    auto device = load();
    ASSERT_FALSE(device);
    EXPECT_EQ(device.error(), "`state.json` is not a regular file");
}

// A key the program does not know must not make the load fail, even with a nested value, but the
// record has no place for it, so the next save writes the file without it.
TEST_F(SettingsFile, UnknownKeysDisappearAtTheNextSave) {
    write_file(file(), R"({"future_option": {"x": [1, 2]}, "recent_projects": ["/a"], "font_family": "Lilex"})");
    auto loaded = load();
    ASSERT_TRUE(loaded) << loaded.error();
    ASSERT_TRUE(save(loaded.value()));
    const std::string text = read_file(file());
    EXPECT_EQ(text.find("future_option"), std::string::npos);
    auto again = load();
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(again.value(), loaded.value());
    EXPECT_EQ(again.value().font_family, "Lilex");
}

// A key pasted into the wrong field must not travel on into a message or a log. The error may name
// the type it found, a string, but not its text.
TEST_F(SettingsFile, ErrorTextsNeverQuoteTheFilesTexts) {
    write_file(file(), R"({"recent_projects": [], "display_color": "sk-pasted-in-the-wrong-place"})");
    auto loaded = load();
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().find("sk-pasted"), std::string::npos) << loaded.error();
    EXPECT_EQ(loaded.error().rfind("invalid type: string", 0), 0u) << loaded.error();
}

// The operations on the process's settings, with HOME pointing into a temporary folder.
class ProcessSettings : public ::testing::Test {
protected:
    // Replaces the process-wide store before the test body runs, so these tests do not touch a
    // real keyring.
    void SetUp() override { secrets::use_process_store(store_); }
    // Installs a new empty store, so that later tests do not see the entries made here.
    void TearDown() override { secrets::use_process_store(std::make_shared<MemoryStore>()); }

    TempDir tmp_;
    // Declared after `tmp_` because it reads that folder's path. Members are destroyed in reverse
    // order, so the folder still exists while HOME points at it.
    testing::ScopedEnv home_{"HOME", tmp_.path().string()};
    std::shared_ptr<MemoryStore> store_ = std::make_shared<MemoryStore>();
};

TEST_F(ProcessSettings, ConfigFolderFollowsHome) {
    EXPECT_EQ(global_config_dir(), tmp_.path() / ".zanfold");
    // An empty value and one that is not valid UTF-8 both count as having no home.
    for (const char* home : {"", "/bad\xff"}) {
        const testing::ScopedEnv changed("HOME", home);
        EXPECT_EQ(global_config_dir(), std::nullopt) << home;
    }
}

TEST_F(ProcessSettings, WithoutHomeLoadGivesDefaultsAndSaveWritesNothing) {
    const testing::ScopedEnv no_home("HOME", std::nullopt);
    const fs::path cwd = fs::current_path();
    // With the working folder inside the empty temporary one, a save that fell back to a relative
    // path would leave something there for the emptiness check to find.
    fs::current_path(tmp_.path());
    auto loaded = load_global_state();
    GlobalState state;
    state.recent_projects = {"/p"};
    state.agent_api_key = "sk-x";
    const auto saved = save_global_state(state);
    // Restored before the first ASSERT: a failing ASSERT leaves the test at once, and the whole
    // test process would stay in a folder about to be deleted.
    fs::current_path(cwd);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded.value(), GlobalState{});
    // Without a home the save reports success although it stores nothing, neither the file nor the
    // key.
    EXPECT_TRUE(saved);
    EXPECT_TRUE(fs::is_empty(tmp_.path()));
    EXPECT_TRUE(store_->entries().empty());
}

TEST_F(ProcessSettings, RecordProjectUpdatesRecentsAndSkipsUnreadableSettings) {
    ASSERT_TRUE(record_project("/w/one"));
    ASSERT_TRUE(record_project("/w/two"));
    ASSERT_TRUE(record_project("/w/one"));
    auto loaded = load_global_state();
    ASSERT_TRUE(loaded);
    // The second visit to "/w/one" moves it back to the front: one, then two and one, then one and
    // two.
    EXPECT_EQ(loaded.value().recent_projects, (std::vector<std::string>{"/w/one", "/w/two"}));
    EXPECT_EQ(loaded.value().last_project, "/w/one");

    const fs::path file = tmp_.path() / ".zanfold" / "state.json";
    // "Dark" is not a known theme, so the load fails. Recording a project then has to give up,
    // because saving from defaults would wipe out "/kept" and everything else in the file.
    write_file(file, R"({"recent_projects": ["/kept"], "theme": "Dark"})");
    EXPECT_FALSE(record_project("/w/three"));
    EXPECT_EQ(read_file(file), R"({"recent_projects": ["/kept"], "theme": "Dark"})");
}

// A start in a session where no Secret Service answers: the process's secrets fall back to memory,
// and the start's save leaves the file's clear-text keys where they are. Runs in a child process,
// which chooses its secret store afresh.
int start_without_secret_service_in_child() {
    TempDir home;
    ::setenv("HOME", home.path().c_str(), 1);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/zanfold-test-bus", 1);
    ::unsetenv("DISPLAY");
    const fs::path file = home / ".zanfold/state.json";
    // Written before the first call that uses the settings, so the start finds an existing file
    // with keys in clear.
    write_file(file, kClearTextFile);
    if (!record_project("/w/started")) return 2;
    // Makes sure the process really fell back to memory; with a working keyring the checks below
    // would test something else.
    if (secrets::process_secrets().persists()) return 3;
    const std::string text = read_file(file);
    if (text.find("/w/started") == std::string::npos) return 4;
    int missing = 0;
    for (const char* secret : kClearTextSecrets) missing += text.find(secret) == std::string::npos ? 1 : 0;
    // Each failure has its own exit code, the only result that reaches the parent. Two lost keys,
    // for instance, give 12.
    return missing == 0 ? 0 : 10 + missing;
}

TEST(SettingsWithoutKeyring, StartKeepsTheFilesClearTextKeys) {
    // In this style GoogleTest runs the test program again for the child instead of only forking,
    // so the child does not inherit a secret store that the parent has already chosen.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // `std::exit` turns the returned number into the exit status, so a failure shows which step
    // went wrong.
    EXPECT_EXIT(std::exit(start_without_secret_service_in_child()), ::testing::ExitedWithCode(0), "");
}

// A start and a key save against a real gnome-keyring that answers but has no collection to store
// in: the recent project and the theme are saved, the key is not written anywhere in clear and
// serves this process only. Runs in a child process, which connects to its own bus afresh.
int save_with_keyring_without_collection_in_child() {
    // Lives until the function returns, so the private service is there for every step below.
    testing::PrivateKeyring keyring(testing::PrivateKeyring::Collection::None);
    if (!keyring.ready()) return 2;
    TempDir home;
    ::setenv("HOME", home.path().c_str(), 1);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", keyring.bus_address().c_str(), 1);
    ::unsetenv("DISPLAY");
    if (!record_project("/w/started")) return 3;
    // This separates the case from a session without any service: the store counts as persistent,
    // and the refusal comes only when a key is to be stored.
    if (!secrets::process_secrets().persists()) return 4;  // the keyring answers
    auto state = load_global_state();
    if (!state) return 5;
    state.value().agent_api_key = "sk-no-collection-key";
    state.value().theme = ThemeName::Light;
    if (!save_global_state(state.value())) return 6;
    const std::string text = read_file(home / ".zanfold/state.json");
    if (text.find("/w/started") == std::string::npos || text.find("\"light\"") == std::string::npos) return 7;
    if (text.find("sk-no-collection-key") != std::string::npos) return 8;
    auto again = load_global_state();
    // The file was just shown not to hold the key, so this load has to get it from the process's
    // memory.
    if (!again || again.value().agent_api_key != "sk-no-collection-key") return 9;
    if (secret_place(kAgentApiKeySlot) != SecretPlace::ThisSession) return 10;
    return 0;
}

TEST(SettingsWithKeyringWithoutCollection, EverythingButTheKeyIsSaved) {
    if (!testing::PrivateKeyring::available())
        GTEST_SKIP() << "dbus-daemon, dbus-send or gnome-keyring-daemon is not installed (scripts/install-deps)";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::exit(save_with_keyring_without_collection_in_child()), ::testing::ExitedWithCode(0), "");
}

// Runs against the private Secret Service that scripts/run-tests starts for the test run; never
// against a user's own keyring.
TEST(SettingsInKeyring, ClearTextKeysMoveIntoTheKeyringAndLeaveTheFile) {
    if (std::getenv("ZANFOLD_TEST_KEYRING") == nullptr) {
        GTEST_SKIP() << "no private Secret Service was started for this run "
                        "(scripts/run-tests starts one when dbus-run-session and gnome-keyring-daemon work)";
    }
    // Each cache over its own connection stands for one process.
    const auto process_cache = []() -> std::unique_ptr<SecretCache> {
        // A new connection on each call, so nothing remembered by an earlier cache can answer for
        // the service.
        auto connected = secrets::connect_secret_service();
        if (!connected) return nullptr;
        return std::make_unique<SecretCache>(std::shared_ptr<secrets::SecretStore>(std::move(connected.value())));
    };
    auto keyring = process_cache();
    if (!keyring) GTEST_SKIP() << "no Secret Service answers: " << secrets::connect_secret_service().error();
    ASSERT_TRUE(keyring->persists());
    TempDir tmp;
    const fs::path dir = tmp / ".zanfold";
    write_file(dir / "state.json", kClearTextFile);

    auto loaded = load_global_state_from(dir, *keyring);
    ASSERT_TRUE(loaded) << loaded.error();
    ASSERT_TRUE(save_global_state_to(dir, loaded.value(), *keyring));
    const std::string text = read_file(dir / "state.json");
    // Gone from the file only because the service accepted them; the next process then proves that
    // they arrived.
    for (const char* secret : kClearTextSecrets) EXPECT_EQ(text.find(secret), std::string::npos) << secret;

    // The next process finds them in the keyring.
    auto next_process = process_cache();
    ASSERT_TRUE(next_process);
    auto again = load_global_state_from(dir, *next_process);
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(again.value(), loaded.value());

    // Clearing the secrets removes their entries again.
    GlobalState cleared = again.value();
    cleared.agent_api_key.reset();
    cleared.party_session.reset();
    // Together with the two lines above, this clears all three secrets of `kClearTextFile`;
    // provider "b" never had a key.
    cleared.providers.at(0).api_key.reset();
    ASSERT_TRUE(save_global_state_to(dir, cleared, *next_process));
    // Reads through another new connection, so the removal is proved in the service itself and not
    // just in the memory of `next_process`.
    auto last_process = process_cache();
    ASSERT_TRUE(last_process);
    auto after_clearing = load_global_state_from(dir, *last_process);
    ASSERT_TRUE(after_clearing) << after_clearing.error();
    EXPECT_EQ(after_clearing.value(), cleared);
}

TEST(RecentProjects, NewestFirstNoRepeatsAtMostTen) {
    GlobalState state;
    // Eleven different entries for a list of ten, so exactly one has to drop out.
    for (int i = 1; i <= 11; ++i) record_recent_project(state, "/p" + std::to_string(i));
    ASSERT_EQ(state.recent_projects.size(), 10u);
    EXPECT_EQ(state.recent_projects.front(), "/p11");
    EXPECT_EQ(state.recent_projects.back(), "/p2");  // the oldest, /p1, was dropped

    record_recent_project(state, "/p5");
    // A repeated project is moved and not added, so a full list stays at ten and loses no other
    // entry.
    EXPECT_EQ(state.recent_projects.size(), 10u);
    EXPECT_EQ(state.recent_projects.front(), "/p5");
    EXPECT_EQ(std::count(state.recent_projects.begin(), state.recent_projects.end(), "/p5"), 1);
    EXPECT_EQ(state.recent_projects.at(1), "/p11");
    EXPECT_EQ(state.last_project, "/p5");

    // Entries are compared byte for byte.
    record_recent_project(state, "/p5/");
    // The final slash makes this a different entry, so it goes in front of "/p5" instead of
    // replacing it; paths are not normalised.
    EXPECT_EQ(state.recent_projects.at(0), "/p5/");
    EXPECT_EQ(state.recent_projects.at(1), "/p5");
}

}  // namespace
}  // namespace zanfold::persist
