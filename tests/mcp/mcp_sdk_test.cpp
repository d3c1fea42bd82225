// The official MCP SDK client drives zanfold-mcp end to end against the fake control server.
// Each scenario file lists the tool calls with the results the client must see and the exact
// request line the control server must receive.
#include "mcp/fake_control_server.h"
#include "mcp/mcp_process.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace zanfold::mcp {
namespace {

using testing::FakeAction;
using testing::FakeControlServer;
using testing::json;
using testing::ProcessOptions;
using testing::TempDir;

const std::string kNodeFolder = ZANFOLD_SOURCE_DIR "/tests/support/node";
const std::string kScenarioFolder = ZANFOLD_SOURCE_DIR "/tests/mcp/fixtures";

// Steps in the order their calls reach the control server (parallel ones in listed order).
std::vector<json> flat_steps(const json& steps) {
    std::vector<json> flat;
    for (const json& step : steps) {
        if (step.contains("parallel")) {
            for (const json& inner : step["parallel"]) flat.push_back(inner);
        } else {
            flat.push_back(step);
        }
    }
    return flat;
}

// A step's "fake" member says how the control server answers it; by default the canvas does.
FakeAction action_for(const json& step) {
    if (!step.contains("fake")) return {};
    const json& fake = step["fake"];
    if (fake.value("close", false)) return FakeAction::close_without_reply();
    return FakeAction::reply(fake.at("reply").get<std::string>());
}

class McpSdk : public ::testing::TestWithParam<const char*> {};

TEST_P(McpSdk, ClientSeesTheExpectedResults) {
    const auto node = testing::find_on_path("node");
    if (!node) GTEST_SKIP() << "node is not installed, so the MCP SDK client cannot run";
    ASSERT_TRUE(std::filesystem::exists(kNodeFolder + "/node_modules/@modelcontextprotocol/sdk/package.json"))
        << "the MCP SDK is missing: run scripts/install-deps (npm ci in tests/support/node)";

    const std::string scenario_path = kScenarioFolder + "/" + GetParam();
    std::ifstream scenario_file(scenario_path);
    const json scenario = json::parse(scenario_file);
    const std::vector<json> steps = flat_steps(scenario.at("steps"));

    TempDir dir;
    FakeControlServer app(dir.file("control.sock"));
    std::vector<FakeAction> script;
    std::vector<std::string> expected_requests;
    for (const json& step : steps) {
        if (!step.contains("request")) continue;
        script.push_back(action_for(step));
        expected_requests.push_back(step["request"].get<std::string>() + "\n");
    }
    app.script(script);

    ProcessOptions options;
    options.env["ZANFOLD_MCP_BIN"] = ZANFOLD_MCP_BIN;
    options.env["ZANFOLD_MCP_SCENARIO"] = scenario_path;
    options.env["ZANFOLD_CONTROL_SOCK"] = app.path();
    options.timeout = std::chrono::seconds(120);
    const auto run = testing::run_process({*node, kNodeFolder + "/mcp_sdk_client.mjs"}, options);

    EXPECT_FALSE(run.timed_out);
    EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
    EXPECT_EQ(run.out.find("FAIL"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("ok tools/list"), std::string::npos) << run.out;
    EXPECT_EQ(app.requests(), expected_requests);
}

INSTANTIATE_TEST_SUITE_P(Scenarios, McpSdk, ::testing::Values("sdk_canvas.json", "sdk_transport.json"),
                         [](const auto& info) {
                             std::string name = info.param;
                             return name.substr(0, name.find('.'));
                         });

}  // namespace
}  // namespace zanfold::mcp
