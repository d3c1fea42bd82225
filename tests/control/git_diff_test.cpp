/*
 * Follows a spec string on its way to diff text: plan turns it into git arguments and a title or
 * refuses it, command_line expands a plan into the full argument list, and resolve takes a folder
 * and a spec and gives back a title and diff or an error string. The GitDiffPlan tests compare
 * strings only. The GitRepo tests run the real git in a throwaway repository, where the state each
 * test builds up decides what its later calls must show.
 */
#include "control/git_diff.h"
#include "support/scoped_env.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace zanfold::git_diff {
namespace {

namespace fs = std::filesystem;

TEST(GitDiffPlan, TableOfSpecs) {
    struct Case {
        std::string spec;
        std::vector<std::string> args;
        std::string title;
    };
    const std::string hash40 = "0123456789abcdef0123456789ABCDEF01234567";
    // Blanks around a spec are dropped and keywords match in any letter case, but only as a whole,
    // so staged-work is a revision. The "commit" title needs at least seven hex digits: abcdef1
    // gets it, abcdef is one short and abcdefg1 holds a g. Longer hashes are cut to eight digits
    // in the title, while the arguments keep all 40.
    const Case cases[] = {
        {"", {"diff", "HEAD"}, "uncommitted"},
        {"  \t", {"diff", "HEAD"}, "uncommitted"},
        {"UNCOMMITTED", {"diff", "HEAD"}, "uncommitted"},
        {"working", {"diff", "HEAD"}, "uncommitted"},
        {"WorkDir", {"diff", "HEAD"}, "uncommitted"},
        {" Staged ", {"diff", "--staged"}, "staged"},
        {"CACHED", {"diff", "--staged"}, "staged"},
        {"main..feature", {"diff", "main..feature"}, "main..feature"},
        {"..", {"diff", ".."}, ".."},
        {" v1.0...HEAD\n", {"diff", "v1.0...HEAD"}, "v1.0...HEAD"},
        {hash40, {"show", "--patch", hash40}, "commit 01234567"},
        {"abcdef1", {"show", "--patch", "abcdef1"}, "commit abcdef1"},
        {"abcdef", {"show", "--patch", "abcdef"}, "abcdef"},
        {"abcdefg1", {"show", "--patch", "abcdefg1"}, "abcdefg1"},
        {"main", {"show", "--patch", "main"}, "main"},
        {"staged-work", {"show", "--patch", "staged-work"}, "staged-work"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.spec);
        auto chosen = plan(c.spec);
        ASSERT_TRUE(chosen) << chosen.error();
        EXPECT_EQ(chosen->args, c.args);
        EXPECT_EQ(chosen->title, c.title);
    }
}

TEST(GitDiffPlan, ASpecStartingWithADashIsRefused) {
    // The third spec has leading blanks, so the dash must be looked for after trimming.
    for (std::string spec : {"-p", "--output=/tmp/x", "  --no-index a b"}) {
        SCOPED_TRACE(spec);
        auto chosen = plan(spec);
        ASSERT_FALSE(chosen);
        EXPECT_NE(chosen.error().find("starts with \"-\""), std::string::npos) << chosen.error();
    }
}

TEST(GitDiffPlan, CommandLineKeepsTheRevisionAfterEndOfOptionsAndTheDiffInTheFolder) {
    struct Case {
        std::string spec;
        std::vector<std::string> argv;
    };
    // These flags appear only in the full command line, not in the plan's args. --relative limits
    // the output to the folder git runs in, and --end-of-options makes git read what follows as a
    // revision even if it looks like an option.
    const std::vector<std::string> diff = {"diff", "--no-ext-diff", "--no-textconv", "--relative"};
    const std::vector<std::string> show = {"show",       "--no-ext-diff", "--no-textconv",
                                           "--relative", "--patch",       "--end-of-options"};
    auto with = [](std::vector<std::string> head, std::vector<std::string> tail) {
        head.insert(head.end(), tail.begin(), tail.end());
        return head;
    };
    // Each named end of a range gets ^{commit}, so it must lead to a commit, while an empty end
    // stays empty. A :/ search takes the rest of its text as the pattern, so a suffix there would
    // change what is searched for. The colon inside ^{/fix: it} belongs to the pattern; only the
    // one after the brace starts a path.
    const Case cases[] = {
        {"", with(diff, {"HEAD"})},
        {"staged", with(diff, {"--staged"})},
        {"a..b", with(diff, {"--end-of-options", "a^{commit}..b^{commit}"})},
        {"a...", with(diff, {"--end-of-options", "a^{commit}..."})},
        {"..", with(diff, {"--end-of-options", ".."})},
        {":/fix..HEAD", with(diff, {"--end-of-options", ":/fix..HEAD^{commit}"})},
        {"main", with(show, {"main^{commit}"})},
        {"HEAD^{tree}", with(show, {"HEAD^{tree}^{commit}"})},
        {":/fix: the bug", with(show, {":/fix: the bug"})},
        // Paths in revisions are read from the project folder, not the repository's top.
        {"HEAD:secret.txt", with(show, {"HEAD^{commit}:./secret.txt"})},
        {"HEAD:", with(show, {"HEAD^{commit}:./"})},
        {"HEAD^{/fix: it}:a.txt", with(show, {"HEAD^{/fix: it}^{commit}:./a.txt"})},
        {":a.txt", with(show, {":./a.txt"})},
        {":2:a.txt", with(show, {":2:./a.txt"})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.spec);
        auto chosen = plan(c.spec);
        ASSERT_TRUE(chosen) << chosen.error();
        EXPECT_EQ(command_line(*chosen), c.argv);
    }
}

TEST(GitDiffPlan, PathsFromTheRepositoryTopAndPathsInRangesAreRefused) {
    // The refused forms are a path starting with a slash, a bare :/, a path climbing out with ..
    // and a path on either side of a range.
    for (std::string spec :
         {"HEAD:/etc/passwd", ":/", "HEAD:../secret.txt", "HEAD~1:a.txt..HEAD:a.txt", "HEAD..:a.txt"}) {
        SCOPED_TRACE(spec);
        auto chosen = plan(spec);
        ASSERT_FALSE(chosen);
        EXPECT_TRUE(is_refusal(chosen.error())) << chosen.error();
    }
}

// A temporary repository with two commits of a.txt.
class GitRepo : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        // The repository sits one level below the temporary folder, so tests can put files beside
        // it that git never sees as part of the work tree.
        root_ = fs::path(dir_.path().toStdString()) / "repo";
        fs::create_directories(root_);
        // Naming the branch keeps the spec "main" valid whatever default branch the machine's git
        // is set to.
        git({"init", "-q", "-b", "main"});
        write("a.txt", "one\n");
        git({"add", "a.txt"});
        git({"commit", "-q", "-m", "first"});
        write("a.txt", "one\ntwo\n");
        git({"commit", "-q", "-am", "second"});
    }

    void write(const std::string& name, const std::string& content) {
        // Replaces the whole file. The temporary stream closes at the end of the statement, so the
        // content is on disk before git next runs.
        std::ofstream(root_ / name, std::ios::binary) << content;
    }

    std::string git(const std::vector<std::string>& args) {
        QProcess process;
        // The -c settings must come before the subcommand. They let commits work on a machine with
        // no git identity and keep a global signing setting from interfering.
        QStringList list = {"-c", "user.name=Test",      "-c", "user.email=test@example.invalid",
                            "-c", "commit.gpgsign=false"};
        for (const auto& a : args) list << QString::fromStdString(a);
        process.setWorkingDirectory(QString::fromStdString(root_.string()));
        process.start("git", list);
        process.waitForFinished(-1);
        // EXPECT rather than ASSERT, because ASSERT returns without a value and this function
        // returns a string.
        EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
        return process.readAllStandardOutput().trimmed().toStdString();
    }

    QTemporaryDir dir_;
    fs::path root_;
};

TEST_F(GitRepo, ResolvesWorkingTreeStagedRangeAndCommit) {
    // A clean tree is reported as an error, not as an empty diff.
    auto clean = resolve(root_, "uncommitted");
    ASSERT_FALSE(clean);
    EXPECT_EQ(clean.error(), "git diff HEAD produced no output");

    write("a.txt", "one\ntwo\nthree\n");
    auto working = resolve(root_, " Working ");
    ASSERT_TRUE(working) << working.error();
    EXPECT_EQ(working->title, "uncommitted");
    EXPECT_NE(working->diff.find("+three"), std::string::npos);
    EXPECT_EQ(working->diff.back(), '\n');  // untrimmed

    // The edit is still only in the work tree, so the index equals HEAD until the add below.
    auto nothing_staged = resolve(root_, "staged");
    ASSERT_FALSE(nothing_staged);
    EXPECT_EQ(nothing_staged.error(), "git diff --staged produced no output");
    git({"add", "a.txt"});
    auto staged = resolve(root_, "CACHED");
    ASSERT_TRUE(staged) << staged.error();
    EXPECT_EQ(staged->title, "staged");
    EXPECT_NE(staged->diff.find("+three"), std::string::npos);

    auto range = resolve(root_, "HEAD~1..HEAD");
    ASSERT_TRUE(range) << range.error();
    EXPECT_EQ(range->title, "HEAD~1..HEAD");
    EXPECT_NE(range->diff.find("+two"), std::string::npos);

    const std::string head = git({"rev-parse", "HEAD"});
    auto commit = resolve(root_, head);
    ASSERT_TRUE(commit) << commit.error();
    EXPECT_EQ(commit->title, "commit " + head.substr(0, 8));
    // "second" is the commit's message, which git show prints above the patch.
    EXPECT_NE(commit->diff.find("second"), std::string::npos);

    auto branch = resolve(root_, "main");
    ASSERT_TRUE(branch) << branch.error();
    EXPECT_EQ(branch->title, "main");
}

TEST_F(GitRepo, FailuresCarryGitsArgumentsAndMessage) {
    auto unknown = resolve(root_, "no-such-branch");
    ASSERT_FALSE(unknown);
    // rfind with position 0 tests for a prefix. The error quotes the plan's short arguments,
    // without the added flags or ^{commit}.
    EXPECT_EQ(unknown.error().rfind("git show --patch no-such-branch failed: ", 0), 0u) << unknown.error();
    EXPECT_NE(unknown.error().find("no-such-branch"), std::string::npos);
    EXPECT_NE(unknown.error().back(), '\n');  // git's message is trimmed

    QTemporaryDir plain;
    // Git also searches parent folders, so this needs a temporary location that is not itself
    // inside a repository.
    auto not_repo = resolve(plain.path().toStdString(), "");
    ASSERT_FALSE(not_repo);
    EXPECT_EQ(not_repo.error().rfind("git diff HEAD failed: ", 0), 0u) << not_repo.error();
    EXPECT_NE(not_repo.error().find("Not a git repository"), std::string::npos) << not_repo.error();
}

TEST_F(GitRepo, AnOptionLookingSpecWritesNothingAndDriversNeverRun) {
    const fs::path written = fs::path(dir_.path().toStdString()) / "written";
    auto refused = resolve(root_, "--output=" + written.string());
    ASSERT_FALSE(refused);
    EXPECT_FALSE(fs::exists(written));

    // External diff and text-conversion drivers configured in the repository
    // would run programs of the repository's choosing; they stay off.
    const fs::path marker = fs::path(dir_.path().toStdString()) / "driver-ran";
    const fs::path driver = fs::path(dir_.path().toStdString()) / "driver.sh";
    // The driver still prints the file it is given, so the output alone might not betray a run;
    // the marker file does.
    std::ofstream(driver) << "#!/bin/sh\ntouch '" << marker.string() << "'\ncat \"$1\"\n";
    // Without the execute bit the driver could not start, and the marker check would pass for the
    // wrong reason.
    fs::permissions(driver, fs::perms::owner_all);
    git({"config", "diff.external", driver.string()});
    git({"config", "diff.conv.textconv", driver.string()});
    write(".gitattributes", "*.txt diff=conv\n");
    write("a.txt", "changed\n");
    auto diff = resolve(root_, "");
    ASSERT_TRUE(diff) << diff.error();
    EXPECT_NE(diff->diff.find("+changed"), std::string::npos);
    auto shown = resolve(root_, "HEAD");
    ASSERT_TRUE(shown) << shown.error();
    EXPECT_FALSE(fs::exists(marker));
}

// The project folder `repo/project` inside the repository `repo`, which holds a committed and an
// uncommitted change outside the folder.
TEST_F(GitRepo, AProjectInsideALargerRepositoryShowsOnlyItsOwnFiles) {
    fs::create_directories(root_ / "project");
    write("enclosing-secret.txt", "TOP-SECRET\n");
    write("project/p.txt", "p\n");
    git({"add", "."});
    git({"commit", "-q", "-m", "third"});
    write("enclosing-secret.txt", "TOP-SECRET changed\n");
    write("a.txt", "uncommitted outside\n");
    write("project/p.txt", "p changed\n");
    // Only a file outside the project is staged, so the "staged" case has nothing to show from
    // within the folder.
    git({"add", "a.txt"});
    const fs::path project = root_ / "project";
    struct Case {
        std::string spec;
        std::string seen;  // "" when nothing may be shown
    };
    // HEAD~1..HEAD spans the third commit, which added p.txt; HEAD~2..HEAD~1 spans the second,
    // which touched only a.txt. HEAD^{tree} fails because a tree cannot be peeled to a commit.
    const Case cases[] = {
        {"uncommitted", "+p changed"},
        {"staged", ""},
        {"HEAD~1..HEAD", "+p"},
        {"HEAD", "+p"},
        {"HEAD:p.txt", "p\n"},
        {"HEAD:", "p.txt"},
        {"HEAD:enclosing-secret.txt", ""},
        {"HEAD:./../enclosing-secret.txt", ""},
        {"HEAD:/enclosing-secret.txt", ""},
        {"HEAD^{tree}", ""},
        {":enclosing-secret.txt", ""},
        {"HEAD~2..HEAD~1", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.spec);
        auto shown = resolve(project, c.spec);
        // Error text is searched as well, so a failure may not leak outside content either. File
        // names from the spec may be echoed there, which is why the secret's content is looked for
        // and not its name.
        const std::string text = shown ? shown->diff : shown.error();
        for (const char* outside : {"TOP-SECRET", "a/a.txt", "uncommitted outside"})
            EXPECT_EQ(text.find(outside), std::string::npos) << outside << " in: " << text;
        if (c.seen.empty()) {
            EXPECT_FALSE(shown) << text;
        } else {
            ASSERT_TRUE(shown) << text;
            EXPECT_NE(text.find(c.seen), std::string::npos) << text;
        }
    }
}

TEST_F(GitRepo, InvalidUtf8InTheDiffIsReplaced) {
    write("a.txt", std::string("bad \xff\xfe byte\n"));
    auto diff = resolve(root_, "");
    ASSERT_TRUE(diff) << diff.error();
    // EF BF BD is U+FFFD, the replacement character, in UTF-8. Neither FF nor FE can occur in
    // valid UTF-8.
    EXPECT_NE(diff->diff.find("bad \xEF\xBF\xBD"), std::string::npos);
}

TEST_F(GitRepo, MissingGitIsASpawnError) {
    // The lambda confines the changed PATH to this one call; SetUp has already run git with the
    // normal one.
    auto result = [&] {
        const testing::ScopedEnv no_git("PATH", "/nonexistent-zanfold-path");
        return resolve(root_, "");
    }();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "spawn git: No such file or directory");
}

}  // namespace
}  // namespace zanfold::git_diff
