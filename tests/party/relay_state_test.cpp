// The relay's host bindings against a real `zanfold-relay` and its state file: a room keeps the
// token of its first host across restarts and while empty, for a day after its host was last
// there; another token is refused with a reason the client reports; the file is private, holds
// no token, and a file that cannot be used is logged and ignored.
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDateTime>

#include <filesystem>
#include <functional>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/file_io.h"
#include "party/client.h"
#include "rt/runtime.h"
#include "json/json.h"
#include "support/raw_websocket.h"
#include "support/relay_process.h"
#include "support/temp_dir.h"
#include "support/test_app.h"

namespace zanfold::party {
namespace {

using testing::RelayProcess;

constexpr int kWaitMs = 15000;
const std::string kRefused = "disconnected: host token does not match this room";

// One relay connection and everything it delivered.
struct Conn {
    std::shared_ptr<PartyConn> conn;
    std::vector<PartyItem> items;

    bool wait(const std::function<bool()>& done) {
        return testing::pump_until(
            [&] {
                for (auto& item : conn->drain()) items.push_back(std::move(item));
                return done();
            },
            kWaitMs);
    }
    std::optional<FromRelay::Welcome> welcome() const {
        for (const auto& item : items)
            if (auto* message = std::get_if<FromRelay>(&item))
                if (auto* w = std::get_if<FromRelay::Welcome>(&message->value)) return *w;
        return std::nullopt;
    }
    std::vector<std::string> texts() const {
        std::vector<std::string> found;
        for (const auto& item : items)
            if (auto* text = std::get_if<std::string>(&item)) found.push_back(*text);
        return found;
    }
};

// What a join came to: "host", "guest" (welcomed without being the host) or the error text that ended it.
std::string join_outcome(const RelayProcess& relay, const std::string& room, std::optional<std::string> token) {
    Conn peer{client::connect(*rt::RUNTIME, relay.url(), room, "peer", std::move(token)), {}};
    if (!peer.wait([&] { return peer.welcome() || !peer.texts().empty(); })) return "no answer";
    if (auto welcome = peer.welcome()) return welcome->host == welcome->you ? "host" : "guest";
    return peer.texts().front();
}

std::string sha256_hex(const std::string& text) {
    return QCryptographicHash::hash(QByteArray::fromStdString(text), QCryptographicHash::Sha256).toHex().toStdString();
}

// A state file entry binding `room` to `token`, its host last seen `hours_ago`.
std::string entry(const std::string& room, const std::string& token, double hours_ago) {
    const auto seen = QDateTime::currentSecsSinceEpoch() - static_cast<qint64>(hours_ago * 3600);
    return R"({"room_sha256":")" + sha256_hex(room) + R"(","token_sha256":")" + sha256_hex(token) +
           R"(","host_last_seen":)" + std::to_string(seen) + "}";
}

void write_file(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

std::unique_ptr<RelayProcess> start(RelayProcess::Options options) {
    testing::test_app();
    std::string error;
    auto relay = RelayProcess::start(options, &error);
    EXPECT_TRUE(relay) << error;
    return relay;
}

TEST(RelayHostBinding, ARestartKeepsEachRoomsHostToken) {
    auto relay = start({});
    ASSERT_TRUE(relay);
    ASSERT_EQ(join_outcome(*relay, "demo-room", "host-token"), "host");
    // While the room is empty and after the relay restarts, only that token hosts it.
    ASSERT_EQ(join_outcome(*relay, "demo-room", "other-token"), kRefused);
    std::string error;
    ASSERT_TRUE(relay->restart(&error)) << error;
    struct Case {
        const char* who;
        std::optional<std::string> token;
        std::string outcome;
    };
    const Case cases[] = {
        {"another token first", std::string("other-token"), kRefused},
        {"no token: a guest", std::nullopt, "guest"},
        {"the host's token", std::string("host-token"), "host"},
        {"another room is free", std::nullopt, "guest"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.who);
        const std::string room = std::string(c.who) == "another room is free" ? "other-room" : "demo-room";
        EXPECT_EQ(join_outcome(*relay, room, c.token), c.outcome);
    }
    // The file holds digests, never the token.
    auto bytes = file_io::read_file_bytes(relay->state_path().toStdString());
    ASSERT_TRUE(bytes);
    EXPECT_EQ(bytes.value().find("host-token"), std::string::npos);
    EXPECT_EQ(bytes.value().find("demo-room"), std::string::npos);
    EXPECT_NE(bytes.value().find(sha256_hex("host-token")), std::string::npos);
}

TEST(RelayHostBinding, ARefusedHostNeverEntersTheRoom) {
    auto relay = start({});
    ASSERT_TRUE(relay);
    Conn host{client::connect(*rt::RUNTIME, relay->url(), "room", "host", "host-token"), {}};
    ASSERT_TRUE(host.wait([&] { return host.welcome().has_value(); }));
    Conn pretender{client::connect(*rt::RUNTIME, relay->url(), "room", "pretender", "guess"), {}};
    ASSERT_TRUE(pretender.wait([&] { return !pretender.texts().empty(); }));
    EXPECT_EQ(pretender.texts(), std::vector<std::string>{kRefused});
    EXPECT_FALSE(pretender.welcome());
    // A guest that joins afterwards is the host's first arrival, and the host stays the host.
    Conn guest{client::connect(*rt::RUNTIME, relay->url(), "room", "guest", std::nullopt), {}};
    ASSERT_TRUE(guest.wait([&] { return guest.welcome().has_value(); }));
    EXPECT_EQ(guest.welcome()->host, host.welcome()->you);
    ASSERT_EQ(guest.welcome()->peers.size(), 1u);
    ASSERT_TRUE(host.wait([&] {
        for (const auto& item : host.items)
            if (auto* m = std::get_if<FromRelay>(&item))
                if (std::holds_alternative<FromRelay::PeerJoined>(m->value)) return true;
        return false;
    }));
    for (const auto& item : host.items) {
        if (auto* m = std::get_if<FromRelay>(&item)) {
            if (auto* joined = std::get_if<FromRelay::PeerJoined>(&m->value)) {
                EXPECT_EQ(joined->name, "guest");
            }
            EXPECT_FALSE(std::holds_alternative<FromRelay::HostChanged>(m->value));
        }
    }
}

TEST(RelayHostBinding, ABindingLastsADayAfterItsHostWasSeen) {
    struct Case {
        const char* name;
        double hours_ago;
        std::string stranger;  // what a join with another token gets
    };
    const Case cases[] = {
        {"seen an hour ago", 1, kRefused},
        {"seen 23 hours ago", 23, kRefused},
        {"seen 25 hours ago", 25, "host"},
        {"seen in the future (a clock ahead)", -48, kRefused},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::TempDir dir;
        const auto state = dir.path() / "state.json";
        write_file(state, R"({"version":1,"rooms":[)" + entry("room", "old-token", c.hours_ago) + "]}");
        auto relay = start({nullptr, true, {}, QString::fromStdString(state.string())});
        ASSERT_TRUE(relay);
        EXPECT_EQ(join_outcome(*relay, "room", "new-token"), c.stranger);
    }
}

TEST(RelayHostBinding, AStateFileThatCannotBeUsedIsLoggedAndIgnored) {
    const std::string good = entry("room", "old-token", 1);
    struct Case {
        const char* name;
        std::string contents;
    };
    const Case cases[] = {
        {"not JSON", "{\"version\":1,"},
        {"another version", R"({"version":2,"rooms":[)" + good + "]}"},
        {"a short digest", R"({"version":1,"rooms":[{"room_sha256":"ab","token_sha256":"cd","host_last_seen":1}]})"},
        {"a time before 1970", R"({"version":1,"rooms":[)" + good.substr(0, good.rfind(':') + 1) + "-5}]}"},
        {"a room twice", R"({"version":1,"rooms":[)" + good + "," + good + "]}"},
        {"rooms not a list", R"({"version":1,"rooms":{}})"},
        {"larger than any state file", std::string(26 << 20, ' ')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::TempDir dir;
        const auto state = dir.path() / "state.json";
        write_file(state, c.contents);
        RelayProcess::Options options{nullptr, true, {}, QString::fromStdString(state.string())};
        options.capture_errors = true;
        auto relay = start(options);
        ASSERT_TRUE(relay);
        EXPECT_EQ(join_outcome(*relay, "room", "new-token"), "host") << "the file's binding is not used";
        EXPECT_NE(relay->errors().find("ignored"), std::string::npos) << relay->errors();
    }
}

TEST(RelayHostBinding, TheDefaultStateFileIsPrivate) {
    testing::TempDir dir;
    struct Case {
        const char* name;
        QStringList environment;
        std::filesystem::path file;
    };
    const Case cases[] = {
        {"XDG_STATE_HOME",
         {"XDG_STATE_HOME=" + QString::fromStdString((dir.path() / "xdg").string()),
          "HOME=" + QString::fromStdString((dir.path() / "home1").string())},
         dir.path() / "xdg/zanfold-relay/state.json"},
        {"a relative XDG_STATE_HOME falls back to HOME",
         {"XDG_STATE_HOME=relative", "HOME=" + QString::fromStdString((dir.path() / "home2").string())},
         dir.path() / "home2/.local/state/zanfold-relay/state.json"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RelayProcess::Options options;
        options.default_state = true;
        options.environment = c.environment;
        auto relay = start(options);
        ASSERT_TRUE(relay);
        ASSERT_EQ(join_outcome(*relay, "room", "token"), "host");
        ASSERT_TRUE(testing::pump_until([&] { return std::filesystem::exists(c.file); }, kWaitMs));
        struct stat file_info {
        }, folder_info{};
        ASSERT_EQ(::stat(c.file.c_str(), &file_info), 0);
        ASSERT_EQ(::stat(c.file.parent_path().c_str(), &folder_info), 0);
        EXPECT_EQ(file_info.st_mode & 0777, 0600u);
        EXPECT_EQ(folder_info.st_mode & 0777, 0700u);
        std::string error;
        ASSERT_TRUE(relay->restart(&error)) << error;
        EXPECT_EQ(join_outcome(*relay, "room", "stranger"), kRefused);
    }
}

// What a join over a socket of the test's own from `source` came to, as `join_outcome` tells it;
// a refusal is the relay's notice.
std::string join_from(const RelayProcess& relay, const char* source, const std::string& room,
                      std::optional<std::string> token, const std::string& forwarded_for = {}) {
    const std::string& url = relay.url();
    const std::string headers = forwarded_for.empty() ? "" : "X-Forwarded-For: " + forwarded_for + "\r\n";
    testing::RawWebSocket socket(static_cast<std::uint16_t>(std::stoi(url.substr(url.rfind(':') + 1))), source, 0,
                                 headers);
    if (!socket.ok()) return "no upgrade";
    std::string join = R"({"type":"join","room":")" + room + R"(","name":"peer")";
    if (token) join += R"(,"host_token":")" + *token + R"(")";
    if (!socket.send_text(join + "}")) return "not sent";
    const auto text = socket.next_text();
    if (!text) return "no answer";
    auto message = json::parse_value(*text);
    if (!message) return *text;
    const json::Value* type = message.value().find("type");
    if (type && type->as_string() == "welcome") {
        const json::Value* host = message.value().find("host");
        const bool is_host = host && host->is_string() && host->as_string() == message.value().find("you")->as_string();
        return is_host ? "host" : "guest";
    }
    const json::Value* notice = message.value().find("text");
    return notice && notice->is_string() ? notice->as_string() : *text;
}

// A flood of new rooms from one address binds a few of them an hour; rooms it already bound, its
// guests and every other address are not held back. Behind a trusted proxy, the client is the one
// the proxy names.
TEST(RelayHostBinding, NewBindingsFromOneAddressAreBoundedPerHour) {
    auto relay = start({nullptr, true, {"--trusted-proxy", "127.0.0.3"}});
    ASSERT_TRUE(relay);
    const std::string refused = "this relay binds at most 10 new rooms an hour to one address; try later: not joined";
    for (int i = 0; i < 10; ++i)
        ASSERT_EQ(join_from(*relay, "127.0.0.2", "flood-" + std::to_string(i), "t"), "host") << i;
    struct Case {
        const char* name;
        const char* source;
        std::string room;
        std::optional<std::string> token;
        std::string forwarded_for;
        std::string outcome;
    };
    const Case cases[] = {
        {"an eleventh new room", "127.0.0.2", "flood-10", "t", "", refused},
        {"a twelfth, another token", "127.0.0.2", "flood-11", "u", "", refused},
        {"a room it bound", "127.0.0.2", "flood-3", "t", "", "host"},
        {"a guest from that address", "127.0.0.2", "flood-11", std::nullopt, "", "guest"},
        {"a new room from another address", "127.0.0.1", "real", "real-token", "", "host"},
        {"a header from a client that is no proxy counts for nothing", "127.0.0.2", "spoof", "t", "10.0.0.8", refused},
        {"through the proxy for the flooding address", "127.0.0.3", "proxied-1", "t", "127.0.0.2", refused},
        {"through the proxy for another client", "127.0.0.3", "proxied-2", "t", "10.0.0.7", "host"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(join_from(*relay, c.source, c.room, c.token, c.forwarded_for), c.outcome);
    }
}

// An upgraded connection that reads until the relay closes it, keeping the close frame's reason.
class Closed : public testing::RawWebSocket {
public:
    using RawWebSocket::RawWebSocket;
    // The reason of the relay's close frame; nothing when the connection ended without one or stays open.
    std::optional<std::string> close_reason() {
        std::string pending;
        char buffer[4096];
        for (;;) {
            while (auto frame = take_frame(pending)) {
                if ((frame->first & 0x0f) == 0x8) return frame->second.size() >= 2 ? frame->second.substr(2) : "";
            }
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, kWaitMs) <= 0) return std::nullopt;
            const ssize_t n = ::read(fd_, buffer, sizeof buffer);
            if (n <= 0) return std::nullopt;
            pending.append(buffer, static_cast<std::size_t>(n));
        }
    }
};

// A plain TCP connection from `source` that sends nothing; -1 when it failed.
int silent_from(const RelayProcess& relay, const char* source) {
    const std::string& url = relay.url();
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    ::inet_pton(AF_INET, source, &from.sin_addr);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(std::stoi(url.substr(url.rfind(':') + 1))));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) == 0 &&
        ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0)
        return fd;
    ::close(fd);
    return -1;
}

// The status lines the relay answered connections with before any upgrade, a fifth of a second after
// `count` of them answered (or once the wait ran out); "" for each that said nothing.
std::vector<std::string> status_lines(const std::vector<int>& sockets, std::size_t count) {
    std::vector<std::string> lines(sockets.size());
    std::size_t answered = 0;
    for (int round = 0, after = 0; round < 1000 && after < 20; ++round) {
        for (std::size_t i = 0; i < sockets.size(); ++i) {
            pollfd p{sockets[i], POLLIN, 0};
            if (!lines[i].empty() || ::poll(&p, 1, 0) <= 0) continue;
            char buffer[512];
            const ssize_t n = ::recv(sockets[i], buffer, sizeof buffer, 0);
            const std::string answer(buffer, n > 0 ? static_cast<std::size_t>(n) : 0);
            lines[i] = answer.substr(0, answer.find("\r\n"));
            if (lines[i].empty()) lines[i] = "(closed)";
            ++answered;
        }
        if (answered >= count) ++after;
        ::usleep(10000);
    }
    return lines;
}

// One address that opens connections and never joins holds its share of the places; a guest from
// another address joins at its first try. Behind a trusted proxy each client the proxy names has a share.
TEST(RelayConnections, OneAddressFloodingLeavesTheOtherAddressesTheirPlaces) {
    auto relay = start({nullptr,
                        true,
                        {"--max-connections", "60", "--max-connections-per-address", "10", "--join-timeout", "60000",
                         "--trusted-proxy", "127.0.0.3"}});
    ASSERT_TRUE(relay);
    std::vector<int> flood;
    for (int i = 0; i < 40; ++i) flood.push_back(silent_from(*relay, "127.0.0.1"));
    for (int fd : flood) ASSERT_GE(fd, 0);
    int refused = 0;
    for (const std::string& status : status_lines(flood, 30)) {
        if (status.empty()) continue;
        ++refused;
        EXPECT_EQ(status,
                  "HTTP/1.1 503 too many connections from your address: this relay serves at most 10 from one address");
    }
    EXPECT_EQ(refused, 30);
    EXPECT_EQ(join_from(*relay, "127.0.0.2", "room", std::nullopt), "guest");

    // Through the proxy: ten connections for one client, the eleventh closed once its request names it.
    const std::string& url = relay->url();
    const auto port = static_cast<std::uint16_t>(std::stoi(url.substr(url.rfind(':') + 1)));
    std::vector<std::unique_ptr<Closed>> proxied;
    for (int i = 0; i < 10; ++i) {
        proxied.push_back(std::make_unique<Closed>(port, "127.0.0.3", 0, "X-Forwarded-For: 10.0.0.5\r\n"));
        ASSERT_TRUE(proxied.back()->ok()) << i;
    }
    Closed over(port, "127.0.0.3", 0, "X-Forwarded-For: 10.0.0.5\r\n");
    ASSERT_TRUE(over.ok());
    EXPECT_EQ(over.close_reason(),
              "too many connections from your address: this relay serves at most 10 from one address");
    EXPECT_EQ(join_from(*relay, "127.0.0.3", "room", std::nullopt, "10.0.0.6"), "guest");
    for (int fd : flood) ::close(fd);
}

// A full table forgets the binding whose host was last present longest ago for a new room; the
// binding of a host that is present now is never forgotten.
TEST(RelayHostBinding, AFullTableGivesWayToTheLongestAbsentHost) {
    testing::TempDir dir;
    const auto state = dir.path() / "state.json";
    write_file(state, R"({"version":1,"rooms":[)" + entry("old", "old-token", 20) + "," +
                          entry("mid", "mid-token", 10) + "]}");
    auto relay = start({nullptr, true, {"--max-bound-rooms", "3"}, QString::fromStdString(state.string())});
    ASSERT_TRUE(relay);
    Conn live{client::connect(*rt::RUNTIME, relay->url(), "live", "host", "live-token"), {}};
    ASSERT_TRUE(live.wait([&] { return live.welcome().has_value(); }));
    struct Case {
        const char* name;
        std::string room;
        std::string token;
        std::string outcome;
    };
    const Case cases[] = {
        {"a new room: the host away 20 hours loses its binding", "new", "new-token", "host"},
        {"the host away 10 hours keeps its binding", "mid", "stranger", kRefused},
        {"the room that lost its binding is free", "old", "stranger", "host"},
        {"the next new room takes the 10 hours one", "mid", "stranger", "host"},
        {"a present host keeps its binding", "live", "stranger", kRefused},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(join_outcome(*relay, c.room, c.token), c.outcome);
    }
    // When every bound room's host is present, a new room waits for a place.
    auto full = start({nullptr, true, {"--max-bound-rooms", "1"}});
    ASSERT_TRUE(full);
    Conn present{client::connect(*rt::RUNTIME, full->url(), "a", "host", "token-a"), {}};
    ASSERT_TRUE(present.wait([&] { return present.welcome().has_value(); }));
    EXPECT_EQ(join_outcome(*full, "b", "token-b"),
              "disconnected: this relay keeps host tokens for at most 1 rooms; try later");
    EXPECT_EQ(join_outcome(*full, "b", std::nullopt), "guest");
}

// Only a regular file in a folder no other user can write is a state file; anything else is
// refused at start with the reason, before anything could wait on it.
TEST(RelayHostBinding, AStateFileThatIsNotARegularFileIsRefused) {
    struct Case {
        const char* name;
        std::function<void(const std::filesystem::path& folder, const std::filesystem::path& file)> make;
        std::string reason;
    };
    const Case cases[] = {
        {"a FIFO", [](const auto&, const auto& file) { ::mkfifo(file.c_str(), 0600); },
         "is a FIFO; --state needs a regular file"},
        {"a folder", [](const auto&, const auto& file) { std::filesystem::create_directory(file); },
         "is a folder; --state needs a regular file"},
        {"a link to a regular file",
         [](const auto& folder, const auto& file) {
             write_file(folder / "elsewhere.json", R"({"version":1,"rooms":[]})");
             std::filesystem::create_symlink(folder / "elsewhere.json", file);
         },
         "is a symbolic link; --state needs a regular file"},
        {"a folder anyone can write", [](const auto& folder, const auto&) { ::chmod(folder.c_str(), 0777); },
         "can be written by other users (mode 0777)"},
        {"a folder its group can write", [](const auto& folder, const auto&) { ::chmod(folder.c_str(), 0770); },
         "can be written by other users (mode 0770)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::TempDir dir;
        const auto folder = dir.path() / "state";
        std::filesystem::create_directory(folder);
        ::chmod(folder.c_str(), 0700);
        c.make(folder, folder / "state.json");
        RelayProcess::Options options{nullptr, true, {}, QString::fromStdString((folder / "state.json").string())};
        options.capture_errors = true;
        testing::test_app();
        std::string error;
        auto relay = RelayProcess::start(options, &error);
        EXPECT_FALSE(relay) << "the relay started";
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    }
}

// A FIFO put in the state file's place while the relay runs holds neither a save nor the exit.
TEST(RelayHostBinding, AFifoPutInPlaceOfTheStateFileHoldsNothing) {
    auto relay = start({});
    ASSERT_TRUE(relay);
    ASSERT_EQ(join_outcome(*relay, "first", "token"), "host");
    const std::filesystem::path state = relay->state_path().toStdString();
    ASSERT_TRUE(testing::pump_until([&] { return std::filesystem::exists(state); }, kWaitMs));
    std::filesystem::remove(state);
    ASSERT_EQ(::mkfifo(state.c_str(), 0600), 0);
    // Each new binding is saved within a second: the relay answers on while it cannot.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(join_outcome(*relay, "room-" + std::to_string(i), "token"), "host") << i;
    EXPECT_TRUE(relay->terminate(kWaitMs)) << "the relay ends on SIGTERM, saving what it can";
}

}  // namespace
}  // namespace zanfold::party
