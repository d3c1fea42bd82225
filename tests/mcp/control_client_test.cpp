// call_control against a real Unix socket served by the fake control server.
#include "bin/zanfold_mcp/control_client.h"

#include "mcp/fake_control_server.h"
#include "mcp/mcp_process.h"
#include "support/scoped_env.h"

#include <gtest/gtest.h>

#include <fmt/core.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace zanfold::mcp {
namespace {

using namespace std::chrono_literals;
using testing::FakeAction;
using testing::FakeControlServer;
using testing::TempDir;
using zanfold::testing::ScopedEnv;

// A variable's value in a case row: the text, or unset for nullptr.
std::optional<std::string> env_value(const char* text) {
    return text != nullptr ? std::optional<std::string>(text) : std::nullopt;
}

// One row of environment values and the exact path they must lead to; tmpdir is the value of
// TMPDIR.
struct PathCase {
    const char* sock;  // ZANFOLD_CONTROL_SOCK, nullptr = unset
    const char* home;  // HOME, nullptr = unset
    const char* tmpdir;
    std::string expected;
};

// An override that is non-empty and valid UTF-8 is taken as it stands, even when relative.
// Otherwise HOME decides, and TMPDIR is consulted only if HOME is unset, empty or not UTF-8; an
// empty TMPDIR means /tmp. The row with HOME "/home/u" and TMPDIR "/var/tmp" shows that a usable
// HOME wins.
TEST(ControlSocketPath, FollowsTheOverrideThenTheAppsDefault) {
    const std::string uid = std::to_string(::geteuid());
    const PathCase cases[] = {
        {"/run/x.sock", "/home/u", nullptr, "/run/x.sock"},
        {"relative.sock", "/home/u", nullptr, "relative.sock"},
        {"", "/home/u", nullptr, "/home/u/.zanfold/control.sock"},
        {"/bad/\xff.sock", "/home/u", nullptr, "/home/u/.zanfold/control.sock"},
        {nullptr, "/home/u", "/var/tmp", "/home/u/.zanfold/control.sock"},
        // Without a usable HOME: a folder of this user's own in the temporary directory.
        {nullptr, nullptr, nullptr, "/tmp/zanfold-" + uid + "/control.sock"},
        {nullptr, nullptr, "/var/tmp", "/var/tmp/zanfold-" + uid + "/control.sock"},
        {nullptr, nullptr, "", "/tmp/zanfold-" + uid + "/control.sock"},
        {nullptr, "", nullptr, "/tmp/zanfold-" + uid + "/control.sock"},
        {nullptr, "/home/\xff", nullptr, "/tmp/zanfold-" + uid + "/control.sock"},
    };
    for (const PathCase& c : cases) {
        // Each row sets or clears the three variables, so neither the previous row nor the
        // environment of the test run can leak into the result.
        const ScopedEnv sock("ZANFOLD_CONTROL_SOCK", env_value(c.sock));
        const ScopedEnv home("HOME", env_value(c.home));
        const ScopedEnv tmpdir("TMPDIR", env_value(c.tmpdir));
        EXPECT_EQ(control_socket_path(), c.expected)
            << "sock=" << (c.sock ? c.sock : "(unset)") << " home=" << (c.home ? c.home : "(unset)");
    }
}

// Each test gets a fresh folder and server. The folder must be declared before the server, whose
// socket path lies inside it; members are destroyed in reverse order, so the server goes first.
class ControlClient : public ::testing::Test {
protected:
    ControlOutcome call(const std::string& method, const json& args, std::chrono::milliseconds timeout = 5s) {
        return call_control_at(server_.path(), method, args, timeout);
    }
    TempDir dir_;
    FakeControlServer server_{dir_.file("control.sock")};
};

TEST_F(ControlClient, SendsOneCompactLineWithMethodThenArgs) {
    struct Case {
        const char* method;
        json args;
        const char* line;
    };
    const Case cases[] = {
        {"move_block", json::parse(R"({"id":7,"x":10,"y":20})"),
         "{\"method\":\"move_block\",\"args\":{\"id\":7,\"x\":10,\"y\":20}}\n"},
        {"move_block", json::parse(R"({"y":2.5,"id":7,"x":1})"),
         "{\"method\":\"move_block\",\"args\":{\"y\":2.5,\"id\":7,\"x\":1}}\n"},
        {"list_canvas", json::object(), "{\"method\":\"list_canvas\",\"args\":{}}\n"},
        {"list_canvas", json(nullptr), "{\"method\":\"list_canvas\",\"args\":null}\n"},
        {"add_code_block", json::parse(R"({"source":"a\nb \"q\" \u00e9"})"),
         "{\"method\":\"add_code_block\",\"args\":{\"source\":\"a\\nb \\\"q\\\" \xc3\xa9\"}}\n"},
    };
    std::vector<std::string> expected;
    for (const Case& c : cases) {
        const ControlOutcome outcome = call(c.method, c.args);
        ASSERT_TRUE(outcome.ok()) << outcome.failure();
        expected.push_back(c.line);
    }
    EXPECT_EQ(server_.requests(), expected);
    // Every call opens its own connection, so five rows make five.
    EXPECT_EQ(server_.connections(), 5);
}

// The reply ends at the first newline or when the peer closes, and any JSON value is accepted, not
// only objects. Reading, UTF-8 and parse problems come back as failure text; even 500,000 nested
// brackets must give an error and not exhaust the stack.
TEST_F(ControlClient, ReadsOneReplyLineOrNamesTheFailure) {
    struct Case {
        const char* name;
        FakeAction action;
        std::optional<json> reply;   // the parsed reply, or
        std::string failure_prefix;  // the failure text, or its start when it ends in ": "
    };
    const std::string big(100'000, 'z');
    const Case cases[] = {
        {"line", FakeAction::reply("{\"ok\":true,\"data\":{\"id\":1}}\n"),
         json::parse(R"({"ok":true,"data":{"id":1}})"), ""},
        {"no newline before close", FakeAction::reply("{\"ok\":true}"), json::parse(R"({"ok":true})"), ""},
        {"crlf", FakeAction::reply("{\"ok\":false}\r\n"), json::parse(R"({"ok":false})"), ""},
        {"not an object", FakeAction::reply("42\n"), json(42), ""},
        {"bytes after the line are ignored", FakeAction::reply("[1]\nnot json at all"), json::parse("[1]"), ""},
        {"longer than the read buffer", FakeAction::reply("{\"data\":\"" + big + "\"}\n"),
         json::parse("{\"data\":\"" + big + "\"}"), ""},
        {"white space only", FakeAction::reply("   \n"), std::nullopt, "bad reply: "},
        {"not json", FakeAction::reply("hello\n"), std::nullopt, "bad reply: "},
        {"two values", FakeAction::reply("{} {}\n"), std::nullopt, "bad reply: "},
        {"invalid utf-8", FakeAction::reply("{\"ok\":\"\xff\"}\n"), std::nullopt, "reply is not valid UTF-8"},
        {"nested too deep", FakeAction::reply(std::string(500'000, '[') + std::string(500'000, ']') + "\n"),
         std::nullopt, "bad reply: recursion limit exceeded"},
        {"closed without reply", FakeAction::close_without_reply(), std::nullopt, "socket closed before reply"},
    };
    for (const Case& c : cases) {
        // The action has to be scripted before the call, because the server plays it for the
        // request that follows.
        server_.script({c.action});
        const ControlOutcome outcome = call("list_canvas", json::object());
        if (c.reply) {
            ASSERT_TRUE(outcome.ok()) << c.name << ": " << outcome.failure();
            EXPECT_EQ(outcome.reply(), *c.reply) << c.name;
        } else {
            ASSERT_FALSE(outcome.ok()) << c.name;
            // A row whose text ends in ": " fixes only the start, since the rest is the parser's
            // wording. Other rows must match in full, such as "bad reply: recursion limit
            // exceeded".
            if (c.failure_prefix.ends_with(": ")) {
                // The JSON reader's own message follows the prefix.
                EXPECT_TRUE(outcome.failure().starts_with(c.failure_prefix)) << c.name << ": " << outcome.failure();
                EXPECT_GT(outcome.failure().size(), c.failure_prefix.size()) << c.name;
            } else {
                EXPECT_EQ(outcome.failure(), c.failure_prefix) << c.name;
            }
        }
    }
}

TEST_F(ControlClient, ReadTimeoutGivesTheSystemErrorText) {
    // The reply comes after 1500 ms and the client waits 200 ms, so the timeout is reached with a
    // wide margin. A receive that times out on a socket reports EAGAIN, hence the expected text.
    server_.script({FakeAction::reply("{\"ok\":true}\n", 1500ms)});
    const ControlOutcome outcome = call("list_canvas", json::object(), 200ms);
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(outcome.failure(), std::strerror(EAGAIN));
}

TEST_F(ControlClient, PeerThatHangsUpGivesTheSystemErrorAndNoSignal) {
    // With the default action a broken pipe would end this test process.
    const auto previous = std::signal(SIGPIPE, SIG_DFL);
    // Each text is copied into a string at once, because a later strerror call may overwrite the
    // buffer of an earlier one.
    const std::string reset = std::strerror(ECONNRESET);
    const std::string broken = std::strerror(EPIPE);
    // A request of 10 bytes fits into the socket buffer, so the hang-up may show only when
    // reading; 4 MiB (4 << 20) is meant to be still in writing when the peer closes. Timing
    // decides between reset and broken pipe, so either text passes.
    for (const std::size_t size : {std::size_t{10}, std::size_t{4} << 20}) {
        server_.script({FakeAction::close_unread()});
        json args = json::object();
        args["source"] = std::string(size, 'a');
        const ControlOutcome outcome = call("add_code_block", args);
        ASSERT_FALSE(outcome.ok()) << size;
        EXPECT_TRUE(outcome.failure() == reset || outcome.failure() == broken) << outcome.failure();
    }
    // The signal action belongs to the whole process, so it is put back for the tests that follow.
    std::signal(SIGPIPE, previous);
}

// Binds a socket at `path` and leaves the file behind with nobody listening.
void leave_stale_socket(const std::string& path) {
    // The zeroed address supplies the terminating null after the copied path, so the path must be
    // shorter than sun_path.
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.data(), path.size());
    // bind creates the socket file and close does not remove it. As listen is never called, a
    // later connect is refused.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
}

// Each refusal has its own text: failures of connect carry the system error, and paths that are
// not sockets are named as such.
TEST(ControlClientPath, RefusesAnythingButALiveSocketOfOurOwn) {
    TempDir dir;
    FakeControlServer live(dir.file("live.sock"));
    std::ofstream(dir.file("plain")) << "x";
    std::filesystem::create_directory(dir.file("folder"));
    // The link points to a live socket and is still refused, so the check has to look at the link
    // itself and not at its target.
    std::filesystem::create_symlink(live.path(), dir.file("link.sock"));
    leave_stale_socket(dir.file("stale.sock"));
    // A hard link gives our live socket a path too long for a socket address.
    std::string deep = dir.path();
    while (deep.size() < 110) deep += "/deeper";
    // The path is at least 110 bytes long before the file name is added, more than the 108 bytes
    // that a socket address holds on Linux. The path must be reported as too long, not cut short.
    std::filesystem::create_directories(deep);
    const std::string long_path = deep + "/control.sock";
    ASSERT_EQ(::link(live.path().c_str(), long_path.c_str()), 0);

    struct Case {
        std::string path;
        std::string failure;
    };
    const Case cases[] = {
        {dir.file("missing.sock"), fmt::format("connect {}: {}", dir.file("missing.sock"), std::strerror(ENOENT))},
        {dir.file("stale.sock"), fmt::format("connect {}: {}", dir.file("stale.sock"), std::strerror(ECONNREFUSED))},
        {dir.file("plain"), dir.file("plain") + " is not a socket"},
        {dir.file("folder"), dir.file("folder") + " is not a socket"},
        {dir.file("link.sock"), dir.file("link.sock") + " is not a socket"},
        {long_path, fmt::format("connect {}: {}", long_path, std::strerror(ENAMETOOLONG))},
    };
    for (const Case& c : cases) {
        const ControlOutcome outcome = call_control_at(c.path, "list_canvas", json::object(), 5s);
        ASSERT_FALSE(outcome.ok()) << c.path;
        EXPECT_EQ(outcome.failure(), c.failure);
    }
    // Two of the refused paths, the symbolic link and the long hard link, lead to this server, so
    // zero connections proves they were turned down before reaching it. The last call shows that
    // the server was answering.
    EXPECT_EQ(live.connections(), 0);
    EXPECT_TRUE(call_control_at(live.path(), "list_canvas", json::object(), 5s).ok());
}

TEST(ControlClientPath, RefusesASocketOfAnotherUser) {
    TempDir dir;
    FakeControlServer other(dir.file("other.sock"));
    // Picks a user id that differs from the one running the test, even if that is 65534.
    const uid_t someone_else = ::geteuid() == 65534 ? 65533 : 65534;
    // A group of -1 leaves the group unchanged. Giving a file away normally needs privileges, so
    // the test is skipped where that is not permitted.
    if (::chown(other.path().c_str(), someone_else, static_cast<gid_t>(-1)) != 0) {
        GTEST_SKIP() << "cannot give a file to another user here: " << std::strerror(errno);
    }
    const ControlOutcome outcome = call_control_at(other.path(), "list_canvas", json::object(), 5s);
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(outcome.failure(), other.path() + " belongs to another user");
    // The owner is checked before connecting, so the other user's server never sees the client.
    EXPECT_EQ(other.connections(), 0);
}

TEST(Utf8, AcceptsWellFormedAndRefusesTheRest) {
    // Covers the empty string, sequences of one to four bytes and, as the last entry, U+10FFFF,
    // the highest code point.
    for (const char* good : {"", "plain", "\xc3\xa9", "\xe2\x80\x94", "\xf0\x9f\x98\x80", "\xf4\x8f\xbf\xbf"}) {
        EXPECT_TRUE(is_valid_utf8(good)) << good;
    }
    // Among these are a lone continuation byte (80), overlong forms (C0 AF, E0 80 AF), a surrogate
    // (ED A0 80), a value above U+10FFFF (F4 90 80 80) and sequences cut short at the end or by a
    // plain character.
    for (const char* bad : {"\xff", "\x80", "\xc3", "\xc0\xaf", "\xe0\x80\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80",
                            "\xf0\x9f\x98", "a\xc3(b"}) {
        // PrintToString escapes the bytes, so a failure message stays readable although the input
        // is not valid text.
        EXPECT_FALSE(is_valid_utf8(bad)) << ::testing::PrintToString(std::string(bad));
    }
}

}  // namespace
}  // namespace zanfold::mcp
