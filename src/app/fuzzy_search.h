// Fuzzy narrowing of lists by typed text: the greedy matcher, the ranked filter, the project file
// list and its reader, and the command palette's row filter. Plain functions without state; texts
// are UTF-8 and characters are compared after full Unicode lower-casing.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zanfold::palette {

// ---- Matching ----

// The query's characters in order inside the candidate, greedily from the left: the score (may be
// negative), or none when they are not all there. An empty query matches everything with 0.
std::optional<std::int32_t> fuzzy_score(std::string_view query, std::string_view candidate);

// The matching items, best score first, then fewer bytes first, then list order; at most `limit`.
std::vector<std::reference_wrapper<const std::string>> filter(const std::vector<std::string>& items,
                                                              std::string_view query, std::size_t limit);

// ---- Project files ----

// Directory names never walked into (besides every name starting with ".").
inline constexpr std::string_view kSkippedDirectories[] = {"dist", "build", "target", "node_modules"};

// Every regular file under `root` down to `kMaxDepth` levels of folders, as "/"-separated paths
// relative to `root`, sorted byte-wise. Dot entries, the skipped folders and links are left out.
std::vector<std::string> collect_files(const std::filesystem::path& root, unsigned kMaxDepth);

// Adds the files of `dir` (at `depth` below the root; `prefix` is its relative path with a
// trailing "/", or empty for the root) to `out`, then walks its folders one level deeper.
void walk(const std::filesystem::path& dir, const std::string& prefix, unsigned depth, unsigned kMaxDepth,
          std::vector<std::string>& out);

// The file `root` joined with `rel` as UTF-8 text, read by the project path rule: none when it is
// missing, unreadable, outside the project (also through a link), not a regular file (a folder,
// a pipe, a device), larger than 2 MiB or not valid UTF-8. An absolute `rel` inside the project
// names its own file.
std::optional<std::string> try_read(const std::filesystem::path& root, std::string_view rel);

}  // namespace zanfold::palette

namespace zanfold::app::state {

// One row of the command palette's command list; `action` is the registered name of the action
// the row runs.
struct CommandEntry {
    CommandEntry(std::string_view action, std::string label, std::string group, std::string shortcut);

    std::string label;
    std::string group;
    std::string shortcut;
    std::string_view action;
};

// Every entry for an empty query (in list order); otherwise the entries whose "group label"
// matches, best score first, equal scores in list order.
std::vector<std::reference_wrapper<const CommandEntry>> filter_commands(const std::vector<CommandEntry>& commands,
                                                                        std::string_view query);

}  // namespace zanfold::app::state
