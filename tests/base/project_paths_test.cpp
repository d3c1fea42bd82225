/*
 * Checks which files may be read, resolved or appended to under a project folder, and which reason
 * is given for each refusal. One fixture builds a real tree with links, a pipe, a sibling folder
 * and files at the size limit; the tests run tables of paths against it and compare the content or
 * the kind of refusal. Reads by a requested path and reads by a fixed name go through separate
 * functions with different rules, so the same entry can be refused for different reasons. The
 * append test also looks at the files afterwards, to prove that a refused write changed nothing.
 */
#include "base/project_paths.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace zanfold::project_paths {
namespace {

namespace fs = std::filesystem;

TEST(ProjectPaths, IsInsideComparesWholeComponents) {
    struct Case {
        const char* root;
        const char* path;
        bool inside;
    };
    // "/p2/a" starts with the characters of "/p" but not with the component "p", so a plain prefix
    // comparison would wrongly accept it. The root is not inside itself, and a trailing slash on
    // the root changes nothing.
    const Case cases[] = {
        {"/p", "/p/a", true}, {"/p", "/p/a/b", true},  {"/p/", "/p/a", true},
        {"/", "/a", true},    {"/p", "/p", false},     {"/p", "/p2/a", false},
        {"/p", "/", false},   {"/p/a", "/p/b", false}, {"/p/a", "/p", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.root) + " " + c.path);
        EXPECT_EQ(is_inside(c.root, c.path), c.inside);
    }
}

// A project folder "p" beside a sibling "p2" and a secret file outside both.
class ProjectFolder : public ::testing::Test {
protected:
    // Runs afresh for each test, so a test may add links or append to files without affecting the
    // next one.
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        base_ = fs::path(dir_.path().toStdString());
        project_ = base_ / "p";
        fs::create_directories(project_ / "sub");
        fs::create_directories(base_ / "p2");
        write(project_ / "a.txt", "alpha\n");
        write(project_ / "sub" / "b.txt", "beta\n");
        write(base_ / "secret", "outside\n");
        write(base_ / "p2" / "x", "sibling\n");
        // Both link targets are absolute paths, so whether a link is accepted depends on where it
        // leads, not on how its target is spelled.
        fs::create_symlink(base_ / "secret", project_ / "link-out");
        fs::create_symlink(project_ / "sub" / "b.txt", project_ / "link-in");
        // Opening a pipe for reading normally waits for a writer, so code that opened this one
        // carelessly would hang the test instead of failing it.
        ASSERT_EQ(::mkfifo((project_ / "fifo").c_str(), 0600), 0);
        // This file and the next sit on the two sides of the limit: exactly kMaxFileBytes is still
        // read, one byte more is TooLarge.
        write(project_ / "max", std::string(kMaxFileBytes, 'x'));
        write(project_ / "big", std::string(kMaxFileBytes + 1, 'x'));
        // The explicit length keeps the final NUL, at which a plain C string would end.
        write(project_ / "binary", std::string("\xff\xfe\x00", 3));
        write(project_ / "empty", "");
    }
    static void write(const fs::path& path, const std::string& content) {
        std::ofstream(path, std::ios::binary) << content;
    }

    // Owns the tree on disk and removes it when the fixture is destroyed; the two paths below only
    // point into it.
    QTemporaryDir dir_;
    fs::path base_;
    fs::path project_;
};

TEST_F(ProjectFolder, ReadsOnlyRegularTextFilesInsideTheProject) {
    struct Case {
        std::string path;
        std::optional<Refusal> refusal;  // none: read succeeds
        std::string text;
    };
    // What counts is where a path ends up, not whether it holds "..": "sub/../a.txt" stays inside
    // and is read, while "sub/../../secret" climbs one level too far. "a.txt/inner" is Missing
    // because a plain file cannot have anything below it.
    const Case cases[] = {
        {"a.txt", {}, "alpha\n"},
        {"sub/b.txt", {}, "beta\n"},
        {"sub/../a.txt", {}, "alpha\n"},
        {"./sub//b.txt", {}, "beta\n"},
        {"link-in", {}, "beta\n"},
        {(base_ / "p" / "a.txt").string(), {}, "alpha\n"},  // absolute, but inside
        {"empty", {}, ""},
        {"max", {}, std::string(kMaxFileBytes, 'x')},
        {"../secret", Refusal::Outside, ""},
        {"sub/../../secret", Refusal::Outside, ""},
        {(base_ / "secret").string(), Refusal::Outside, ""},
        {"/etc/passwd", Refusal::Outside, ""},
        {"link-out", Refusal::Outside, ""},
        {"../p2/x", Refusal::Outside, ""},
        {"sub", Refusal::NotRegularFile, ""},
        {"", Refusal::Outside, ""},  // the project folder itself
        {"fifo", Refusal::NotRegularFile, ""},
        {"missing.txt", Refusal::Missing, ""},
        {"a.txt/inner", Refusal::Missing, ""},
        {"big", Refusal::TooLarge, ""},
        {"binary", Refusal::NotText, ""},
        // The system reads a path only up to a NUL: "a.txt" would be read in the name of another file.
        {std::string("a.txt\0.txt", 9), Refusal::HoldsNul, ""},
        {std::string("sub/b.txt\0", 10), Refusal::HoldsNul, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        auto read = read_project_file(project_, c.path);
        if (!c.refusal) {
            ASSERT_TRUE(read) << read.error().message;
            EXPECT_EQ(*read, c.text);
        } else {
            ASSERT_FALSE(read);
            EXPECT_EQ(read.error().kind, *c.refusal) << read.error().message;
            // The message quotes the path as it was asked for, not the resolved one; as c.path is
            // a std::string, a NUL in it is part of the comparison.
            EXPECT_NE(read.error().message.find("`" + c.path + "`"), std::string::npos) << read.error().message;
        }
    }
}

TEST_F(ProjectFolder, ResolveGivesTheCanonicalPath) {
    auto resolved = resolve_in_project(project_, "link-in");
    ASSERT_TRUE(resolved) << resolved.error().message;
    // The expected path is made canonical too, since the temporary folder may itself be reached
    // through a link.
    EXPECT_EQ(*resolved, fs::canonical(project_ / "sub" / "b.txt"));
    auto missing_root = resolve_in_project(base_ / "nope", "a.txt");
    ASSERT_FALSE(missing_root);
    EXPECT_EQ(missing_root.error().kind, Refusal::Missing);
}

// Files opened by a fixed name: a link inside the project is followed, nothing else that is not a
// plain file inside it is opened, and the bound holds before a byte is read.
TEST_F(ProjectFolder, FixedNameFilesAreReadOnlyWhenPlainFilesInsideTheProjectWithinTheirBound) {
    // A device that never runs out of bytes: a read that trusted its reported size or waited for
    // the end would not stop.
    fs::create_symlink("/dev/zero", project_ / "zero");
    fs::create_symlink(base_, project_ / "folder-out");
    write(project_ / "log", "one\ntwo\nthree\n");
    struct Case {
        std::string name;
        std::uint64_t max_bytes;
        Span span;
        std::optional<Refusal> refusal;  // none: read
        std::string bytes;
        Links links = Links::StayInside;
    };
    // "log" holds 14 bytes. Its last 10 are exactly "two\nthree\n", so a bound of 10 keeps both
    // lines; a bound of 9 starts inside "two", so only "three\n" is left. With Span::Whole a file
    // over the bound is refused, while Span::LastLines shortens it. A folder is Unreadable here,
    // unlike in read_project_file, which calls it NotRegularFile.
    const Case cases[] = {
        {"a.txt", 6, Span::Whole, {}, "alpha\n"},
        {"link-in", 100, Span::Whole, {}, "beta\n"},
        {"sub/b.txt", 100, Span::Whole, {}, "beta\n"},
        {"a.txt", 5, Span::Whole, Refusal::TooLarge, ""},
        {"fifo", 100, Span::Whole, Refusal::NotRegularFile, ""},
        {"sub", 100, Span::Whole, Refusal::Unreadable, ""},
        {"zero", 100, Span::Whole, Refusal::Outside, ""},
        {"link-out", 100, Span::Whole, Refusal::Outside, ""},
        {"folder-out/secret", 100, Span::Whole, Refusal::Outside, ""},
        {"missing", 100, Span::Whole, Refusal::Missing, ""},
        {"log", 100, Span::LastLines, {}, "one\ntwo\nthree\n"},
        {"log", 9, Span::LastLines, {}, "three\n"},  // "o\nthree\n" holds the end of a cut line
        {"log", 10, Span::LastLines, {}, "two\nthree\n"},
        {"log", 13, Span::LastLines, {}, "two\nthree\n"},  // the bound and one byte: "one\n" is cut
        {"log", 14, Span::LastLines, {}, "one\ntwo\nthree\n"},
        // The user's own files (the settings) may lead anywhere, but only to a regular file.
        {"link-out", 100, Span::Whole, {}, "outside\n", Links::Anywhere},
        {"zero", 100, Span::Whole, Refusal::NotRegularFile, "", Links::Anywhere},
        {"fifo", 100, Span::Whole, Refusal::NotRegularFile, "", Links::Anywhere},
        {"fifo", 100, Span::LastLines, Refusal::NotRegularFile, ""},
    };
    for (const Case& c : cases) {
        // The bound is part of the trace because several cases share a name.
        SCOPED_TRACE(c.name + " " + std::to_string(c.max_bytes));
        auto read = read_fixed_file(project_, c.name, c.max_bytes, c.span, c.links);
        if (!c.refusal) {
            ASSERT_TRUE(read) << read.error().message;
            EXPECT_EQ(*read, c.bytes);
        } else {
            ASSERT_FALSE(read);
            EXPECT_EQ(read.error().kind, *c.refusal) << read.error().message;
            EXPECT_NE(read.error().message.find("`" + c.name + "`"), std::string::npos) << read.error().message;
        }
    }
    // Span and links are left at their defaults here, and "a.txt" holds 6 bytes, one over the
    // bound.
    EXPECT_EQ(read_fixed_file(project_, "a.txt", 5).error().message, "`a.txt` is larger than 5 bytes");
    EXPECT_EQ(size_text(256ull << 20), "256 MiB");
    EXPECT_EQ(size_text(16 << 10), "16 KiB");
}

TEST_F(ProjectFolder, FixedNameFilesAreAppendedToOnlyWhenPlainFilesInsideTheProject) {
    fs::create_symlink(base_, project_ / "folder-out");
    write(project_ / "log", "one\n");
    // A pipe with a reader: opening it for writing would succeed.
    const int reader = ::open((project_ / "fifo").c_str(), O_RDONLY | O_NONBLOCK);
    // O_NONBLOCK lets the reading end open at once although no writer exists yet.
    ASSERT_GE(reader, 0);
    struct Case {
        std::string name;
        std::optional<Refusal> refusal;
    };
    // A missing file is created, but a missing folder is not. The rule for links is stricter than
    // for reading: "link-in" can be read by its fixed name but not appended to.
    const Case cases[] = {
        {"log", {}},
        {"new-log", {}},
        {"sub/new-log", {}},
        {"link-in", Refusal::NotRegularFile},  // a link, even one inside, is never written through
        {"link-out", Refusal::NotRegularFile},
        {"folder-out/secret", Refusal::Outside},
        {"folder-out/new", Refusal::Outside},
        {"fifo", Refusal::NotRegularFile},
        {"sub", Refusal::Unreadable},
        {"missing-folder/log", Refusal::Missing},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto appended = append_fixed_file(project_, c.name, "two\n");
        // EXPECT rather than ASSERT, so a failing case still lets the loop finish, the pipe be
        // closed and the files be checked below. The condition after it keeps error() from being
        // called on a success.
        EXPECT_EQ(appended.has_value(), !c.refusal) << (appended ? "" : appended.error().message);
        if (c.refusal && !appended) {
            EXPECT_EQ(appended.error().kind, *c.refusal) << appended.error().message;
        }
    }
    ::close(reader);
    // Exactly one "two\n" after the old content: the append neither truncates the file nor writes
    // twice.
    std::ifstream log(project_ / "log");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(log), {}), "one\ntwo\n");
    std::ifstream secret(base_ / "secret");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(secret), {}), "outside\n");
    std::ifstream inside(project_ / "sub" / "b.txt");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(inside), {}), "beta\n");
    // "folder-out/new" would have landed here, so a refusal that came only after the file was
    // created would be caught.
    EXPECT_FALSE(fs::exists(base_ / "new"));
}

}  // namespace
}  // namespace zanfold::project_paths
