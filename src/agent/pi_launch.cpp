/*
 * Prepares the start of a `pi` child in steps that the caller chains. pi_command_line() settles
 * the program and arguments, pi_environment() filters and extends the inherited variables for that
 * program, executable_for() turns the program into a path, and set_child_command() puts all of it
 * on a QProcess. pi_command_line() does not check the provider and model values itself, so
 * check_option_values() has to run first. The only state read from outside is the process's own:
 * its environment, the file system and /proc/self/exe.
 */
#include "pi_launch.h"

#include "base/env.h"
#include "base/text.h"

#include <fmt/format.h>

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>

#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <system_error>

extern char** environ;

namespace zanfold::agent_pi {
namespace fs = std::filesystem;

// The build gives both from its install folders.
constexpr std::string_view kInstalledPiRoot = ZANFOLD_INSTALLED_PI_ROOT;
// The header declares both as extern, which gives them external linkage despite constexpr; as
// constant expressions they can also stand in the constexpr table kPiPlaces.
constexpr std::string_view kInstalledDataRoot = ZANFOLD_INSTALLED_DATA_ROOT;

namespace {

// ---- Environment ----

void set_variable(Environment& environment, std::string_view name, std::string value) {
    // Replaces the value in place, so the pair keeps its position and no second pair of that name
    // is added. If the list already holds duplicates, only the first changes.
    for (auto& [key, existing] : environment) {
        if (key == name) {
            existing = std::move(value);
            return;
        }
    }
    environment.emplace_back(std::string(name), std::move(value));
}

// The first pair of that name counts. A variable set to "" gives an empty string, which callers
// can tell from nullopt for an absent one.
std::optional<std::string> variable(const Environment& environment, std::string_view name) {
    for (const auto& [key, value] : environment) {
        if (key == name) return value;
    }
    return std::nullopt;
}

// The absolute entries of a PATH value; relative and empty ones name folders that
// depend on the working directory and are never searched.
QStringList absolute_path_entries(const std::optional<std::string>& path_value) {
    QStringList folders;
    if (!path_value) return folders;
    std::string_view rest = *path_value;
    while (true) {
        // Without a colon, find() gives npos and substr() takes all the rest, so the last entry is
        // handled before the loop ends. "/usr/bin::bin:/opt/x" yields "/usr/bin" and "/opt/x"; the
        // empty entry and "bin" are dropped.
        const std::size_t colon = rest.find(':');
        const std::string_view entry = rest.substr(0, colon);
        if (!entry.empty() && entry.front() == '/') {
            folders << QString::fromLocal8Bit(entry.data(), static_cast<qsizetype>(entry.size()));
        }
        if (colon == std::string_view::npos) break;
        rest.remove_prefix(colon + 1);
    }
    return folders;
}

std::optional<std::string> raw_variable(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    // Copied at once, because a later change to the environment may invalidate the pointer from
    // getenv().
    return std::string(value);
}

std::string os_error_text(int error) { return std::strerror(error); }

// The key variables of the providers `pi` knows by name.
constexpr std::pair<std::string_view, std::string_view> kKnown[] = {
    {"anthropic", "ANTHROPIC_API_KEY"},
    {"openai", "OPENAI_API_KEY"},
    {"azure-openai-responses", "AZURE_OPENAI_API_KEY"},
    {"google", "GEMINI_API_KEY"},
    {"groq", "GROQ_API_KEY"},
    {"cerebras", "CEREBRAS_API_KEY"},
    {"xai", "XAI_API_KEY"},
    {"openrouter", "OPENROUTER_API_KEY"},
    {"vercel-ai-gateway", "AI_GATEWAY_API_KEY"},
    {"zai", "ZAI_API_KEY"},
    {"mistral", "MISTRAL_API_KEY"},
    {"minimax", "MINIMAX_API_KEY"},
    {"minimax-cn", "MINIMAX_CN_API_KEY"},
    {"huggingface", "HF_TOKEN"},
    {"opencode", "OPENCODE_API_KEY"},
    {"opencode-go", "OPENCODE_API_KEY"},
    {"kimi-coding", "KIMI_API_KEY"},
    {"fireworks", "FIREWORKS_API_KEY"},
    {"deepseek", "DEEPSEEK_API_KEY"},
    {"together", "TOGETHER_API_KEY"},
    {"xiaomi", "XIAOMI_API_KEY"},
};

// The length is compared first: with a longer suffix the unsigned subtraction would wrap and
// substr() would throw.
bool ends_with(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

}  // namespace

// ---- Finding pi ----

namespace {

// Where a place of the search is, and what counts as found there.
enum class PiBase : std::uint8_t {
    PathEntries,       // `path` in each absolute PATH entry; a regular file (links followed)
    ExecutableDir,     // `below` in the folder `path` (relative) of the executable's folder; a regular file
    FixedWithHome,     // the absolute `path`, looked at only with a HOME; any kind of entry
    Home,              // `path` below HOME; any kind of entry
    HomeNodeVersions,  // each entry of the folder `path` below HOME, joined with `below`; any kind
};
// The meaning of `path` and `below` depends on `base`; only ExecutableDir and HomeNodeVersions use
// `below`.
struct PiPlace {
    PiBase base;
    std::string_view path;
    std::string_view below = {};
};
// In order; the first hit wins.
constexpr PiPlace kPiPlaces[] = {
    {PiBase::PathEntries, "pi"},
    {PiBase::ExecutableDir, kInstalledPiRoot, kBundledPi},  // an installed tree
    {PiBase::ExecutableDir, "", kBundledPi},                // a build tree
    {PiBase::FixedWithHome, "/opt/homebrew/bin/pi"},
    {PiBase::FixedWithHome, "/usr/local/bin/pi"},
    {PiBase::Home, ".local/bin/pi"},
    {PiBase::HomeNodeVersions, ".nvm/versions/node", "bin/pi"},
};

// The error_code overload makes an unreadable or missing path count as "no" instead of throwing,
// so the search goes on to the next place.
bool is_file_here(const fs::path& candidate) {
    std::error_code error;
    return fs::is_regular_file(candidate, error);
}

// Links are followed here too, so a dangling link is not found, while a folder of that name is.
bool is_entry_here(const fs::path& candidate) {
    std::error_code error;
    return fs::exists(candidate, error);
}

// Tries one row of kPiPlaces. A missing input (PATH, HOME or executable folder) means "not here"
// and is no error.
std::optional<fs::path> find_at(const PiPlace& place, const PiSearchInputs& inputs) {
    switch (place.base) {
        case PiBase::PathEntries:
            for (const QString& folder : absolute_path_entries(inputs.path)) {
                const fs::path candidate = fs::path(folder.toStdString()) / place.path;
                if (is_file_here(candidate)) return candidate;
            }
            return std::nullopt;
        case PiBase::ExecutableDir: {
            if (!inputs.executable_dir || inputs.executable_dir->empty()) return std::nullopt;
            // With the folder "/usr/bin" and the root "../libexec/zanfold" this gives
            // "/usr/bin/../libexec/zanfold/pi/node_modules/.bin/pi"; the ".." stays in. The empty
            // `path` of the build-tree row adds no folder: "/usr/bin/pi/node_modules/.bin/pi".
            const fs::path candidate = *inputs.executable_dir / place.path / place.below;
            if (is_file_here(candidate)) return candidate;
            return std::nullopt;
        }
        case PiBase::FixedWithHome:
            if (inputs.home && is_entry_here(place.path)) return fs::path(place.path);
            return std::nullopt;
        case PiBase::Home: {
            if (!inputs.home) return std::nullopt;
            const fs::path candidate = *inputs.home + "/" + std::string(place.path);
            if (is_entry_here(candidate)) return candidate;
            return std::nullopt;
        }
        case PiBase::HomeNodeVersions: {
            if (!inputs.home) return std::nullopt;
            std::error_code error;
            // A folder that can't be opened sets `error` and leaves the end iterator, so the loop
            // below is not entered. Entries come in no defined order: if several Node versions
            // hold a pi, any of them may be the one returned.
            fs::directory_iterator entries(*inputs.home + "/" + std::string(place.path),
                                           fs::directory_options::skip_permission_denied, error);
            for (const fs::directory_iterator end; !error && entries != end; entries.increment(error)) {
                const fs::path candidate = entries->path() / place.below;
                if (is_entry_here(candidate)) return candidate;
            }
            return std::nullopt;
        }
    }
    return std::nullopt;
}

}  // namespace

PiSearchInputs current_pi_search_inputs() { return {raw_variable("PATH"), env::get("HOME"), executable_dir()}; }

std::optional<fs::path> find_pi(const PiSearchInputs& inputs) {
    for (const PiPlace& place : kPiPlaces) {
        if (auto found = find_at(place, inputs)) return found;
    }
    return std::nullopt;
}

std::optional<fs::path> resolve_pi_binary() { return find_pi(current_pi_search_inputs()); }

std::string provider_api_key_env(std::string_view provider_id) {
    // The table goes first because some names do not follow from the id: "google" gives
    // GEMINI_API_KEY and "huggingface" gives HF_TOKEN, where the rule below would give
    // GOOGLE_API_KEY and HUGGINGFACE_API_KEY.
    for (const auto& [id, name] : kKnown) {
        if (id == provider_id) return std::string(name);
    }
    // Full Unicode upper-casing first ("ß" becomes "SS"), then one "_" per other character.
    const std::u32string upper =
        text::code_points(text::from_qstring(text::to_qstring(text::from_utf8_lossy(provider_id)).toUpper()));
    std::string name;
    for (const char32_t c : upper) {
        // Only ASCII letters and digits survive, so the narrowing to char loses nothing. "my-llm2"
        // becomes "MY_LLM2_API_KEY", and "é" is upper-cased to "É" and then becomes one "_". The
        // fixed ending also makes each derived name a secret one for is_secret_variable().
        const bool alphanumeric = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        name += alphanumeric ? static_cast<char>(c) : '_';
    }
    return name + "_API_KEY";
}

// ---- Finding the canvas-tools extension ----

std::optional<fs::path> resolve_pi_extension(const std::optional<fs::path>& executable_dir) {
    std::vector<fs::path> candidates;
    // A named script that doesn't exist does not end the search; the folders beside the executable
    // are tried next. If the variable is set but empty, the empty path is skipped in the loop.
    if (const char* named = std::getenv("ZANFOLD_PI_EXT")) candidates.emplace_back(named);
    if (executable_dir && !executable_dir->empty()) {
        candidates.push_back(*executable_dir / kInstalledDataRoot / kExtensionFile);
        candidates.push_back(*executable_dir / kExtensionFile);
    }
    for (const fs::path& candidate : candidates) {
        std::error_code error;
        if (!candidate.empty() && fs::exists(candidate, error)) return candidate;
    }
    return std::nullopt;
}

std::optional<fs::path> executable_dir() {
    std::error_code error;
    // The kernel's link names the real file, so a start through a symlink still gives the folder
    // the executable lies in. Where /proc is not available the read fails and the result is
    // nullopt.
    const fs::path executable = fs::read_symlink("/proc/self/exe", error);
    if (error || !executable.has_parent_path()) return std::nullopt;
    return executable.parent_path();
}

// ---- Command line and environment ----

Result<void> check_option_value(std::string_view option, std::string_view value) {
    // Only the first character matters: "gpt-4" passes and "-4" fails. An empty value passes too.
    if (!value.empty() && value.front() == '-')
        return fail(fmt::format("{} value may not start with \"-\": {}", option, value));
    return {};
}

Result<void> check_option_values(const PiSpawnOptions& options) {
    if (options.provider) {
        // The provider is checked first, so its error is the one reported when both values are
        // bad.
        if (auto checked = check_option_value("--provider", *options.provider); !checked) return checked;
    }
    if (options.model) return check_option_value("--model", *options.model);
    return {};
}

PiCommandLine pi_command_line(const PiSpawnOptions& options) {
    PiCommandLine line;
    if (options.program) {
        line.program = *options.program;
    } else if (auto found = resolve_pi_binary()) {
        line.program = *found;
    } else {
        // Without a slash the name is left for executable_for(), which looks it up or fails.
        line.program = "pi";
    }
    auto& args = line.arguments;
    args = {"--mode", "rpc"};
    if (options.provider) args.insert(args.end(), {"--provider", *options.provider});
    if (options.model) args.insert(args.end(), {"--model", *options.model});
    if (options.no_extensions) args.emplace_back("--no-extensions");
    if (options.no_skills) args.emplace_back("--no-skills");
    if (options.no_session) args.emplace_back("--no-session");
    // guest_tools is tested before restrict_tools, so with both set just the guest list is passed
    // and "--tools" appears once.
    if (options.guest_tools) {
        args.insert(args.end(), {"--tools", std::string(kGuestTools)});
        for (const std::string_view argument : kGuestArguments) args.emplace_back(argument);
    } else if (options.restrict_tools) {
        args.insert(args.end(), {"--tools", std::string(kRestrictedTools)});
    }
    for (const fs::path& extension : options.extensions) args.insert(args.end(), {"--extension", extension.string()});
    if (options.session_dir) args.insert(args.end(), {"--session-dir", options.session_dir->string()});
    if (options.continue_session) args.emplace_back("--continue");
    return line;
}

Environment pi_environment(Environment inherited, const PiSpawnOptions& options, const fs::path& program) {
    // Read before `inherited` is moved from below; the PATH step at the end still needs the old
    // value.
    const std::optional<std::string> inherited_path = variable(inherited, "PATH");
    // Only the block's own provider key may reach the child (and every shell command it runs).
    const std::string own_key = options.provider ? provider_api_key_env(*options.provider) : std::string();
    Environment environment = std::move(inherited);
    std::erase_if(environment, [&](const auto& entry) {
        // The order of the tests matters. The address variables go whatever else holds, and the
        // own key is kept before the secret test, which would otherwise remove it, and before the
        // guest test, whose list does not name it.
        if (entry.first == kProviderVariable || entry.first == kProviderBaseUrlVariable) return true;
        if (entry.first == own_key) return false;
        return is_secret_variable(entry.first) || (options.guest_tools && !is_guest_variable(entry.first));
    });
    // Added after the filter and not subject to it: this is how kProviderVariable and
    // kProviderBaseUrlVariable can reach the child.
    for (const auto& [name, value] : options.env) set_variable(environment, name, value);
    // A blank key leaves any value already set for the provider's variable as it is. A key without
    // a provider is not passed on, since there is no variable to name.
    if (options.api_key && !text::is_blank(*options.api_key) && options.provider) {
        set_variable(environment, provider_api_key_env(*options.provider), *options.api_key);
    }
    const std::string folder = program.parent_path().string();
    if (!folder.empty()) {
        // The program's folder comes first: "/opt/pi/bin/pi" with the PATH "/usr/bin" gives
        // "/opt/pi/bin:/usr/bin". With no inherited PATH the folder stands alone, since a trailing
        // ":" would add an empty entry, which means the working directory. The value replaces a
        // PATH from options.env.
        set_variable(environment, "PATH",
                     inherited_path && !inherited_path->empty() ? folder + ":" + *inherited_path : folder);
    }
    return environment;
}

bool is_secret_variable(std::string_view name) {
    // Each name now in kKnown has one of the two endings below, so the table decides only for a
    // later entry with a different one. The comparison is case-sensitive.
    for (const auto& [id, key] : kKnown) {
        if (key == name) return true;
    }
    return ends_with(name, "_API_KEY") || ends_with(name, "_TOKEN");
}

// Being on the list is not enough to be inherited: "PI_TOKEN" matches "PI_*" here, but
// pi_environment() still removes it as a secret unless it is the provider's own key.
bool is_guest_variable(std::string_view name) {
    for (const std::string_view kept : kGuestEnvironment) {
        // The "*" is cut off before comparing, so "LC_*" keeps "LC_ALL". Names without it must
        // match whole: "PATH" does not keep "PATH_EXTRA".
        if (kept.ends_with('*') ? name.starts_with(kept.substr(0, kept.size() - 1)) : name == kept) return true;
    }
    return false;
}

Environment current_environment() {
    Environment environment;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        const std::string_view pair(*entry);
        const std::size_t equals = pair.find('=');
        // The first "=" splits the entry, so "A=b=c" gives "A" and "b=c". Entries without a name
        // or without "=" can't form a pair and are left out.
        if (equals == std::string_view::npos || equals == 0) continue;
        environment.emplace_back(std::string(pair.substr(0, equals)), std::string(pair.substr(equals + 1)));
    }
    return environment;
}

// ---- Setting up the QProcess ----

Result<QString> executable_for(const fs::path& program) {
    const std::string name = program.string();
    // A name with a folder is passed on without looking whether it exists; a wrong one shows only
    // when the child starts.
    if (name.find('/') != std::string::npos) return QString::fromStdString(name);
    // This process's PATH is searched, not the one pi_environment() builds for the child.
    const QStringList folders = absolute_path_entries(raw_variable("PATH"));
    // An empty list would make Qt search the whole PATH.
    const QString found =
        folders.isEmpty() ? QString() : QStandardPaths::findExecutable(QString::fromStdString(name), folders);
    if (found.isEmpty()) return fail(os_error_text(ENOENT));
    return found;
}

namespace {

// What execve takes, prepared before the fork: the child may share this
// process's memory until it execs, so it only reads what is built here.
struct ExecBytes {
    std::string program;
    // argv and envp point into these strings, so the list must not change once they are filled. A
    // copy of the struct would still point into the original, which is why it is handed around by
    // shared_ptr.
    std::vector<std::string> strings;  // the arguments (program first), then the "name=value" entries
    std::vector<char*> argv;           // into strings, null-terminated
    std::vector<char*> envp;           // into strings, null-terminated
};

std::shared_ptr<const ExecBytes> exec_bytes(const QString& executable, const std::vector<std::string>& arguments,
                                            const Environment& environment) {
    auto bytes = std::make_shared<ExecBytes>();
    bytes->program = QFile::encodeName(executable).toStdString();
    bytes->strings.reserve(1 + arguments.size() + environment.size());
    bytes->strings.push_back(bytes->program);
    bytes->strings.insert(bytes->strings.end(), arguments.begin(), arguments.end());
    for (const auto& [name, value] : environment) bytes->strings.push_back(name + "=" + value);
    const std::size_t argc = 1 + arguments.size();
    // Pointers are taken only now that the last string is in place, as growth of the vector could
    // move them. With two arguments argc is 3: entries 0 to 2 go to argv, the rest to envp.
    for (std::size_t at = 0; at < bytes->strings.size(); ++at) {
        (at < argc ? bytes->argv : bytes->envp).push_back(bytes->strings[at].data());
    }
    // execve finds the end of each array by its null pointer, even when there are no variables.
    bytes->argv.push_back(nullptr);
    bytes->envp.push_back(nullptr);
    return bytes;
}

}  // namespace

// Must be called before the child is started. execve does not search PATH, so `executable` has to
// be a path, such as executable_for() returns.
void set_child_command(QProcess& child, const QString& executable, const std::vector<std::string>& arguments,
                       const Environment& environment) {
    QStringList qt_arguments;
    for (const std::string& argument : arguments) qt_arguments << QString::fromStdString(argument);
    // Qt's own start uses this program and these arguments; it is reached only if execve returns,
    // which it does just on failure.
    child.setProgram(executable);
    child.setArguments(qt_arguments);
    // Built in the parent because allocating memory between fork and exec can deadlock. The
    // lambda's copy of the pointer keeps the bytes alive after this function returns, until the
    // modifier is dropped.
    std::shared_ptr<const ExecBytes> bytes = exec_bytes(executable, arguments, environment);
    // Runs in the child once its streams and working folder are set up.
    child.setChildProcessModifier(
        [bytes] { ::execve(bytes->program.c_str(), bytes->argv.data(), bytes->envp.data()); });
}

}  // namespace zanfold::agent_pi
