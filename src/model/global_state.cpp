#include "global_state.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <mutex>

#include <fmt/format.h>

#include "base/env.h"
#include "base/file_io.h"
#include "base/logging.h"
#include "base/project_paths.h"
#include "canvas_file.h"
#include "secret_store.h"
#include "base/text.h"

namespace zanfold::persist {

namespace fs = std::filesystem;

namespace {

constexpr const char* kStateFileName = "state.json";

// The text of "state.json", read as a file the program opens by a fixed name is read
// (project_paths::read_fixed_file): a pipe or a device there is never waited on nor read, and a
// file over kMaxSettingsBytes is refused unread. A link is followed (the save writes through it
// too), but only to a regular file. The text must be UTF-8.
Result<std::string> read_settings_text(const fs::path& file) {
    auto bytes = project_paths::read_fixed_file(file.parent_path(), file.filename(), kMaxSettingsBytes,
                                                project_paths::Span::Whole, project_paths::Links::Anywhere);
    if (!bytes) return fail(std::move(bytes.error().message));
    if (!text::is_valid_utf8(bytes.value())) return fail("stream did not contain valid UTF-8");
    return std::move(bytes).value();
}

// Says in the log that the settings file was refused (`reason`), once until it reads well again
// (nothing): every frame reads the settings. Readers go on with the defaults, writers leave the file.
void note_settings_read(const fs::path& file, const std::optional<std::string>& reason) {
    static std::mutex mutex;
    static std::optional<std::string> last_reason;
    std::lock_guard lock(mutex);
    if (reason == last_reason) return;
    last_reason = reason;
    if (!reason) return;
    log::warn("zanfold::persist", "settings file not read; using the default settings and never saving over it",
              {{"path", file.string()}, {"error", *reason}});
}

// Reader errors quote the text values they refused ("invalid type: string \"…\""); a secret pasted
// into the wrong field must not travel on in an error text, so quoted texts are blanked.
std::string without_quoted_texts(const std::string& message) {
    static constexpr std::string_view marker = "string \"";
    std::string out;
    std::size_t pos = 0;
    for (;;) {
        const std::size_t found = message.find(marker, pos);
        if (found == std::string::npos) break;
        out.append(message, pos, found + marker.size() - pos);
        std::size_t end = found + marker.size();
        while (end < message.size() && message[end] != '"') end += message[end] == '\\' ? 2 : 1;
        out += "…\"";
        pos = std::min(end + 1, message.size());
    }
    out.append(message, pos, std::string::npos);
    return out;
}

// One secret field of a record and its keyring slot.
struct SecretField {
    std::string slot;
    std::optional<std::string>* value;
};

// The record's secret fields, in a fixed order. Without a party session the host token slot is
// empty (`no_session`), so leaving a party removes the token.
std::vector<SecretField> secret_fields(GlobalState& state, std::optional<std::string>& no_session) {
    std::vector<SecretField> fields{{kAgentApiKeySlot, &state.agent_api_key}};
    no_session.reset();
    fields.push_back({kHostTokenSlot, state.party_session ? &state.party_session->host_token : &no_session});
    for (std::size_t i = 0; i < state.providers.size(); ++i) {
        fields.push_back({provider_key_slot(state.providers, i), &state.providers[i].api_key});
    }
    return fields;
}

// The secrets that the settings file holds in clear now, by slot; nothing when it cannot be read.
std::map<std::string, std::string> clear_text_secrets(const fs::path& file) {
    std::map<std::string, std::string> out;
    struct stat metadata {};
    if (::stat(file.c_str(), &metadata) != 0) return out;
    auto text = read_settings_text(file);
    if (!text) return out;
    auto parsed = json::from_text<GlobalState>(text.value());
    if (!parsed) return out;
    std::optional<std::string> no_session;
    for (const SecretField& field : secret_fields(parsed.value(), no_session)) {
        if (*field.value) out.emplace(field.slot, **field.value);
    }
    return out;
}

// Creates `file` empty for its owner alone when it is missing (true then), else takes its
// permissions for other users away (a link is followed, as the replacement follows it). Failures
// are left to the write that follows, which reports them.
bool make_owner_only(const fs::path& file) {
    bool created = true;
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600);
    if (fd < 0 && errno == EEXIST) {
        created = false;
        fd = ::open(file.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    }
    if (fd < 0) return false;
    struct stat info {};
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) (void)::fchmod(fd, info.st_mode & 0700);
    ::close(fd);
    return created;
}

}  // namespace

std::string provider_key_slot(const std::vector<ProviderConfig>& providers, std::size_t index) {
    const std::string& id = providers[index].id;
    std::size_t earlier = 0;
    for (std::size_t i = 0; i < index; ++i) {
        if (providers[i].id == id) ++earlier;
    }
    if (earlier == 0) return "provider:" + id;
    return fmt::format("provider#{}:{}", earlier + 1, id);
}

std::optional<fs::path> global_config_dir() {
    const auto home = env::get("HOME");
    // An empty HOME would put the folder under whatever the current directory is.
    if (!home || home->empty()) return std::nullopt;
    return fs::path(*home) / ".zanfold";
}

Result<GlobalState> load_global_state_from(const fs::path& config_dir, secrets::SecretCache& secrets) {
    const fs::path file = config_dir / kStateFileName;
    remove_stale_temp_files(file);
    // No file, or a folder on the way that cannot be searched: the defaults.
    struct stat metadata {};
    if (::stat(file.c_str(), &metadata) != 0) return GlobalState{};
    auto text = read_settings_text(file);
    if (!text) {
        note_settings_read(file, text.error());
        return fail(text.error());
    }
    auto parsed = json::from_text<GlobalState>(text.value());
    if (!parsed) {
        note_settings_read(file, without_quoted_texts(parsed.error()));
        return fail(without_quoted_texts(parsed.error()));
    }
    note_settings_read(file, std::nullopt);
    GlobalState state = std::move(parsed.value());
    std::optional<std::string> no_session;
    for (const SecretField& field : secret_fields(state, no_session)) {
        if (field.value == &no_session) continue;
        if (*field.value) continue;  // a value written into the file by hand or by an older version
        const secrets::SecretRead read = secrets.read(field.slot);
        if (read.status == secrets::SecretRead::Status::Found) *field.value = read.value;
    }
    return state;
}

Result<void> save_global_state_to(const fs::path& config_dir, const GlobalState& state, secrets::SecretCache& secrets) {
    if (auto made = file_io::make_private_dirs(config_dir); !made) return made;
    // A secret leaves the file only for a store that keeps it. When the store forgets its entries
    // at exit, or refuses one, a key that the file already holds in clear stays there while the
    // record still holds that key; a key changed or entered in this session lives in memory only
    // (the cache keeps it). A refused secret costs none of the other settings.
    const fs::path file = config_dir / kStateFileName;
    std::optional<std::map<std::string, std::string>> kept_in_file;
    if (!secrets.persists()) kept_in_file = clear_text_secrets(file);
    GlobalState on_disk = state;
    std::optional<std::string> no_session;
    for (const SecretField& field : secret_fields(on_disk, no_session)) {
        const bool synced = secrets.sync(field.slot, *field.value).has_value();
        if (!synced && !kept_in_file) kept_in_file = clear_text_secrets(file);
        const bool kept_nowhere_else = !synced || !secrets.persists();
        // The host token is kept beside the party session it belongs to: lost with the process, it
        // would keep the room from its own host until the relay forgets the binding.
        const bool stays_in_file =
            kept_nowhere_else && *field.value &&
            (field.slot == kHostTokenSlot ||
             (kept_in_file && kept_in_file->contains(field.slot) && kept_in_file->at(field.slot) == **field.value));
        if (!stays_in_file) field.value->reset();
    }
    std::string contents;
    contents.reserve(128);
    json::append_pretty(contents, on_disk);
    // The file may hold secrets: it is its owner's alone, also when it was readable by others before
    // (the atomic replacement keeps the mode of the file it replaces).
    const bool created = make_owner_only(file);
    auto written = replace_file(file, contents);
    if (!written) {
        if (created) ::unlink(file.c_str());  // an empty file would read as broken settings
        return fail(std::move(written.error().message));
    }
    return ok();
}

namespace {

SecretPlace place_in_cache(const std::string& slot, secrets::SecretCache& secrets) {
    switch (secrets.place(slot)) {
        case secrets::SecretPlace::Nowhere: return SecretPlace::Nowhere;
        case secrets::SecretPlace::Store: return SecretPlace::Keyring;
        case secrets::SecretPlace::Memory: return SecretPlace::ThisSession;
    }
    return SecretPlace::Nowhere;
}

}  // namespace

SecretPlace secret_place_in(const fs::path& config_dir, const std::string& slot, secrets::SecretCache& secrets) {
    // A value in the file is the one readers get (see load_global_state_from).
    if (clear_text_secrets(config_dir / kStateFileName).contains(slot)) return SecretPlace::SettingsFile;
    return place_in_cache(slot, secrets);
}

SecretPlace secret_place(const std::string& slot) {
    const auto dir = global_config_dir();
    if (!dir) return place_in_cache(slot, secrets::process_secrets());
    return secret_place_in(*dir, slot, secrets::process_secrets());
}

Result<GlobalState> load_global_state() {
    const auto dir = global_config_dir();
    if (!dir) return GlobalState{};
    return load_global_state_from(*dir, secrets::process_secrets());
}

GlobalState settings_or_defaults() {
    auto loaded = load_global_state();
    return loaded ? std::move(loaded.value()) : GlobalState{};
}

Result<void> save_global_state(const GlobalState& state) {
    const auto dir = global_config_dir();
    if (!dir) return ok();
    return save_global_state_to(*dir, state, secrets::process_secrets());
}

void record_recent_project(GlobalState& state, const std::string& project) {
    state.last_project = project;
    auto& recent = state.recent_projects;
    std::erase(recent, project);
    recent.insert(recent.begin(), project);
    if (recent.size() > kMaxRecentProjects) recent.resize(kMaxRecentProjects);
}

Result<void> record_project(const fs::path& project) {
    auto state = load_global_state();
    if (!state) return fail(state.error());
    record_recent_project(state.value(), text::from_utf8_lossy(project.string()));
    return save_global_state(state.value());
}

}  // namespace zanfold::persist
