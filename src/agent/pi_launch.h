// How a `pi` child is launched: finding the executable and the canvas-tools
// extension, the command line and environment of a start, and setting them on
// a QProcess byte for byte.
#pragma once

#include "base/result.h"

#include <QString>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class QProcess;

namespace zanfold::agent_pi {

// ---- Start options ----

// Everything that varies between starts of a child.
struct PiSpawnOptions {
    std::optional<std::filesystem::path> program;          // absent: resolve_pi_binary(), else the bare "pi"
    std::optional<std::string> provider;                   // "--provider"
    std::optional<std::string> model;                      // "--model"
    std::optional<std::string> api_key;                    // handed over in the provider's key variable only
    bool no_extensions = false;                            // "--no-extensions"
    bool no_skills = false;                                // "--no-skills"
    bool no_session = false;                               // "--no-session"
    bool restrict_tools = false;                           // "--tools" with kRestrictedTools
    bool guest_tools = false;                              // a guest's prompt: see kGuestArguments (wins)
    std::vector<std::filesystem::path> extensions;         // "--extension" each
    std::vector<std::pair<std::string, std::string>> env;  // set in the child's environment
    std::optional<std::filesystem::path> session_dir;      // created if missing; "--session-dir"
    bool continue_session = false;                         // "--continue"
};

// The tool list of a read-only block, passed as one argument.
inline constexpr std::string_view kRestrictedTools =
    "read,bash,grep,glob,read_canvas,read_block,open_file,open_diff,add_comment";

// The tool list of a prompt a party guest proposed: the canvas tools only, which read nothing but
// the canvas and files inside the project. pi's own file tools take any path (absolute, "~/",
// "../", links out), so they and the shell are left out.
inline constexpr std::string_view kGuestTools = "read_canvas,read_block,open_file,open_diff,add_comment";
// What a guest's child is started with besides "--tools" and kGuestTools: no context files (pi
// reads AGENTS.md from every folder above the project and from its own settings), no skills, and
// no extensions found on its own (the canvas-tools extension is named with "--extension").
inline constexpr std::string_view kGuestArguments[] = {"--no-context-files", "--no-skills", "--no-extensions"};
// The inherited variables a guest's child keeps besides its provider's key: what pi and Node need
// to run and to reach the provider (never one holding a key or token). A name ending in "*" stands
// for every name starting with what comes before.
inline constexpr std::string_view kGuestEnvironment[] = {
    "PATH",
    "HOME",
    "USER",
    "LOGNAME",
    "LANG",
    "LANGUAGE",
    "LC_*",
    "TZ",
    "TMPDIR",
    "TERM",
    "PI_*",
    "XDG_CONFIG_HOME",
    "XDG_CACHE_HOME",
    "XDG_DATA_HOME",
    "HTTP_PROXY",
    "HTTPS_PROXY",
    "NO_PROXY",
    "ALL_PROXY",
    "http_proxy",
    "https_proxy",
    "no_proxy",
    "all_proxy",
    "SSL_CERT_FILE",
    "SSL_CERT_DIR",
    "NODE_EXTRA_CA_CERTS",
};

// ---- Finding pi ----

// What the search for pi reads from the process.
struct PiSearchInputs {
    std::optional<std::string> path;                      // PATH, as bytes
    std::optional<std::string> home;                      // HOME, when set and UTF-8
    std::optional<std::filesystem::path> executable_dir;  // the running executable's folder
};
// The inputs of this process (PATH, HOME, executable_dir()).
PiSearchInputs current_pi_search_inputs();

// The pinned pi that the build provides: an installed tree keeps it below kInstalledPiRoot of
// the executable's folder E (LIBEXECDIR/zanfold seen from BINDIR, "../libexec/zanfold" by
// default), a build tree beside its executables (E/pi/...).
inline constexpr std::string_view kBundledPi = "pi/node_modules/.bin/pi";
extern const std::string_view kInstalledPiRoot;
// The installed resources seen from BINDIR: DATADIR/zanfold ("../share/zanfold" by default).
extern const std::string_view kInstalledDataRoot;

// The first "pi" of the search table: a regular file in an absolute PATH entry (a
// user's own pi wins); then the pinned copy of an installed tree, then that of a build
// tree (regular files, links followed, paths passed on as built); then, with a HOME,
// fixed locations and a Node version manager's bin folders (any entry).
std::optional<std::filesystem::path> find_pi(const PiSearchInputs& inputs);
// find_pi() with this process's inputs.
std::optional<std::filesystem::path> resolve_pi_binary();

// The variable that carries a provider's API key ("anthropic" → "ANTHROPIC_API_KEY";
// unknown ids: upper-cased, non-alphanumerics as "_", then "_API_KEY").
std::string provider_api_key_env(std::string_view provider_id);

// ---- Finding the canvas-tools extension ----

// The variables through which the extension points a provider at its own address: the provider's
// name and the base URL. They reach a child only from its start options, never inherited.
inline constexpr std::string_view kProviderVariable = "ZANFOLD_PROVIDER";
inline constexpr std::string_view kProviderBaseUrlVariable = "ZANFOLD_PROVIDER_BASE_URL";

// The script's path below an extensions folder.
inline constexpr std::string_view kExtensionFile = "pi-extensions/zanfold-tools.ts";

// The canvas-tools script, the first that exists: ZANFOLD_PI_EXT, then beside
// executable_dir E "E/<kInstalledDataRoot>/pi-extensions/…" (installed) and
// "E/pi-extensions/…" (a build tree). Never a project's own copy: code in a
// cloned repository must not run unasked. Paths are passed on as built.
std::optional<std::filesystem::path> resolve_pi_extension(const std::optional<std::filesystem::path>& executable_dir);
// The folder of the running executable, when the system tells it.
std::optional<std::filesystem::path> executable_dir();

// ---- Command line and environment ----

// The program and arguments of a start, in their fixed order (no API key among them).
struct PiCommandLine {
    std::filesystem::path program;
    std::vector<std::string> arguments;
};
PiCommandLine pi_command_line(const PiSpawnOptions& options);
// pi reads "--provider" and "--model" with their values as separate arguments (it knows no
// "--option=value" form), so a value starting with "-" would be read as an option of its own: such
// a value fails ("--provider value may not start with \"-\": {}") and nothing is started.
Result<void> check_option_value(std::string_view option, std::string_view value);
// The check for the provider and the model of `options`.
Result<void> check_option_values(const PiSpawnOptions& options);

// A process environment as name/value pairs in order; names and values are bytes.
using Environment = std::vector<std::pair<std::string, std::string>>;
// The child's environment: inherited less every provider key and token variable
// (known key names, "*_API_KEY", "*_TOKEN") but the one of the options' provider, and less the
// provider address variables (a guest's child inherits only kGuestEnvironment), then the options'
// pairs, the key variable, and PATH led by the program's folder.
Environment pi_environment(Environment inherited, const PiSpawnOptions& options, const std::filesystem::path& program);
// Whether a variable holds a provider's key or a token that the child must not see.
bool is_secret_variable(std::string_view name);
// Whether a guest's child inherits the variable (kGuestEnvironment).
bool is_guest_variable(std::string_view name);
// This process's environment.
Environment current_environment();

// ---- Setting up the QProcess ----

// The program QProcess is given: a name without a folder is looked up in the
// absolute PATH entries only; fails with the system's text when none is found.
Result<QString> executable_for(const std::filesystem::path& program);

// Makes child run executable with arguments and environment exactly as these
// bytes. QProcess would carry them through QString, which changes bytes that are
// not UTF-8, so the child starts itself with execve from Qt's child-process
// modifier; should that fail, Qt's own start fails the same way and reports it.
void set_child_command(QProcess& child, const QString& executable, const std::vector<std::string>& arguments,
                       const Environment& environment);

}  // namespace zanfold::agent_pi
