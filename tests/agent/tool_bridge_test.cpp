// The tool bridge: its private socket, one request line in and one reply line
// out per connection, and the ways a call can go unanswered.
#include "agent/tool_bridge.h"

#include "support/agent_test_support.h"
#include "support/control_client.h"
#include "rt/ui_task.h"
#include "support/other_uid_client.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <future>

namespace zanfold::agent_tool_bridge {
namespace {

namespace fs = std::filesystem;
using testing::pump_until;
using testing::ScopedEnv;
using testing::send_request;
using testing::TempFolder;

// The UI side: answers each call with answer(request), or keeps it in `held`.
struct Window {
    // By default the window echoes what it got: the method, a space and the compact args. Args
    // left out of the request print as null, so {"method":"read_canvas"} comes back as
    // "read_canvas null" and the tests can read the parsed request out of the reply.
    std::function<std::optional<ToolReply>(const ToolRequest&)> answer = [](const ToolRequest& request) {
        return ToolReply{true, request.method + " " + json::to_compact(request.args)};
    };
    // Filled in the order calls reach the UI side and before they are answered, so a held call
    // shows here too, while a line refused by the parser leaves no trace.
    std::vector<ToolRequest> seen;
    // A sender kept here keeps its call open. Destroying it unsent ends the call with the "no
    // reply from workspace" text.
    std::vector<rt::OneShot<ToolReply>::Sender> held;
};

// Gives each test a temporary folder for its sockets, a bridge for block id 7 and a scripted
// window. Clients run on worker threads, because the test's own thread has to run the UI loop that
// answers them.
class ToolBridge : public ::testing::Test {
protected:
    void SetUp() override {
        testing::test_app();
        // Has to be set before a bridge is spawned: the socket folder is made under TMPDIR, and
        // the tests expect it inside tmp_.
        tmpdir_.emplace("TMPDIR", tmp_.path().string());
    }

    void start() {
        // The 7 is the block id, which shows up again in the socket's file name.
        auto spawned = spawn(7, *rt::RUNTIME);
        ASSERT_TRUE(spawned) << spawned.error();
        // The guard moves into the fixture because the socket file is removed when the guard is
        // destroyed; left in the local result, it would go at the end of this function.
        alive_.emplace(std::move(spawned->alive));
        serve(std::move(spawned->calls));
    }

    void serve(CallReceiver calls) {
        rt::spawn_ui_task<Window, ToolCall>(window_, std::move(calls), [](Window& w, ToolCall call) {
            // Copied and recorded first, so tests can wait for a call to arrive whether or not it
            // is answered.
            w.seen.push_back(call.request);
            if (auto reply = w.answer(call.request)) {
                call.reply.send(std::move(*reply));
            } else {
                // The sender must outlive this handler. Letting it go with the call would answer
                // the client at once with the "no reply" text instead of leaving it waiting.
                w.held.push_back(std::move(call.reply));
            }
        });
    }

    // A client on another thread while the UI loop runs here.
    std::future<std::optional<std::string>> client(std::string bytes, bool end_writing = false) {
        // The path is copied before the thread starts, so a test may reset alive_ while a client
        // is still waiting. The async policy is needed as well: a deferred task would not start
        // under the zero-length waits below and would never be reported ready.
        return std::async(std::launch::async, [path = alive_->path(), bytes = std::move(bytes), end_writing] {
            return send_request(path, bytes, end_writing);
        });
    }
    // Runs the UI loop until the client has finished. Calling get() straight away would block the
    // very thread that has to answer. The future is spent afterwards, so this works once per
    // client.
    std::optional<std::string> wait(std::future<std::optional<std::string>>& reply) {
        EXPECT_TRUE(pump_until([&] { return reply.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
        return reply.get();
    }
    std::optional<std::string> roundtrip(std::string bytes, bool end_writing = false) {
        auto reply = client(std::move(bytes), end_writing);
        return wait(reply);
    }

    // Members are destroyed in reverse order: the bridge guard goes first, then the TMPDIR
    // override, then the folder that holds the socket.
    TempFolder tmp_;
    std::optional<ScopedEnv> tmpdir_;
    std::optional<BridgeAlive> alive_;
    // Shared with the UI task, so a test can swap `answer` or empty `held` between calls and the
    // running task sees the change.
    std::shared_ptr<Window> window_ = std::make_shared<Window>();
};

// Builds the expected error reply from the parser's own message, so the cases don't repeat its
// wording. The line has to be one that fails to parse, since error() is read without a check, and
// it is given without its line feed.
std::string bad_json(std::string_view line) {
    return json::to_compact(ToolReply{false, "bad json: " + json::from_text<ToolRequest>(line).error()}) + "\n";
}

TEST_F(ToolBridge, AnswersOneRequestLinePerConnection) {
    start();
    struct Case {
        const char* name;
        std::string sent;
        // True ends the stream after the sent bytes, which completes a request that has no line
        // feed.
        bool end_writing;
        std::optional<std::string> reply;
    };
    const Case cases[] = {
        {"no args", "{\"method\":\"read_canvas\"}\n", false, "{\"ok\":true,\"message\":\"read_canvas null\"}\n"},
        {"extra keys and white space", "  {\"method\":\"read_canvas\",\"args\":{},\"extra\":1}\r\n", false,
         "{\"ok\":true,\"message\":\"read_canvas {}\"}\n"},
        {"array form", "[\"read_block\",{\"id\":3}]\n", false,
         "{\"ok\":true,\"message\":\"read_block {\\\"id\\\":3}\"}\n"},
        {"array with the method only", "[\"read_canvas\"]\n", false,
         "{\"ok\":true,\"message\":\"read_canvas null\"}\n"},
        {"end of stream instead of a line feed", "{\"method\":\"open_file\",\"args\":{\"path\":\"a\"}}", true,
         "{\"ok\":true,\"message\":\"open_file {\\\"path\\\":\\\"a\\\"}\"}\n"},
        {"only the first of two lines", "{\"method\":\"first\"}\n{\"method\":\"second\"}\n", false,
         "{\"ok\":true,\"message\":\"first null\"}\n"},
        {"white space only", " \t \n", false,
         R"({"ok":false,"message":"bad json: EOF while parsing a value at line 1 column 0"})"
         "\n"},
        {"closed before any byte", "", true,
         R"({"ok":false,"message":"bad json: EOF while parsing a value at line 1 column 0"})"
         "\n"},
        {"missing method", "{\"args\":{}}\n", false, bad_json("{\"args\":{}}")},
        {"method not text", "{\"method\":5}\n", false, bad_json("{\"method\":5}")},
        {"repeated key", "{\"method\":\"a\",\"method\":\"b\"}\n", false,
         bad_json("{\"method\":\"a\",\"method\":\"b\"}")},
        {"not json", "read_canvas\n", false, bad_json("read_canvas")},
        {"invalid UTF-8 is closed unanswered", "{\"method\":\"\xff\"}\n", false, ""},
    };
    // The cases share one bridge and one window, so `seen` adds up over the whole table and its
    // order is the order of the cases.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(roundtrip(c.sent, c.end_writing), c.reply);
    }
    // Just the first six cases get as far as the window. The line after the first line feed
    // ("second") is dropped, and the malformed lines are answered by the bridge itself.
    std::vector<std::string> methods;
    for (const auto& request : window_->seen) methods.push_back(request.method);
    EXPECT_EQ(methods, (std::vector<std::string>{"read_canvas", "read_canvas", "read_block", "read_canvas", "open_file",
                                                 "first"}));
    // The expectations from bad_json would follow any change of wording, so one message is pinned
    // here by its text.
    EXPECT_NE(bad_json("{\"args\":{}}").find("missing field `method`"), std::string::npos);
}

TEST_F(ToolBridge, RequestsOfAnyLengthAreRead) {
    start();
    // 3 MiB, or 3,145,728 bytes, so that the request can't depend on arriving in a single small
    // read.
    const std::string path(3 * 1024 * 1024, 'p');
    auto reply = roundtrip("{\"method\":\"open_file\",\"args\":{\"path\":\"" + path + "\"}}\n");
    ASSERT_TRUE(reply);
    // The extra 1 is the line feed after the reply. Comparing sizes makes a failure print two
    // numbers rather than megabytes of text.
    EXPECT_EQ(reply->size(), json::to_compact(ToolReply{true, "open_file {\"path\":\"" + path + "\"}"}).size() + 1);
}

TEST_F(ToolBridge, UnansweredCallsGetTheirTexts) {
    start();
    window_->answer = [](const ToolRequest&) { return std::nullopt; };
    auto held = client("{\"method\":\"read_canvas\"}\n");
    // The first call must be held before `answer` is swapped, or it could get the quick answer
    // itself.
    ASSERT_TRUE(pump_until([&] { return window_->held.size() == 1; }));
    // Another connection is served while the first call waits.
    window_->answer = [](const ToolRequest&) { return ToolReply{true, "quick"}; };
    EXPECT_EQ(roundtrip("{\"method\":\"read_block\"}\n"), "{\"ok\":true,\"message\":\"quick\"}\n");
    window_->held.clear();  // the window drops the call without answering
    EXPECT_EQ(wait(held), "{\"ok\":false,\"message\":\"bridge: no reply from workspace\"}\n");
}

TEST_F(ToolBridge, AClosedWorkspaceChannelIsAnswered) {
    auto spawned = spawn(7, *rt::RUNTIME);
    ASSERT_TRUE(spawned) << spawned.error();
    alive_.emplace(std::move(spawned->alive));
    // The receiver is closed while the guard lives on, so clients can still connect but their
    // calls have nowhere to go. That gives a different text from a call that was delivered and
    // then dropped.
    spawned->calls.close();
    EXPECT_EQ(roundtrip("{\"method\":\"read_canvas\"}\n"),
              "{\"ok\":false,\"message\":\"bridge: workspace channel closed\"}\n");
}

TEST_F(ToolBridge, SocketIsPrivateAndItsOwnFileGoesWithTheGuard) {
    start();
    // Copied, because the path is still needed after alive_ has been reset.
    const std::string path = alive_->path();
    const fs::path folder = fs::path(path).parent_path();
    EXPECT_EQ(folder, tmp_ / ("zanfold-" + std::to_string(::geteuid())));
    // rfind with position 0 tests for a prefix. The number after the last dash differs between
    // bridges and is left open.
    EXPECT_EQ(fs::path(path).filename().string().rfind("zanfold-7-" + std::to_string(::getpid()) + "-", 0), 0u) << path;
    struct stat info {};
    ASSERT_EQ(::stat(folder.c_str(), &info), 0);
    // The mask drops the file type bits and leaves the permissions: the owner alone may enter the
    // folder.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    // lstat doesn't follow links, so the socket itself is examined and not something a link points
    // to.
    ASSERT_EQ(::lstat(path.c_str(), &info), 0);
    EXPECT_TRUE(S_ISSOCK(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    // A second bridge of the same block id (another window) gets its own socket.
    auto second = spawn(7, *rt::RUNTIME);
    ASSERT_TRUE(second) << second.error();
    EXPECT_NE(second->alive.path(), path);

    // A call accepted before the guard goes is still answered; later ones cannot connect.
    window_->answer = [](const ToolRequest&) { return std::nullopt; };
    auto pending = client("{\"method\":\"read_canvas\"}\n");
    // Waiting for the held call proves it was accepted before the guard is destroyed on the next
    // line.
    ASSERT_TRUE(pump_until([&] { return window_->held.size() == 1; }));
    alive_.reset();
    EXPECT_FALSE(fs::exists(path));
    EXPECT_TRUE(fs::exists(second->alive.path()));
    window_->held[0].send(ToolReply{true, "late but answered"});
    EXPECT_EQ(wait(pending), "{\"ok\":true,\"message\":\"late but answered\"}\n");
    // No value means the connection failed, unlike a connection that was opened and then closed.
    EXPECT_EQ(send_request(path, "{\"method\":\"read_canvas\"}\n"), std::nullopt);
}

TEST_F(ToolBridge, OnlyOurOwnStaleSocketIsReplaced) {
    const std::string path = (tmp_ / "private/bridge.sock").string();
    fs::create_directories(tmp_ / "private");
    ::chmod((tmp_ / "private").c_str(), 0755);
    {
        auto first = spawn_at(path, *rt::RUNTIME);
        ASSERT_TRUE(first) << first.error();
        struct stat info {};
        ASSERT_EQ(::stat((tmp_ / "private").c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0700u);  // tightened
        // Held in an optional so that the first guard can be destroyed while the second bridge is
        // still running.
        std::optional<BridgeAlive> first_alive(std::move(first->alive));
        auto again = spawn_at(path, *rt::RUNTIME);  // a stale socket of ours
        ASSERT_TRUE(again) << again.error();
        first_alive.reset();
        // Both bridges used the same path, so the first guard must notice that the file there is
        // no longer its own.
        EXPECT_TRUE(fs::exists(path));  // the newer socket is not the first guard's to remove
    }
    // The second bridge's guard, still inside `again`, went at the end of the block and took the
    // socket with it.
    EXPECT_FALSE(fs::exists(path));
    testing::write_file(path, "not a socket");
    auto refused = spawn_at(path, *rt::RUNTIME);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(fs::exists(path));
    // Cleared away so that the next refusal comes from the linked folder and not from the leftover
    // file.
    fs::remove(path);
    fs::create_directory_symlink(tmp_ / "private", tmp_ / "link");
    EXPECT_FALSE(spawn_at((tmp_ / "link/bridge.sock").string(), *rt::RUNTIME));
}

TEST_F(ToolBridge, PeersOfAnotherUserAreClosedUnanswered) {
    // Switching to another uid takes root, so elsewhere the test is skipped rather than failed.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a client under another uid";
    start();
    // The modes are loosened after the bridge has set them. Otherwise the other user would be
    // stopped by the file permissions and the bridge's own check of the peer would not be reached.
    const std::string path = alive_->path();
    ::chmod(tmp_.path().c_str(), 0755);
    ::chmod(fs::path(path).parent_path().c_str(), 0755);
    ::chmod(path.c_str(), 0666);
    EXPECT_EQ(testing::request_as_other_uid(path, "{\"method\":\"read_canvas\"}\n"), "closed unanswered");
    EXPECT_TRUE(window_->seen.empty());
}

// A pi child that finds the socket in ZANFOLD_TOOL_SOCK and calls a tool through it.
TEST_F(ToolBridge, APiChildReachesItThroughItsEnvironment) {
    start();
    testing::write_file(tmp_ / "script", "tool {\"method\":\"read_block\",\"args\":{\"id\":4}}\n");
    agent_pi::PiSpawnOptions options;
    options.program = ZANFOLD_FAKE_PI;
    options.env = {{"PI_FAKE_SCRIPT", (tmp_ / "script").string()}, {"ZANFOLD_TOOL_SOCK", alive_->path()}};
    auto spawned = agent_pi::PiAgent::spawn(tmp_.path(), std::move(options));
    ASSERT_TRUE(spawned) << spawned.error();
    testing::EventLog log;
    ASSERT_TRUE(log.drain(spawned->events));
    const auto ends = log.of<agent_pi::PiEvent::ToolEnd>();
    ASSERT_EQ(ends.size(), 1u);
    // The bridge's reply ends in a line feed, but the tool output has none.
    EXPECT_EQ(ends[0].output, "{\"ok\":true,\"message\":\"read_block {\\\"id\\\":4}\"}");
    ASSERT_EQ(window_->seen.size(), 1u);
    EXPECT_EQ(window_->seen[0].method, "read_block");
}

TEST(ToolBridgePath, NamesTheBlockProcessAndBridge) {
    // The arguments are the temporary folder, user id, block id, process id and bridge number:
    // user 1000 gives the folder zanfold-1000, and 7, 4242 and 3 give zanfold-7-4242-3.sock.
    EXPECT_EQ(socket_path_for("/var/tmp", 1000, 7, 4242, 3), "/var/tmp/zanfold-1000/zanfold-7-4242-3.sock");
    EXPECT_EQ(socket_path_for(std::nullopt, 0, 12, 1, 1), "/tmp/zanfold-0/zanfold-12-1-1.sock");
    EXPECT_EQ(socket_path_for("", 5, 1, 2, 9), "/tmp/zanfold-5/zanfold-1-2-9.sock");
}

TEST(ToolBridgeWire, RepliesAreCompactLines) {
    EXPECT_EQ(reply_line({false, "bridge: no reply from workspace"}),
              "{\"ok\":false,\"message\":\"bridge: no reply from workspace\"}\n");
    // A line feed inside the message is escaped, so the reply remains one line and the client can
    // read up to the first real line feed.
    EXPECT_EQ(reply_line({true, "line\none \"q\""}), "{\"ok\":true,\"message\":\"line\\none \\\"q\\\"\"}\n");
}

}  // namespace
}  // namespace zanfold::agent_tool_bridge
