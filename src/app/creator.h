// The block creator's rules that need no window: its match rows and highlighted row, the text a
// file or diff block gets from what was typed (with the stand-ins for what cannot be read), and
// the split of a path for display. The creator's Workspace operations are in creator_ops.cpp.
#pragma once

#include "app/fuzzy_search.h"
#include "app/state.h"

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zanfold::app::state {

// ---- Rows ----

// The most match rows the creator shows.
inline constexpr std::size_t kCreatorRowLimit = 6;
// The creator's size when it opens at a point, in world units.
inline constexpr float kCreatorWidth = 540.0f, kCreatorHeight = 360.0f;
// The folder depth the project's file list is collected to.
inline constexpr unsigned kFileListDepth = 6;

// The match rows: in file mode with a typed text, the best `kCreatorRowLimit` of `files`; none in
// diff mode or with an empty text. `index` is `files` ready for filtering.
std::vector<std::reference_wrapper<const std::string>> creator_rows(CreatorMode mode, std::string_view typed,
                                                                    const std::vector<std::string>& files,
                                                                    app::palette::FilterIndex& index);
// The row that shows as selected: `selected`, or the last row when it lies beyond them; none
// without rows.
std::optional<std::size_t> highlighted_row(std::size_t selected, std::size_t row_count);

// ---- Block texts ----

// The text of a code block opened from the creator: the file's text (project path rule), a short
// notice for a file over 2 MiB, else the sample for its ending.
std::string creator_file_text(const std::filesystem::path& root, std::string_view name);
// The notice a block holds instead of a file of `size_bytes` that is too large to show.
std::string too_large_notice(std::uintmax_t size_bytes);

// The diff a diff block stands in with when no diff could be made (nine lines).
inline constexpr std::string_view kSampleDiff =
    "diff --git a/example.rs b/example.rs\n"
    "--- a/example.rs\n"
    "+++ b/example.rs\n"
    "@@ -1,6 +1,8 @@\n"
    " fn main() {\n"
    "-    println!(\"hello\");\n"
    "+    println!(\"hello, world\");\n"
    "+    println!(\"from zanfold\");\n"
    " }\n";

// A short program in the language of the path's ending (".py", ".json", ".ts" or ".tsx", ".go",
// ".js", compared after ASCII lower-casing; anything else a Rust-like one) that walks a list of
// blocks and prints the title of every diff block: the stand-in for a file that cannot be read.
std::string synthetic_source_for(std::string_view path);

// ---- Paths ----

// The directory part of a path (up to and including its last "/", empty without one) and the
// file name after it.
std::pair<std::string, std::string> split_path(std::string_view path);

}  // namespace zanfold::app::state
