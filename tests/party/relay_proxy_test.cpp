// Several relays behind HAProxy, as the README sets them up: the proxy hashes on the room the
// client adds to its address, so each room lives on one relay and the rooms spread over all; when
// one relay stops, only its rooms move, and their members meet again on another.
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <fmt/format.h>

#include <algorithm>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/outside_tool.h"
#include "support/relay_peer.h"

namespace zanfold::party {
namespace {

using testing::RelayProcess;

constexpr int kRelays = 3;
constexpr int kRooms = 30;

// What a peer was forwarded: sender and frame.
using Forwarded = std::vector<std::pair<std::string, std::string>>;

// The README's HAProxy configuration, listening on `port` and sending to `relay_ports` instead of
// the example's addresses. Empty when the example no longer has one bind line and three servers.
std::string proxy_config(int port, const std::vector<int>& relay_ports) {
    QFile file(ZANFOLD_SOURCE_DIR "/assets/relay/haproxy.cfg");
    if (!file.open(QIODevice::ReadOnly)) return {};
    std::istringstream lines(file.readAll().toStdString());
    std::string out, line;
    int binds = 0;
    std::size_t servers = 0;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string keyword, name, address, rest;
        words >> keyword >> name >> address;
        std::getline(words, rest);
        if (keyword == "bind") {
            line = fmt::format("    bind 127.0.0.1:{}", port);
            ++binds;
        } else if (keyword == "server") {
            if (servers == relay_ports.size()) return {};
            line = fmt::format("    server {} 127.0.0.1:{}{}", name, relay_ports[servers++], rest);
        }
        out += line + "\n";
    }
    return binds == 1 && servers == relay_ports.size() ? out : std::string();
}

// A free loopback port (free when asked; the proxy takes it right after).
int free_port() {
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0)) return 0;
    return probe.serverPort();
}

std::string room_digest(const std::string& room) {
    return QCryptographicHash::hash(QByteArray::fromStdString(room), QCryptographicHash::Sha256).toHex().toStdString();
}

// The rooms a relay's log says it served.
std::set<std::string> rooms_served(RelayProcess& relay) {
    std::set<std::string> digests;
    std::istringstream log(relay.errors());
    std::string line;
    const std::string prefix = "zanfold-relay: room ";
    while (std::getline(log, line)) {
        if (line.rfind(prefix, 0) == 0) digests.insert(line.substr(prefix.size(), 64));
    }
    return digests;
}

TEST(RelayBehindProxy, EveryRoomStaysOnOneRelayAndOnlyAStoppedRelaysRoomsMove) {
    testing::gui_app();
    const QString haproxy = testing::find_tool("haproxy");
    if (haproxy.isEmpty()) GTEST_SKIP() << "haproxy is not installed (scripts/install-deps): scale-out not tested";

    std::vector<std::unique_ptr<RelayProcess>> relays;
    std::vector<int> relay_ports;
    for (int i = 0; i < kRelays; ++i) {
        RelayProcess::Options options;
        options.test_hooks = false;
        options.capture_errors = true;
        // As the example says; every host of the test comes from this machine's address.
        options.extra_arguments = {"--trusted-proxy", "127.0.0.1", "--binds-per-hour", "100"};
        std::string error;
        relays.push_back(RelayProcess::start(options, &error));
        ASSERT_NE(relays.back(), nullptr) << error;
        const std::string& url = relays.back()->url();
        relay_ports.push_back(std::stoi(url.substr(url.rfind(':') + 1)));
    }

    const QTemporaryDir dir;
    const int port = free_port();
    ASSERT_NE(port, 0);
    const std::string config = proxy_config(port, relay_ports);
    ASSERT_FALSE(config.empty()) << "the example configuration lost its bind line or its three servers";
    QFile config_file(dir.filePath("haproxy.cfg"));
    ASSERT_TRUE(config_file.open(QIODevice::WriteOnly));
    config_file.write(QByteArray::fromStdString(config));
    config_file.close();

    QProcess proxy;
    proxy.setProcessChannelMode(QProcess::MergedChannels);
    proxy.start(haproxy, {"-db", "-f", config_file.fileName()});
    ASSERT_TRUE(proxy.waitForStarted(10000));
    const bool accepting = testing::pump_until([&] {
        if (proxy.state() != QProcess::Running) return true;
        QTcpSocket probe;
        probe.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(port));
        return probe.waitForConnected(200);
    });
    ASSERT_TRUE(accepting && proxy.state() == QProcess::Running)
        << "haproxy did not start: " << proxy.readAll().toStdString();

    // A host and a guest per room, all through the proxy.
    const std::string proxy_url = fmt::format("ws://127.0.0.1:{}", port);
    std::vector<std::string> rooms;
    std::vector<testing::Peer> hosts, guests;
    for (int i = 0; i < kRooms; ++i) {
        rooms.push_back(fmt::format("room {} of the party/test?&=", i));
        hosts.push_back({client::connect(*rt::RUNTIME, proxy_url, rooms[i], "host", fmt::format("token-{}", i)), {}});
    }
    for (int i = 0; i < kRooms; ++i) {
        ASSERT_TRUE(hosts[i].wait([&] { return !hosts[i].id().empty(); })) << rooms[i];
        guests.push_back({client::connect(*rt::RUNTIME, proxy_url, rooms[i], "guest", std::nullopt), {}});
    }
    for (int i = 0; i < kRooms; ++i) {
        ASSERT_TRUE(guests[i].wait([&] { return !guests[i].id().empty(); })) << rooms[i];
        hosts[i].conn->broadcast(Frame{Frame::Cursor{float(i), 1.0f}});
        guests[i].conn->unicast(hosts[i].id(), Frame{Frame::Cursor{float(i), 2.0f}});
    }
    // Each frame reaches the other member of its own room, and nothing of another room arrives.
    for (int i = 0; i < kRooms; ++i) {
        ASSERT_TRUE(guests[i].wait([&] { return !guests[i].frames().empty(); })) << rooms[i];
        ASSERT_TRUE(hosts[i].wait([&] { return !hosts[i].frames().empty(); })) << rooms[i];
        const std::string to_guest = write_frame(Frame{Frame::Cursor{float(i), 1.0f}});
        const std::string to_host = write_frame(Frame{Frame::Cursor{float(i), 2.0f}});
        EXPECT_EQ(guests[i].forwarded(), (Forwarded{{hosts[i].id(), to_guest}})) << rooms[i];
        EXPECT_EQ(hosts[i].forwarded(), (Forwarded{{guests[i].id(), to_host}})) << rooms[i];
    }

    // Each relay's log names the rooms it served: every room on exactly one, every relay used.
    std::vector<std::set<std::string>> served;
    for (auto& relay : relays) served.push_back(rooms_served(*relay));
    for (const std::string& room : rooms) {
        int holders = 0;
        for (const auto& digests : served) holders += digests.count(room_digest(room)) ? 1 : 0;
        EXPECT_EQ(holders, 1) << room;
    }
    for (int i = 0; i < kRelays; ++i) {
        EXPECT_GE(served[i].size(), 1u) << "relay " << i << " served no room";
        std::printf("relay %d served %zu of %d rooms\n", i, served[i].size(), kRooms);
    }
    std::vector<int> relay_of(kRooms, -1);
    for (int i = 0; i < kRooms; ++i)
        for (int r = 0; r < kRelays; ++r)
            if (served[r].count(room_digest(rooms[i]))) relay_of[i] = r;

    // One relay stops: the members of its rooms lose their connection, and no one else does.
    constexpr int kStopped = 1;
    ASSERT_TRUE(relays[kStopped]->terminate(10000));
    const auto lost_connection = [](const testing::Peer& peer) {
        return std::any_of(peer.items.begin(), peer.items.end(),
                           [](const auto& item) { return std::holds_alternative<std::string>(item); });
    };
    for (int i = 0; i < kRooms; ++i) {
        if (relay_of[i] != kStopped) continue;
        EXPECT_TRUE(hosts[i].wait([&] { return lost_connection(hosts[i]); })) << rooms[i];
        EXPECT_TRUE(guests[i].wait([&] { return lost_connection(guests[i]); })) << rooms[i];
    }
    // Its rooms' members come back through the proxy, which sends them elsewhere once it sees the
    // relay down; until then a try fails and the member tries again.
    const auto rejoin = [&](int i, const std::string& name, std::optional<std::string> token) {
        testing::Peer peer;
        testing::pump_until(
            [&] {
                peer = {client::connect(*rt::RUNTIME, proxy_url, rooms[i], name, token), {}};
                peer.wait([&] { return !peer.items.empty(); });
                return !peer.id().empty();
            },
            60000);
        return peer;
    };
    for (int i = 0; i < kRooms; ++i) {
        const bool moved = relay_of[i] == kStopped;
        if (moved) hosts[i] = rejoin(i, "host", fmt::format("token-{}", i));
        ASSERT_FALSE(hosts[i].id().empty()) << rooms[i];
        // A member that joins now meets the room's host, wherever the room lives now.
        testing::Peer late = rejoin(i, moved ? "guest" : "late", std::nullopt);
        ASSERT_FALSE(late.id().empty()) << rooms[i];
        const auto welcome = std::find_if(late.items.begin(), late.items.end(), [](const auto& item) {
            auto* message = std::get_if<FromRelay>(&item);
            return message && std::holds_alternative<FromRelay::Welcome>(message->value);
        });
        EXPECT_EQ(std::get<FromRelay::Welcome>(std::get<FromRelay>(*welcome).value).host, hosts[i].id()) << rooms[i];
        const std::string frame = write_frame(Frame{Frame::Cursor{float(i), 3.0f}});
        hosts[i].conn->broadcast(Frame{Frame::Cursor{float(i), 3.0f}});
        ASSERT_TRUE(late.wait([&] { return !late.frames().empty(); })) << rooms[i];
        EXPECT_EQ(late.forwarded(), (Forwarded{{hosts[i].id(), frame}})) << rooms[i];
        if (moved) guests[i] = std::move(late);
    }
    // Only the stopped relay's rooms moved: every other room is still on its relay, and each moved
    // room is now on one of the others.
    for (int i = 0; i < kRooms; ++i) {
        if (relay_of[i] != kStopped) {
            EXPECT_FALSE(lost_connection(hosts[i]) || lost_connection(guests[i])) << rooms[i];
        }
        int holders = 0;
        for (int r = 0; r < kRelays; ++r) {
            if (r == kStopped) continue;
            const bool holds = rooms_served(*relays[r]).count(room_digest(rooms[i])) > 0;
            if (relay_of[i] != kStopped) {
                EXPECT_EQ(holds, r == relay_of[i]) << rooms[i] << " on relay " << r;
            }
            holders += holds ? 1 : 0;
        }
        EXPECT_EQ(holders, 1) << rooms[i];
    }
    proxy.terminate();
    proxy.waitForFinished(5000);
}

}  // namespace
}  // namespace zanfold::party
