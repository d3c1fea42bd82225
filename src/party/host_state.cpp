/*
 * Builds canvas blocks from guests' requests and answers their file searches out of one host's
 * state. `create` fills that state; `build_block` then advances `next_id` and reads proposed files
 * through `root`, while `search` only reads `files`. Both callables must be non-empty, because
 * they are invoked without a check and an empty `std::function` throws.
 */
#include "party/host_state.h"

#include "model/language.h"
#include "base/project_paths.h"
#include "model/providers.h"

#include <fmt/format.h>

#include <algorithm>
#include <system_error>
#include <utility>

namespace zanfold::party {

namespace {

// The text of a proposed file, or the notice / sample that stands in for it.
std::string proposed_file_source(const std::filesystem::path& root, const std::string& path,
                                 const SampleSource& sample) {
    auto text = project_paths::read_project_file(root, path);
    if (text) return std::move(text).value();
    if (text.error().kind == project_paths::Refusal::TooLarge) {
        // Refused for its size only once it was found inside the project as a regular file.
        std::error_code ec;
        // One `ec` serves both calls: if `canonical` fails it returns an empty path, on which
        // `file_size` fails too, so the single test below covers either error and falls through to
        // the sample.
        auto size = std::filesystem::file_size(std::filesystem::canonical(root / path, ec), ec);
        // Whole KB, rounded down: 3,000,000 bytes shows as 2929 KB.
        if (!ec) return fmt::format("// file too large ({} KB)", size / 1024);
    }
    return sample(path);
}

}  // namespace

std::string project_label_for(const std::filesystem::path& root) {
    auto name = root.filename();
    if (name.empty()) name = root.parent_path().filename();  // "/work/p/" names "p"
    // For "/" both lookups come back empty, so the label is the path itself.
    return name.empty() ? project_paths::path_text(root) : project_paths::path_text(name);
}

HostState HostState::create(std::filesystem::path root, std::uint64_t next_id, std::vector<std::string> files,
                            FileScorer score, SampleSource sample) {
    HostState host;
    host.score = std::move(score);
    host.sample = std::move(sample);
    // Must run before `root` is moved from on the next line.
    host.project_label = project_label_for(root);
    host.root = std::move(root);
    host.files = std::move(files);
    host.next_id = next_id;
    return host;
}

blocks::Block HostState::build_block(party::AddSpec spec) {
    blocks::Block block;
    block.id = ++next_id;
    // `spec` is this call's own copy, so the visitor may move strings out of it.
    std::visit(
        [&](auto& s) {
            using S = std::decay_t<decltype(s)>;
            block.rect = s.rect;
            if constexpr (std::is_same_v<S, party::AddSpec::File>) {
                blocks::CodeBlock code;
                code.source = proposed_file_source(root, s.path, sample);
                code.language = blocks::language_from_path(s.path);
                // An empty path still yields a block; only its title is replaced.
                code.title = s.path.empty() ? std::string("untitled.rs") : s.path;
                block.kind.value = std::move(code);
            } else if constexpr (std::is_same_v<S, party::AddSpec::Diff>) {
                block.kind.value = blocks::DiffBlock{std::move(s.title), std::move(s.diff)};
            } else {
                // The initial prompt goes back to the proposer as a draft; the block starts empty.
                auto [provider, model] = persist::active_provider_choice();
                // Of the request only the rect is used; provider and model are the host's active
                // choice.
                blocks::AgentBlock agent;
                agent.title = "agent";
                agent.provider = std::move(provider);
                agent.model = std::move(model);
                block.kind.value = std::move(agent);
            }
        },
        spec.value);
    return block;
}

std::vector<std::string> HostState::search(std::string_view query, std::uint64_t limit) const {
    struct Match {
        std::int32_t score;
        // Points into `files`, which stays unchanged during the search, so only the returned paths
        // are copied.
        const std::string* path;
    };
    std::vector<Match> matches;
    for (const auto& file : files) {
        if (auto s = score(query, file)) matches.push_back({*s, &file});
    }
    std::stable_sort(matches.begin(), matches.end(), [](const Match& a, const Match& b) {
        if (a.score != b.score) return a.score > b.score;
        return a.path->size() < b.path->size();
    });
    // With 230 matches, a limit of 500 gives 200 and a limit of 0 gives an empty result.
    auto count = std::min<std::uint64_t>({limit, kMaxFileMatches, matches.size()});
    std::vector<std::string> out;
    out.reserve(count);
    for (std::uint64_t i = 0; i < count; ++i) out.push_back(*matches[i].path);
    return out;
}

}  // namespace zanfold::party
