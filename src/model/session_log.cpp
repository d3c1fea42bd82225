/*
 * Writes agent sessions to a project's log and turns them back into text for the user. A session
 * becomes one JSON line that is appended to the file; load_all reads the end of the file back into
 * sessions, and render_human prints them with their ages. Problems with the file are logged as
 * warnings or give an empty result, and are not returned as errors.
 */
#include "session_log.h"

#include <chrono>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/file_io.h"
#include "base/logging.h"
#include "base/project_paths.h"
#include "base/text.h"

namespace zanfold::session {

namespace fs = std::filesystem;

namespace {

std::uint64_t now_ms() {
    using namespace std::chrono;
    const auto ms = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);  // a clock before the epoch counts as 0
}

}  // namespace

fs::path log_path(const fs::path& project) { return project / kLogName; }

// The line feed ends the record; load_all splits on lines, so a record must not span two.
std::string record_line(const AgentSession& session) { return json::to_compact(session) + '\n'; }

void append(const fs::path& project, const AgentSession& session) { append_line(project, record_line(session)); }

std::uint64_t log_bytes(const fs::path& project) {
    std::error_code ec;
    const fs::path path = log_path(project);
    // symlink_status does not follow links, so a link counts as 0 bytes even when it leads to a
    // regular file.
    if (!fs::is_regular_file(fs::symlink_status(path, ec))) return 0;
    const std::uintmax_t size = fs::file_size(path, ec);
    return ec ? 0 : static_cast<std::uint64_t>(size);
}

void append_line(const fs::path& project, std::string_view line) {
    const fs::path path = log_path(project);
    std::error_code ec;
    // An existing folder is no error: the call then returns false with `ec` clear, which is why
    // `ec` is tested and not the result.
    fs::create_directories(path.parent_path(), ec);
    Result<void> written = ec ? Result<void>(fail(file_io::os_error(ec.value()))) : ok();
    if (written) {
        // A log a clone carries may be a link or a pipe: never written through, never waited on.
        if (auto appended = project_paths::append_fixed_file(project, kLogName, line); !appended)
            written = fail(appended.error().message);
    }
    if (!written) {
        log::warn("zanfold::session", "failed to persist agent session", {{"error", written.error()}});
    }
}

std::vector<AgentSession> load_all(const fs::path& project) {
    std::vector<AgentSession> sessions;
    auto contents = project_paths::read_fixed_file(project, kLogName, kMaxLogBytes, project_paths::Span::LastLines);
    // A project without a log is the normal first state, so only other refusals are logged.
    if (!contents && contents.error().kind != project_paths::Refusal::Missing) {
        log::warn("zanfold::session", "agent session log not read", {{"error", contents.error().message}});
    }
    // The check covers the whole text read, so one invalid byte sequence gives an empty list,
    // whereas a line that merely fails to parse is skipped alone below.
    if (!contents || !text::is_valid_utf8(contents.value())) return sessions;
    for (const std::string_view line : text::split_lines(contents.value())) {
        if (text::is_blank(line)) continue;
        if (auto session = json::from_text<AgentSession>(line)) sessions.push_back(std::move(session.value()));
    }
    return sessions;
}

std::string format_age(std::uint64_t ts_ms, std::uint64_t now) {
    // The unsigned difference wraps when the timestamp lies ahead of `now`, and the cast makes it
    // negative: now 1,000 and ts 4,000 give -3,000, so elapsed is 0 and the text "1s ago".
    const std::int64_t difference = static_cast<std::int64_t>(now - ts_ms);
    const std::uint64_t elapsed = difference < 0 ? 0 : static_cast<std::uint64_t>(difference);
    // Units are cut, not rounded: 59,999 ms is "59s ago", 60,000 ms is "1m ago" and 5,400,000 ms
    // (90 minutes) is "1h ago".
    if (difference < 60'000) return fmt::format("{}s ago", std::max<std::uint64_t>(elapsed / 1000, 1));
    if (difference < 3'600'000) return fmt::format("{}m ago", elapsed / 60'000);
    if (difference < 86'400'000) return fmt::format("{}h ago", elapsed / 3'600'000);
    return fmt::format("{}d ago", elapsed / 86'400'000);
}

std::string render_human(const std::vector<AgentSession>& sessions) { return render_human(sessions, now_ms()); }

std::string render_human(const std::vector<AgentSession>& sessions, std::uint64_t now) {
    if (sessions.empty()) return "// No agent sessions yet. Open the palette and type `?` to start one.\n";
    std::string out = fmt::format("// {} agent session(s)\n", sessions.size());
    // The sessions arrive oldest first, as the log was appended to, so walking backwards puts the
    // newest on top.
    for (auto it = sessions.rbegin(); it != sessions.rend(); ++it) {
        const AgentSession& s = *it;
        out += "// \u2500\u2500\u2500\u2500\u2500\u2500\n";
        out += fmt::format("// #{} \u00b7 {} \u00b7 {}\n", s.id, format_age(s.ts_ms, now), s.actor);
        out += fmt::format("// prompt: {}\n", s.prompt);
        if (!s.summary.empty()) out += fmt::format("// summary: {}\n", s.summary);
        for (const AgentAction& action : s.actions) {
            // OpenFile is the variant's only alternative; with a second one, std::get would throw
            // here for actions of that kind.
            const auto& open = std::get<AgentAction::OpenFile>(action.value);
            if (open.rationale.empty()) out += fmt::format("//   open  {}\n", open.path);
            else out += fmt::format("//   open  {} -- {}\n", open.path, open.rationale);
        }
        if (!s.block_ids.empty()) out += fmt::format("//   placed: {}\n", fmt::join(s.block_ids, ", "));
    }
    return out;
}

}  // namespace zanfold::session
