// Diff specs turned into a block title and unified diff text by running `git`
// in the project folder (synchronously, as an argument vector, never a shell).
#pragma once

#include "base/result.h"

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace zanfold::git_diff {

// ---- Records ----

// What a spec resolves to: the block's title and git's whole standard output.
struct Resolved {
    std::string title;
    std::string diff;
};

// The table row chosen for what was asked: git's arguments as shown in error texts,
// the title, and the revision given to git when the name is passed as one (empty
// otherwise): that name held to the project folder (see `plan`).
struct Plan {
    std::vector<std::string> args;
    std::string title;
    std::string revision;
};

// ---- Operations ----

// Chooses arguments and title for a spec (trimmed first; keywords ignore ASCII
// case). Refuses a spec starting with "-", so it can never act as an option.
// The project folder may lie inside a larger repository, so the revision git gets
// reaches nothing outside the folder: a path in a revision ("HEAD:a.txt",
// ":a.txt", ":2:a.txt") is taken relative to the project folder and refused when
// it leaves it; a range names commits only, and a revision without a path is
// peeled to its commit, so no tree or blob of the repository is shown whole.
Result<Plan> plan(std::string_view spec);

// The argument vector actually given to git: the plan's command with external
// diff and text-conversion drivers off, the diff limited to the project folder
// (git's working directory) with its paths from there, and the revision after
// --end-of-options.
std::vector<std::string> command_line(const Plan& plan);

// Runs git in project_folder for the git spec; the errors are "spawn git: {}",
// "git {} failed: {}" and "git {} produced no output".
Result<Resolved> resolve(const std::filesystem::path& project_folder, std::string_view spec);

// Whether an error of `resolve` says the requested refs were refused (by the plan, or by git: no such
// revision), as against git missing or an empty diff.
bool is_refusal(std::string_view error);

}  // namespace zanfold::git_diff
