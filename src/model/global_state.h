// The user's settings shared by every window: "~/.zanfold/state.json".
//
//   GlobalState settings = zanfold::persist::settings_or_defaults();  // readers: a fresh read, error = defaults
//   auto state = zanfold::persist::load_global_state();               // writers: never save over an error
//   if (state) { state.value().theme = ThemeName::Light; (void)save_global_state(state.value()); }
//
// Secrets (`agent_api_key`, every provider's `api_key`, the party `host_token`) are ordinary fields
// in memory; on disk they live in the keyring (secret_store.h) and the file holds null for them.
// Without a keyring that keeps them, keys already in the file stay there and new ones stay in memory.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/json.h"
#include "base/result.h"

namespace zanfold::secrets {
class SecretCache;
}

namespace zanfold::persist {

// ---- Records ---------------------------------------------------------------------------------------

// The theme stored in the settings: "dark" or "light" (absent means dark).
enum class ThemeName { Dark, Light };

// The party most recently started or joined.
struct PartySession {
    std::string project;                    // the project folder of that party
    std::string room;                       // the room name
    std::string relay;                      // the relay's address
    std::string role;                       // "host" or "join"
    std::optional<std::string> host_token;  // secret: proves the host role to the relay

    friend bool operator==(const PartySession&, const PartySession&) = default;
};

// One language-model provider entry.
struct ProviderConfig {
    std::string id;                       // referred to by agent blocks and `active_provider`
    std::optional<std::string> label;     // the name shown to the user
    std::string provider;                 // the provider kind, as the coding agent names it
    std::string model;                    // the model identifier
    std::optional<std::string> api_key;   // secret
    std::optional<std::string> base_url;  // when it differs from the provider's own

    friend bool operator==(const ProviderConfig&, const ProviderConfig&) = default;
};

// The settings file's record. The default has every optional field absent and both lists empty.
struct GlobalState {
    std::optional<std::string> last_project;   // the project folder opened most recently
    std::vector<std::string> recent_projects;  // newest first, at most 10, no repeats
    std::optional<std::string> display_name;   // the user's name in parties
    std::optional<std::uint32_t> display_color;
    std::optional<PartySession> party_session;
    std::optional<ThemeName> theme;
    std::optional<std::string> font_family;    // the monospace family for code
    std::optional<std::string> agent_api_key;  // secret: the built-in default provider's key
    std::vector<ProviderConfig> providers;     // edited by hand in the file, never by the application
    std::optional<std::string> active_provider;

    friend bool operator==(const GlobalState&, const GlobalState&) = default;

    // ---- Provider resolution (providers.cpp) ----
    // The providers the user sees: `providers`, or the built-in default provider when it is empty.
    std::vector<ProviderConfig> effective_providers() const;
    // The first effective provider with exactly this id.
    std::optional<ProviderConfig> provider_by_id(std::string_view id) const;
    // The effective provider named by `active_provider`, else the first one.
    ProviderConfig active_provider_config() const;
    // A copy of `config` with its API key resolved from the entry, the settings and the environment.
    ProviderConfig resolve_provider(const ProviderConfig& config) const;
};

constexpr auto json_schema(json::Tag<ThemeName>) { return json::enumeration<ThemeName>("ThemeName", "dark", "light"); }

constexpr auto json_schema(json::Tag<PartySession>) {
    using P = PartySession;
    return json::record<P>("PartySession", json::required("project", &P::project), json::required("room", &P::room),
                           json::required("relay", &P::relay), json::required("role", &P::role),
                           json::optional_defaulted("host_token", &P::host_token));
}

constexpr auto json_schema(json::Tag<ProviderConfig>) {
    using P = ProviderConfig;
    return json::record<P>("ProviderConfig", json::required("id", &P::id), json::optional_defaulted("label", &P::label),
                           json::required("provider", &P::provider), json::required("model", &P::model),
                           json::optional_defaulted("api_key", &P::api_key),
                           json::optional_defaulted("base_url", &P::base_url));
}

constexpr auto json_schema(json::Tag<GlobalState>) {
    using G = GlobalState;
    return json::record<G>(
        "GlobalState", json::optional("last_project", &G::last_project),
        json::required("recent_projects", &G::recent_projects),
        json::optional_defaulted("display_name", &G::display_name),
        json::optional_defaulted("display_color", &G::display_color),
        json::optional_defaulted("party_session", &G::party_session), json::optional_defaulted("theme", &G::theme),
        json::optional_defaulted("font_family", &G::font_family),
        json::optional_defaulted("agent_api_key", &G::agent_api_key), json::defaulted("providers", &G::providers),
        json::optional_defaulted("active_provider", &G::active_provider));
}

// ---- The settings file -----------------------------------------------------------------------------

// The per-user configuration folder: HOME joined with ".zanfold"; nothing when HOME is unset or not
// valid UTF-8. Creates nothing.
std::optional<std::filesystem::path> global_config_dir();

// The largest settings file that is read; a larger one is refused unread (and so never saved over).
inline constexpr std::uint64_t kMaxSettingsBytes = 4ull * 1024 * 1024;

// Reads "state.json": the defaults without a configuration folder or file; an error when the file
// cannot be read or parsed (the message never quotes a text value of the file), said once in the log;
// a pipe, a device or a file over kMaxSettingsBytes is refused unread. Secret fields that
// are null in the file take their keyring values.
Result<GlobalState> load_global_state();
// The settings as `load_global_state` reads them, or the defaults when they cannot be read: the
// one fallback of every reader. Writers use `load_global_state`, so that settings that cannot be
// read are never replaced by defaults.
GlobalState settings_or_defaults();

// Writes the whole record to "state.json" (pretty form, atomically, readable by its owner only;
// the folder is made 0700 when it is missing), after making the keyring match its secrets; the file
// holds null in every secret field, except, when the store does not persist or refuses that secret,
// the party session's host token, and a key that the file already held in clear and the record
// still holds unchanged. Without a configuration folder nothing is written. A secret the keyring refuses stays
// where it was (the file as just said, else this process's memory) and the rest is saved all the
// same; `secret_place` tells where it ended up.
Result<void> save_global_state(const GlobalState& state);

// The same two operations on an explicit folder and secret cache (tests and tools).
Result<GlobalState> load_global_state_from(const std::filesystem::path& config_dir, secrets::SecretCache& secrets);
Result<void> save_global_state_to(const std::filesystem::path& config_dir, const GlobalState& state,
                                  secrets::SecretCache& secrets);

// Where a secret of the settings is kept now: nowhere, the system keyring, the settings file (in
// clear, as an older version or a hand edit left it, until a keyring takes it), or this process's
// memory only (no keyring persists it, or the keyring refused it).
enum class SecretPlace { Nowhere, Keyring, SettingsFile, ThisSession };
SecretPlace secret_place(const std::string& slot);
SecretPlace secret_place_in(const std::filesystem::path& config_dir, const std::string& slot,
                            secrets::SecretCache& secrets);

// The keyring slot names of a record's secrets.
inline constexpr const char* kAgentApiKeySlot = "agent_api_key";
inline constexpr const char* kHostTokenSlot = "party_host_token";
// "provider:<id>" for the first entry with that id, "provider#<n>:<id>" for the n-th entry with it,
// so that entries sharing an id never share a key.
std::string provider_key_slot(const std::vector<ProviderConfig>& providers, std::size_t index);

// ---- Recent projects -------------------------------------------------------------------------------

// How many recent projects are kept.
inline constexpr std::size_t kMaxRecentProjects = 10;

// Puts `project` first in `recent_projects` (removing an earlier copy), keeps at most 10, and sets
// `last_project` to it.
void record_recent_project(GlobalState& state, const std::string& project);

// Records a folder as the most recent project in the settings file: load, change, save. When the
// settings cannot be read nothing is saved; the path's invalid UTF-8 is replaced.
Result<void> record_project(const std::filesystem::path& project);

}  // namespace zanfold::persist
