// A palette prompt in a window's workspace run by the real pi agent (the pinned npm package under
// Node) against a loopback model server: the model calls the canvas tool read_canvas, which the
// workspace answers through the block's bridge, then answers in text. Skipped without Node.js.
#include "support/app_test_support.h"
#include "support/scoped_env.h"
#include "support/scripted_model_server.h"

#include "model/global_state.h"

#include <gtest/gtest.h>

namespace zanfold {
namespace {

namespace fs = std::filesystem;
using testing::chunk;
using testing::ScopedEnv;

class AgentEndToEnd : public testing::WorkspaceFixture {};

TEST_F(AgentEndToEnd, PalettePromptStreamsTheAnswerOfTheRealAgent) {
    const auto node = testing::find_node();
    if (!node) GTEST_SKIP() << "Node.js is not installed, so the real pi agent cannot run";
    ASSERT_TRUE(fs::exists(testing::kRealPi))
        << "pi is missing: run scripts/install-deps (npm ci in tests/support/node)";

    testing::ScriptedModelServer server({
        {chunk(
             R"({"role":"assistant","tool_calls":[{"index":0,"id":"call_1","type":"function","function":{"name":"read_canvas","arguments":""}}]})",
             nullptr),
         chunk(R"({"tool_calls":[{"index":0,"function":{"arguments":"{}"}}]})", nullptr), chunk("{}", "tool_calls")},
        {chunk(R"({"role":"assistant","content":"One agent "})", nullptr),
         chunk(R"({"content":"block is open."})", nullptr), chunk("{}", "stop")},
    });

    // The agent finds its model in its own folder; the window's settings make that provider active.
    const fs::path agent_dir = dir_.path() / "agent";
    testing::write_file(
        agent_dir / "models.json",
        R"({"providers":{"zanfold-test":{"baseUrl":"http://127.0.0.1:)" + std::to_string(server.port()) +
            R"(/v1","api":"openai-completions","apiKey":"ZANFOLD_TEST_API_KEY","models":[{"id":"scripted","reasoning":false}]}}})");
    persist::GlobalState settings;
    settings.providers.push_back({"test", std::nullopt, "zanfold-test", "scripted", "test-key", std::nullopt});
    settings.active_provider = "test";
    ASSERT_TRUE(persist::save_global_state(settings));

    const fs::path bin = dir_.path() / "bin";
    fs::create_directories(bin);
    fs::create_symlink(testing::kRealPi, bin / "pi");
    ScopedEnv path("PATH", bin.string() + ":" + node->parent_path().string() + ":/usr/bin:/bin");
    ScopedEnv agent_env("PI_CODING_AGENT_DIR", agent_dir.string());
    ScopedEnv offline("PI_OFFLINE", "1");
    ScopedEnv tmpdir("TMPDIR", dir_.path().string());
    ScopedEnv no_override("ZANFOLD_PI_EXT", std::nullopt);  // the build tree's copy beside the test program

    auto ws = open();
    ws->overlays().open_palette({ws->new_field(app::fields::FieldKind::PaletteProject), 0});
    ws->overlays().palette()->input->set_text("? What is on the canvas?");
    ws->run_agent_prompt();
    ASSERT_EQ(ws->canvas().blocks().size(), 1u);
    const std::uint64_t id = ws->canvas().blocks()[0].id;
    auto agent = [&]() -> blocks::AgentBlock& { return std::get<blocks::AgentBlock>(ws->find_block(id)->kind.value); };
    ASSERT_EQ(ws->agents().agent_runtimes().count(id), 1u);

    const bool answered = testing::pump_until(
        [&] {
            const auto& messages = agent().messages;
            return messages.size() == 2 && messages[1].segments.size() == 2 &&
                   std::holds_alternative<blocks::AgentStatus::Idle>(agent().status.value);
        },
        90000);
    ASSERT_TRUE(answered) << json::to_compact(agent().messages) << " status " << json::to_compact(agent().status);

    const auto& reply = agent().messages[1].segments;
    const auto* tool = std::get_if<blocks::AgentSegment::Tool>(&reply[0].value);
    ASSERT_NE(tool, nullptr);
    EXPECT_EQ(tool->name, "read_canvas");
    EXPECT_TRUE(tool->finished);
    EXPECT_FALSE(tool->is_error);
    EXPECT_NE(tool->output.find("\"title\":\"? What is on the canvas?\""), std::string::npos) << tool->output;
    const auto* text = std::get_if<blocks::AgentSegment::Text>(&reply[1].value);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->content, "One agent block is open.");

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_NE(requests[0].first.find("Bearer test-key"), std::string::npos) << requests[0].first;
    EXPECT_NE(requests[1].second.find("? What is on the canvas?"), std::string::npos)
        << "the canvas document reached the model";

    ws->cleanup_agent_block(id);
    ws.reset();
}

}  // namespace
}  // namespace zanfold
