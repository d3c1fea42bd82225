// The one rule for paths that come from outside (control requests, agent tools,
// party guests): a path is read only when it holds no NUL character, its
// canonical form lies inside the canonical project folder (by whole components),
// it names a regular file, and that file holds at most 2 MiB. And the one rule for files the
// program itself opens by a fixed name inside a project (the canvas file, the session log): a
// clone can carry any of them, so they are outside input too.
#pragma once

#include "result.h"

#include <cstdint>
#include <filesystem>
#include <functional>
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
    int os_error = 0;  // the system's errno value when the system refused (Missing, Unreadable), else 0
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

// ---- Files opened by a fixed name inside a project ----
//
// Opened without waiting (a pipe or a device is never waited on), never through a link that leads
// out of the project folder, only when a regular file, and read only up to a bound known before
// the first byte is read. The texts name the file by `name`.

// How much of a fixed-name file is read: the whole file, its first bytes, or (for a log) its last lines.
enum class Span { Whole, Head, LastLines };

// Where a link of the name, or of a folder on its way, may lead: inside the project folder only (a
// file a clone carries), or anywhere (a file of the user's own, such as the settings file, which the
// user may keep elsewhere). Either way only a regular file is read.
enum class Links { StayInside, Anywhere };

// The bytes of `name` (a path relative to project_folder, such as ".zanfold/sessions.jsonl"). With
// Span::Whole a file over `max_bytes` is refused (TooLarge); with Span::Head a larger file gives its
// first `max_bytes`; with Span::LastLines its last `max_bytes` from the first line that starts
// within them. Missing, Outside (a link out), NotRegularFile, TooLarge or Unreadable otherwise.
Result<std::string, PathError> read_fixed_file(const std::filesystem::path& project_folder,
                                               const std::filesystem::path& name, std::uint64_t max_bytes,
                                               Span span = Span::Whole, Links links = Links::StayInside);

// The whole of `name`, checked and refused as read_fixed_file() does, read into the memory that
// `room` gives: it is called once with the size to read and gives where to put the bytes (nullptr
// when it has no such memory: refused as Unreadable). Gives how many bytes were read (fewer than
// asked when the file shrank meanwhile).
Result<std::size_t, PathError> read_fixed_file_to(const std::filesystem::path& project_folder,
                                                  const std::filesystem::path& name, std::uint64_t max_bytes,
                                                  const std::function<char*(std::size_t)>& room);

// Appends `bytes` with one write at the end of `name`, created (mode 0666 less the umask) when
// missing. Never writes through a link of the file (NotRegularFile) or of a folder on its way that
// leads out of the project (Outside), nor to anything but a regular file; its folders must exist.
Result<void, PathError> append_fixed_file(const std::filesystem::path& project_folder,
                                          const std::filesystem::path& name, std::string_view bytes);

// A byte count as the refusals write it: "256 MiB", "2 MiB", "512 KiB", "100 bytes".
std::string size_text(std::uint64_t bytes);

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
