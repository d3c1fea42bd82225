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

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <optional>
#include <thread>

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

// Takes the child's events until its answer ends; false when none ends within 90 s.
template <typename Events>
bool take_answer(EventLog& log, Events& events) {
    // The condition looks at the whole log and not just at new events, so a log that already holds
    // an AgentEnd would meet it before the next answer. Each prompt here therefore gets a new log.
    return log.take_until(
        events, [&] { return !log.of<PiEvent::AgentEnd>().empty(); }, 90000);
}

// What the child wrote to its standard error, a line each.
std::string stderr_of(EventLog& log) {
    // The text goes into a failure message, where the child's own complaint often says more than a
    // missing event.
    std::string text;
    for (const auto& line : log.of<PiEvent::Stderr>()) text += line.line + "\n";
    return text;
}

const fs::path kPi = testing::kRealPi;

struct Canvas {
    // The requests are kept in order of arrival, so the test can check what crossed the bridge and
    // not only what the child reports about it.
    std::vector<agent_tool_bridge::ToolRequest> calls;
};

// One prompt makes a round trip: the model asks for the tool, the extension passes the call over
// the socket to the bridge, the handler below answers, and the model gets that result in a second
// request and replies in words.
TEST(RealPi, AnswersAPromptWithACanvasToolCall) {
    if (!find_node()) GTEST_SKIP() << "Node.js is not installed, so the real pi agent cannot run";
    ASSERT_TRUE(fs::exists(kPi)) << "pi is missing: run scripts/install-deps (npm ci in tests/support/node)";
    testing::test_app();

    // The outer list has one entry per model request. The first streams a tool call whose
    // arguments arrive in pieces, "" and then "{}", and closes with "tool_calls"; the second
    // streams the text in two pieces and closes with "stop".
    ScriptedModelServer server({
        {chunk(
             R"({"role":"assistant","tool_calls":[{"index":0,"id":"call_1","type":"function","function":{"name":"read_canvas","arguments":""}}]})",
             nullptr),
         chunk(R"({"tool_calls":[{"index":0,"function":{"arguments":"{}"}}]})", nullptr), chunk("{}", "tool_calls")},
        {chunk(R"({"role":"assistant","content":"The canvas "})", nullptr),
         chunk(R"({"content":"is empty."})", nullptr), chunk("{}", "stop")},
    });

    TempFolder tmp;
    // This is set before the bridge and the child start, so that temporary files they place by
    // TMPDIR land in the test's own folder.
    ScopedEnv tmpdir("TMPDIR", tmp.path().string());
    // The server must already be running, as its port goes into the address. The apiKey entry
    // names a variable: "zanfold-test" turns into ZANFOLD_TEST_API_KEY by the general rule, so the
    // key from the options reaches the child under the name given here.
    write_file(
        tmp / "agent/models.json",
        R"({"providers":{"zanfold-test":{"baseUrl":"http://127.0.0.1:)" + std::to_string(server.port()) +
            R"(/v1","api":"openai-completions","apiKey":"ZANFOLD_TEST_API_KEY","models":[{"id":"scripted","reasoning":false}]}}})");
    fs::create_directories(tmp / "home");
    fs::create_directories(tmp / "project");

    auto bridge = agent_tool_bridge::spawn(1, *rt::RUNTIME);
    ASSERT_TRUE(bridge) << bridge.error();
    auto canvas = std::make_shared<Canvas>();
    // The bridge's calls are moved into the task, which hands them one by one to the handler. The
    // rest of the bridge stays in this scope, as its socket path is needed for the child's
    // environment.
    rt::spawn_ui_task<Canvas, agent_tool_bridge::ToolCall>(canvas, std::move(bridge->calls),
                                                           [](Canvas& c, agent_tool_bridge::ToolCall call) {
                                                               // The request is recorded before the reply goes out,
                                                               // so it is already in the list when the child can
                                                               // continue with its answer.
                                                               c.calls.push_back(call.request);
                                                               call.reply.send({true, R"({"blocks":[]})"});
                                                           });

    PiSpawnOptions options;
    options.program = kPi;
    options.provider = "zanfold-test";
    options.model = "scripted";
    options.api_key = "test-key";
    // An override from the developer's environment would replace the copy that this test is meant
    // to run.
    ScopedEnv no_override("ZANFOLD_PI_EXT", std::nullopt);
    const auto extension = resolve_pi_extension(executable_dir());  // the build tree's copy
    ASSERT_TRUE(extension) << "the canvas-tools extension is not beside the test executable";
    options.extensions = {*extension};
    options.session_dir = tmp / "sessions/1";
    // Both the home folder and pi's own folder point into the temporary one, so the child reads
    // the models.json written above and not the settings of whoever runs the test.
    options.env = {{"HOME", (tmp / "home").string()},
                   {"PI_CODING_AGENT_DIR", (tmp / "agent").string()},
                   {"PI_OFFLINE", "1"},
                   {"ZANFOLD_TOOL_SOCK", bridge->alive.path()}};
    auto spawned = PiAgent::spawn(tmp / "project", std::move(options));
    ASSERT_TRUE(spawned) << spawned.error();
    ASSERT_TRUE(spawned->agent.send_prompt("What is on the canvas?"));

    EventLog log;
    blocks::AgentBlock block;
    const bool ended = take_answer(log, spawned->events);
    // The text is collected here, before the loop below moves the events away, and the trace
    // stands before the check on ended so that a timeout shows it too.
    SCOPED_TRACE("pi's standard error:\n" + stderr_of(log));
    ASSERT_TRUE(ended) << "no agent_end from pi";
    // The events take the path from protocol event to block update, so the block compared below is
    // built from the real child's lines. Each event is moved from, and its contents must not be
    // read after this.
    for (auto& event : log.events) {
        for (const auto& update : agent_updates::pi_event_to_updates(std::move(event)).updates) {
            agent_updates::apply_agent_update(block, update);
        }
    }

    // The block holds a single assistant message with the tool call first and the text after it.
    // The two streamed pieces, "The canvas " and "is empty.", have become one segment. The prompt
    // is absent because nothing here adds it to the block.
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
    // One request comes from the prompt and one follows the tool result. The check stops the test,
    // as both entries are read by index next.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_NE(requests[0].first.find("POST /v1/chat/completions"), std::string::npos) << requests[0].first;
    // The key was given only in the options, so finding it in the header proves the way through
    // the child's environment.
    EXPECT_NE(requests[0].first.find("Bearer test-key"), std::string::npos) << requests[0].first;
    EXPECT_NE(requests[0].second.find("\"read_canvas\""), std::string::npos) << "the extension's tool was not offered";
    // The quotes appear with backslashes because the tool result is JSON carried as a string
    // inside the JSON of the request.
    EXPECT_NE(requests[1].second.find(R"({\"blocks\":[]})"), std::string::npos)
        << "the tool result did not reach the model";

    { PiAgent dropped = std::move(spawned->agent); }
    // The agent has just been moved into a scope that ended, which destroyed it. The event stream
    // is held separately, so it can still be read to its end and must deliver the exit exactly
    // once.
    EXPECT_TRUE(log.drain(spawned->events, 30000));
    EXPECT_EQ(log.of<PiEvent::Exited>().size(), 1u);
}

// A loopback HTTP server that answers every request (at most a few) with the same raw bytes and
// closes the connection: an error status, a broken event stream, or a stream cut midway.
class RawAnswerServer {
public:
    explicit RawAnswerServer(std::string answer) : answer_(std::move(answer)) {
        // The listener and the port are ready before the thread starts, so port() can be called
        // right after construction and an early connection waits in the queue.
        listener_ = testing::listen_on_loopback(port_);
        thread_ = std::thread([this] {
            for (int served = 0; served < 4; ++served) {
                // Close-on-exec keeps the connection out of a child started meanwhile. A copy held
                // there would keep it open after the close below, and an answer without a length
                // ends only when the connection does.
                const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
                if (fd < 0) return;
                // A client that connects and then stays silent holds the thread for at most ten
                // seconds per read, so the join in the destructor cannot wait on it for ever.
                timeval timeout{10, 0};
                ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
                std::string request;
                char buffer[8192];
                // The head, then as much body as it announces.
                for (;;) {
                    // The head may arrive in several pieces, so the search runs again over
                    // everything received so far.
                    const std::size_t head_end = request.find("\r\n\r\n");
                    if (head_end != std::string::npos) {
                        std::string head = request.substr(0, head_end);
                        // Header names may be written in any case, so the copy of the head is
                        // lowered before the search. The cast matters because tolower is undefined
                        // for negative char values.
                        for (char& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                        const std::size_t at = head.find("content-length:");
                        // The 15 is the length of "content-length:". stoul skips the blank after
                        // it and stops at the line end, so "content-length: 42" gives 42; a
                        // request without the header has length 0.
                        const std::size_t length = at == std::string::npos ? 0 : std::stoul(head.substr(at + 15));
                        // The 4 is the blank line that ends the head: with head_end 100 and length
                        // 42 the request is complete at 146 bytes. It is read in full because
                        // closing a socket with unread data can reset the connection and lose the
                        // answer.
                        if (request.size() >= head_end + 4 + length) break;
                    }
                    const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
                    // A closed connection, an error and the timeout all end the reading only; the
                    // answer is still sent afterwards.
                    if (got <= 0) break;
                    request.append(buffer, static_cast<std::size_t>(got));
                }
                ::send(fd, answer_.data(), answer_.size(), MSG_NOSIGNAL);
                ::close(fd);
            }
        });
    }
    ~RawAnswerServer() {
        ::shutdown(listener_, SHUT_RDWR);
        ::close(listener_);
        // The shutdown makes a waiting accept fail, which ends the thread's loop. The thread uses
        // the other members, so it has to be finished before they are destroyed.
        thread_.join();
    }
    int port() const { return port_; }

private:
    std::string answer_;
    int listener_ = -1;
    int port_ = 0;
    std::thread thread_;
};

// A port on the loopback interface where nothing listens: a model server that was stopped.
int stopped_server_port() {
    // The port is left at 0, so the system picks a free one. The socket is bound but never listens
    // and is closed again, so a connection to that port is refused.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t size = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    ::close(fd);
    // The system stores the port in network byte order, so it is converted before it goes into an
    // address text.
    return ntohs(address.sin_port);
}

// The real pi's lines for a model request that fails: the block shows pi's reason, never an idle
// block with an empty answer.
TEST(RealPi, AFailedModelRequestFailsTheBlockWithPisReason) {
    if (!find_node()) GTEST_SKIP() << "Node.js is not installed, so the real pi agent cannot run";
    ASSERT_TRUE(fs::exists(kPi)) << "pi is missing: run scripts/install-deps (npm ci in tests/support/node)";
    testing::test_app();

    const auto http = [](const std::string& status, const std::string& type, const std::string& body) {
        return "HTTP/1.1 " + status + "\r\nContent-Type: " + type +
               "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    };
    // This head has no length, so the client finds the end of the stream only when the server
    // closes the connection.
    const std::string stream_head =
        "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-cache\r\nConnection: close\r\n\r\n";
    struct Case {
        const char* name;
        std::optional<std::string> answer;  // none: nothing listens
        // An empty part is found in any text, so the rows that leave it empty demand only that
        // there is some error.
        std::string error_part;             // a part of the error the block shows
    };
    const std::vector<Case> cases = {
        {"a refused key",
         http(
             "401 Unauthorized", "application/json",
             R"({"error":{"message":"Incorrect API key provided","type":"invalid_request_error","code":"invalid_api_key"}})"),
         "401"},
        {"a stopped model server", std::nullopt, ""},
        {"a malformed event stream", stream_head + "data: {\"choices\":[{\"delta\":\n\n", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The optional server lives for one round of the loop and is declared before the child's
        // objects, so it is destroyed after them.
        std::optional<RawAnswerServer> server;
        if (c.answer) server.emplace(*c.answer);
        const int port = server ? server->port() : stopped_server_port();

        TempFolder tmp;
        ScopedEnv tmpdir("TMPDIR", tmp.path().string());
        write_file(
            tmp / "agent/models.json",
            R"({"providers":{"zanfold-test":{"baseUrl":"http://127.0.0.1:)" + std::to_string(port) +
                R"(/v1","api":"openai-completions","apiKey":"ZANFOLD_TEST_API_KEY","models":[{"id":"scripted","reasoning":false}]}}})");
        // No retries, so that each failure shows at once.
        write_file(tmp / "agent/settings.json", R"({"retry":{"enabled":false,"provider":{"maxRetries":0}}})");
        fs::create_directories(tmp / "home");
        fs::create_directories(tmp / "project");

        PiSpawnOptions options;
        options.program = kPi;
        options.provider = "zanfold-test";
        options.model = "scripted";
        options.api_key = "bad-key";
        // The failure comes before any tool could be called, so this test does without the
        // extension and the bridge.
        options.no_extensions = true;
        options.session_dir = tmp / "sessions/1";
        options.env = {
            {"HOME", (tmp / "home").string()}, {"PI_CODING_AGENT_DIR", (tmp / "agent").string()}, {"PI_OFFLINE", "1"}};
        auto spawned = PiAgent::spawn(tmp / "project", std::move(options));
        ASSERT_TRUE(spawned) << spawned.error();
        ASSERT_TRUE(spawned->agent.send_prompt("Hello?"));

        EventLog log;
        const bool ended = take_answer(log, spawned->events);
        SCOPED_TRACE("pi's standard error:\n" + stderr_of(log));
        ASSERT_TRUE(ended) << "no agent_end from pi";

        blocks::AgentBlock block;
        // The failure has to come out of the events themselves: an AgentEnd arrives here too, and
        // it must not turn the failed block back to idle.
        for (auto& event : log.events) {
            for (const auto& update : agent_updates::pi_event_to_updates(std::move(event)).updates)
                agent_updates::apply_agent_update(block, update);
        }
        // get_if gives null for any other status, and the check after it stops the test before the
        // error is read through the pointer.
        const auto* failed = std::get_if<blocks::AgentStatus::Failed>(&block.status.value);
        ASSERT_NE(failed, nullptr) << "the failure was reported as success: " << json::to_compact(block.status);
        EXPECT_FALSE(failed->error.view().empty());
        EXPECT_NE(failed->error.view().find(c.error_part), std::string_view::npos) << failed->error.view();

        { PiAgent dropped = std::move(spawned->agent); }
        // The child's events are read to their end in each round, before its folder and server are
        // taken away.
        EXPECT_TRUE(log.drain(spawned->events, 30000));
    }
}

}  // namespace
}  // namespace zanfold::agent_pi
