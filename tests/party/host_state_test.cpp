// The host's state: blocks built for guests' requests stay inside the project folder, file sizes
// are capped, ids come from the host counter, and file searches are ranked and capped.
#include "party/host_state.h"
#include "support/scoped_env.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace zanfold::party {
namespace {

namespace fs = std::filesystem;

// The text carries the path, so a test can tell both that the fallback was used and which path it
// was given.
std::string sample_for(std::string_view path) { return "SAMPLE " + std::string(path); }

// Subsequence match scored by the candidate's length, so equal scores are easy to set up.
std::optional<std::int32_t> test_score(std::string_view query, std::string_view path) {
    // `i` counts the query characters matched so far, in order. An empty query is complete from
    // the start, so it matches every path.
    std::size_t i = 0;
    for (char c : path)
        if (i < query.size() && c == query[i]) ++i;
    if (i < query.size()) return std::nullopt;
    // A path containing an `x` scores 2 and any other 1, so for the query "a.rs" the longer
    // "x/a.rs" still beats "a.rs".
    return static_cast<std::int32_t>(path.find('x') == std::string_view::npos ? 1 : 2);
}

void write(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    // The stream is a temporary, so the file is flushed and closed when this statement ends and
    // can be read by the next one.
    std::ofstream(path, std::ios::binary) << bytes;
}

class HostStateTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test processes running side by side out of each other's folders.
        // Leftovers under the same id are removed first, as creating the symlink would throw if it
        // already existed.
        base = fs::temp_directory_path() / ("zanfold-host-state-" + std::to_string(::getpid()));
        fs::remove_all(base);
        root = base / "proj";
        write(root / "src" / "main.rs", "fn main() {}\n");
        write(base / "secret.txt", "outside\n");
        // The link's own path is inside the project but its target is not, so checking the path's
        // text alone would let it through.
        fs::create_symlink(base / "secret.txt", root / "link.txt");
        home.emplace("HOME", base.string());
    }
    void TearDown() override { fs::remove_all(base); }

    std::string source_of(HostState& host, std::string path) {
        auto block = host.build_block({party::AddSpec::File{std::move(path), {1, 2, 3, 4}}});
        // The text is copied out because the view must not outlive the local block. `std::get`
        // throws if the block is not a code block.
        return std::string(std::get<blocks::CodeBlock>(block.kind.value).source.view());
    }

    fs::path base, root;
    std::optional<testing::ScopedEnv> home;  // HOME is the test folder until the test ends
};

TEST_F(HostStateTest, ProposedFilesAreReadOnlyInsideTheProject) {
    auto host = HostState::create(root, 0, {}, test_score, sample_for);
    EXPECT_EQ(source_of(host, "src/main.rs"), "fn main() {}\n");
    EXPECT_EQ(source_of(host, "src/../src/main.rs"), "fn main() {}\n");
    EXPECT_EQ(source_of(host, (root / "src" / "main.rs").string()), "fn main() {}\n");
    // In order: climbing out, an absolute path outside, a link leading out, no such file, and a
    // folder. Each gives the sample for the path exactly as requested.
    for (const std::string& path :
         std::vector<std::string>{"../secret.txt", (base / "secret.txt").string(), "link.txt", "missing.rs", "src"}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(source_of(host, path), "SAMPLE " + path);
    }
    // These two bytes are not valid UTF-8, so a file inside the project can still end in the
    // sample.
    write(root / "bad.txt", std::string("\xff\xfe", 2));
    EXPECT_EQ(source_of(host, "bad.txt"), "SAMPLE bad.txt");
}

TEST_F(HostStateTest, FilesAboveTwoMebibytesShowANotice) {
    // 2 * 1024 * 1024 = 2097152 bytes is still shown whole; one byte more gives the notice, whose
    // 2097153 / 1024 is rounded down to 2048.
    write(root / "exact.txt", std::string(2097152, 'a'));
    write(root / "over.txt", std::string(2097153, 'a'));
    auto host = HostState::create(root, 0, {}, test_score, sample_for);
    EXPECT_EQ(source_of(host, "exact.txt").size(), 2097152u);
    EXPECT_EQ(source_of(host, "over.txt"), "// file too large (2048 KB)");
}

TEST_F(HostStateTest, BlocksTakeTheNextIdsAndTheirKindsFields) {
    // The counter holds the last id given out, so starting at 7 the three blocks get 8, 9 and 10,
    // and it ends at 10.
    auto host = HostState::create(root, 7, {}, test_score, sample_for);
    auto code = host.build_block({party::AddSpec::File{"", {1, 2, 3, 4}}});
    auto diff = host.build_block({party::AddSpec::Diff{"d", "@@ -1 +1 @@\n", {5, 6, 7, 8}}});
    auto agent = host.build_block({party::AddSpec::Agent{{9, 9, 9, 9}, "hello"}});
    EXPECT_EQ(code.id, 8u);
    EXPECT_EQ(diff.id, 9u);
    EXPECT_EQ(agent.id, 10u);
    EXPECT_EQ(host.next_id, 10u);

    const auto& c = std::get<blocks::CodeBlock>(code.kind.value);
    EXPECT_EQ(c.title.view(), "untitled.rs");
    EXPECT_EQ(c.starting_line, 1u);
    EXPECT_EQ(code.rect, (blocks::WorldRect{1, 2, 3, 4}));
    EXPECT_EQ(std::get<blocks::DiffBlock>(diff.kind.value).diff.view(), "@@ -1 +1 @@\n");
    EXPECT_EQ(diff.rect, (blocks::WorldRect{5, 6, 7, 8}));
    const auto& a = std::get<blocks::AgentBlock>(agent.kind.value);
    EXPECT_EQ(a.title.view(), "agent");
    // The "hello" in the request is not turned into a message: the agent block starts empty and
    // idle.
    EXPECT_TRUE(a.messages.empty());
    EXPECT_FALSE(a.readonly);
    EXPECT_TRUE(std::holds_alternative<blocks::AgentStatus::Idle>(a.status.value));
}

TEST(HostStateSearch, RanksByScoreThenLengthAndCapsAt200) {
    std::vector<std::string> files;
    for (int i = 0; i < 300; ++i) files.push_back("f" + std::to_string(i));
    // "long/a.rs" is put ahead of the shorter "a.rs", so list order alone could not produce the
    // expected ranking.
    files.insert(files.begin(), {"long/a.rs", "a.rs", "x/a.rs"});
    auto host = HostState::create("/p", 0, files, test_score, sample_for);

    auto a = host.search("a.rs", 10);
    EXPECT_EQ(a, (std::vector<std::string>{"x/a.rs", "a.rs", "long/a.rs"}));
    // All 303 paths match the empty query and 1000 are asked for, so the 200 comes from the host's
    // own cap. "f0" precedes "a.rs" because it is shorter at the same score.
    auto all = host.search("", 1000);
    ASSERT_EQ(all.size(), 200u);
    // Higher score first, then among equal scores the shortest, then the list order.
    EXPECT_EQ(std::vector<std::string>(all.begin(), all.begin() + 4),
              (std::vector<std::string>{"x/a.rs", "f0", "f1", "f2"}));
    EXPECT_TRUE(host.search("", 0).empty());
    EXPECT_TRUE(host.search("zzz", 10).empty());
}

TEST(HostStateLabel, IsTheFolderNameOrTheWholePath) {
    // The root has no folder name, so the whole path is the label.
    EXPECT_EQ(project_label_for("/"), "/");
    EXPECT_EQ(project_label_for("/work/proj"), "proj");
    // With a trailing slash the standard path's last component is empty, yet the label must still
    // be the folder's name.
    EXPECT_EQ(project_label_for("/work/proj/"), "proj");
}

}  // namespace
}  // namespace zanfold::party
