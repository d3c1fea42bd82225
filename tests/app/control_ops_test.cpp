// The eight control commands through the real socket of a real workspace.
#include "support/app_test_support.h"

#include "app/control_ops.h"
#include "control/block_record.h"

#include <QProcess>

#include <cmath>
#include <limits>

namespace zanfold::app {
namespace {

using testing::code_block;
using testing::write_file;

// Runs the control commands against an open workspace and checks both the reply text and the
// canvas behind it. `call` gives the raw reply line, `reply` parses it, and `error` and `data`
// build on `reply` to assert the outcome and pick out the matching field. Tests seed the canvas
// through `ws` directly, so a command's starting state does not depend on other commands working.
class ControlOps : public testing::WorkspaceFixture {
protected:
    void SetUp() override {
        WorkspaceFixture::SetUp();
        ws = open();
        ASSERT_TRUE(ws->control_server);
        // A fixed viewport makes placement predictable. AddCodeBlockFromSourceOrProjectFile relies
        // on it when it expects a new 540 by 360 block to be centred on (700, 450).
        ws->canvas().set_viewport({{0, 0}, 1.0f});
    }

    // The reply to one request, as JSON.
    json::Value reply(const std::string& line) {
        // Replies are framed by a trailing newline, and the JSON parser accepts it as whitespace,
        // so the raw line can be parsed without trimming.
        const std::string raw = call(line);
        EXPECT_FALSE(raw.empty());
        EXPECT_EQ(raw.back(), '\n') << raw;
        auto parsed = json::parse_value(raw);
        EXPECT_TRUE(parsed) << raw;
        return parsed ? parsed.value() : json::Value();
    }
    // The error text of a failing request ("" when it succeeded).
    std::string error(const std::string& line) {
        // The failure flag is asserted here, so a request that unexpectedly succeeds fails the
        // test even where the caller does not look at the text.
        const auto value = reply(line);
        EXPECT_FALSE(value.find("ok")->as_bool()) << line;
        const auto* text = value.find("error");
        return text ? text->as_string() : "";
    }
    // The data of a request that must succeed. A success reply carries no `error` field, and that
    // is asserted too. The result is returned by value because `found` points into the local
    // `value`, which dies on return.
    json::Value data(const std::string& line) {
        const auto value = reply(line);
        EXPECT_TRUE(value.find("ok") && value.find("ok")->as_bool()) << line << " → " << json::to_compact(value);
        EXPECT_FALSE(value.find("error"));
        const auto* found = value.find("data");
        return found ? *found : json::Value();
    }

    // Held for the whole test. The last test resets it to close the workspace before the fixture
    // itself is torn down.
    std::shared_ptr<Workspace> ws;
};

// Compares whole reply lines as text, which pins field order and number format as well as values:
// a whole float keeps its fraction, as in 300.0, while ids and counts are plain integers.
TEST_F(ControlOps, ListAndGetShowTheCanvas) {
    EXPECT_EQ(call(R"({"method":"list_canvas"})"), "{\"ok\":true,\"data\":{\"blocks\":[]}}\n");
    auto first = code_block(5, "src/a.rs", "one\ntwo\nthree", {{1.5f, -2}, 300, 200});
    first.comments = {{9, 0, 2, "one\ntwo\nthree", "note", true}};
    blocks::Block agent;
    agent.id = 6;
    agent.kind.value = blocks::AgentBlock{SharedText("agent"), {}, {}, {}, {}, false, {}};
    ws->canvas().mutable_blocks() = {first, agent};
    // Null `args` and an unknown top-level key must both be tolerated. The listing gives just a
    // comment count; the comments themselves come with get_block.
    EXPECT_EQ(
        call(R"({"method":"list_canvas","args":null,"extra":1})"),
        "{\"ok\":true,\"data\":{\"blocks\":[{\"id\":5,\"kind\":\"code\",\"title\":\"src/a.rs\",\"x\":1.5,\"y\":-2.0,"
        "\"w\":300.0,\"h\":200.0,\"comment_count\":1},{\"id\":6,\"kind\":\"agent\",\"title\":\"agent\",\"x\":0.0,"
        "\"y\":0.0,\"w\":0.0,\"h\":0.0,\"comment_count\":0}]}}\n");
    EXPECT_EQ(
        call(R"({"method":"get_block","args":{"id":5}})"),
        "{\"ok\":true,\"data\":{\"id\":5,\"kind\":\"code\",\"title\":\"src/a.rs\",\"content\":\"one\\ntwo\\nthree\","
        "\"comments\":[{\"id\":9,\"start_line\":1,\"end_line\":3,\"body\":\"note\",\"resolved\":true}]}}\n");
    // An agent block has no source or diff to show, so `content` is an empty string and not a
    // missing field.
    const auto agent_data = data(R"({"method":"get_block","args":{"id":6}})");
    EXPECT_EQ(agent_data.find("content")->as_string(), "");
}

TEST_F(ControlOps, FailuresNameTheMethodAndChangeNothing) {
    ws->canvas().mutable_blocks() = {code_block(1, "a.rs", "x")};
    // Ids must be written as non-negative JSON integers, so 1.0, -1 and "1" count as missing. 1e39
    // is a valid double but exceeds the float maximum of about 3.4e38, so it is refused instead of
    // becoming infinity. Arguments given as an array are treated like absent ones. A missing
    // `body` and a blank one give different errors, while an empty `diff` counts as not provided.
    const std::pair<const char*, const char*> cases[] = {
        {R"({"method":"LIST_CANVAS"})", "unknown method: LIST_CANVAS"},
        {R"({"method":"get_block"})", "get_block: missing integer `id`"},
        {R"({"method":"get_block","args":{"id":1.0}})", "get_block: missing integer `id`"},
        {R"({"method":"get_block","args":{"id":-1}})", "get_block: missing integer `id`"},
        {R"({"method":"get_block","args":{"id":"1"}})", "get_block: missing integer `id`"},
        {R"({"method":"get_block","args":{"id":2}})", "get_block: no block #2"},
        {R"({"method":"move_block","args":{"id":1,"x":1}})", "move_block: missing numeric `x` / `y`"},
        {R"({"method":"move_block","args":{"id":1,"x":1e39,"y":0}})", "move_block: missing numeric `x` / `y`"},
        {R"({"method":"move_block","args":{"id":2,"x":1,"y":1}})", "move_block: no block #2"},
        {R"({"method":"resize_block","args":{"id":1,"w":5}})", "resize_block: missing numeric `w` / `h`"},
        {R"({"method":"resize_block","args":{"id":3,"w":5,"h":5}})", "resize_block: no block #3"},
        {R"({"method":"remove_block","args":[]})", "remove_block: missing integer `id`"},
        {R"({"method":"remove_block","args":{"id":7}})", "remove_block: no block #7"},
        {R"({"method":"add_comment","args":{"target":"a.rs","anchor":"x"}})",
         "add_comment: `target`, `anchor`, and `body` are all required"},
        {R"({"method":"add_comment","args":{"target":"a.rs","anchor":"x","body":"  "}})", "add_comment: empty body"},
        {R"({"method":"add_code_block","args":{"title":"t"}})", "add_code_block: provide either `path` or `source`"},
        {R"({"method":"add_diff_block","args":{"diff":""}})", "add_diff_block: provide either `git_ref` or `diff`"},
    };
    // All the cases run against the same canvas, so the single check after the loop shows that
    // none of them added, removed or altered a block.
    for (const auto& [line, text] : cases) EXPECT_EQ(error(line), text) << line;
    ASSERT_EQ(ws->canvas().blocks().size(), 1u);
    EXPECT_EQ(ws->canvas().blocks()[0], code_block(1, "a.rs", "x"));
    // Broken JSON fails before a method is known, so the message has no method prefix. Just the
    // start is compared, which leaves the parser's own wording free to change.
    const std::string bad = call("{\"method\":");
    EXPECT_EQ(bad.rfind("{\"ok\":false,\"error\":\"bad json: ", 0), 0u) << bad;
}

TEST_F(ControlOps, MoveResizeAndRemoveChangeTheBlock) {
    ws->canvas().mutable_blocks() = {code_block(1, "a.rs", "x"), code_block(2, "b.rs", "y")};
    // Everything that can refer to block 2 is set up before it is removed: the selection, a text
    // selection and an entry in both caches. Leftovers would point at a block that no longer
    // exists.
    ws->canvas().select_block(2);
    ws->canvas().set_text_sel(state::TextSelection{2, 0, 0, 0, 1});
    // Asking for an entry creates it. Block 1 gets one as well, so the test can tell dropping one
    // entry from clearing the whole cache.
    ws->canvas().layout_cache()->borrow().entry(1);
    ws->canvas().layout_cache()->borrow().entry(2);
    ws->canvas().render_cache()->borrow().entry(2);
    EXPECT_EQ(call(R"({"method":"move_block","args":{"id":1,"x":120,"y":-40.5}})"),
              "{\"ok\":true,\"data\":{\"id\":1,\"x\":120.0,\"y\":-40.5}}\n");
    EXPECT_EQ(ws->canvas().blocks()[0].rect.origin, (blocks::WorldPoint{120, -40.5f}));
    // The requested 100 by 50 is below the minimum size, so 280 by 160 is applied. The reply
    // reports the applied size, not the requested one.
    EXPECT_EQ(call(R"({"method":"resize_block","args":{"id":1,"w":100,"h":50}})"),
              "{\"ok\":true,\"data\":{\"id\":1,\"w\":280.0,\"h\":160.0}}\n");
    EXPECT_EQ(ws->canvas().blocks()[0].rect.width, 280.0f);
    EXPECT_EQ(ws->canvas().blocks()[0].rect.height, 160.0f);
    EXPECT_EQ(call(R"({"method":"remove_block","args":{"id":2}})"), "{\"ok\":true,\"data\":{\"removed\":2}}\n");
    ASSERT_EQ(ws->canvas().blocks().size(), 1u);
    EXPECT_FALSE(ws->canvas().selected_block());
    EXPECT_FALSE(ws->canvas().text_sel());
    EXPECT_FALSE(ws->canvas().layout_cache()->find(2));
    EXPECT_FALSE(ws->canvas().render_cache()->find(2));
    // The entry of the block that stayed must survive the removal.
    EXPECT_TRUE(ws->canvas().layout_cache()->find(1));
    // Removing the same id again is an error, not a silent success.
    EXPECT_EQ(error(R"({"method":"remove_block","args":{"id":2}})"), "remove_block: no block #2");
}

TEST_F(ControlOps, AddCommentFindsTheBlockAndTheAnchor) {
    // The mixed-case title and the CRLF line endings are deliberate: the cases below match the
    // title in another case, and the stored anchor text must come out with plain LF.
    ws->canvas().mutable_blocks() = {code_block(1, "src/Main.RS", "fn a() {\r\n  b();\r\n  c();\r\n}\n"),
                                     code_block(2, "aaa.txt", "aaa")};
    // The counter holds the last id given out, so the first comment added below gets id 3 and
    // cannot collide with blocks 1 and 2.
    ws->canvas().set_next_id(2);
    struct Case {
        const char* args;
        bool ok;
        const char* text;
    };
    // A target matches when it is the tail of a title or the title is the tail of it, ignoring
    // case: `main.rs` and `/elsewhere/SRC/main.rs` both find `src/Main.RS`. Overlapping hits count
    // once, so `aa` in `aaa` is unique though it fits at offsets 0 and 1. `();` occurs after both
    // b and c and is ambiguous. `b(); ` fails because the anchor's trailing space is not trimmed
    // away.
    const Case cases[] = {
        {R"({"target":"main.rs","anchor":"  b();\r\n  c();","body":"why"})", true,
         "added comment on block #1 lines 2-3 (matched anchor)"},
        {R"({"target":"/elsewhere/SRC/main.rs","anchor":"fn a","body":"x"})", true,
         "added comment on block #1 lines 1-1 (matched anchor)"},
        {R"({"target":"aaa.txt","anchor":"aa","body":"x"})", true,
         "added comment on block #2 lines 1-1 (matched anchor)"},
        {R"({"target":" nope ","anchor":"a","body":"x"})", false,
         "add_comment: no open block matches ` nope ` (call open_file/open_diff first)"},
        {R"({"target":"main.rs","anchor":"b(); ","body":"x"})", false,
         "add_comment: anchor not found in `main.rs` — retry with the exact text (whitespace-sensitive)"},
        {R"({"target":"main.rs","anchor":"();","body":"x"})", false,
         "add_comment: anchor matched 2 places in `main.rs` — include more surrounding context so it's unique"},
        {R"({"target":"main.rs","anchor":"   ","body":"x"})", false,
         "add_comment: empty anchor (pass the literal code snippet to annotate)"},
    };
    for (const auto& c : cases) {
        // Uses `reply` because the table mixes successes and failures, which `data` and `error`
        // would each reject.
        const auto value = reply(std::string(R"({"method":"add_comment","args":)") + c.args + "}");
        EXPECT_EQ(value.find("ok")->as_bool(), c.ok) << c.args;
        // Success text sits inside `data` as `message`, whereas failure text is the top-level
        // `error`.
        const auto* text = c.ok ? value.find("data")->find("message") : value.find("error");
        ASSERT_TRUE(text) << c.args;
        EXPECT_EQ(text->as_string(), c.text);
    }
    // Two of the cases succeed on block 1; the failing ones must leave no comment behind.
    ASSERT_EQ(ws->canvas().blocks()[0].comments.size(), 2u);
    const auto& comment = ws->canvas().blocks()[0].comments[0];
    EXPECT_EQ(comment.id, 3u);
    EXPECT_EQ(comment.start_line, 1u);
    EXPECT_EQ(comment.end_line, 2u);
    EXPECT_EQ(comment.original_text, "  b();\n  c();");
    EXPECT_EQ(comment.body, "why");
    EXPECT_EQ(ws->canvas().blocks()[1].comments.size(), 1u);
}

TEST_F(ControlOps, AddCodeBlockFromSourceOrProjectFile) {
    auto added = data(R"({"method":"add_code_block","args":{"source":"x = 1","title":"tool.py"}})");
    EXPECT_EQ(json::to_compact(added), R"({"id":1,"title":"tool.py"})");
    auto code = std::get<blocks::CodeBlock>(ws->canvas().blocks().back().kind.value);
    // No language is passed in the request; it follows from the `.py` ending of the title.
    EXPECT_EQ(code.language, blocks::Language::Python);
    EXPECT_EQ(ws->canvas().selected_block(), 1u);
    // The first block on an empty canvas is centred: 700 - 270 and 450 - 180 take half of 540 and
    // of 360 off the centre point.
    EXPECT_EQ(ws->canvas().blocks().back().rect, (blocks::WorldRect{{700 - 270, 450 - 180}, 540, 360}));

    // Without a title the block is called `untitled`, which has no extension, so the language
    // falls back to plain text.
    added = data(R"({"method":"add_code_block","args":{"source":"plain"}})");
    EXPECT_EQ(added.find("title")->as_string(), "untitled");
    EXPECT_EQ(std::get<blocks::CodeBlock>(ws->canvas().blocks().back().kind.value).language,
              blocks::Language::PlainText);

    write_file(project_ / "src" / "lib.rs", "pub fn f() {}\n");
    // `path` wins over `source` and `title`: the text comes from the file and the title is the
    // project-relative path, which also decides the language.
    added = data(R"({"method":"add_code_block","args":{"path":"src/lib.rs","source":"ignored","title":"ignored"}})");
    EXPECT_EQ(json::to_compact(added), R"({"id":3,"title":"src/lib.rs"})");
    code = std::get<blocks::CodeBlock>(ws->canvas().blocks().back().kind.value);
    EXPECT_EQ(code.source, "pub fn f() {}\n");
    EXPECT_EQ(code.language, blocks::Language::Rust);
    EXPECT_NE(ws->canvas().blocks()[2].rect.origin, ws->canvas().blocks()[0].rect.origin);  // placed beside the others
}

TEST_F(ControlOps, AddCodeBlockReadsOnlyInsideTheProject) {
    write_file(project_ / "empty.txt", "");
    write_file(project_ / "src" / "main.rs", "fn main() {}\n");
    write_file(dir_.path() / "secret.txt", "secret");
    // The link's own path lies inside the project but its target does not, so a check on the path
    // text alone would let it through.
    std::filesystem::create_symlink(dir_.path() / "secret.txt", project_ / "link.txt");
    const std::string project = project_.string();
    const std::pair<std::string, std::string> cases[] = {
        {"empty.txt", "add_code_block: could not read `empty.txt` under project `" + project + "` (missing or empty)"},
        {"missing.txt",
         "add_code_block: could not read `missing.txt` under project `" + project + "` (missing or empty)"},
        // The file before the NUL exists: it must not be read in the name of another.
        {R"(src/main.rs\u0000.txt)", std::string("add_code_block: `src/main.rs\0.txt` holds a NUL character", 56)},
    };
    for (const auto& [path, text] : cases) {
        EXPECT_EQ(error(R"({"method":"add_code_block","args":{"path":")" + path + "\"}}"), text);
    }
    // Three ways out of the project: a parent step, an absolute path and a symbolic link. Just the
    // method prefix of the error is pinned, because the reason may differ between them.
    for (const std::string& path :
         std::vector<std::string>{"../secret.txt", (dir_.path() / "secret.txt").string(), "link.txt"}) {
        const auto text = error(R"({"method":"add_code_block","args":{"path":")" + path + "\"}}");
        EXPECT_EQ(text.rfind("add_code_block: ", 0), 0u) << text;
        EXPECT_EQ(text.find("secret\n"), std::string::npos);
    }
    // Covers both loops: no refused path may leave a block behind.
    EXPECT_TRUE(ws->canvas().blocks().empty());
}

TEST_F(ControlOps, AddDiffBlockFromTextOrGit) {
    auto added = data(R"({"method":"add_diff_block","args":{"diff":"-a\n+b\n"}})");
    EXPECT_EQ(json::to_compact(added), R"({"id":1,"title":"diff"})");
    EXPECT_EQ(std::get<blocks::DiffBlock>(ws->canvas().blocks().back().kind.value).diff, "-a\n+b\n");

    // Runs git in the project directory, waits for it to end and gives its exit code, so each step
    // is complete before the next command reads the repository.
    auto git = [&](const QStringList& arguments) {
        QProcess process;
        process.setWorkingDirectory(QString::fromStdString(project_.string()));
        process.start("git", arguments);
        process.waitForFinished();
        return process.exitCode();
    };
    // The part above needs no git and has already run, so a skip here still leaves the plain-text
    // diff tested.
    if (git({"--version"}) != 0) GTEST_SKIP() << "git is not installed";
    ASSERT_EQ(git({"init", "-q"}), 0);
    write_file(project_ / "f.txt", "one\n");
    git({"add", "f.txt"});
    // The identity is passed on the command line so that the commit works on a machine without a
    // git configuration. A commit is needed because `git diff HEAD` has nothing to compare with
    // before the first one.
    ASSERT_EQ(git({"-c", "user.name=t", "-c", "user.email=t@t", "commit", "-qm", "c"}), 0);
    // With a clean tree git succeeds but prints nothing. That is reported as an error, so no empty
    // diff block is added.
    EXPECT_EQ(error(R"({"method":"add_diff_block","args":{"git_ref":"uncommitted"}})"),
              "add_diff_block `uncommitted`: git diff HEAD produced no output");
    write_file(project_ / "f.txt", "two\n");
    // `working` is accepted as another word for `uncommitted`, and the title uses the latter.
    added = data(R"({"method":"add_diff_block","args":{"git_ref":"working"}})");
    EXPECT_EQ(added.find("title")->as_string(), "uncommitted");
    EXPECT_NE(std::get<blocks::DiffBlock>(ws->canvas().blocks().back().kind.value).diff.view().find("+two"),
              std::string::npos);
    // A given title replaces the one derived from the ref.
    added = data(R"({"method":"add_diff_block","args":{"git_ref":"HEAD","title":"mine"}})");
    EXPECT_EQ(added.find("title")->as_string(), "mine");

    const auto before = ws->canvas().blocks().size();
    const auto text = error(R"({"method":"add_diff_block","args":{"git_ref":"--output=/tmp/zanfold-owned"}})");
    EXPECT_EQ(text.rfind("add_diff_block `--output=/tmp/zanfold-owned`: ", 0), 0u) << text;
    EXPECT_FALSE(std::filesystem::exists("/tmp/zanfold-owned"));
    EXPECT_EQ(ws->canvas().blocks().size(), before);
}

TEST_F(ControlOps, PartyRulesForGuestsAndARoomWithoutHost) {
    ws->canvas().mutable_blocks() = {code_block(1, "a.rs", "x\n")};
    // Joins a party with an own peer id but no host id. The test then passes through two states,
    // first no host and then a guest of another peer, and the same commands answer differently in
    // each.
    ws->party_session().set_party({});
    ws->party_session().live_party()->own_peer_id = "me";

    // No host named yet: changes that would do nothing are not reported as done.
    EXPECT_EQ(error(R"({"method":"remove_block","args":{"id":1}})"), "remove_block: party has no host yet");
    EXPECT_EQ(error(R"({"method":"add_comment","args":{"target":"a.rs","anchor":"x","body":"b"}})"),
              "add_comment: party has no host yet");
    // Adding a block is reserved for the host, so the answer is the same whether the host is
    // unknown or is someone else.
    EXPECT_EQ(error(R"({"method":"add_code_block","args":{"source":"s"}})"),
              "add_code_block: only the host may add in party mode");

    ws->party_session().live_party()->host_id = "host";  // a guest
    EXPECT_EQ(error(R"({"method":"add_code_block","args":{"source":"s"}})"),
              "add_code_block: only the host may add in party mode");
    EXPECT_EQ(error(R"({"method":"add_diff_block","args":{"diff":"d"}})"),
              "add_diff_block: only the host may add in party mode");
    data(R"({"method":"move_block","args":{"id":1,"x":5,"y":6}})");
    EXPECT_EQ(ws->canvas().blocks()[0].rect.origin, (blocks::WorldPoint{5, 6}));  // kept while the host decides
    // For a guest, success means that the request was passed on. The canvas still holds the block
    // after this reply.
    EXPECT_EQ(json::to_compact(data(R"({"method":"remove_block","args":{"id":1}})")), R"({"removed":1})");
    EXPECT_EQ(ws->canvas().blocks().size(), 1u);  // removed when the host announces it
    data(R"({"method":"add_comment","args":{"target":"a.rs","anchor":"x","body":"b"}})");
    EXPECT_TRUE(ws->canvas().blocks()[0].comments.empty());  // added when the host announces it
    // A guest's pending comment takes no id from the local counter.
    EXPECT_EQ(ws->canvas().next_id(), 0u);
}

// The reply line as it was written when its data was a tree of the record: the record's compact
// text read back into a tree and written again inside the reply.
template <class Record>
std::string reply_through_tree(const Record& record) {
    // The envelope and the closing newline are written out here, so a comparison with this result
    // covers the whole reply line and not just its data.
    return "{\"ok\":true,\"data\":" + json::to_compact(json::to_value(record)) + "}\n";
}

TEST_F(ControlOps, LargeRepliesAreTheBytesTheirTreesWrote) {
    // Titles and texts with escapes, quotes, control characters, invalid UTF-8 and non-ASCII;
    // geometry fractional, negative, huge and not finite.
    const std::string odd = "q\"b\\s\n\t\x01\x7f\xff\xc3é✓";
    // Doubling 3e38 for the width below overflows to infinity, and 1e-40 is below the smallest
    // normal float, so it is a subnormal.
    const float odd_numbers[] = {
        0.1f,  -2.5f, 3e38f, -0.0f, std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
        1e-40f};
    std::vector<blocks::Block> list;
    for (std::uint64_t i = 1; i <= 3000; ++i) {
        const float n = odd_numbers[i % std::size(odd_numbers)];
        // The title takes the first i % 16 bytes of `odd`, so its length varies and the cut can
        // fall inside a character: at 12 bytes it ends after the first of the two bytes of é.
        auto block = code_block(i, "f" + std::to_string(i) + odd.substr(0, i % odd.size()), odd,
                                {{n, float(i) * 0.3f}, n * 2, 100.25f});
        // There are seven numbers in the table, so a multiple of 7 picks index 0: the diff blocks
        // get 0.1, and the other values go to code blocks.
        if (i % 7 == 0) block.kind.value = blocks::DiffBlock{SharedText(odd), SharedText("-a\n+b" + odd)};
        if (i % 5 == 0) block.comments = {{i + 100'000, 0, 0, "a", odd, i % 2 == 0}};
        list.push_back(std::move(block));
    }
    // One big block in detail: a long text and many comments.
    std::string source;
    // `odd` contains a newline itself, so each round adds two lines; the source ends up at about
    // 430 kB.
    for (int line = 0; line < 20'000; ++line) source += odd + std::to_string(line) + "\n";
    list[0] = code_block(1, "big" + odd, source);
    // These ids start at 200,000, clear of the comment ids used above, which stay at or below
    // 103,000.
    for (std::uint64_t c = 0; c < 500; ++c) list[0].comments.push_back({200'000 + c, c, c + 3, "x", odd, c % 3 == 0});
    // Copied, not moved, because `list` is still needed to compute the expected replies.
    ws->canvas().mutable_blocks() = list;

    const std::string listed = call(R"({"method":"list_canvas"})");
    // Equal bytes could still be equally malformed, so the reply is also parsed and its blocks
    // counted. This matters for values such as NaN and invalid UTF-8, which JSON cannot hold as
    // they are.
    EXPECT_EQ(listed, reply_through_tree(block_record::canvas_of(list)));
    const auto parsed = json::parse_value(listed);
    ASSERT_TRUE(parsed) << parsed.error();
    EXPECT_EQ(parsed.value().find("data")->find("blocks")->as_array().size(), list.size());

    const std::string detail = call(R"({"method":"get_block","args":{"id":1}})");
    EXPECT_EQ(detail, reply_through_tree(block_record::detail_of(list[0])));
    const auto read = json::parse_value(detail);
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read.value().find("data")->find("comments")->as_array().size(), 500u);
}

TEST_F(ControlOps, CallsAreAnsweredWhileAnotherConnectionWaits) {
    // A client that connects and sends nothing does not hold up the next one.
    const int idle = testing::connect_control(socket_path().string());
    // Without a real connection the call below would prove nothing, so the test stops here if
    // connecting failed.
    ASSERT_GE(idle, 0);
    EXPECT_EQ(call(R"({"method":"list_canvas"})"), "{\"ok\":true,\"data\":{\"blocks\":[]}}\n");
    ::close(idle);
}

TEST_F(ControlOps, ClosedWindowStopsAnsweringAndRemovesItsSocket) {
    // Releasing the workspace must close the server before `reset` returns: the test checks for
    // the socket file right away, without waiting or running an event loop.
    ws.reset();
    EXPECT_FALSE(std::filesystem::exists(socket_path()));
}

}  // namespace
}  // namespace zanfold::app
