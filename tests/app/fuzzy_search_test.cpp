#include "app/fuzzy_search.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <algorithm>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace zanfold;
namespace fs = std::filesystem;

std::vector<std::string> texts(const std::vector<std::reference_wrapper<const std::string>>& refs) {
    return {refs.begin(), refs.end()};
}

void write_file(const fs::path& path, std::string_view bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// ---- fuzzy_score ----

struct ScoreCase {
    const char* query;
    const char* candidate;
    std::optional<std::int32_t> score;
};

TEST(FuzzyScore, ScoresTheGreedyWalk) {
    const ScoreCase cases[] = {
        {"ab", "ab", 19},
        {"ab", "a_b", 21},
        {"ab", "xab", 6},
        {"a/b", "a/b", 33},
        {"main", "main.rs", 28},
        {"main", "src/main.rs", 20},
        {"mr", "src/main.rs", 9},
        {"rs", "src/main.rs", -7},
        {"app", "src/app.rs", 14},
        {"app", "src/app/input.rs", 8},
        {"zzz", "src/main.rs", std::nullopt},
        // Case does not matter on either side.
        {"AB", "ab", 19},
        {"main", "SRC/MAIN.RS", 20},
        // Empty query matches everything, even an empty candidate; a real query never does.
        {"", "", 0},
        {"", "anything", 0},
        {"a", "", std::nullopt},
        // Longer than the candidate; characters out of order.
        {"abcd", "abc", std::nullopt},
        {"ba", "ab", std::nullopt},
        // Full lower-casing: U+0130 becomes "i" + U+0307, two characters.
        {"i", "\xC4\xB0", 12},
        {"\xC4\xB0", "i\xCC\x87", 19},
        {"\xC3\xA9", "\xC3\x89t\xC3\xA9", 11},
    };
    for (const ScoreCase& c : cases) {
        EXPECT_EQ(app::palette::fuzzy_score(c.query, c.candidate), c.score)
            << "query " << c.query << " candidate " << c.candidate;
    }
}

// ---- filter ----

TEST(Filter, RanksByScoreThenLengthThenListOrder) {
    const std::vector<std::string> items = {"src/app/input.rs", "src/app.rs", "app.rs", "zzz"};
    EXPECT_EQ(texts(app::palette::filter(items, "app", 200)),
              (std::vector<std::string>{"app.rs", "src/app.rs", "src/app/input.rs"}));

    // Equal scores and lengths keep the (byte-wise sorted) list order: upper case first.
    const std::vector<std::string> same = {"B/x.rs", "a/x.rs", "b/x.rs"};
    EXPECT_EQ(texts(app::palette::filter(same, "x", 200)), same);
}

TEST(Filter, EmptyQueryKeepsEveryItemShortestFirst) {
    const std::vector<std::string> items = {"ccc", "a", "bb", "d", "ee"};
    EXPECT_EQ(texts(app::palette::filter(items, "", 200)), (std::vector<std::string>{"a", "d", "bb", "ee", "ccc"}));
}

TEST(Filter, LimitCutsTheRankedList) {
    const std::vector<std::string> items = {"a3", "a22", "a1", "b"};
    EXPECT_EQ(texts(app::palette::filter(items, "a", 2)), (std::vector<std::string>{"a3", "a1"}));
    EXPECT_TRUE(app::palette::filter(items, "a", 0).empty());
    EXPECT_TRUE(app::palette::filter(items, "zz", 10).empty());
    // The results refer to the items themselves.
    EXPECT_EQ(&app::palette::filter(items, "b", 1).front().get(), &items[3]);
}

// ---- FilterIndex ----

// The ranking by its definition: every item scored by fuzzy_score, sorted by score, then fewer
// bytes, then list order, cut at `limit`.
std::vector<const std::string*> ranked(const std::vector<std::string>& items, std::string_view query,
                                       std::size_t limit) {
    struct Scored {
        std::int32_t score;
        std::size_t order;
    };
    std::vector<Scored> kept;
    for (std::size_t k = 0; k < items.size(); ++k) {
        if (const auto score = app::palette::fuzzy_score(query, items[k])) kept.push_back({*score, k});
    }
    std::stable_sort(kept.begin(), kept.end(), [&](const Scored& a, const Scored& b) {
        if (a.score != b.score) return a.score > b.score;
        return items[a.order].size() < items[b.order].size();
    });
    std::vector<const std::string*> out;
    for (std::size_t k = 0; k < std::min(limit, kept.size()); ++k) out.push_back(&items[kept[k].order]);
    return out;
}

std::vector<const std::string*> addresses(const std::vector<std::reference_wrapper<const std::string>>& refs) {
    std::vector<const std::string*> out;
    for (const std::string& item : refs) out.push_back(&item);
    return out;
}

// Mixed case, every separator, digits, an empty text, repeated texts, and texts whose full
// lower-casing differs from ASCII's (U+0130 lowers to "i" and a combining dot; U+00C9 to U+00E9).
const std::vector<std::string> kMixedList = {
    "src/Main.rs",
    "src/main.rs",
    "SRC/MAIN.RS",
    "docs/read me.md",
    "a-b_c.d/e",
    "",
    "src/main.rs",
    "lib/m1/m2.cpp",
    "Makefile",
    "\xC4\xB0ndex.md",
    "caf\xC3\xA9.txt",
    "CAF\xC3\x89.TXT",
    "m",
    "mm",
    "x/y/z.m",
    "tests/module_7/main_7.h",
    "a\xCC\x87"
    "b",
    "srcmain",
    "s/r/c/m/a/i/n",
    "z",
    "Main",
    "ma in",
    "main/main/main.rs",
};

TEST(FilterIndex, RanksAsTheDefinitionForEveryQueryAndLimit) {
    const char* queries[] = {"",  "m",        "M",   "ma", "main", "src/main", "s/m", "mn.rs", "i",   "\xC4\xB0",
                             "e", "\xC3\xA9", "caf", "1",  "m2.c", " ",        "-_",  ".",     "zzz", "rs"};
    for (const std::size_t limit : {std::size_t{0}, std::size_t{1}, std::size_t{3}, std::size_t{200}}) {
        app::palette::FilterIndex index;
        for (const char* query : queries) {
            const auto expected = ranked(kMixedList, query, limit);
            EXPECT_EQ(addresses(app::palette::filter(kMixedList, query, limit)), expected)
                << query << " limit " << limit;
            EXPECT_EQ(addresses(app::palette::filter(kMixedList, query, limit, index)), expected)
                << query << " limit " << limit << " with an index";
        }
    }
}

// Keystrokes in a row against one index: typing narrows the previous matches, while deleting,
// replacing, pasting a longer text or ending inside a character starts over; each step ranks as
// the definition.
TEST(FilterIndex, EveryKeystrokeInARowRanksAsTheDefinition) {
    const char* typed[] = {"s",        "sr",        "src", "src/",    "src/m",       "src/ma",      "src",
                           "sm",       "m",         "ma",  "main",    "mainx",       "main",        "",
                           "c",        "ca",        "caf", "caf\xC3", "caf\xC3\xA9", "CAF\xC3\xA9", "\xC4",
                           "\xC4\xB0", "\xC4\xB0n", "i",   "in"};
    app::palette::FilterIndex index;
    for (const char* query : typed) {
        EXPECT_EQ(addresses(app::palette::filter(kMixedList, query, 200, index)), ranked(kMixedList, query, 200))
            << query;
    }
}

// The index follows its list: another list is indexed afresh on its own, and the same list
// changed in place is read anew once the index is told to forget.
TEST(FilterIndex, FollowsTheListItIsGiven) {
    app::palette::FilterIndex index;
    std::vector<std::string> first = {"alpha.rs", "beta.rs", "gamma.rs"};
    EXPECT_EQ(texts(app::palette::filter(first, "a", 200, index)),
              (std::vector<std::string>{"alpha.rs", "beta.rs", "gamma.rs"}));
    const std::vector<std::string> second = {"delta.md", "alps.md", "omega.md", "salt.md"};
    EXPECT_EQ(texts(app::palette::filter(second, "al", 200, index)), (std::vector<std::string>{"alps.md", "salt.md"}));

    // "al" extends "a", yet the changed list is read again rather than narrowed from "a"'s matches.
    EXPECT_EQ(texts(app::palette::filter(first, "a", 200, index)).size(), 3u);
    first[1] = "allot.rs";
    index.forget();
    EXPECT_EQ(texts(app::palette::filter(first, "al", 200, index)), (std::vector<std::string>{"alpha.rs", "allot.rs"}));
    first.push_back("halo.rs");  // a grown list is noticed without being told
    EXPECT_EQ(texts(app::palette::filter(first, "al", 200, index)),
              (std::vector<std::string>{"alpha.rs", "allot.rs", "halo.rs"}));
}

// ---- filter_commands ----

TEST(FilterCommands, ScoresGroupAndLabelAndKeepsListOrderOnTies) {
    using app::state::CommandEntry;
    const std::vector<CommandEntry> commands = {
        CommandEntry("a", "Zoom In", "View", "cmd-="),
        CommandEntry("b", "Save Canvas", "File", "cmd-s"),
        CommandEntry("c", "Zoom Out", "View", "cmd--"),
        CommandEntry("d", "Open", "Out", ""),
    };
    EXPECT_EQ(commands[1].action, "b");
    EXPECT_EQ(commands[1].shortcut, "cmd-s");

    auto actions = [&](std::string_view query) {
        std::string out;
        for (const CommandEntry& entry : app::state::filter_commands(commands, query)) out += entry.action;
        return out;
    };
    EXPECT_EQ(actions(""), "abcd");        // no length tie-break for an empty query
    EXPECT_EQ(actions("zoom"), "ac");      // equal scores: list order
    EXPECT_EQ(actions("file save"), "b");  // the group is part of the text
    EXPECT_EQ(actions("out"), "dc");       // a better score beats list order
    EXPECT_TRUE(actions("qqq").empty());
}

// ---- collect_files and try_read ----

class ProjectTree : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        root_ = fs::path(dir_.path().toStdString());
        for (const char* rel :
             {"main.rs", "Zeta.txt", "build", "dist", "src/app.rs", "src/app/input.rs", "Build/kept.rs", ".hidden",
              ".git/config", "node_modules/pkg/index.js", "target/debug/out", "src/dist/bundle.js", "src/build/out.o",
              "src/.cache/x", "1/2/3/4/5/6/six.rs", "1/2/3/4/5/6/7/seven.rs"}) {
            write_file(root_ / rel, "text\n");
        }
        fs::create_symlink(root_ / "main.rs", root_ / "link.rs");
        fs::create_directory_symlink(root_ / "src", root_ / "linked_src");
        ASSERT_EQ(::mkfifo((root_ / "pipe").c_str(), 0600), 0);
    }

    QTemporaryDir dir_;
    fs::path root_;
};

TEST_F(ProjectTree, CollectsRegularFilesSortedBytewise) {
    // Links, the pipe, dot entries and the skipped folders are left out; "Build" and files named "build" are not.
    EXPECT_EQ(app::palette::collect_files(root_, 6),
              (std::vector<std::string>{"1/2/3/4/5/6/six.rs", "Build/kept.rs", "Zeta.txt", "build", "dist", "main.rs",
                                        "src/app.rs", "src/app/input.rs"}));
    // The depth bound counts folders below the root.
    EXPECT_EQ(app::palette::collect_files(root_, 0),
              (std::vector<std::string>{"Zeta.txt", "build", "dist", "main.rs"}));
    EXPECT_TRUE(app::palette::collect_files(root_ / "missing", 6).empty());
}

TEST_F(ProjectTree, TryReadGivesValidTextOnly) {
    write_file(root_ / "bad.txt", "ok \xFF\xFE");
    write_file(root_ / "empty.txt", "");
    EXPECT_EQ(app::palette::try_read(root_, "src/app.rs"), "text\n");
    EXPECT_EQ(app::palette::try_read(root_, "empty.txt"), "");
    EXPECT_EQ(app::palette::try_read(root_, "bad.txt"), std::nullopt);
    EXPECT_EQ(app::palette::try_read(root_, "src"), std::nullopt);
    EXPECT_EQ(app::palette::try_read(root_, "missing.rs"), std::nullopt);
    // An absolute path names its own file, read only when it lies inside the project.
    EXPECT_EQ(app::palette::try_read(root_, (root_ / "main.rs").string()), "text\n");
    EXPECT_EQ(app::palette::try_read(root_ / "src", (root_ / "main.rs").string()), std::nullopt);
    // Only regular files inside the project: not through a link, not above it, not a pipe or device.
    EXPECT_EQ(app::palette::try_read(root_, "link.rs"), "text\n") << "a link that stays inside";
    EXPECT_EQ(app::palette::try_read(root_ / "src", "../main.rs"), std::nullopt);
    write_file(root_.parent_path() / (root_.filename().string() + "-outside.txt"), "outside\n");
    fs::create_symlink(root_.parent_path() / (root_.filename().string() + "-outside.txt"), root_ / "out.txt");
    EXPECT_EQ(app::palette::try_read(root_, "out.txt"), std::nullopt);
    EXPECT_EQ(app::palette::try_read(root_, "pipe"), std::nullopt);
    EXPECT_EQ(app::palette::try_read(root_, "/dev/zero"), std::nullopt);
    write_file(root_ / "big.txt", std::string(2 * 1024 * 1024 + 1, 'a'));
    EXPECT_EQ(app::palette::try_read(root_, "big.txt"), std::nullopt);
    fs::remove(root_.parent_path() / (root_.filename().string() + "-outside.txt"));
}

}  // namespace
