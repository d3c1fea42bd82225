// The relay's host bindings against a real `zanfold-relay` and its state file: a room keeps the
// token of its first host across restarts and while empty, for a day after its host was last
// there; another token is refused with a reason the client reports; the file is private, holds
// no token, and a file that cannot be used is logged and ignored.
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDateTime>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "base/file_io.h"
#include "party/client.h"
#include "rt/runtime.h"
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

TEST(RelayHostBinding, TheNumberOfBoundRoomsIsLimited) {
    auto relay = start({nullptr, true, {"--max-bound-rooms", "2"}});
    ASSERT_TRUE(relay);
    EXPECT_EQ(join_outcome(*relay, "a", "token-a"), "host");
    EXPECT_EQ(join_outcome(*relay, "b", "token-b"), "host");
    EXPECT_EQ(join_outcome(*relay, "c", "token-c"),
              "disconnected: this relay keeps host tokens for at most 2 rooms; try later");
    EXPECT_EQ(join_outcome(*relay, "c", std::nullopt), "guest");
    EXPECT_EQ(join_outcome(*relay, "a", "token-a"), "host") << "a bound room is still hosted";
}

}  // namespace
}  // namespace zanfold::party
