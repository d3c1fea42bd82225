// The real pi agent (the pinned npm package under Node) run in RPC mode against a
// loopback chat-completions server that streams a scripted answer: one call of
// the canvas tool read_canvas through the extension and the tool bridge, then a
// text reply. Skipped when Node.js is not installed.
#include "agent/pi_process.h"
#include "agent/tool_bridge.h"
#include "agent/transcript_updates.h"

#include "support/agent_test_support.h"
#include "rt/ui_task.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <thread>

namespace zanfold::agent_pi {
namespace {

namespace fs = std::filesystem;
using testing::EventLog;
using testing::ScopedEnv;
using testing::TempFolder;
using testing::write_file;

const fs::path kPi = ZANFOLD_SOURCE_DIR "/tests/support/node/node_modules/.bin/pi";

std::optional<fs::path> find_node() {
    const char* path = std::getenv("PATH");
    std::string_view rest = path != nullptr ? path : "";
    while (!rest.empty()) {
        const std::size_t colon = rest.find(':');
        const fs::path candidate = fs::path(std::string(rest.substr(0, colon))) / "node";
        if (candidate.is_absolute() && ::access(candidate.c_str(), X_OK) == 0) return candidate;
        rest.remove_prefix(colon == std::string_view::npos ? rest.size() : colon + 1);
    }
    return std::nullopt;
}

// A chat-completions server on 127.0.0.1 that answers the n-th request with the
// n-th scripted stream of chunks; it serves a bounded number of requests.
class ScriptedModelServer {
public:
    explicit ScriptedModelServer(std::vector<std::vector<std::string>> turns) : turns_(std::move(turns)) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(::listen(listener_, 8), 0);
        socklen_t size = sizeof address;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size);
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~ScriptedModelServer() {
        ::shutdown(listener_, SHUT_RDWR);
        ::close(listener_);
        thread_.join();
    }
    int port() const { return port_; }
    // The requests seen so far: head and body.
    std::vector<std::pair<std::string, std::string>> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }

private:
    void serve() {
        for (std::size_t turn = 0; turn < turns_.size() + 2; ++turn) {
            const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) return;
            timeval timeout{20, 0};
            ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
            auto request = read_request(fd);
            {
                std::lock_guard lock(mutex_);
                requests_.push_back(request);
            }
            std::string response =
                "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-cache\r\n"
                "Connection: close\r\n\r\n";
            if (turn < turns_.size()) {
                for (const std::string& chunk : turns_[turn]) response += "data: " + chunk + "\n\n";
            }
            response += "data: [DONE]\n\n";
            ::send(fd, response.data(), response.size(), MSG_NOSIGNAL);
            ::close(fd);
        }
    }

    static std::pair<std::string, std::string> read_request(int fd) {
        std::string data;
        char buffer[16384];
        std::size_t head_end = std::string::npos;
        std::size_t length = 0;
        for (;;) {
            if (head_end == std::string::npos) {
                head_end = data.find("\r\n\r\n");
                if (head_end != std::string::npos) {
                    std::string head = data.substr(0, head_end);
                    for (char& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                    const std::size_t at = head.find("content-length:");
                    if (at != std::string::npos) length = std::stoul(head.substr(at + 15));
                }
            }
            if (head_end != std::string::npos && data.size() >= head_end + 4 + length) break;
            const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
            if (got <= 0) break;
            data.append(buffer, static_cast<std::size_t>(got));
        }
        if (head_end == std::string::npos) return {data, ""};
        return {data.substr(0, head_end), data.substr(head_end + 4)};
    }

    std::vector<std::vector<std::string>> turns_;
    int listener_ = -1;
    int port_ = 0;
    std::thread thread_;
    mutable std::mutex mutex_;
    std::vector<std::pair<std::string, std::string>> requests_;
};

std::string chunk(const std::string& delta, const char* finish) {
    return std::string(
               R"({"id":"c","object":"chat.completion.chunk","created":0,"model":"scripted","choices":[{"index":0,"delta":)") +
           delta + ",\"finish_reason\":" + (finish != nullptr ? std::string("\"") + finish + "\"" : "null") + "}]}";
}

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
