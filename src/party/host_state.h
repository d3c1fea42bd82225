// What only the hosting peer of a party keeps beside its canvas: the project's file list and label
// that it offers to guests, and the block id counter for blocks it builds from guests' requests.
#pragma once

#include "model/block.h"
#include "party/frame.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zanfold::party {

// The fuzzy matcher a file search ranks with: a score, or none for a non-match.
using FileScorer = std::function<std::optional<std::int32_t>(std::string_view query, std::string_view path)>;
// The sample text shown for a proposed file that cannot be read, by its proposed path.
using SampleSource = std::function<std::string(std::string_view path)>;

// The most paths one file search answers with, whatever limit the guest asks for.
inline constexpr std::size_t kMaxFileMatches = 200;

struct HostState {
    std::filesystem::path root;      // the project folder
    std::vector<std::string> files;  // project-relative paths, collected once when hosting starts
    std::string project_label;       // the root's last component (the whole path without one)
    std::uint64_t next_id = 0;       // the last id given to a built block; only grows
    FileScorer score;                // the palette's fuzzy matcher
    SampleSource sample;             // the palette's stand-in text for an unreadable file

    // A host state for `root` offering `files` (the project's file list as the palette collects it),
    // ranking searches with `score` and showing `sample` for proposed files it does not read.
    static HostState create(std::filesystem::path root, std::uint64_t next_id, std::vector<std::string> files,
                            FileScorer score, SampleSource sample);

    // The block for a guest's placed request, with the id next_id + 1 (stored back). A proposed file
    // is read only when it resolves inside the project folder, is a regular UTF-8 file of at most
    // 2 MiB; a larger one shows "// file too large (N KB)", any other refusal `sample(path)`.
    blocks::Block build_block(party::AddSpec spec);

    // The first min(limit, 200) files matching `query`: higher score first, then the shorter path,
    // then the list order.
    std::vector<std::string> search(std::string_view query, std::uint64_t limit) const;
};

// The label a project folder is offered under: its last component, else the whole path as text.
std::string project_label_for(const std::filesystem::path& root);

}  // namespace zanfold::party
