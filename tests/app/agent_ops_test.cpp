// The canvas tools as the agent's bridge calls them: the read documents, opening
// project files and diffs as blocks, and the refusals.
#include "support/app_test_support.h"
#include "json/json.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

namespace zanfold {
namespace {

using agent_tool_bridge::ToolReply;
using agent_tool_bridge::ToolRequest;

class AgentOpsTest : public testing::WorkspaceFixture {
protected:
    void SetUp() override {
        WorkspaceFixture::SetUp();
        ws_ = open();
    }
    // Text that is not valid JSON fails the test, yet the call still goes out with a default JSON
    // value. The argument defaults to the text `null`, for methods such as read_canvas that need
    // none.
    ToolReply call(const std::string& method, const std::string& args_json = "null") {
        auto args = json::parse_value(args_json);
        EXPECT_TRUE(args) << args_json;
        return ws_->apply_agent_tool_call(1, ToolRequest{method, args ? args.value() : json::Value()});
    }
    std::shared_ptr<app::Workspace> ws_;
};

TEST_F(AgentOpsTest, ReadDocumentsListBlocksAndComments) {
    EXPECT_EQ(call("read_canvas").message, R"({"blocks":[]})");

    // The y of 0.1f has no exact binary form. Widened to double it prints as 0.10000000149011612,
    // which is why the expected document holds that long number.
    ws_->canvas().mutable_blocks().push_back(testing::code_block(3, "a.rs", "fn main() {}\n", {{100, 0.1f}, 540, 360}));
    blocks::Comment comment;
    comment.id = 4;
    // Lines are stored counting from 0 but reported counting from 1: start_line 0 here comes back
    // as 1 from read_block.
    comment.start_line = 0;
    comment.end_line = 0;
    comment.body = "look";
    ws_->canvas().mutable_blocks().back().comments.push_back(comment);

    const ToolReply canvas = call("read_canvas");
    EXPECT_TRUE(canvas.ok);
    EXPECT_EQ(canvas.message,
              R"({"blocks":[{"id":3,"kind":"code","title":"a.rs","x":100.0,"y":0.10000000149011612,"w":540.0,)"
              R"("h":360.0,"comment_count":1}]})");

    const ToolReply block = call("read_block", R"({"id":3})");
    EXPECT_TRUE(block.ok);
    EXPECT_EQ(block.message, R"({"id":3,"kind":"code","title":"a.rs","content":"fn main() {}\n","comments":)"
                             R"([{"id":4,"start_line":1,"end_line":1,"body":"look","resolved":false}]})");

    // A negative, fractional, textual or absent id is not rounded or converted. Each of the four
    // ends as id 0, so even "3" does not reach the existing block 3.
    for (const char* id : {R"({"id":-1})", R"({"id":2.5})", R"({"id":"3"})", "{}"}) {
        SCOPED_TRACE(id);
        const ToolReply missing = call("read_block", id);
        EXPECT_FALSE(missing.ok);
        EXPECT_EQ(missing.message, "read_block: no block #0");
    }
}

TEST_F(AgentOpsTest, OpenFileAddsFreeBlocksAndRefusesBadPaths) {
    testing::write_file(project_ / "src" / "main.rs", "fn main() {}\n");
    testing::write_file(project_ / "empty.txt", "");
    // This file has content, so when `../secret.txt` is refused, emptiness cannot be the reason.
    testing::write_file(dir_.path() / "secret.txt", "outside\n");
    // Asserted, because without the pipe the `pipe` case below would pass merely as a missing
    // file.
    ASSERT_EQ(::mkfifo((project_ / "pipe").c_str(), 0600), 0);  // reading it would block the window

    const ToolReply first = call("open_file", R"({"path":"src/main.rs"})");
    ASSERT_TRUE(first.ok) << first.message;
    const ToolReply second = call("open_file", R"({"path":"src/main.rs"})");
    ASSERT_TRUE(second.ok) << second.message;
    // The lines below index blocks 0 and 1, so a wrong count has to end the test here.
    ASSERT_EQ(ws_->canvas().blocks().size(), 2u);
    EXPECT_EQ(first.message, fmt::format("opened `src/main.rs` as code block #{}", ws_->canvas().blocks()[0].id));
    EXPECT_EQ(ws_->canvas().selected_block(), ws_->canvas().blocks()[1].id);
    EXPECT_FALSE(ws_->canvas().blocks()[0].rect == ws_->canvas().blocks()[1].rect)
        << "the second block is not put on the first";

    struct Case {
        std::string args, message;
    };
    // A path of the wrong type counts as missing, like an empty one. The other four share one
    // message, so the reply does not reveal whether a file outside the project exists.
    const std::vector<Case> refused = {
        {R"({"path":""})", "open_file: missing `path`"},
        {R"({"path":7})", "open_file: missing `path`"},
        {R"({"path":"empty.txt"})", "open_file: could not read `empty.txt` (file missing or empty)"},
        {R"({"path":"nope.txt"})", "open_file: could not read `nope.txt` (file missing or empty)"},
        {R"({"path":"../secret.txt"})", "open_file: could not read `../secret.txt` (file missing or empty)"},
        {R"({"path":"pipe"})", "open_file: could not read `pipe` (file missing or empty)"},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.args);
        const ToolReply reply = call("open_file", c.args);
        EXPECT_FALSE(reply.ok);
        EXPECT_EQ(reply.message, c.message);
    }
    // Still the two blocks opened above: a refused call leaves nothing behind on the canvas.
    EXPECT_EQ(ws_->canvas().blocks().size(), 2u);
}

TEST_F(AgentOpsTest, UnknownMethodsAndGitFailuresAreRefused) {
    // Method names are matched with their case, and the refusal repeats the name as it was given.
    const ToolReply upper = call("Read_Canvas");
    EXPECT_FALSE(upper.ok);
    EXPECT_EQ(upper.message, "unknown tool method: Read_Canvas");

    // The project folder is no git repository.
    const ToolReply diff = call("open_diff", R"({"git_ref":"HEAD"})");
    EXPECT_FALSE(diff.ok);
    // rfind with position 0 matches at the start alone, so this checks the prefix and leaves the
    // rest of the message open.
    EXPECT_EQ(diff.message.rfind("open_diff `HEAD`: ", 0), 0u) << diff.message;

    // The canvas is empty, so the target `x` matches no block either. The reply shows that the
    // empty body is what gets reported.
    const ToolReply comment = call("add_comment", R"({"target":"x","anchor":"y","body":""})");
    EXPECT_FALSE(comment.ok);
    EXPECT_EQ(comment.message, "add_comment: empty body");
    EXPECT_TRUE(ws_->canvas().blocks().empty());
}

}  // namespace
}  // namespace zanfold
