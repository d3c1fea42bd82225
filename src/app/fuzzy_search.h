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

namespace zanfold::app::palette {

// ---- Matching ----

// The query's characters in order inside the candidate, greedily from the left: the score (may be
// negative), or none when they are not all there. An empty query matches everything with 0.
std::optional<std::int32_t> fuzzy_score(std::string_view query, std::string_view candidate);

// The matching items, best score first, then fewer bytes first, then list order; at most `limit`.
std::vector<std::reference_wrapper<const std::string>> filter(const std::vector<std::string>& items,
                                                              std::string_view query, std::size_t limit);

// One list kept ready for filtering: its texts lower-cased into one buffer (so a filter reads
// memory in order instead of visiting each string), which letters, digits and separators each
// holds (a quick no for most items), and the last query's matches, so that a query extending it
// (the next keystroke) scores those items only: every match of the longer query is one of them.
class FilterIndex {
public:
    // Drops everything kept; the owner calls it whenever the list is replaced or changed.
    void forget();

private:
    friend std::vector<std::reference_wrapper<const std::string>> filter(const std::vector<std::string>&,
                                                                         std::string_view, std::size_t, FilterIndex&);
    bool indexes(const std::vector<std::string>& items) const;
    void build(const std::vector<std::string>& items);

    const std::string* items_ = nullptr;  // the list indexed (its first item and size)
    std::size_t item_count_ = 0;
    bool built_ = false;
    std::string lowered_;                // every item lower-cased (ASCII letters), one after another
    std::vector<std::uint32_t> starts_;  // item k is lowered_[starts_[k], starts_[k + 1])
    std::vector<std::uint64_t> holds_;   // per item, the characters it holds; all bits when not ASCII
    bool has_matches_ = false;           // `query_` and `matches_` describe the last filter
    std::string query_;
    std::vector<std::uint32_t> matches_;  // indices into the list, ascending
    std::vector<std::uint32_t> scratch_;
};

// filter() with the same result, read from `index` (built for `items` when it was not) and
// narrowing its last matches when `query` extends its last query; keeps this query's matches.
std::vector<std::reference_wrapper<const std::string>> filter(const std::vector<std::string>& items,
                                                              std::string_view query, std::size_t limit,
                                                              FilterIndex& index);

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

}  // namespace zanfold::app::palette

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
