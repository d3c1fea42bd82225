// The official MCP SDK client drives zanfold-mcp, which drives the control server of a real
// workspace in this process: every tool call lands on the canvas.
#include "support/app_test_support.h"
#include "support/mcp_sdk_client.h"

#include "base/logging.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>

#include <algorithm>

namespace zanfold::app {
namespace {

const std::string kNodeFolder = ZANFOLD_SOURCE_DIR "/tests/support/node";
const std::string kScenario = ZANFOLD_SOURCE_DIR "/tests/mcp/fixtures/sdk_canvas.json";

class McpEndToEnd : public testing::WorkspaceFixture {};

TEST_F(McpEndToEnd, SdkClientDrivesTheCanvas) {
    const QString node = QStandardPaths::findExecutable("node");
    if (node.isEmpty()) GTEST_SKIP() << "node is not installed, so the MCP SDK client cannot run";
    ASSERT_TRUE(std::filesystem::exists(kNodeFolder + "/node_modules/@modelcontextprotocol/sdk/package.json"))
        << "the MCP SDK is missing: run scripts/install-deps (npm ci in tests/support/node)";

    auto ws = open();
    ASSERT_TRUE(ws->control_server);
    ASSERT_TRUE(ws->canvas().blocks().empty());
    log::ScopedCapture capture;

    auto env = QProcessEnvironment::systemEnvironment();
    env.insert("ZANFOLD_MCP_BIN", ZANFOLD_MCP_BIN);
    env.insert("ZANFOLD_MCP_SCENARIO", QString::fromStdString(kScenario));
    env.insert("ZANFOLD_CONTROL_SOCK", QString::fromStdString(socket_path().string()));
    // The workspace answers on this thread, so the event loop runs while the client works.
    const testing::SdkClientRun client = testing::run_sdk_client(node, env);
    ASSERT_TRUE(client.finished);
    const std::string& out = client.out;
    EXPECT_EQ(client.exit_code, 0) << out << client.err;
    EXPECT_EQ(out.find("FAIL"), std::string::npos) << out;
    EXPECT_NE(out.find("ok tools/list"), std::string::npos) << out;

    // The calls reached the canvas: two blocks and a comment were made (ids 1 to 3), the code block
    // moved and shrank, and both blocks were removed again at the end.
    std::vector<std::string> methods;
    for (const auto& event : capture.with_message("control command")) {
        if (const auto* method = event.field("method")) methods.push_back(method->to_text());
    }
    const std::vector<std::string> expected = {"list_canvas",  "add_code_block", "add_diff_block", "get_block",
                                               "add_comment",  "move_block",     "resize_block",   "list_canvas",
                                               "get_block",    "remove_block",   "move_block",     "get_block",
                                               "resize_block", "add_code_block", "add_comment",    "list_canvas",
                                               "get_block",    "list_canvas",    "remove_block",   "list_canvas"};
    std::vector<std::string> sorted_methods = methods, sorted_expected = expected;
    std::sort(sorted_methods.begin(), sorted_methods.end());
    std::sort(sorted_expected.begin(), sorted_expected.end());
    EXPECT_EQ(sorted_methods, sorted_expected);
    EXPECT_EQ(ws->canvas().next_id(), 3u);
    EXPECT_TRUE(ws->canvas().blocks().empty());
}

}  // namespace
}  // namespace zanfold::app
