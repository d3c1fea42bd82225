// The canvas file: its exact text, load and save with their errors, and the atomic replace.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "model/canvas_file.h"

namespace zanfold::persist {
namespace {

namespace fs = std::filesystem;
using blocks::Block;
using blocks::Viewport;

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void write_file(const fs::path& path, std::string_view text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

class CanvasFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("zanfold-persist-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    fs::path path(const char* name = "canvas.zanfold") const { return dir_ / name; }
    // Every entry of the folder, to see that no temporary file is left behind.
    std::vector<std::string> entries() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    fs::path dir_;
};

const fs::path fixture = fs::path(ZANFOLD_TEST_FIXTURES) / "canvas" / "sample.zanfold";

TEST_F(CanvasFileTest, EmptyCanvasTextAndRoundTrip) {
    Viewport view{{-10.5f, 3}, 0.5f};
    ASSERT_TRUE(save(path(), view, {}).has_value());
    EXPECT_EQ(read_file(path()),
              "{\n  \"version\": 1,\n  \"viewport\": {\n    \"pan\": {\n      \"x\": -10.5,\n      \"y\": 3.0\n    },\n"
              "    \"zoom\": 0.5\n  },\n  \"blocks\": []\n}");
    auto loaded = load(path());
    ASSERT_TRUE(loaded.has_value()) << loaded.error().message;
    EXPECT_EQ(loaded.value().viewport, view);
    EXPECT_TRUE(loaded.value().blocks.empty());
    EXPECT_EQ(canvas_text(view, {}), json::to_pretty(CanvasFile{1, view, {}}));
}

// The checked-in canvas holds every block kind; it loads and saves back byte for byte,
// and the text save writes is the one autosave compares against.
TEST_F(CanvasFileTest, FixtureSavesBackByteIdentically) {
    auto loaded = load(fixture);
    ASSERT_TRUE(loaded.has_value()) << loaded.error().message;
    const CanvasFile& canvas = loaded.value();
    ASSERT_EQ(canvas.blocks.size(), 4u);
    EXPECT_TRUE(std::holds_alternative<blocks::CodeBlock>(canvas.blocks[0].kind.value));
    EXPECT_TRUE(std::holds_alternative<blocks::DiffBlock>(canvas.blocks[1].kind.value));
    EXPECT_TRUE(std::holds_alternative<blocks::AgentBlock>(canvas.blocks[2].kind.value));
    EXPECT_EQ(canvas.blocks[0].comments.size(), 2u);
    ASSERT_TRUE(save(path(), canvas.viewport, canvas.blocks).has_value());
    const std::string original = read_file(fixture);
    EXPECT_EQ(read_file(path()), original);
    ASSERT_TRUE(save(path(), canvas.viewport, canvas.blocks).has_value());
    EXPECT_EQ(read_file(path()), original);
    EXPECT_EQ(canvas_text(canvas.viewport, canvas.blocks), original);
    EXPECT_EQ(entries(), std::vector<std::string>{"canvas.zanfold"});
}

TEST_F(CanvasFileTest, VersionIsReadNotCheckedAndSavedAsOne) {
    write_file(path(), R"({"blocks": [], "viewport": {"pan": [0, 0], "zoom": 4}, "version": 2, "later": {"a": 1}})");
    auto loaded = load(path());
    ASSERT_TRUE(loaded.has_value()) << loaded.error().message;
    EXPECT_EQ(loaded.value().version, 2u);
    EXPECT_EQ(loaded.value().viewport.zoom, 4.0f);
    ASSERT_TRUE(save(path(), loaded.value().viewport, loaded.value().blocks).has_value());
    std::string saved = read_file(path());
    EXPECT_NE(saved.find("\"version\": 1,"), std::string::npos);
    EXPECT_EQ(saved.find("later"), std::string::npos);
    write_file(path(), R"([7, [[0, 0], 1], []])");
    EXPECT_TRUE(load(path()).has_value());
}

TEST_F(CanvasFileTest, UnreadableCanvasesGiveTheReadersErrorAndNoCanvas) {
    const std::string good = read_file(fixture);
    struct Bad {
        std::string text;
        IoErrorKind kind;
        std::string message;
    };
    const Bad cases[] = {
        {"", IoErrorKind::InvalidData, "EOF while parsing a value at line 1 column 0"},
        {R"({"version": 1, "viewport": {"pan": [0, 0], "zoom": 1}})", IoErrorKind::InvalidData,
         "missing field `blocks` at line 1 column 54"},
        {R"({"version": -1, "viewport": {"pan": [0, 0], "zoom": 1}, "blocks": []})", IoErrorKind::InvalidData,
         "invalid value: integer `-1`, expected u32 at line 1 column 14"},
        {R"([1, {"pan": [0, 0], "zoom": 1}])", IoErrorKind::InvalidData,
         "invalid length 2, expected struct CanvasFile with 3 elements at line 1 column 31"},
        {"\x89PNG\r\n\x1a\n", IoErrorKind::InvalidData, "stream did not contain valid UTF-8"},
        // Bytes that are not UTF-8 fail as such, inside a string and beside another fault too.
        {R"({"version": 1, "viewport": {"pan": [0, 0], "zoom": 1}, "blocks": [], "note": ")"
         "\xff\"}",
         IoErrorKind::InvalidData, "stream did not contain valid UTF-8"},
        {"{\"version\": x, \"\xc3\"}", IoErrorKind::InvalidData, "stream did not contain valid UTF-8"},
        {good + "\n  \n", IoErrorKind::InvalidData, ""},  // white space after the object is fine
        {good + "}", IoErrorKind::InvalidData, "trailing characters at line 167 column 2"},
    };
    for (const auto& c : cases) {
        write_file(path(), c.text);
        auto loaded = load(path());
        if (c.message.empty()) {
            EXPECT_TRUE(loaded.has_value());
            continue;
        }
        ASSERT_FALSE(loaded.has_value()) << c.text;
        EXPECT_EQ(loaded.error().kind, c.kind);
        EXPECT_EQ(loaded.error().message, c.message);
    }
    // Every truncation of a real canvas fails cleanly.
    for (std::size_t cut = 0; cut + 1 < good.size(); cut += 7) {
        write_file(path(), good.substr(0, cut));
        auto loaded = load(path());
        EXPECT_FALSE(loaded.has_value()) << cut;
    }
}

TEST_F(CanvasFileTest, FileSystemErrorsKeepTheirKind) {
    auto missing = load(path("nothing.zanfold"));
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().kind, IoErrorKind::NotFound);
    EXPECT_EQ(missing.error().message, "No such file or directory (os error 2)");

    // A folder is refused unread, as a pipe or a device is.
    fs::create_directory(dir_ / "canvas-folder.zanfold");
    auto folder = load(dir_ / "canvas-folder.zanfold");
    ASSERT_FALSE(folder.has_value());
    EXPECT_EQ(folder.error().kind, IoErrorKind::Refused);
    EXPECT_EQ(folder.error().message, "`canvas-folder.zanfold` is not a regular file");
    fs::remove(dir_ / "canvas-folder.zanfold");

    // Saving into a folder that does not exist creates nothing.
    auto nowhere = save(dir_ / "absent" / "canvas.zanfold", {}, {});
    ASSERT_FALSE(nowhere.has_value());
    EXPECT_EQ(nowhere.error().kind, IoErrorKind::NotFound);
    EXPECT_FALSE(fs::exists(dir_ / "absent"));
    EXPECT_TRUE(entries().empty());
}

// A write that fails part way (here: the file size limit standing in for a full disk), in its
// first piece or after a few, leaves the previous canvas whole and no temporary file behind.
TEST_F(CanvasFileTest, FailedSaveLeavesTheOldFileIntact) {
    ASSERT_TRUE(save(path(), {{1, 2}, 1}, {}).has_value());
    const std::string before = read_file(path());

    std::vector<Block> big(1);
    big[0].kind.value = blocks::DiffBlock{"big", std::string(1 << 20, 'x')};
    for (std::size_t piece : {kSavePieceBytes, std::size_t{4096}}) {
        SCOPED_TRACE(piece);
        struct rlimit old_limit {};
        ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
        auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit small = old_limit;
        small.rlim_cur = 64 * 1024;
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
        std::string buffer;
        auto result = save_in_pieces(path(), {{5, 5}, 1}, big, buffer, nullptr, piece);
        ::setrlimit(RLIMIT_FSIZE, &old_limit);
        std::signal(SIGXFSZ, old_handler);

        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().message, "File too large (os error 27)");
        EXPECT_EQ(read_file(path()), before);
        EXPECT_EQ(entries(), std::vector<std::string>{"canvas.zanfold"});
    }
}

// A canvas whose texts are written in pieces: multi-byte characters and bytes that are not UTF-8
// (written as U+FFFD) at every offset around the piece ends, escapes, and blocks of every kind.
std::vector<Block> pieced_blocks() {
    std::string source;
    for (int i = 0; source.size() < 9000; ++i) {
        source += "line \"" + std::to_string(i) + "\"\t\u00e9\u20ac\U0001F600";
        if (i % 7 == 3) source += "\xC3";           // a lead byte cut short
        if (i % 11 == 5) source += "\x80\x80\xFF";  // stray continuation bytes, a byte never valid
        source += '\n';
    }
    auto loaded = load(fixture);
    std::vector<Block> blocks = loaded ? loaded.value().blocks : std::vector<Block>{};
    for (std::uint64_t i = 0; i < 3; ++i) {
        Block block;
        block.id = 100 + i;
        block.kind.value = blocks::CodeBlock{"piece.rs", blocks::Language::Rust, source.substr(i), 1, {}, {}};
        block.comments.push_back({200 + i, 0, 1, source.substr(0, 300), "why?", false});
        blocks.push_back(std::move(block));
    }
    return blocks;
}

// Whatever the size of the pieces the text is built and written in, the file holds the very bytes
// of the text built whole, and it reads back.
TEST_F(CanvasFileTest, ATextWrittenInPiecesIsTheTextBuiltWhole) {
    const std::vector<Block> blocks = pieced_blocks();
    const Viewport view{{3, -4}, 0.75f};
    const std::string whole = canvas_text(view, blocks);
    std::string buffer = "left over";
    for (std::size_t piece : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{5}, std::size_t{64},
                              std::size_t{4093}, kSavePieceBytes}) {
        SCOPED_TRACE(piece);
        auto written = save_in_pieces(path(), view, blocks, buffer, nullptr, piece);
        ASSERT_TRUE(written.has_value()) << written.error().message;
        EXPECT_EQ(written.value(), whole.size());
        EXPECT_EQ(read_file(path()), whole);
        EXPECT_LE(buffer.capacity(), std::max<std::size_t>(piece, 64) * 8 + 4096);
    }
    auto again = load(path());
    ASSERT_TRUE(again.has_value()) << again.error().message;
    EXPECT_EQ(canvas_text(again.value().viewport, again.value().blocks), whole);
    EXPECT_EQ(entries(), std::vector<std::string>{"canvas.zanfold"});
}

// A canvas of many megabytes reads back whole, though the pages of its text are given back while
// it is read; one that fails deep inside gives the error the reader gives for the whole text.
TEST_F(CanvasFileTest, ABigCanvasReadsBackAndItsLateErrorsCountEveryLine) {
    std::vector<Block> blocks;
    for (std::uint64_t i = 0; i < 2000; ++i) {
        Block block;
        block.id = i + 1;
        std::string text;
        for (int line = 0; line < 100; ++line) text += "let v" + std::to_string(line) + " = \"\u00e9\";\n";
        if (i % 2 == 0) block.kind.value = blocks::CodeBlock{"a.rs", blocks::Language::Rust, text, 1, {}, {}};
        else block.kind.value = blocks::DiffBlock{"d", text};
        block.comments.push_back({1000 + i, 1, 2, "let v1", "twice?", i % 3 == 0});
        blocks.push_back(std::move(block));
    }
    const Viewport view{{1, 2}, 1.5f};
    ASSERT_TRUE(save(path(), view, blocks).has_value());
    const std::string text = read_file(path());
    ASSERT_GT(text.size(), std::size_t{4} << 20);
    auto loaded = load(path());
    ASSERT_TRUE(loaded.has_value()) << loaded.error().message;
    EXPECT_EQ(loaded.value().viewport, view);
    EXPECT_EQ(loaded.value().blocks, blocks);

    const std::size_t last_comment = text.rfind("\"resolved\": false");
    ASSERT_NE(last_comment, std::string::npos);
    const std::string faults[] = {
        std::string(text).replace(last_comment, 17, "\"resolved\": 7"),
        std::string(text).replace(text.size() - 1, 1, "]"),
        text + "\n  x",
        std::string(text).replace(text.rfind("\"Diff\""), 6, "\"Diff\xFF\""),
    };
    for (const std::string& fault : faults) {
        write_file(path(), fault);
        auto refused = load(path());
        ASSERT_FALSE(refused.has_value());
        const auto expected = json::from_text<CanvasFile>(fault);
        ASSERT_FALSE(expected.has_value());
        const bool utf8 = fault.find('\xFF') == std::string::npos;
        EXPECT_EQ(refused.error().message, utf8 ? expected.error() : "stream did not contain valid UTF-8");
        EXPECT_EQ(refused.error().kind, IoErrorKind::InvalidData);
    }
}

TEST_F(CanvasFileTest, ReplaceKeepsPermissionsAndFollowsLinks) {
    write_file(path("real.zanfold"), "old");
    ::chmod(path("real.zanfold").c_str(), 0640);
    fs::create_symlink("real.zanfold", path());
    ASSERT_TRUE(save(path(), {}, {}).has_value());
    EXPECT_TRUE(fs::is_symlink(path()));
    EXPECT_EQ(read_file(path("real.zanfold")), canvas_text({}, {}));
    struct stat info {};
    ASSERT_EQ(::stat(path("real.zanfold").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0640u);

    // A new file gets the usual mode for created files.
    mode_t mask = ::umask(022);
    ASSERT_TRUE(save(path("fresh.zanfold"), {}, {}).has_value());
    ::umask(mask);
    ASSERT_EQ(::stat(path("fresh.zanfold").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0644u);
}

// Renaming would replace even a read-only file; save refuses it as a plain write would.
TEST_F(CanvasFileTest, ReadOnlyFileIsRefused) {
    if (::geteuid() == 0) GTEST_SKIP() << "file permissions do not bind root";
    write_file(path(), "old");
    ::chmod(path().c_str(), 0444);
    auto refused = save(path(), {{9, 9}, 1}, {});
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind, IoErrorKind::PermissionDenied);
    EXPECT_EQ(refused.error().message, "Permission denied (os error 13)");
    EXPECT_EQ(read_file(path()), "old");
}

// A pipe in the file's place fails the save at once rather than holding the writer until some
// program reads the pipe.
TEST_F(CanvasFileTest, APipeInTheFilesPlaceFailsTheSaveWithoutWaiting) {
    ASSERT_EQ(::mkfifo(path().c_str(), 0600), 0);
    auto refused = save(path(), {{9, 9}, 1}, {});
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message, "No such device or address (os error 6)");
    struct stat info {};
    ASSERT_EQ(::lstat(path().c_str(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode));
}

}  // namespace
}  // namespace zanfold::persist
