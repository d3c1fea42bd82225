// The agent session log of a project: "<project>/.zanfold/sessions.jsonl", one compact JSON
// record per line, only ever appended to.
//
//   zanfold::session::append(project, session);                  // failures are logged, not returned
//   auto text = zanfold::session::render_human(zanfold::session::load_all(project));
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "json/json.h"

namespace zanfold::session {

// ---- Records ---------------------------------------------------------------------------------------

// One thing the agent did during a session; written with "action" first.
struct AgentAction {
    // "open_file": the agent opened a file.
    struct OpenFile {
        std::string path;       // as the agent named it
        std::string rationale;  // why; may be empty
        friend bool operator==(const OpenFile&, const OpenFile&) = default;
    };
    std::variant<OpenFile> value;
    friend bool operator==(const AgentAction&, const AgentAction&) = default;
};

// One session of the log.
struct AgentSession {
    std::uint64_t id = 0;     // shown after "#"
    std::uint64_t ts_ms = 0;  // milliseconds since the Unix epoch
    std::string actor;        // who ran it
    std::string prompt;
    std::string summary;  // empty when there is none
    std::vector<AgentAction> actions;
    std::vector<std::uint64_t> block_ids;  // the blocks it placed on the canvas
    friend bool operator==(const AgentSession&, const AgentSession&) = default;
};

constexpr auto json_schema(json::Tag<AgentAction>) {
    using A = AgentAction::OpenFile;
    return json::internal<AgentAction>("AgentAction", "action",
                                       json::struct_variant<A>("open_file", json::required("path", &A::path),
                                                               json::defaulted("rationale", &A::rationale)));
}

constexpr auto json_schema(json::Tag<AgentSession>) {
    using S = AgentSession;
    return json::record<S>("AgentSession", json::required("id", &S::id), json::required("ts_ms", &S::ts_ms),
                           json::required("actor", &S::actor), json::required("prompt", &S::prompt),
                           json::required("summary", &S::summary), json::required("actions", &S::actions),
                           json::required("block_ids", &S::block_ids));
}

// ---- The log ---------------------------------------------------------------------------------------

// The log file inside a project folder, and how much of its end is read.
inline constexpr const char* kLogName = ".zanfold/sessions.jsonl";
inline constexpr std::uint64_t kMaxLogBytes = 16ull * 1024 * 1024;

// The log file of a project folder.
std::filesystem::path log_path(const std::filesystem::path& project);

// Appends the session's compact form and a line feed; a failure is logged as a warning
// ("failed to persist agent session", field `error`) and not returned. The log is opened as a file
// the project carries (project_paths::append_fixed_file): never through a link, never a pipe.
void append(const std::filesystem::path& project, const AgentSession& session);
// The line `append` writes for a session: its compact form and a line feed.
std::string record_line(const AgentSession& session);
// Appends a line made by `record_line`, as `append` does.
void append_line(const std::filesystem::path& project, std::string_view line);
// The bytes of the project's log now: 0 when it is missing or not a regular file.
std::uint64_t log_bytes(const std::filesystem::path& project);

// The sessions of the log, oldest first; an unreadable log gives none, an unreadable line is
// skipped. Only the last kMaxLogBytes are read, and only from a regular file inside the project.
std::vector<AgentSession> load_all(const std::filesystem::path& project);

// The agent-history text: a count line, then each session newest first; every line ends with "\n".
std::string render_human(const std::vector<AgentSession>& sessions);

// The same, with the current time given in milliseconds since the Unix epoch.
std::string render_human(const std::vector<AgentSession>& sessions, std::uint64_t now_ms);

// A session's age: "{}s ago" (at least 1), "{}m ago", "{}h ago" or "{}d ago".
std::string format_age(std::uint64_t ts_ms, std::uint64_t now_ms);

}  // namespace zanfold::session
