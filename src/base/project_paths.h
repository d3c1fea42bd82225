// The one rule for paths that come from outside (control requests, agent tools,
// party guests): a path is read only when it holds no NUL character, its
// canonical form lies inside the canonical project folder (by whole components),
// it names a regular file, and that file holds at most 2 MiB.
#pragma once

#include "result.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace zanfold::project_paths {

// ---- Records ----

// The largest file read for an outside request.
inline constexpr std::uint64_t kMaxFileBytes = 2 * 1024 * 1024;

// Why a path was refused.
// HoldsNul: the system would read the path only up to its NUL, so another file than the one named.
enum class Refusal { Missing, Outside, NotRegularFile, TooLarge, NotText, Unreadable, HoldsNul };

// A refusal with its text (naming the path as it was given).
struct PathError {
    Refusal kind;
    std::string message;
};

// ---- Operations ----

// True when canonical_path lies strictly inside canonical_root, comparing whole
// components ("/p" does not contain "/p2/x").
bool is_inside(const std::filesystem::path& canonical_root, const std::filesystem::path& canonical_path);

// The canonical path of `relative` under project_folder (an absolute path is
// taken as it is), once it is inside the project, a regular file and small enough.
Result<std::filesystem::path, PathError> resolve_in_project(const std::filesystem::path& project_folder,
                                                            std::string_view relative);

// resolve_in_project, then the file's whole text, which must be UTF-8.
Result<std::string, PathError> read_project_file(const std::filesystem::path& project_folder,
                                                 std::string_view relative);

// ---- Paths as text ----

// The text a toast shows for a path: the rest after `root` when it lies inside it, else the
// whole path (invalid UTF-8 replaced).
std::string display_path(const std::filesystem::path& path, const std::filesystem::path& root);

// True when both paths have the same components ("/a/b/" equals "/a/b", "/a/./b" equals "/a/b").
bool same_path(const std::filesystem::path& a, const std::filesystem::path& b);

// A path as text with invalid UTF-8 replaced.
std::string path_text(const std::filesystem::path& path);

// The name of a folder: its last component, else (for "/", ".", a path ending in "..") the whole
// path; invalid UTF-8 replaced.
std::string project_title(const std::filesystem::path& path);

}  // namespace zanfold::project_paths
