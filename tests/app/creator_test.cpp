// The block creator without a window: its stand-in texts and path split; opening, mode switch and
// row moves; accepting files and diffs in a real git repository of the project (files read by the
// project path rule, a large file as a notice, diffs from git with the sample as fallback, no block
// for a name git refuses); and the party routes: a guest proposes, the host adds through its host
// state, no host adds nothing.
#include "app/creator.h"

#include "app/fuzzy_search.h"
#include "app/text_fields.h"
#include "model/language.h"
#include "party/host_state.h"
#include "rt/runtime.h"
#include "support/app_test_support.h"
#include "support/relay_peer.h"
#include "support/relay_process.h"

#include <QProcess>
#include <QStringList>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

namespace zanfold::testing {
namespace {

using app::state::CreatorMode;

// Missing parent folders are created first because an ofstream does not make them. An existing
// file is replaced, and the temporary stream closes at the end of its statement, so the bytes are
// on disk before the caller goes on.
void write_file(const std::filesystem::path& path, std::string_view bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// Counts line feeds, so a last line without one is not counted: "a\nb" gives 1.
std::size_t line_count(std::string_view text) {
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

// ---- Texts ----

TEST(CreatorTexts, TheSampleFollowsTheEndingAfterAsciiLowerCasing) {
    struct Case {
        const char* path;
        const char* first_line;
    };
    const Case cases[] = {
        {"tool.py", "def review(blocks):\n"},
        {"CONFIG.JSON", "{\n"},
        {"web/app.ts", "export function review(blocks: Block[]): void {\n"},
        {"web/App.TSX", "export function review(blocks: Block[]): void {\n"},
        {"cmd/main.go", "package canvas\n"},
        {"index.js", "export function review(blocks) {\n"},
        // Not one of the endings: the Rust-like default, also for ".jsx", short and empty paths.
        {"index.jsx", "fn main() {\n"},
        {"lib.rs", "fn main() {\n"},
        {"py", "fn main() {\n"},
        {"", "fn main() {\n"},
    };
    for (const Case& c : cases) {
        const std::string sample = app::state::synthetic_source_for(c.path);
        // The line feed is included in the comparison. If the sample had none, npos + 1 would wrap
        // to 0 and the empty result would fail the check instead of passing by accident.
        EXPECT_EQ(sample.substr(0, sample.find('\n') + 1), c.first_line) << c.path;
        EXPECT_TRUE(sample.ends_with("\n")) << c.path;
    }
    EXPECT_EQ(line_count(app::state::synthetic_source_for("a.go")), 9u);
    const std::string ts = app::state::synthetic_source_for("a.ts");
    // The inner find ends line one, the outer find, started one past it, ends line two, and the
    // final + 1 lands on the first character of line three.
    const std::size_t third = ts.find('\n', ts.find('\n') + 1) + 1;
    EXPECT_EQ(ts.substr(third, ts.find('\n', third) + 1 - third),
              "    if (b.kind === \"diff\") console.log(`diff: ${b.title}`);\n");
    EXPECT_EQ(line_count(app::state::kSampleDiff), 9u);
    EXPECT_TRUE(app::state::kSampleDiff.starts_with("diff --git a/example.rs b/example.rs\n--- a/example.rs\n"));
}

TEST(CreatorTexts, SplitPathCutsAfterTheLastSlash) {
    struct Case {
        const char* path;
        const char* directory;
        const char* name;
    };
    const Case cases[] = {
        {"a/b/c.rs", "a/b/", "c.rs"}, {"c.rs", "", "c.rs"}, {"dir/", "dir/", ""}, {"/abs", "/", "abs"}, {"", "", ""},
    };
    for (const Case& c : cases) {
        // The directory keeps its slash, so directory plus name gives the path back: "a/b/" and
        // "c.rs" make "a/b/c.rs".
        EXPECT_EQ(app::state::split_path(c.path), (std::pair<std::string, std::string>{c.directory, c.name})) << c.path;
    }
}

// ---- Operations ----

// A project folder that is a git repository with three markdown files and a Rust file committed.
class CreatorOps : public WorkspaceFixture {
protected:
    // The order matters: the files must exist before they are added and committed, and the
    // workspace opens last, on a finished repository with a clean working tree. Tests that expect
    // no uncommitted changes rely on that.
    void SetUp() override {
        WorkspaceFixture::SetUp();
        if (git({"--version"}) != 0) GTEST_SKIP() << "git is not installed";
        ASSERT_EQ(git({"init", "-q"}), 0);
        for (const char* rel : {"x/one.md", "x/six.md", "x/two.md"})
            write_file(project_ / rel, std::string(rel) + "\n");
        write_file(project_ / "src/lib.rs", "pub fn lib() {}\n");
        ASSERT_EQ(git({"add", "."}), 0);
        // The identity is given on the command line so that the commit does not depend on the
        // machine's git settings. Without a commit there would be no HEAD for the diff tests to
        // name.
        ASSERT_EQ(git({"-c", "user.name=t", "-c", "user.email=t@t", "commit", "-qm", "first"}), 0);
        ws = open();
    }
    // This fixture's reference to the workspace is dropped before the base fixture takes down its
    // own state.
    void TearDown() override {
        ws.reset();
        WorkspaceFixture::TearDown();
    }
    int git(const QStringList& arguments) {
        QProcess process;
        // Relative arguments such as "." in "add ." are resolved against this folder, so git works
        // on the test project and not on the folder the tests were started from.
        process.setWorkingDirectory(QString::fromStdString(project_.string()));
        process.start("git", arguments);
        process.waitForFinished();
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    }
    // Opens the creator in `mode` at the view's top-left, types `text` and sets the selected row.
    void type(CreatorMode mode, std::string_view text, std::size_t selected = 0) {
        ws->open_creator_at(mode, {0, 0});
        ws->overlays().creator()->input->set_text(text);
        // The row is set after the text, and it may lie past the rows that the text matches. The
        // accept tests use this to imitate a selection left over from a longer list.
        ws->overlays().select_creator_row(selected);
    }
    // Needs at least one block, since back() on an empty list is undefined. Tests that expect no
    // block look at the list itself instead.
    const blocks::Block& last() const { return ws->canvas().blocks().back(); }

    std::shared_ptr<app::Workspace> ws;
};

TEST_F(CreatorOps, OpensAtAFreeSpotOrTheDrawnRectangleAndCollectsFilesOnce) {
    // The block covers the origin, so a creator asked to open at {0, 0} has to be moved to a free
    // place.
    ws->canvas().mutable_blocks().push_back(code_block(1, "a.rs", "", {{0, 0}, 400, 300}));
    ws->open_creator_at(CreatorMode::Diff, {0, 0});
    ASSERT_TRUE(ws->overlays().creator());
    EXPECT_EQ(ws->overlays().creator()->mode, CreatorMode::Diff);
    EXPECT_EQ(ws->overlays().creator()->input->placeholder, "Diff name or branch…");
    // The open creator is not a block on the canvas, so asking again for a free 540 by 360 place
    // gives the answer it got when it opened.
    EXPECT_EQ(ws->overlays().creator()->rect, ws->place_new_rect(0, 0, 540, 360)) << "placed beside the block";
    // Guards the check above: if placing ignored blocks, both sides would sit at the origin and
    // still be equal.
    EXPECT_NE(ws->overlays().creator()->rect.origin, (blocks::WorldPoint{0, 0}));
    EXPECT_EQ(ws->overlays().palette_files(),
              (std::vector<std::string>{"src/lib.rs", "x/one.md", "x/six.md", "x/two.md"}));

    // A drawn rectangle is kept as drawn, over the block too; the file list is not walked again.
    write_file(project_ / "later.md", "");
    // Text and selection are set to something other than their defaults, so the checks after
    // reopening show that both really start over.
    ws->overlays().creator()->input->set_text("typed");
    ws->overlays().select_creator_row(3);
    ws->open_creator_at(blocks::WorldRect{{10, 20}, 300, 200});
    EXPECT_EQ(ws->overlays().creator()->rect, (blocks::WorldRect{{10, 20}, 300, 200}));
    EXPECT_EQ(ws->overlays().creator()->mode, CreatorMode::File);
    EXPECT_EQ(ws->overlays().creator()->input->content, "") << "a new creator replaces the open one";
    EXPECT_EQ(ws->overlays().creator()->selected, 0u);
    // Still four although later.md now exists: the list from the first opening is reused.
    EXPECT_EQ(ws->overlays().palette_files().size(), 4u);

    // The welcome window has no file list.
    auto welcome = open(false);
    welcome->open_creator_at(CreatorMode::File, {0, 0});
    EXPECT_TRUE(welcome->overlays().palette_files().empty());
    EXPECT_FALSE(welcome->overlays().files_indexed());
    // Without rows the typed name is read relative to the start folder.
    welcome->overlays().creator()->input->set_text("x/one.md");
    welcome->creator_accept();
    ASSERT_EQ(welcome->canvas().blocks().size(), 1u);
    EXPECT_EQ(std::get<blocks::CodeBlock>(welcome->canvas().blocks().back().kind.value).source.view(), "x/one.md\n");
}

TEST_F(CreatorOps, RowMovesStopAtTheEndsAndSwitchingModesKeepsTheText) {
    type(CreatorMode::File, ".md");
    ASSERT_EQ(ws->creator_match_rows().size(), 3u);
    // Two of the five moves lead from row 0 to row 2, and the other three must have no effect.
    for (int i = 0; i < 5; ++i) ws->creator_down();
    EXPECT_EQ(ws->overlays().creator()->selected, 2u) << "no wrap at the last row";
    ws->creator_up();
    EXPECT_EQ(ws->overlays().creator()->selected, 1u);
    // The first of these moves goes from row 1 to row 0. The second must stay there, because the
    // row is unsigned and stepping below zero would wrap to a huge number.
    ws->creator_up();
    ws->creator_up();
    EXPECT_EQ(ws->overlays().creator()->selected, 0u);

    // A selection other than 0 makes the reset by the mode switch visible.
    ws->overlays().select_creator_row(2);
    ws->creator_set_kind(CreatorMode::Diff);
    EXPECT_EQ(ws->overlays().creator()->selected, 0u);
    EXPECT_EQ(ws->overlays().creator()->input->content, ".md");
    EXPECT_EQ(ws->overlays().creator()->input->placeholder, "Diff name or branch…");
    EXPECT_TRUE(ws->creator_match_rows().empty()) << "diff mode has no rows";
    // With no rows there is no last row to stop at, and the selection has to remain 0.
    ws->creator_down();
    EXPECT_EQ(ws->overlays().creator()->selected, 0u);
    ws->creator_set_kind(CreatorMode::File);
    EXPECT_EQ(ws->overlays().creator()->input->placeholder, "Open a file…");

    ws->overlays().close_creator();
    // With the creator closed, each of these calls has to do nothing: none may open it again or
    // add a block.
    ws->creator_set_kind(CreatorMode::Diff);
    ws->creator_down();
    ws->creator_accept();
    EXPECT_FALSE(ws->overlays().creator());
    EXPECT_TRUE(ws->canvas().blocks().empty());
}

TEST_F(CreatorOps, AcceptingAFileReadsItInsideTheProjectOnly) {
    // The target exists and is readable, so getting the sample for the link to it shows that the
    // path was refused, not that the file was absent.
    write_file(dir_.path() / "secret.txt", "secret\n");
    std::filesystem::create_symlink(dir_.path() / "secret.txt", project_ / "leak.txt");
    ASSERT_EQ(::mkfifo((project_ / "pipe.txt").c_str(), 0600), 0);
    // 3 * 1024 * 1024 bytes are 3072 KB, the number expected in the notice that stands in for the
    // text.
    write_file(project_ / "big.log", std::string(3 * 1024 * 1024, 'a'));
    // The byte 0xFF occurs nowhere in valid UTF-8, so this file cannot be shown as text and the
    // block gets the sample.
    write_file(project_ / "bad.rs", "ok \xFF\n");

    const std::string sample = app::state::synthetic_source_for("");
    struct Case {
        std::string typed;
        std::size_t selected;
        std::string title;
        std::string source;
        blocks::Language language;
    };
    // An accepted name gives a block even when nothing can be read; only the source changes. The
    // title is the matched row or, without one, the text exactly as typed, so the absolute path
    // stays absolute. The empty name shows that the language does not come from the title:
    // "untitled.rs" is still plain text.
    const Case cases[] = {
        {"two", 0, "x/two.md", "x/two.md\n", blocks::language_from_path("x/two.md")},
        // Three rows (equal scores in list order) and a selection left from a longer list: the last row.
        {".md", 5, "x/two.md", "x/two.md\n", blocks::language_from_path("x/two.md")},
        {".md", 1, "x/six.md", "x/six.md\n", blocks::language_from_path("x/six.md")},
        {"", 0, "untitled.rs", sample, blocks::Language::PlainText},
        // No row matches: the typed text is the name, and its ending picks the sample.
        {"missing/tool.py", 0, "missing/tool.py", app::state::synthetic_source_for("a.py"), blocks::Language::Python},
        {"GONE.JSON", 0, "GONE.JSON", app::state::synthetic_source_for("a.json"), blocks::Language::Json},
        {"big.log", 0, "big.log", "// file too large (3072 KB)", blocks::language_from_path("big.log")},
        {"bad.rs", 0, "bad.rs", sample, blocks::Language::Rust},
        // A pipe is never opened (reading it would block), a link out of the project never followed.
        {"pipe.txt", 0, "pipe.txt", sample, blocks::language_from_path("pipe.txt")},
        {"leak.txt", 0, "leak.txt", sample, blocks::language_from_path("leak.txt")},
        {"../secret.txt", 0, "../secret.txt", sample, blocks::language_from_path("a.txt")},
        {"/dev/zero", 0, "/dev/zero", sample, blocks::Language::PlainText},
        {(project_ / "src/lib.rs").string(), 0, (project_ / "src/lib.rs").string(), "pub fn lib() {}\n",
         blocks::Language::Rust},
    };
    for (const Case& c : cases) {
        type(CreatorMode::File, c.typed, c.selected);
        // Read before accepting, because accepting moves the counter. The new block is expected to
        // get the counter's value plus one: if next_id() gives 4 here, the block is 5.
        const std::uint64_t id = ws->canvas().next_id() + 1;
        ws->creator_accept();
        EXPECT_FALSE(ws->overlays().creator()) << c.typed;
        ASSERT_FALSE(ws->canvas().blocks().empty());
        EXPECT_EQ(last().id, id) << c.typed;
        EXPECT_EQ(ws->canvas().selected_block(), id) << c.typed;
        const auto* code = std::get_if<blocks::CodeBlock>(&last().kind.value);
        ASSERT_NE(code, nullptr) << c.typed;
        EXPECT_EQ(code->title.view(), c.title) << c.typed;
        EXPECT_EQ(code->source.view(), c.source) << c.typed;
        EXPECT_EQ(code->language, c.language) << c.typed;
        EXPECT_EQ(code->starting_line, 1u) << c.typed;
        // Emptying the list lets the next case start from a free canvas. It also keeps the check
        // for a non-empty list meaningful, since an earlier block would satisfy it even if
        // accepting added nothing.
        ws->canvas().mutable_blocks().clear();
    }
}

TEST_F(CreatorOps, TheBlockKeepsTheCreatorsSizeAtAFreeSpot) {
    ws->canvas().mutable_blocks().push_back(code_block(1, "a.rs", "", {{0, 0}, 400, 300}));
    // Worked out before accepting, while the canvas holds only the first block; afterwards the new
    // block would itself take up this place.
    const blocks::WorldRect free_spot = ws->place_new_rect(0, 0, 300, 200);
    ws->open_creator_at(blocks::WorldRect{{0, 0}, 300, 200});
    ws->creator_accept();
    const blocks::WorldRect placed = last().rect;
    EXPECT_EQ(placed, free_spot);
    EXPECT_EQ(placed.width, 300);
    EXPECT_EQ(placed.height, 200);
    EXPECT_NE(placed.origin, (blocks::WorldPoint{0, 0}));

    // A rectangle smaller than a block may be is enlarged on each side to that side's minimum: 10
    // by 10 becomes 80 wide and 60 high.
    ws->open_creator_at(blocks::WorldRect{{600, 0}, 10, 10});
    ws->creator_accept();
    EXPECT_EQ(last().rect.width, 80);
    EXPECT_EQ(last().rect.height, 60);
}

TEST_F(CreatorOps, AcceptingADiffShowsWhatGitShowsElseTheSampleAndANameTakenForAnOptionMakesNoBlock) {
    // A second place to look for the file that git would write if "--output=owned" reached it as
    // an option.
    const std::filesystem::path written = dir_.path() / "owned";
    struct Case {
        const char* typed;
        const char* title;     // none: no block is added
        const char* contains;  // in the diff; none: the sample diff
        const char* toast;     // the reason, on one line
    };
    // The tree is clean, so the empty name finds no changes and falls back to the sample, with a
    // toast giving the reason. HEAD is the first and only commit, whose patch adds every line,
    // hence "+pub fn lib() {}". An unknown ref still gives a block with the sample, while a name
    // starting with "-" gives none.
    const Case cases[] = {
        {"", "uncommitted changes", nullptr, "git diff HEAD produced no output"},
        {"HEAD", "HEAD", "+pub fn lib() {}", nullptr},
        {"no-such-ref", "no-such-ref", nullptr, "git show --patch no-such-ref failed: fatal: "},
        {"--output=owned", nullptr, nullptr, "git spec `--output=owned` starts with \"-\""},
    };
    for (const Case& c : cases) {
        // Without this the toast of the first case would still be there for "HEAD", which expects
        // none.
        ws->overlays().clear_flash();
        const std::size_t before = ws->canvas().blocks().size();
        type(CreatorMode::Diff, c.typed);
        ws->creator_accept();
        EXPECT_FALSE(ws->overlays().creator()) << c.typed;
        if (c.title) {
            ASSERT_EQ(ws->canvas().blocks().size(), before + 1) << c.typed;
            const auto* diff = std::get_if<blocks::DiffBlock>(&last().kind.value);
            ASSERT_NE(diff, nullptr) << c.typed;
            EXPECT_EQ(diff->title.view(), c.title) << c.typed;
            if (c.contains) {
                EXPECT_NE(diff->diff.view().find(c.contains), std::string::npos) << c.typed;
            } else {
                EXPECT_EQ(diff->diff.view(), app::state::kSampleDiff) << c.typed;
            }
        } else {
            EXPECT_EQ(ws->canvas().blocks().size(), before) << c.typed;
        }
        if (c.toast) {
            ASSERT_TRUE(ws->overlays().flash_message()) << c.typed;
            const std::string_view toast = ws->overlays().flash_message()->message.view();
            // Only the start is compared, because the wording after "fatal: " belongs to git.
            EXPECT_TRUE(toast.starts_with(c.toast)) << toast;
            // Git explains an unknown revision over several lines, and the toast must not carry
            // those line breaks along.
            EXPECT_EQ(toast.find('\n'), std::string_view::npos) << toast;
        } else {
            EXPECT_FALSE(ws->overlays().flash_message()) << c.typed;
        }
    }
    EXPECT_FALSE(std::filesystem::exists(project_ / "owned"));
    EXPECT_FALSE(std::filesystem::exists(written));

    // Uncommitted changes in the working tree.
    write_file(project_ / "x/one.md", "changed\n");
    type(CreatorMode::Diff, "");
    ws->creator_accept();
    EXPECT_NE(std::get<blocks::DiffBlock>(last().kind.value).diff.view().find("+changed"), std::string::npos);
}

// ---- In a party ----

class CreatorParty : public CreatorOps {
protected:
    void SetUp() override {
        CreatorOps::SetUp();
        // A skip in the base returns only from the base's own SetUp, so without this check the
        // relay would be started for a test that will not run.
        if (IsSkipped()) return;
        std::string error;
        relay_ = RelayProcess::start({}, &error);
        ASSERT_TRUE(relay_) << error;
        // The room takes the running test's name, so peers of different tests do not share one.
        room_ = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    }
    Peer join(const std::string& name, std::optional<std::string> token) {
        return join_relay(rt::Runtime::instance(), *relay_, room_, name, std::move(token));
    }
    std::unique_ptr<RelayProcess> relay_;
    std::string room_;
};

TEST_F(CreatorParty, AGuestProposesTheBlockToTheHost) {
    Peer host = join("host", "host-token");
    Peer me = join("me", std::nullopt);
    take_part(*ws, me, host.id());

    // Free places inside the view, so placing leaves them as they are.
    ws->open_creator_at(blocks::WorldRect{{0, 0}, 300, 200});
    ws->overlays().creator()->input->set_text("two");
    ws->creator_accept();
    // Starts at x = 400, to the right of the first rectangle, which ends at 300.
    ws->open_creator_at(blocks::WorldRect{{400, 0}, 300, 200});
    ws->creator_set_kind(CreatorMode::Diff);
    ws->creator_accept();
    EXPECT_FALSE(ws->overlays().creator());
    EXPECT_TRUE(ws->canvas().blocks().empty()) << "the host decides";

    using party::AddSpec;
    // Each pair is the sender and the exact frame, in the order of accepting. A file travels as
    // path and place only, without its text, while a diff carries its text. The empty diff name is
    // sent as "uncommitted", not as the title a local block would show.
    const std::vector<std::pair<std::string, std::string>> expected = {
        {me.id(), party::write_frame(party::Frame{AddSpec{AddSpec::File{"x/two.md", {{0, 0}, 300, 200}}}})},
        {me.id(), party::write_frame(party::Frame{AddSpec{
                      AddSpec::Diff{"uncommitted", std::string(app::state::kSampleDiff), {{400, 0}, 300, 200}}}})},
    };
    // Waits for at least both frames, so that the comparison after it also fails on a surplus
    // frame that has already arrived.
    ASSERT_TRUE(host.wait([&] { return host.forwarded().size() >= expected.size(); }));
    EXPECT_EQ(host.forwarded(), expected);
}

TEST_F(CreatorParty, TheHostAddsThroughItsHostStateAndWithoutAHostNothingIsAdded) {
    Peer me = join("me", "host-token");
    Peer guest = join("guest", std::nullopt);
    // The empty host id makes this a party without a host, the state in which accepting adds
    // nothing.
    take_part(*ws, me, "");
    ws->open_creator_at(CreatorMode::File, {0, 0});
    ws->overlays().creator()->input->set_text("two");
    ws->creator_accept();
    EXPECT_FALSE(ws->overlays().creator()) << "accepting closes the creator even when nothing is added";
    EXPECT_TRUE(ws->canvas().blocks().empty());

    // From here the workspace is its own host. The file list handed over was collected when the
    // creator opened above, which is why "two" can be matched to x/two.md.
    ws->party_session().live_party()->host_id = me.id();
    ws->party_session().live_party()->host_state = party::HostState::create(
        project_, ws->canvas().next_id(), ws->overlays().palette_files(),
        [](std::string_view q, std::string_view p) { return app::palette::fuzzy_score(q, p); },
        [](std::string_view path) { return app::state::synthetic_source_for(path); });
    ws->open_creator_at(blocks::WorldRect{{0, 0}, 300, 200});
    ws->overlays().creator()->input->set_text("two");
    ws->creator_accept();
    ASSERT_EQ(ws->canvas().blocks().size(), 1u);
    const auto& code = std::get<blocks::CodeBlock>(last().kind.value);
    EXPECT_EQ(code.title.view(), "x/two.md");
    EXPECT_EQ(code.source.view(), "x/two.md\n") << "read by the host from its project";
    EXPECT_EQ(last().rect, (blocks::WorldRect{{0, 0}, 300, 200}));

    ASSERT_TRUE(guest.wait([&] { return !guest.frames().empty(); }));
    // The frames are kept in a local because the pointer taken below refers into them; taken from
    // a temporary, it would dangle.
    const std::vector<party::Frame> frames = guest.frames();
    const auto* added = std::get_if<party::frames::BlockAdded>(&frames.front().value);
    ASSERT_NE(added, nullptr);
    // The whole block is compared, so the guest must receive the same id, place and contents that
    // the host's canvas holds.
    EXPECT_EQ(added->block, last());
}

}  // namespace
}  // namespace zanfold::testing
