#include "control/control_server.h"

#include "support/control_client.h"
#include "base/logging.h"
#include "support/test_app.h"
#include "rt/ui_task.h"
#include "support/other_uid_client.h"
#include "support/scoped_env.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <QThread>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>
#include <vector>

namespace zanfold::control_server {
namespace {

namespace fs = std::filesystem;
using control::ControlReply;
using control::ControlRequest;
using zanfold::testing::pump_until;
using zanfold::testing::send_request;
using zanfold::testing::test_app;

// The UI side: answers each call with answer(request); a call whose answer is
// none is kept unanswered in `held`.
struct Responder {
    std::function<std::optional<ControlReply>(const ControlRequest&)> answer;
    std::vector<ControlRequest> seen;
    std::vector<rt::OneShot<ControlReply>::Sender> held;
    std::shared_ptr<bool> ended = std::make_shared<bool>(false);  // the UI task has ended
};

// Echoes the request back: data {"method": ..., "args": ...}.
std::optional<ControlReply> echo(const ControlRequest& request) {
    json::Value data = json::Value::object();
    data.set("method", request.method);
    data.set("args", request.args);
    return ControlReply::success(std::move(data));
}

class ControlServer : public ::testing::Test {
protected:
    void SetUp() override {
        test_app();
        ASSERT_TRUE(dir_.isValid());
        folder_ = fs::path(dir_.path().toStdString()) / "sock";
        fs::create_directory(folder_);
        path_ = (folder_ / "control.sock").string();
    }

    // Starts a server at path_ with a UI task answering through responder_.
    void start_server(Limits limits = {}) {
        auto started = start_at(*rt::RUNTIME, path_, limits);
        ASSERT_TRUE(started) << started.error();
        alive_.emplace(std::move(started->alive));
        responder_ = std::make_shared<Responder>();
        responder_->answer = echo;
        serve(std::move(started->calls), responder_);
    }

    void serve(CallReceiver calls, const std::shared_ptr<Responder>& responder) {
        rt::spawn_ui_task<Responder, ControlCall>(
            responder, std::move(calls),
            [](Responder& r, ControlCall call) {
                r.seen.push_back(call.request);
                if (auto reply = r.answer(call.request)) {
                    call.reply.send(std::move(*reply));
                } else {
                    r.held.push_back(std::move(call.reply));
                }
            },
            [ended = responder->ended] { *ended = true; });
    }

    // Runs a client on another thread while the UI loop runs here.
    std::optional<std::string> roundtrip(const std::string& bytes, bool end_writing = false,
                                         const std::string& path = {}) {
        auto client = std::async(std::launch::async, [&, target = path.empty() ? path_ : path] {
            return send_request(target, bytes, end_writing);
        });
        EXPECT_TRUE(pump_until([&] { return client.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
        return client.get();
    }

    QTemporaryDir dir_;
    fs::path folder_;
    std::string path_;
    std::optional<ControlServerAlive> alive_;
    std::shared_ptr<Responder> responder_;
};

std::string bad_json(std::string_view line) {
    return std::string(R"({"ok":false,"error":"bad json: )") + json::from_text<ControlRequest>(line).error() + "\"}\n";
}

TEST_F(ControlServer, AnswersOneLinePerConnection) {
    start_server();
    struct Case {
        const char* name;
        std::string sent;
        bool end_writing;
        std::string reply;
    };
    const Case cases[] = {
        {"no args", "{\"method\":\"list_canvas\"}\n", false,
         "{\"ok\":true,\"data\":{\"method\":\"list_canvas\",\"args\":null}}\n"},
        {"extra keys and white space", " \t{\"x\":1,\"method\":\"get_block\",\"args\":{\"id\":5}}  \r\n", false,
         "{\"ok\":true,\"data\":{\"method\":\"get_block\",\"args\":{\"id\":5}}}\n"},
        {"end of stream instead of a newline", "{\"method\":\"m\",\"args\":[1]}", true,
         "{\"ok\":true,\"data\":{\"method\":\"m\",\"args\":[1]}}\n"},
        {"only the first of two lines", "{\"method\":\"first\"}\n{\"method\":\"second\"}\n", false,
         "{\"ok\":true,\"data\":{\"method\":\"first\",\"args\":null}}\n"},
        {"empty line", "\n", false,
         R"({"ok":false,"error":"bad json: EOF while parsing a value at line 1 column 0"})"
         "\n"},
        {"closed before any byte", "", true,
         R"({"ok":false,"error":"bad json: EOF while parsing a value at line 1 column 0"})"
         "\n"},
        {"not json", "hello\n", false, bad_json("hello")},
        {"missing method", "{\"args\":{}}\n", false, bad_json("{\"args\":{}}")},
        {"method not text", "{\"method\":5}\n", false, bad_json("{\"method\":5}")},
        {"repeated key", "{\"method\":\"a\",\"method\":\"b\"}\n", false,
         bad_json("{\"method\":\"a\",\"method\":\"b\"}")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(roundtrip(c.sent, c.end_writing), c.reply);
    }
    std::vector<std::string> methods;
    for (const auto& request : responder_->seen) methods.push_back(request.method);
    EXPECT_EQ(methods, (std::vector<std::string>{"list_canvas", "get_block", "m", "first"}));
}

TEST_F(ControlServer, RepliesCarryDataOrErrorNeverBoth) {
    start_server();
    responder_->answer = [](const ControlRequest& request) -> std::optional<ControlReply> {
        if (request.method == "fail") return ControlReply::err("get_block: missing integer `id`");
        if (request.method == "null") return ControlReply::success(json::Value());
        return ControlReply::success(json::Value("x"));
    };
    EXPECT_EQ(roundtrip("{\"method\":\"fail\"}\n"), "{\"ok\":false,\"error\":\"get_block: missing integer `id`\"}\n");
    EXPECT_EQ(roundtrip("{\"method\":\"null\"}\n"), "{\"ok\":true}\n");
    EXPECT_EQ(roundtrip("{\"method\":\"ok\"}\n"), "{\"ok\":true,\"data\":\"x\"}\n");
}

TEST_F(ControlServer, BytesThatAreNotUtf8CloseWithoutAReply) {
    start_server();
    EXPECT_EQ(roundtrip("{\"method\":\"\xff\xfe\"}\n"), "");
    EXPECT_TRUE(responder_->seen.empty());
}

TEST_F(ControlServer, TransportFailuresHaveTheirOwnTexts) {
    // The call is dropped unanswered: no reply from the workspace.
    start_server();
    responder_->answer = [](const ControlRequest&) { return std::nullopt; };
    auto pending = std::async(std::launch::async, [&] { return send_request(path_, "{\"method\":\"x\"}\n"); });
    ASSERT_TRUE(pump_until([&] { return responder_->held.size() == 1; }));
    responder_->held.clear();
    ASSERT_TRUE(pump_until([&] { return pending.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    EXPECT_EQ(pending.get(), "{\"ok\":false,\"error\":\"control: no reply from workspace\"}\n");

    // The window (the owner of the UI task) is gone: the task ends, the call is
    // dropped, and later connections find the channel closed.
    responder_.reset();
    EXPECT_EQ(roundtrip("{\"method\":\"x\"}\n"), "{\"ok\":false,\"error\":\"control: no reply from workspace\"}\n");
    EXPECT_EQ(roundtrip("{\"method\":\"x\"}\n"), "{\"ok\":false,\"error\":\"control: workspace channel closed\"}\n");
}

TEST_F(ControlServer, ConnectionsAreServedAtTheSameTime) {
    start_server();
    responder_->answer = [](const ControlRequest& request) -> std::optional<ControlReply> {
        if (request.method == "slow") return std::nullopt;
        return echo(request);
    };
    auto slow = std::async(std::launch::async, [&] { return send_request(path_, "{\"method\":\"slow\"}\n"); });
    ASSERT_TRUE(pump_until([&] { return responder_->held.size() == 1; }));
    // While the first connection waits, a second one is answered.
    EXPECT_EQ(roundtrip("{\"method\":\"fast\"}\n"), "{\"ok\":true,\"data\":{\"method\":\"fast\",\"args\":null}}\n");
    EXPECT_EQ(slow.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    responder_->held.front().send(ControlReply::success(json::Value(true)));
    ASSERT_TRUE(pump_until([&] { return slow.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    EXPECT_EQ(slow.get(), "{\"ok\":true,\"data\":true}\n");

    // A UI thread that is busy until both requests are written: they queue and are answered afterwards.
    std::atomic<int> written{0};
    auto client = [&](std::string line) {
        return std::async(std::launch::async, [&, line] {
            const int fd = zanfold::testing::connect_control(path_);
            if (fd >= 0 && ::send(fd, line.data(), line.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(line.size()))
                ++written;
            std::string received;
            char buffer[256];
            for (ssize_t n; fd >= 0 && (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) received.append(buffer, n);
            if (fd >= 0) ::close(fd);
            return received;
        });
    };
    auto first = client("{\"method\":\"a\"}\n");
    auto second = client("{\"method\":\"b\"}\n");
    const auto busy_until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (written < 2 && std::chrono::steady_clock::now() < busy_until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(written.load(), 2);
    ASSERT_TRUE(pump_until([&] {
        return first.wait_for(std::chrono::seconds(0)) == std::future_status::ready &&
               second.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    }));
    EXPECT_EQ(first.get(), "{\"ok\":true,\"data\":{\"method\":\"a\",\"args\":null}}\n");
    EXPECT_EQ(second.get(), "{\"ok\":true,\"data\":{\"method\":\"b\",\"args\":null}}\n");
}

TEST_F(ControlServer, LongLinesAndSilentClientsAreAnsweredAndClosed) {
    start_server();  // the default 30 s for a line, so a slow 1 MiB write is never cut short
    const std::string too_long = "{\"method\":\"" + std::string(1024 * 1024, 'a') + "\"}\n";
    EXPECT_EQ(roundtrip(too_long), "{\"ok\":false,\"error\":\"control: request line longer than 1 MiB\"}\n");
    // A line of exactly the limit is still read.
    const std::string at_limit = "{\"method\":\"" + std::string(1024 * 1024 - 13, 'a') + "\"}\n";
    ASSERT_EQ(at_limit.size(), 1024u * 1024 + 1);
    auto reply = roundtrip(at_limit);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->rfind("{\"ok\":true", 0), 0u);

    // A client that sends nothing is answered when the wait for its line ends, here after 300 ms.
    alive_.reset();
    start_server(Limits{1024 * 1024, std::chrono::milliseconds(300)});
    auto silent = std::async(std::launch::async, [&] {
        const int fd = zanfold::testing::connect_control(path_);
        std::string received;
        char buffer[256];
        for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) received.append(buffer, n);
        ::close(fd);
        return received;
    });
    ASSERT_TRUE(pump_until([&] { return silent.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    EXPECT_EQ(silent.get(), "{\"ok\":false,\"error\":\"control: no request line within 30 s\"}\n");
}

// A client that never reads its reply: once it has taken none of it for the reply's deadline, the
// connection is closed and the reply's memory given back. A burst of clients connecting at once
// is queued, not refused.
TEST_F(ControlServer, AnUnreadReplyIsDroppedAtItsDeadlineAndABurstOfClientsIsQueued) {
    start_server(Limits{1024 * 1024, std::chrono::milliseconds(30000), std::chrono::milliseconds(300)});
    const std::size_t reply_bytes = 8u << 20;
    responder_->answer = [&](const ControlRequest&) {
        return ControlReply::success(json::Value(std::string(reply_bytes, 'x')));
    };
    const int fd = zanfold::testing::connect_control(path_);
    ASSERT_GE(fd, 0);
    const std::string request = "{\"method\":\"m\"}\n";
    ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL), ssize_t(request.size()));
    // Nothing is read for a while, then everything there is: the server gave up after 300 ms.
    pump_until([] { return false; }, 1500);
    std::string received;
    char buffer[65536];
    for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) received.append(buffer, std::size_t(n));
    ::close(fd);
    EXPECT_GT(received.size(), 0u);
    EXPECT_LT(received.size(), reply_bytes);

    // The listen backlog is the system's maximum: every one of a burst of clients is queued.
    int most = 0;
    std::ifstream("/proc/sys/net/core/somaxconn") >> most;
    if (most < 1000) GTEST_SKIP() << "the system queues at most " << most << " clients on a socket";
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path_.data(), path_.size());
    std::vector<int> burst;
    int refused = 0;
    for (int i = 0; i < 1000; ++i) {
        const int client = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        ASSERT_GE(client, 0);
        if (::connect(client, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) ++refused;
        burst.push_back(client);
    }
    for (const int client : burst) ::close(client);
    EXPECT_EQ(refused, 0);
}

// ---- Socket files ----

mode_t mode_of(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

TEST_F(ControlServer, SocketIsPrivateAndLoggedWhenListening) {
    ::chmod(folder_.c_str(), 0755);
    log::ScopedCapture capture;
    start_server();
    EXPECT_EQ(mode_of(folder_.string()), 0700u);
    EXPECT_EQ(mode_of(path_), 0600u);
    auto listening = capture.with_message("control server listening");
    ASSERT_EQ(listening.size(), 1u);
    ASSERT_NE(listening[0].field("path"), nullptr);
    EXPECT_EQ(listening[0].field("path")->to_text(), path_);
}

TEST_F(ControlServer, OnlyAStaleSocketOfOursIsReplaced) {
    {
        // A socket file left behind by an ended process.
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, path_.c_str());
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ::close(fd);
    }
    start_server();
    EXPECT_EQ(roundtrip("{\"method\":\"m\"}\n"), "{\"ok\":true,\"data\":{\"method\":\"m\",\"args\":null}}\n");
    alive_.reset();
    EXPECT_FALSE(fs::exists(path_));

    // A regular file (or a link) at the path is left alone and the start fails.
    std::ofstream(path_) << "not a socket";
    auto refused = start_at(*rt::RUNTIME, path_);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().find("socket of ours"), std::string::npos) << refused.error();
    EXPECT_TRUE(fs::is_regular_file(path_));
    fs::remove(path_);
    fs::create_symlink(dir_.path().toStdString() + "/elsewhere", path_);
    EXPECT_FALSE(start_at(*rt::RUNTIME, path_));
    EXPECT_TRUE(fs::is_symlink(path_));
}

TEST_F(ControlServer, ClosingAnOlderWindowKeepsTheNewerWindowsSocket) {
    start_server();
    auto first_responder = responder_;
    std::optional<ControlServerAlive> first = std::move(alive_);

    auto second = start_at(*rt::RUNTIME, path_);
    ASSERT_TRUE(second) << second.error();
    // The newer window answers through the window's control task.
    auto second_window = std::make_shared<std::string>("second");
    spawn_control_task<std::string>(
        second_window, std::move(second->calls),
        [](std::string& name, const ControlRequest&) { return ControlReply::success(json::Value(name)); });

    EXPECT_EQ(roundtrip("{\"method\":\"m\"}\n"), "{\"ok\":true,\"data\":\"second\"}\n");
    first.reset();  // the older window closes: its accept loop ends and its channel closes
    ASSERT_TRUE(fs::exists(path_));
    EXPECT_TRUE(pump_until([&] { return *first_responder->ended; }));
    EXPECT_EQ(roundtrip("{\"method\":\"m\"}\n"), "{\"ok\":true,\"data\":\"second\"}\n");
    EXPECT_TRUE(first_responder->seen.empty());

    { ControlServerAlive gone = std::move(second->alive); }
    EXPECT_FALSE(fs::exists(path_));
    EXPECT_EQ(roundtrip("{\"method\":\"m\"}\n"), std::nullopt);
}

// The newest window holds the path; once it has closed, the older window binds the path again,
// so that it leads to a window that answers.
TEST_F(ControlServer, TheOlderWindowBindsThePathAgainWhenTheNewerCloses) {
    start_server();
    auto second = start_at(*rt::RUNTIME, path_);
    ASSERT_TRUE(second) << second.error();
    auto second_window = std::make_shared<std::string>("second");
    spawn_control_task<std::string>(
        second_window, std::move(second->calls),
        [](std::string& name, const ControlRequest&) { return ControlReply::success(json::Value(name)); });
    EXPECT_EQ(roundtrip("{\"method\":\"m\"}\n"), "{\"ok\":true,\"data\":\"second\"}\n");

    log::ScopedCapture capture;
    { ControlServerAlive gone = std::move(second->alive); }
    const std::string older = "{\"ok\":true,\"data\":{\"method\":\"m\",\"args\":null}}\n";
    ASSERT_TRUE(pump_until([&] { return fs::exists(fs::symlink_status(path_)); }, 20000));
    // The file shows at the bind, a moment before the socket listens: a client that comes in
    // between is refused, as it would have been a moment earlier, and asks again.
    std::optional<std::string> reply;
    for (int i = 0; i < 50 && !reply; ++i) {
        reply = roundtrip("{\"method\":\"m\"}\n");
        if (!reply) QThread::msleep(20);
    }
    EXPECT_EQ(reply, older);
    EXPECT_EQ(mode_of(path_), 0600u);
    EXPECT_EQ(capture.with_message("control server listening again").size(), 1u);

    // The socket bound again is the older window's own: closing it removes the file.
    alive_.reset();
    EXPECT_FALSE(fs::exists(fs::symlink_status(path_)));
}

// A newer window killed (its socket file stays, with nobody listening on it): the older window
// takes the path over.
TEST_F(ControlServer, TheOlderWindowTakesOverASocketFileNobodyListensOn) {
    start_server();
    log::ScopedCapture capture;
    ::unlink(path_.c_str());
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path_.data(), path_.size());
    const int dead = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(::bind(dead, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(dead, 1), 0);
    ::close(dead);
    EXPECT_FALSE(roundtrip("{\"method\":\"m\"}\n"));
    const std::string older = "{\"ok\":true,\"data\":{\"method\":\"m\",\"args\":null}}\n";
    EXPECT_TRUE(pump_until([&] { return roundtrip("{\"method\":\"m\"}\n") == older; }, 20000));
    EXPECT_EQ(capture.with_message("control server took over a socket nobody listened on").size(), 1u);
    alive_.reset();
    EXPECT_FALSE(fs::exists(fs::symlink_status(path_)));
}

TEST_F(ControlServer, AFolderOfAnotherUserIsRefused) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give the folder to another user";
    ASSERT_EQ(::chown(folder_.c_str(), 65534, 65534), 0);
    auto refused = start_at(*rt::RUNTIME, path_);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().find("belongs to another user"), std::string::npos) << refused.error();
}

TEST_F(ControlServer, PeersOfAnotherUidAreClosedUnanswered) {
    start_server();
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    EXPECT_EQ(peer_uid(pair[0]), ::geteuid());
    ::close(pair[0]);
    ::close(pair[1]);

    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a client under another uid";
    // Open the way for the other user, so only the peer check stands in its way.
    ::chmod(dir_.path().toLocal8Bit().constData(), 0755);
    ::chmod(folder_.c_str(), 0755);
    ::chmod(path_.c_str(), 0666);
    EXPECT_EQ(zanfold::testing::request_as_other_uid(path_, "{\"method\":\"list_canvas\"}\n"), "closed unanswered");
    EXPECT_TRUE(responder_->seen.empty());
}

// ---- Socket path ----

TEST(ControlSocketPath, RuleSharedWithTheMcpProgram) {
    struct Case {
        std::optional<std::string> home, tmpdir;
        std::string path;
    };
    const Case cases[] = {
        {"/home/u", "/var/tmp", "/home/u/.zanfold/control.sock"},
        {"", "/var/tmp", "/var/tmp/zanfold-1000/control.sock"},
        {std::nullopt, std::nullopt, "/tmp/zanfold-1000/control.sock"},
        {std::nullopt, "", "/tmp/zanfold-1000/control.sock"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(socket_path_for(c.home, c.tmpdir, 1000), c.path);
    }
}

TEST(ControlSocketPath, DefaultPathCreatesAPrivateFolder) {
    QTemporaryDir dir;
    const std::string base = dir.path().toStdString();
    const std::string with_home = [&] {
        const testing::ScopedEnv home("HOME", base + "/home");
        return default_socket_path();
    }();
    const std::string without_home = [&] {
        const testing::ScopedEnv no_home("HOME", std::nullopt);
        const testing::ScopedEnv tmp("TMPDIR", base);
        return default_socket_path();
    }();

    EXPECT_EQ(with_home, base + "/home/.zanfold/control.sock");
    EXPECT_EQ(mode_of(base + "/home/.zanfold"), 0700u);
    EXPECT_EQ(without_home, base + "/zanfold-" + std::to_string(::geteuid()) + "/control.sock");
    EXPECT_EQ(mode_of(base + "/zanfold-" + std::to_string(::geteuid())), 0700u);
}

}  // namespace
}  // namespace zanfold::control_server
