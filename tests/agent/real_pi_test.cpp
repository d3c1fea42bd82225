// The real pi agent (the pinned npm package under Node) run in RPC mode against a
// loopback chat-completions server that streams a scripted answer: one call of
// the canvas tool read_canvas through the extension and the tool bridge, then a
// text reply. Skipped when Node.js is not installed.
#include "agent/pi_process.h"
#include "agent/tool_bridge.h"
#include "agent/transcript_updates.h"

#include "support/agent_test_support.h"
#include "support/scripted_model_server.h"
#include "rt/ui_task.h"

#include <gtest/gtest.h>

namespace zanfold::agent_pi {
namespace {

namespace fs = std::filesystem;
using testing::chunk;
using testing::EventLog;
using testing::find_node;
using testing::ScopedEnv;
using testing::ScriptedModelServer;
using testing::TempFolder;
using testing::write_file;

const fs::path kPi = testing::kRealPi;

struct Canvas {
    std::vector<agent_tool_bridge::ToolRequest> calls;
};

TEST(RealPi, AnswersAPromptWithACanvasToolCall) {
    if (!find_node()) GTEST_SKIP() << "Node.js is not installed, so the real pi agent cannot run";
    ASSERT_TRUE(fs::exists(kPi)) << "pi is missing: run scripts/install-deps (npm ci in tests/support/node)";
    testing::test_app();

    ScriptedModelServer server({
        {chunk(
             R"({"role":"assistant","tool_calls":[{"index":0,"id":"call_1","type":"function","function":{"name":"read_canvas","arguments":""}}]})",
             nullptr),
         chunk(R"({"tool_calls":[{"index":0,"function":{"arguments":"{}"}}]})", nullptr), chunk("{}", "tool_calls")},
        {chunk(R"({"role":"assistant","content":"The canvas "})", nullptr),
         chunk(R"({"content":"is empty."})", nullptr), chunk("{}", "stop")},
    });

    TempFolder tmp;
    ScopedEnv tmpdir("TMPDIR", tmp.path().string());
    write_file(
        tmp / "agent/models.json",
        R"({"providers":{"zanfold-test":{"baseUrl":"http://127.0.0.1:)" + std::to_string(server.port()) +
            R"(/v1","api":"openai-completions","apiKey":"ZANFOLD_TEST_API_KEY","models":[{"id":"scripted","reasoning":false}]}}})");
    fs::create_directories(tmp / "home");
    fs::create_directories(tmp / "project");

    auto bridge = agent_tool_bridge::spawn(1, *llm::RUNTIME);
    ASSERT_TRUE(bridge) << bridge.error();
    auto canvas = std::make_shared<Canvas>();
    rt::spawn_ui_task<Canvas, agent_tool_bridge::ToolCall>(canvas, std::move(bridge->calls),
                                                           [](Canvas& c, agent_tool_bridge::ToolCall call) {
                                                               c.calls.push_back(call.request);
                                                               call.reply.send({true, R"({"blocks":[]})"});
                                                           });

    PiSpawnOptions options;
    options.program = kPi;
    options.provider = "zanfold-test";
    options.model = "scripted";
    options.api_key = "test-key";
    ScopedEnv no_override("ZANFOLD_PI_EXT", std::nullopt);
    const auto extension = resolve_pi_extension(executable_dir());  // the build tree's copy
    ASSERT_TRUE(extension) << "the canvas-tools extension is not beside the test executable";
    options.extensions = {*extension};
    options.session_dir = tmp / "sessions/1";
    options.env = {{"HOME", (tmp / "home").string()},
                   {"PI_CODING_AGENT_DIR", (tmp / "agent").string()},
                   {"PI_OFFLINE", "1"},
                   {"ZANFOLD_TOOL_SOCK", bridge->alive.path()}};
    auto spawned = PiAgent::spawn(tmp / "project", std::move(options));
    ASSERT_TRUE(spawned) << spawned.error();
    ASSERT_TRUE(spawned->agent.send_prompt("What is on the canvas?"));

    EventLog log;
    blocks::AgentBlock block;
    const bool ended = log.take_until(
        spawned->events, [&] { return !log.of<PiEvent::AgentEnd>().empty(); }, 90000);
    std::string stderr_text;
    for (const auto& line : log.of<PiEvent::Stderr>()) stderr_text += line.line + "\n";
    SCOPED_TRACE("pi's standard error:\n" + stderr_text);
    ASSERT_TRUE(ended) << "no agent_end from pi";
    for (auto& event : log.events) {
        for (const auto& update : agent_updates::pi_event_to_updates(std::move(event)).updates) {
            agent_updates::apply_agent_update(block, update);
        }
    }

    EXPECT_EQ(
        json::to_compact(block.messages),
        R"([{"role":"Assistant","segments":[{"Tool":{"call_id":"call_1","name":"read_canvas","args_summary":"{}",)"
        R"("output":"{\"blocks\":[]}","is_error":false,"finished":true,"collapsed":true}},)"
        R"({"Text":{"content":"The canvas is empty."}}]}])");
    EXPECT_EQ(block.status, blocks::AgentStatus{blocks::AgentStatus::Idle{}});
    ASSERT_EQ(canvas->calls.size(), 1u);
    EXPECT_EQ(canvas->calls[0].method, "read_canvas");
    EXPECT_EQ(json::to_compact(canvas->calls[0].args), "{}");

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_NE(requests[0].first.find("POST /v1/chat/completions"), std::string::npos) << requests[0].first;
    EXPECT_NE(requests[0].first.find("Bearer test-key"), std::string::npos) << requests[0].first;
    EXPECT_NE(requests[0].second.find("\"read_canvas\""), std::string::npos) << "the extension's tool was not offered";
    EXPECT_NE(requests[1].second.find(R"({\"blocks\":[]})"), std::string::npos)
        << "the tool result did not reach the model";

    { PiAgent dropped = std::move(spawned->agent); }
    EXPECT_TRUE(log.drain(spawned->events, 30000));
    EXPECT_EQ(log.of<PiEvent::Exited>().size(), 1u);
}

}  // namespace
}  // namespace zanfold::agent_pi
