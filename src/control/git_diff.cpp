#include "git_diff.h"

#include "base/text.h"

#include <QProcess>
#include <QStandardPaths>

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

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
    const std::string revision(spec);
    if (spec.find("..") != std::string_view::npos) return Plan{{"diff", revision}, revision, revision};
    std::string title = looks_like_commit_hash(spec) ? fmt::format("commit {}", spec.substr(0, 8)) : revision;
    return Plan{{"show", "--patch", revision}, std::move(title), revision};
}

std::vector<std::string> command_line(const Plan& plan) {
    std::vector<std::string> argv;
    const bool has_revision = !plan.revision.empty();
    // The command words, without the trailing revision.
    argv.assign(plan.args.begin(), plan.args.end() - (has_revision ? 1 : 0));
    argv.insert(argv.begin() + 1, {"--no-ext-diff", "--no-textconv"});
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
