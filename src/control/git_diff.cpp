#include "git_diff.h"

#include "base/text.h"

#include <QProcess>
#include <QStandardPaths>

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <optional>

namespace zanfold::git_diff {
namespace {

// The starts and ends of the errors that are not a refusal of the requested refs.
constexpr std::string_view kSpawnFailure = "spawn git: ";
constexpr std::string_view kNoOutput = " produced no output";

// Keyword rows of the git-spec table, tested before the ".." rule.
struct KeywordRow {
    std::string_view keyword;
    std::string_view title;
    bool staged;
};
constexpr KeywordRow kKeywords[] = {
    {"", "uncommitted", false},        {"uncommitted", "uncommitted", false},
    {"working", "uncommitted", false}, {"workdir", "uncommitted", false},
    {"staged", "staged", true},        {"cached", "staged", true},
};

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

bool looks_like_commit_hash(std::string_view spec) {
    return spec.size() >= 7 &&
           std::all_of(spec.begin(), spec.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
}

// Where the path of a revision starts, by git's own reading: after ":" or ":N:" at
// the start (the index), else after the first colon outside braces ("HEAD:a.txt");
// npos when the revision names no path. ":/text" searches the commit messages.
constexpr std::size_t kNoPath = std::string_view::npos;
bool is_message_search(std::string_view revision) { return revision.size() > 2 && revision.starts_with(":/"); }
std::size_t path_start(std::string_view revision) {
    if (is_message_search(revision)) return kNoPath;
    if (revision.starts_with(':')) {
        const bool staged = revision.size() >= 3 && revision[1] >= '0' && revision[1] <= '3' && revision[2] == ':';
        return staged ? 3 : 1;
    }
    int depth = 0;
    for (std::size_t i = 0; i < revision.size(); ++i) {
        if (revision[i] == '{') {
            ++depth;
        } else if (depth > 0 && revision[i] == '}') {
            --depth;
        } else if (depth == 0 && revision[i] == ':') {
            return i + 1;
        }
    }
    return kNoPath;
}

// A revision's path as git reads it relative to its working directory, the project
// folder: "./" first. A ".." in a spec makes it a range, so only a path from the
// root can leave the folder; it is refused.
std::optional<std::string> path_in_project(std::string_view path) {
    if (path.starts_with('/')) return std::nullopt;
    return fmt::format("./{}", path);
}

// A revision naming no path, peeled to its commit so that no tree or blob is shown whole.
std::string peeled(std::string_view revision) {
    if (revision.empty() || is_message_search(revision)) return std::string(revision);
    return fmt::format("{}^{{commit}}", revision);
}

// The revision of a `show`, held to the project folder (see `plan`).
Result<std::string> scoped_revision(std::string_view spec) {
    const std::size_t at = path_start(spec);
    if (at == kNoPath) return peeled(spec);
    auto path = path_in_project(spec.substr(at));
    if (!path) return fail(fmt::format("git spec `{}` names a path outside the project folder", spec));
    const std::string_view object = spec.substr(0, at - 1);
    // ":a.txt" and ":N:a.txt" name the index, which has no commit to peel.
    const std::string prefix = spec.starts_with(':') ? std::string(spec.substr(0, at)) : peeled(object) + ':';
    return prefix + *path;
}

// A revision range, each end peeled to its commit; a path in it is refused.
Result<std::string> scoped_range(std::string_view spec) {
    const std::size_t dots = spec.find("..");
    const std::size_t right = dots + (spec.substr(dots).starts_with("...") ? 3 : 2);
    const std::string_view ends[] = {spec.substr(0, dots), spec.substr(right)};
    for (const std::string_view end : ends) {
        if (path_start(end) != kNoPath) {
            return fail(fmt::format("git range `{}` names a path; a range names commits", spec));
        }
    }
    return fmt::format("{}{}{}", peeled(ends[0]), spec.substr(dots, right - dots), peeled(ends[1]));
}

std::string joined(const std::vector<std::string>& args) {
    std::string out;
    for (const auto& arg : args) {
        if (!out.empty()) out += ' ';
        out += arg;
    }
    return out;
}

}  // namespace

Result<Plan> plan(std::string_view raw_spec) {
    const std::string_view spec = text::trim_white_space(raw_spec);
    for (const KeywordRow& row : kKeywords) {
        if (equals_ignoring_ascii_case(spec, row.keyword)) {
            return Plan{
                row.staged ? std::vector<std::string>{"diff", "--staged"} : std::vector<std::string>{"diff", "HEAD"},
                std::string(row.title), ""};
        }
    }
    if (spec.front() == '-') {
        return fail(fmt::format("git spec `{}` starts with \"-\"; a revision never does", spec));
    }
    const std::string shown(spec);
    if (spec.find("..") != std::string_view::npos) {
        auto range = scoped_range(spec);
        if (!range) return fail(range.error());
        return Plan{{"diff", shown}, shown, std::move(*range)};
    }
    auto revision = scoped_revision(spec);
    if (!revision) return fail(revision.error());
    std::string title = looks_like_commit_hash(spec) ? fmt::format("commit {}", spec.substr(0, 8)) : shown;
    return Plan{{"show", "--patch", shown}, std::move(title), std::move(*revision)};
}

std::vector<std::string> command_line(const Plan& plan) {
    std::vector<std::string> argv;
    const bool has_revision = !plan.revision.empty();
    // The command words, without the trailing revision.
    argv.assign(plan.args.begin(), plan.args.end() - (has_revision ? 1 : 0));
    // git runs in the project folder: --relative leaves out what lies outside it (also inside a
    // larger repository) and shows paths from it. A pathspec would do the first too, but outside any
    // repository it would make two paths of "HEAD" and itself, which git then compares as files.
    argv.insert(argv.begin() + 1, {"--no-ext-diff", "--no-textconv", "--relative"});
    if (has_revision) {
        argv.push_back("--end-of-options");
        argv.push_back(plan.revision);
    }
    return argv;
}

Result<Resolved> resolve(const std::filesystem::path& project_folder, std::string_view spec) {
    auto chosen = plan(spec);
    if (!chosen) return fail(chosen.error());
    const QString git = QStandardPaths::findExecutable(QStringLiteral("git"));
    if (git.isEmpty()) return fail(fmt::format("{}{}", kSpawnFailure, std::strerror(ENOENT)));

    QStringList arguments;
    for (const auto& arg : command_line(*chosen)) arguments << QString::fromStdString(arg);
    QProcess process;
    process.setProgram(git);
    process.setArguments(arguments);
    process.setWorkingDirectory(QString::fromStdString(project_folder.string()));
    process.setStandardInputFile(QProcess::nullDevice());
    process.start();
    if (!process.waitForStarted(-1)) {
        return fail(fmt::format("{}{}", kSpawnFailure, process.errorString().toStdString()));
    }
    process.waitForFinished(-1);
    const std::string shown_args = joined(chosen->args);
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        const QByteArray err = process.readAllStandardError();
        const std::string message = text::from_utf8_lossy(std::string_view(err.constData(), err.size()));
        return fail(fmt::format("git {} failed: {}", shown_args, text::trim_white_space(message)));
    }
    const QByteArray out = process.readAllStandardOutput();
    std::string diff = text::from_utf8_lossy(std::string_view(out.constData(), out.size()));
    if (text::is_blank(diff)) return fail(fmt::format("git {}{}", shown_args, kNoOutput));
    return Resolved{std::move(chosen->title), std::move(diff)};
}

bool is_refusal(std::string_view error) { return !error.starts_with(kSpawnFailure) && !error.ends_with(kNoOutput); }

}  // namespace zanfold::git_diff
