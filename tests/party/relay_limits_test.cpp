// The relay's bounds on every peer, against a real `zanfold-relay`: a peer that stops reading is
// dropped while the others keep receiving, a connection that never joins is closed, connections past
// the limit are refused with a reason, and a peer sending to itself gets nothing.
#include <gtest/gtest.h>

#include <QSslConfiguration>
#include <QSslSocket>
#include <QTimer>
#include <QUrl>
#include <QWebSocket>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <thread>
#include <optional>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include "json/json.h"
#include "party/client.h"
#include "rt/runtime.h"
#include "support/raw_websocket.h"
#include "support/relay_process.h"
#include "support/test_app.h"

namespace zanfold::party {
namespace {

using testing::pump_until;
using testing::RelayProcess;

constexpr int kWaitMs = 15000;

std::unique_ptr<RelayProcess> start_relay(QStringList limits) {
    // The application object and the run time come before any connection of the test.
    testing::test_app();
    std::string error;
    auto relay = RelayProcess::start({nullptr, false, std::move(limits)}, &error);
    EXPECT_TRUE(relay) << error;
    return relay;
}

// A WebSocket client of the test that keeps every message it receives, read as JSON.
struct Client {
    // The application object comes first: a socket made before it misses its connections.
    std::unique_ptr<QWebSocket> socket = (testing::test_app(), std::make_unique<QWebSocket>());
    std::vector<json::Value> received;
    bool closed = false;

    explicit Client(const std::string& url) {
        QObject::connect(socket.get(), &QWebSocket::textMessageReceived, [this](const QString& text) {
            auto value = json::parse_value(text.toStdString());
            if (value) received.push_back(std::move(value).value());
        });
        QObject::connect(socket.get(), &QWebSocket::disconnected, [this] { closed = true; });
        socket->open(QUrl(QString::fromStdString(url)));
    }
    bool connected() {
        return pump_until([&] { return closed || socket->state() == QAbstractSocket::ConnectedState; }, kWaitMs) &&
               !closed;
    }
    void send(const std::string& text) { socket->sendTextMessage(QString::fromStdString(text)); }
    // The messages of this type received so far.
    std::vector<const json::Value*> of_type(const std::string& type) const {
        std::vector<const json::Value*> found;
        for (const auto& message : received) {
            const json::Value* t = message.find("type");
            if (t && t->is_string() && t->as_string() == type) found.push_back(&message);
        }
        return found;
    }
    // Joins `room` and waits for the welcome; the peer id it gave, or "".
    std::string join(const std::string& room, const std::string& name) {
        if (!connected()) return "";
        send(R"({"type":"join","room":")" + room + R"(","name":")" + name + R"("})");
        if (!pump_until([&] { return !of_type("welcome").empty(); }, kWaitMs)) return "";
        return of_type("welcome").front()->find("you")->as_string();
    }
    // The `n` members of the frames forwarded to this client, in arrival order.
    std::vector<long long> forwarded_numbers() const {
        std::vector<long long> numbers;
        for (const json::Value* message : of_type("forwarded"))
            if (const json::Value* n = message->find("payload")->find("n"))
                numbers.push_back(static_cast<long long>(n->as_number()));
        return numbers;
    }
    bool saw_peer_left(const std::string& id) const {
        for (const json::Value* message : of_type("peer_left"))
            if (message->find("peer")->as_string() == id) return true;
        return false;
    }
};

// A connection of the app's relay client and what it delivered.
struct Peer {
    std::shared_ptr<PartyConn> conn;
    std::vector<PartyItem> items;

    bool wait(const std::function<bool()>& done, int timeout_ms = kWaitMs) {
        return pump_until(
            [&] {
                for (auto& item : conn->drain()) items.push_back(std::move(item));
                return done();
            },
            timeout_ms);
    }
    std::vector<std::string> texts() const {
        std::vector<std::string> found;
        for (const auto& item : items)
            if (auto* text = std::get_if<std::string>(&item)) found.push_back(*text);
        return found;
    }
    template <class M>
    std::vector<M> messages() const {
        std::vector<M> found;
        for (const auto& item : items)
            if (auto* message = std::get_if<FromRelay>(&item))
                if (auto* m = std::get_if<M>(&message->value)) found.push_back(*m);
        return found;
    }
    std::vector<Frame> frames() const {
        std::vector<Frame> found;
        for (const auto& forwarded : messages<FromRelay::Forwarded>()) found.push_back(forwarded.payload);
        return found;
    }
    std::size_t left() const { return messages<FromRelay::PeerLeft>().size(); }
};

// A client connection that has joined `room` and got its welcome.
Peer testing_join(const RelayProcess& relay, const std::string& room, const std::string& name) {
    Peer peer{client::connect(*rt::RUNTIME, relay.url(), room, name, std::nullopt), {}};
    EXPECT_TRUE(peer.wait([&] { return !peer.messages<FromRelay::Welcome>().empty(); })) << name;
    return peer;
}

std::string frame_to(const std::optional<std::string>& to, long long n, std::size_t fill = 0) {
    std::string text = R"({"type":"send",)";
    if (to) text += R"("to":")" + *to + R"(",)";
    return text + R"("payload":{"n":)" + std::to_string(n) + R"(,"fill":")" + std::string(fill, 'x') + R"("}})";
}

std::uint16_t port_of(const std::string& url) {
    return static_cast<std::uint16_t>(std::stoi(url.substr(url.rfind(':') + 1)));
}

// A TCP connection to the relay's port, with a receive buffer of `receive_buffer` bytes (0: the
// system's); -1 when it failed.
int connect_small(std::uint16_t port, int receive_buffer = 4096) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (receive_buffer > 0) ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return fd;
    ::close(fd);
    return -1;
}

// A peer that joins over a plain socket with a tiny receive buffer, and then never reads again or
// reads only a little at a time.
class StalledPeer : public testing::RawWebSocket {
public:
    explicit StalledPeer(const std::string& url, int receive_buffer = 4096)
        : RawWebSocket(port_of(url), nullptr, receive_buffer) {}
    ~StalledPeer() {
        stop_ = true;
        if (reader_.joinable()) reader_.join();
    }

    // Reads on its own thread, `chunk` bytes at most every `pause`, counting whole text messages,
    // until the relay closes or the object goes.
    void read_slowly(std::size_t chunk, std::chrono::milliseconds pause) {
        reader_ = std::thread([this, chunk, pause] {
            std::string pending;
            std::vector<char> buffer(chunk);
            while (!stop_) {
                pollfd p{fd_, POLLIN, 0};
                if (::poll(&p, 1, 50) <= 0) continue;
                const ssize_t n = ::read(fd_, buffer.data(), buffer.size());
                if (n <= 0) {
                    ended_ = true;
                    return;
                }
                pending.append(buffer.data(), static_cast<std::size_t>(n));
                while (auto frame = take_frame(pending)) {
                    const int opcode = frame->first & 0x0f;
                    if (opcode == 0x8) close_frame_ = true;
                    if ((frame->first & 0x80) && (opcode == 0x1 || opcode == 0x0)) ++messages_;
                }
                // The pace is what makes this peer slow: it takes one chunk and then attends to other things.
                std::this_thread::sleep_for(pause);
            }
        });
    }
    std::size_t messages() const { return messages_; }
    bool closed_by_relay() const { return close_frame_ || ended_; }

private:
    std::thread reader_;
    std::atomic<bool> stop_ = false;
    std::atomic<bool> ended_ = false;
    std::atomic<bool> close_frame_ = false;
    std::atomic<std::size_t> messages_ = 0;
};

TEST(RelayLimits, APeerThatNeverReadsIsDroppedAndTheOthersKeepReceiving) {
    auto relay = start_relay({"--max-backlog", "262144", "--read-timeout", "1000"});
    ASSERT_TRUE(relay);
    Client sender(relay->url()), reader(relay->url());
    const std::string sender_id = sender.join("room", "sender");
    const std::string reader_id = reader.join("room", "reader");
    ASSERT_FALSE(reader_id.empty());
    StalledPeer stalled(relay->url());
    ASSERT_TRUE(stalled.ok());
    ASSERT_TRUE(stalled.send_text(R"({"type":"join","room":"room","name":"stalled"})"));
    ASSERT_TRUE(pump_until([&] { return reader.of_type("peer_joined").size() == 1; }, kWaitMs));
    const std::string stalled_id = reader.of_type("peer_joined").front()->find("peer_id")->as_string();

    // 8 MiB broadcast, far more than the backlog limit and what the kernel buffers hold, sent one
    // frame at a time as the reader takes them, so only the stalled peer falls behind.
    constexpr int kFrames = 64;
    for (int n = 0; n < kFrames; ++n) {
        sender.send(frame_to(std::nullopt, n, 128 * 1024));
        ASSERT_TRUE(pump_until([&] { return reader.forwarded_numbers().size() == std::size_t(n) + 1; }, kWaitMs))
            << "frame " << n << " did not arrive; the reader was closed: " << reader.closed;
    }
    std::vector<long long> expected;
    for (int n = 0; n < kFrames; ++n) expected.push_back(n);
    EXPECT_EQ(reader.forwarded_numbers(), expected);
    EXPECT_TRUE(pump_until([&] { return reader.saw_peer_left(stalled_id) && sender.saw_peer_left(stalled_id); }))
        << "the room is told that the stalled peer left";
    EXPECT_FALSE(reader.saw_peer_left(sender_id));
    EXPECT_TRUE(stalled.reaches_end()) << "the relay ends the stalled connection";
    // The room goes on without it.
    sender.send(frame_to(reader_id, kFrames));
    EXPECT_TRUE(pump_until([&] { return reader.forwarded_numbers().size() == kFrames + 1; }, kWaitMs));
}

TEST(RelayLimits, SendingToOnesOwnIdDeliversNothing) {
    auto relay = start_relay({});
    ASSERT_TRUE(relay);
    Client a(relay->url()), b(relay->url());
    const std::string a_id = a.join("room", "a");
    const std::string b_id = b.join("room", "b");
    ASSERT_FALSE(b_id.empty());
    a.send(frame_to(a_id, 1));
    a.send(frame_to(b_id, 2));
    // The relay handles a's messages in order, so b's answer comes after anything a's first one caused.
    ASSERT_TRUE(pump_until([&] { return b.forwarded_numbers() == std::vector<long long>{2}; }, kWaitMs));
    b.send(frame_to(a_id, 3));
    ASSERT_TRUE(pump_until([&] { return !a.forwarded_numbers().empty(); }, kWaitMs));
    EXPECT_EQ(a.forwarded_numbers(), std::vector<long long>{3});
    EXPECT_TRUE(a.of_type("notice").empty());
}

TEST(RelayLimits, AConnectionThatDoesNotJoinInTimeIsClosed) {
    auto relay = start_relay({"--join-timeout", "300"});
    ASSERT_TRUE(relay);
    Client member(relay->url());
    ASSERT_FALSE(member.join("room", "member").empty());
    Client idle(relay->url());
    ASSERT_TRUE(idle.connected());
    ASSERT_TRUE(pump_until([&] { return idle.closed; }, kWaitMs));
    EXPECT_EQ(idle.socket->closeCode(), QWebSocketProtocol::CloseCodePolicyViolated);
    EXPECT_EQ(idle.socket->closeReason().toStdString(), "no join within 300 ms");
    // The member joined before its time ran out and stays.
    EXPECT_FALSE(member.closed);
    EXPECT_EQ(member.socket->state(), QAbstractSocket::ConnectedState);
}

TEST(RelayLimits, TheConnectionPastTheLimitIsRefusedWithItsReason) {
    auto relay = start_relay({"--max-connections", "2"});
    ASSERT_TRUE(relay);
    auto first = std::make_unique<Client>(relay->url());
    Client second(relay->url());
    ASSERT_FALSE(first->join("room", "first").empty());
    const std::string first_id = first->of_type("welcome").front()->find("you")->as_string();
    ASSERT_FALSE(second.join("room", "second").empty());
    // The relay answers before the upgrade, with the reason in the status line.
    Peer third{client::connect(*rt::RUNTIME, relay->url(), "room", "third", std::nullopt), {}};
    ASSERT_TRUE(third.wait([&] { return !third.items.empty(); }));
    const std::string failure = std::get<std::string>(third.items.front());
    EXPECT_EQ(failure.rfind("connect failed: ", 0), 0u) << failure;
    EXPECT_NE(failure.find("503 (too many connections: this relay serves at most 2)"), std::string::npos) << failure;
    // A connection that ends frees its place; the relay has let it go once the room hears it left.
    first->socket->close();
    ASSERT_TRUE(pump_until([&] { return second.saw_peer_left(first_id); }, kWaitMs));
    first.reset();
    Client fourth(relay->url());
    EXPECT_FALSE(fourth.join("room", "fourth").empty());
}

// A large message to a peer that reads is never a reason to drop it, whatever follows it at once.
TEST(RelayLimits, LargeMessagesAndBurstsReachAPeerThatReads) {
    constexpr std::size_t kMiB = 1 << 20;
    struct Case {
        const char* name;
        std::vector<std::size_t> sizes;  // sent back to back
        bool to_one;                     // unicast, else broadcast
    };
    const Case cases[] = {
        {"5 MiB then a cursor", {5 * kMiB, 10}, false},
        {"6 MiB then a cursor", {6 * kMiB, 10}, false},
        {"8 MiB then a cursor", {8 * kMiB, 10}, false},
        {"a burst of 8 x 1 MiB", std::vector<std::size_t>(8, kMiB), false},
        {"a 5 MiB snapshot to one guest then a frame", {5 * kMiB, 10}, true},
        {"two 6 MiB messages to one peer", {6 * kMiB, 6 * kMiB}, true},
    };
    auto relay = start_relay({});  // the default backlog limit, 4 MiB
    ASSERT_TRUE(relay);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string room = c.name;
        Client sender(relay->url()), reader(relay->url());
        ASSERT_FALSE(sender.join(room, "sender").empty());
        const std::string reader_id = reader.join(room, "reader");
        ASSERT_FALSE(reader_id.empty());
        for (std::size_t n = 0; n < c.sizes.size(); ++n) {
            sender.send(
                frame_to(c.to_one ? std::optional(reader_id) : std::nullopt, static_cast<long long>(n), c.sizes[n]));
        }
        std::vector<long long> expected;
        for (std::size_t n = 0; n < c.sizes.size(); ++n) expected.push_back(static_cast<long long>(n));
        ASSERT_TRUE(
            pump_until([&] { return reader.forwarded_numbers().size() == expected.size() || reader.closed; }, kWaitMs));
        EXPECT_EQ(reader.forwarded_numbers(), expected);
        EXPECT_FALSE(reader.closed) << reader.socket->closeReason().toStdString();
        EXPECT_FALSE(sender.closed);
        EXPECT_TRUE(sender.of_type("peer_left").empty());
    }
}

TEST(RelayLimits, ASlowPeerThatKeepsReadingIsNotDropped) {
    auto relay = start_relay({"--max-backlog", "1048576", "--read-timeout", "2000"});
    ASSERT_TRUE(relay);
    Client sender(relay->url());
    ASSERT_FALSE(sender.join("room", "sender").empty());
    StalledPeer slow(relay->url(), 0);
    ASSERT_TRUE(slow.ok());
    ASSERT_TRUE(slow.send_text(R"({"type":"join","room":"room","name":"slow"})"));
    ASSERT_TRUE(pump_until([&] { return sender.of_type("peer_joined").size() == 1; }, kWaitMs));
    slow.read_slowly(64 * 1024, std::chrono::milliseconds(10));
    // 12 MiB at once: far over the limit, taken a chunk at a time over a couple of seconds.
    constexpr int kMessages = 6;
    for (int n = 0; n < kMessages; ++n) sender.send(frame_to(std::nullopt, n, 2 << 20));
    ASSERT_TRUE(pump_until([&] { return slow.messages() >= kMessages + 1 || slow.closed_by_relay(); }, 30000));
    EXPECT_FALSE(slow.closed_by_relay());
    EXPECT_EQ(slow.messages(), std::size_t(kMessages) + 1) << "the welcome and every message";
    EXPECT_TRUE(sender.of_type("peer_left").empty());
}

// A message that would not fit a receiver closes its sender, with a reason its client reports.
TEST(RelayLimits, AMessageOverTheLimitClosesItsSenderWithTheReason) {
    // The same rule as at the default limit (67108608 bytes), at a size that passes quickly.
    constexpr std::size_t kLimit = 3u << 20;
    auto relay = start_relay({"--max-message", std::to_string(kLimit).c_str()});
    ASSERT_TRUE(relay);
    // The name that makes the sender's whole "send" message `size` bytes long.
    const auto name_for = [](std::size_t size) {
        const std::size_t overhead =
            write_to_relay(ToRelay{ToRelay::Send{std::nullopt, Frame{Frame::Identity{"", 0}}}}).size();
        return std::string(size - overhead, 'n');
    };
    struct Case {
        const char* name;
        std::size_t size;
        bool delivered;
    };
    const Case cases[] = {{"at the limit", kLimit, true}, {"one byte over", kLimit + 1, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Peer sender = testing_join(*relay, c.name, "sender");
        Peer receiver = testing_join(*relay, c.name, "receiver");
        sender.conn->broadcast(Frame{Frame::Identity{name_for(c.size), 0}});
        sender.conn->broadcast(Frame{Frame::Cursor{1, 2}});
        if (c.delivered) {
            ASSERT_TRUE(
                receiver.wait([&] { return receiver.frames().size() == 2 || !receiver.texts().empty(); }, 90000))
                << "sender: " << (sender.wait([] { return true; }), ::testing::PrintToString(sender.texts()));
            ASSERT_TRUE(receiver.texts().empty()) << receiver.texts().front();
            EXPECT_EQ(std::get<Frame::Identity>(receiver.frames()[0].value).name.size(), name_for(c.size).size());
            EXPECT_TRUE(sender.texts().empty());
            continue;
        }
        ASSERT_TRUE(sender.wait([&] { return !sender.texts().empty(); }, 90000));
        EXPECT_EQ(sender.texts(), std::vector<std::string>{"disconnected: message too large: this relay forwards at "
                                                           "most 3145728 bytes"});
        ASSERT_TRUE(receiver.wait([&] { return receiver.left() == 1; }));
        EXPECT_TRUE(receiver.frames().empty()) << "nothing of the refused sender is forwarded";
        EXPECT_TRUE(receiver.texts().empty());
    }
}

// A limit that is no positive whole number, or one over its most, is refused at start with what it needs.
TEST(RelayLimits, ALimitOutOfRangeIsRefusedWithItsRange) {
    struct Case {
        QStringList arguments;
        std::string reason;
    };
    const Case cases[] = {
        {{"--max-message", "67108609"}, "zanfold-relay: --max-message is at most 67108608, not 67108609\n"},
        {{"--max-message", "0"}, "zanfold-relay: --max-message needs a positive whole number, not `0`\n"},
        {{"--read-timeout", "soon"}, "zanfold-relay: --read-timeout needs a positive whole number, not `soon`\n"},
        {{"--max-connections", "1048577"}, "zanfold-relay: --max-connections is at most 1048576, not 1048577\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.join(' ').toStdString());
        testing::test_app();
        RelayProcess::Options options{nullptr, false, c.arguments};
        options.capture_errors = true;
        std::string error;
        auto relay = RelayProcess::start(options, &error);
        EXPECT_FALSE(relay) << "the relay started";
        EXPECT_EQ(error, "zanfold-relay printed no listening line: " + c.reason);
    }
}

// Whether the relay has ended each of `sockets` (end of stream or reset), looking without waiting.
class EndWatch {
public:
    explicit EndWatch(std::vector<int> sockets) : sockets_(std::move(sockets)), ended_(sockets_.size(), false) {}
    std::size_t count() {
        for (std::size_t i = 0; i < sockets_.size(); ++i) {
            if (ended_[i]) continue;
            pollfd p{sockets_[i], POLLIN, 0};
            if (::poll(&p, 1, 0) <= 0) continue;
            char buffer[512];
            const ssize_t n = ::recv(sockets_[i], buffer, sizeof buffer, MSG_DONTWAIT);
            if (n == 0 || (n < 0 && errno == ECONNRESET)) ended_[i] = true;
        }
        return static_cast<std::size_t>(std::count(ended_.begin(), ended_.end(), true));
    }

private:
    std::vector<int> sockets_;
    std::vector<bool> ended_;
};

// The process's open descriptors.
std::size_t open_descriptors(qint64 pid) {
    std::error_code ec;
    std::size_t count = 0;
    for (auto it = std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
        ++count;
    return count;
}

TEST(RelayLimits, SocketsThatNeverUpgradeCountTowardTheConnectionLimit) {
    constexpr int kLimit = 20;
    constexpr int kFlood = 300;
    auto relay = start_relay({"--max-connections", std::to_string(kLimit).c_str(), "--join-timeout", "60000"});
    ASSERT_TRUE(relay);
    const std::size_t baseline = open_descriptors(relay->pid());
    const auto port = port_of(relay->url());
    std::vector<int> idle;
    for (int i = 0; i < kFlood; ++i) {
        const int fd = connect_small(port);
        ASSERT_GE(fd, 0);
        idle.push_back(fd);
    }
    // Past the limit each is answered and closed at once; the first ones stay, waiting for an upgrade.
    EndWatch ends(idle);
    const auto count_ended = [&] { return static_cast<int>(ends.count()); };
    ASSERT_TRUE(pump_until([&] { return count_ended() >= kFlood - kLimit; }, kWaitMs)) << count_ended();
    EXPECT_EQ(count_ended(), kFlood - kLimit);
    EXPECT_LE(open_descriptors(relay->pid()), baseline + kLimit + 2);
    Peer refused{client::connect(*rt::RUNTIME, relay->url(), "room", "late", std::nullopt), {}};
    ASSERT_TRUE(refused.wait([&] { return !refused.items.empty(); }));
    EXPECT_NE(std::get<std::string>(refused.items.front()).find("too many connections"), std::string::npos);
    // Once the idle sockets go, their places are free again.
    for (int fd : idle) ::close(fd);
    bool joined = false;
    for (int attempt = 0; attempt < 50 && !joined; ++attempt) {
        Peer peer{client::connect(*rt::RUNTIME, relay->url(), "room", "later", std::nullopt), {}};
        ASSERT_TRUE(peer.wait([&] { return !peer.items.empty(); }));
        joined = std::holds_alternative<FromRelay>(peer.items.front());
    }
    EXPECT_TRUE(joined);
}

// Connections that never finish their upgrade, silent or sending one header line a second, hold
// every place; each has the join timeout from its accept, so a real join gets in once it ran out.
TEST(RelayLimits, UnfinishedUpgradesGiveTheirPlacesUpToARealJoin) {
    struct Case {
        const char* name;
        bool tls;
        int silent;         // TCP connections that send nothing
        int tricklers;      // plain: TCP connections sending a header line a second
        int tls_silent;     // wss: TLS done, then nothing
        int tls_tricklers;  // wss: TLS done, then a header line a second
    };
    const Case cases[] = {
        {"plain ws: 1,000 idle sockets, 20 of them trickling", false, 980, 20, 0, 0},
        {"wss: silent before TLS, silent after it, trickling after it", true, 190, 0, 5, 5},
    };
    // Both ends hold a descriptor per socket: the test's limit, which the relay inherits, is raised
    // as far as the system lets it.
    rlimit files{};
    ::getrlimit(RLIMIT_NOFILE, &files);
    files.rlim_cur = std::max(files.rlim_cur, std::min<rlim_t>(files.rlim_max, 4096));
    ::setrlimit(RLIMIT_NOFILE, &files);
    if (files.rlim_cur < 1500) GTEST_SKIP() << "the open-file limit " << files.rlim_cur << " is below 1,500";
    testing::test_app();
    std::string error;
    const testing::TestCertificate certificate = testing::TestCertificate::make(&error);
    ASSERT_FALSE(certificate.authority.isEmpty()) << error;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int total = c.silent + c.tricklers + c.tls_silent + c.tls_tricklers;
        RelayProcess::Options options{c.tls ? &certificate : nullptr,
                                      false,
                                      {"--max-connections", QString::number(total), "--max-connections-per-address",
                                       QString::number(total), "--join-timeout", "2000"}};
        auto relay = RelayProcess::start(options, &error);
        ASSERT_TRUE(relay) << error;
        const auto port = port_of(relay->url());
        // All at once, as a flood comes: each connect is started before any is awaited.
        std::vector<int> raw;
        for (int i = 0; i < c.silent + c.tricklers; ++i) {
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_port = htons(port);
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            ASSERT_TRUE(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 ||
                        errno == EINPROGRESS);
            raw.push_back(fd);
        }
        for (int fd : raw) {
            pollfd p{fd, POLLOUT, 0};
            ASSERT_EQ(::poll(&p, 1, kWaitMs), 1);
        }
        std::vector<std::unique_ptr<QSslSocket>> tls;
        for (int i = 0; i < c.tls_silent + c.tls_tricklers; ++i) {
            auto socket = std::make_unique<QSslSocket>();
            QSslConfiguration trust = socket->sslConfiguration();
            trust.setCaCertificates(certificate.authority);
            socket->setSslConfiguration(trust);
            socket->connectToHostEncrypted("127.0.0.1", port);
            tls.push_back(std::move(socket));
        }
        ASSERT_TRUE(pump_until(
            [&] { return std::all_of(tls.begin(), tls.end(), [](const auto& s) { return s->isEncrypted(); }); },
            kWaitMs));
        // The tricklers send the start of an upgrade and then one header line a second, never its end.
        const std::string request = "GET / HTTP/1.1\r\n";
        for (int i = c.silent; i < c.silent + c.tricklers; ++i) ::send(raw[i], request.data(), request.size(), 0);
        for (int i = c.tls_silent; i < c.tls_silent + c.tls_tricklers; ++i) tls[i]->write(request.c_str());
        int line = 0;
        QTimer trickle;
        QObject::connect(&trickle, &QTimer::timeout, [&] {
            const std::string header = "X-Line-" + std::to_string(line++) + ": x\r\n";
            for (int i = c.silent; i < c.silent + c.tricklers; ++i)
                ::send(raw[i], header.data(), header.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            for (int i = c.tls_silent; i < c.tls_silent + c.tls_tricklers; ++i) tls[i]->write(header.c_str());
        });
        trickle.start(1000);

        // A real member gets in: its first tries may meet a full relay, a later one a free place.
        client::ConnectOptions trusted{certificate.authority};
        bool joined = false;
        std::string last;
        EXPECT_TRUE(pump_until(
            [&] {
                Peer peer{client::connect(*rt::RUNTIME, relay->url(), "room", "real", std::nullopt, trusted), {}};
                if (!peer.wait([&] { return !peer.items.empty(); })) return false;
                if (auto* text = std::get_if<std::string>(&peer.items.front())) last = *text;
                joined = std::holds_alternative<FromRelay>(peer.items.front());
                return joined;
            },
            60000))
            << "last refusal: " << last;
        // Every unfinished connection was closed by the relay.
        EndWatch raw_ends(raw);
        EXPECT_TRUE(pump_until([&] { return raw_ends.count() == raw.size(); }, kWaitMs)) << raw_ends.count();
        EXPECT_TRUE(pump_until(
            [&] {
                return std::all_of(tls.begin(), tls.end(),
                                   [](const auto& s) { return s->state() == QAbstractSocket::UnconnectedState; });
            },
            kWaitMs));
        for (int fd : raw) ::close(fd);
    }
}

// A figure of the relay's /proc/PID/status in bytes ("VmRSS": resident now, "VmHWM": the most so far).
std::uint64_t relay_memory(qint64 pid, const std::string& field) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field + ":", 0) == 0) return std::stoull(line.substr(field.size() + 1)) * 1024;
    }
    return 0;
}

// Members that stop reading cost the relay what waits for them: one at most its own bound, all
// of them together at most --max-queued (128 MiB by default), and a member that reads keeps receiving.
TEST(RelayLimits, StalledMembersCostBoundedMemory) {
    constexpr std::uint64_t kMiB = 1 << 20;
    struct Case {
        const char* name;
        int stalled;
        std::uint64_t most_growth;  // of the relay's peak resident memory
    };
    const Case cases[] = {
        {"one stalled member", 1, 96 * kMiB},
        {"five stalled members", 5, 128 * kMiB + 48 * kMiB},  // the relay-wide bound and what is in flight
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Only the byte bounds apply: the read timeout is longer than the test.
        auto relay = start_relay({"--read-timeout", "600000"});
        ASSERT_TRUE(relay);
        Client sender(relay->url()), reader(relay->url());
        ASSERT_FALSE(sender.join("room", "sender").empty());
        ASSERT_FALSE(reader.join("room", "reader").empty());
        std::vector<std::unique_ptr<StalledPeer>> stalled;
        for (int i = 0; i < c.stalled; ++i) {
            stalled.push_back(std::make_unique<StalledPeer>(relay->url()));
            ASSERT_TRUE(stalled.back()->ok());
            ASSERT_TRUE(stalled.back()->send_text(R"({"type":"join","room":"room","name":"stalled"})"));
            ASSERT_TRUE(
                pump_until([&] { return reader.of_type("peer_joined").size() == std::size_t(i) + 1; }, kWaitMs));
        }
        const std::uint64_t before = relay_memory(relay->pid(), "VmRSS");
        // 100 MiB to every member, more than one member's own bound, a message at a time as the reader takes them.
        constexpr int kFrames = 100;
        for (int n = 0; n < kFrames; ++n) {
            sender.send(frame_to(std::nullopt, n, kMiB));
            ASSERT_TRUE(pump_until([&] { return reader.forwarded_numbers().size() == std::size_t(n) + 1; }, kWaitMs))
                << "frame " << n << " did not arrive; the reader was closed: " << reader.closed;
        }
        const std::uint64_t growth = relay_memory(relay->pid(), "VmHWM") - before;
        std::printf("%s: the relay's peak resident memory grew by %.1f MiB\n", c.name, double(growth) / kMiB);
        EXPECT_LE(growth, c.most_growth) << double(growth) / kMiB << " MiB";
        EXPECT_FALSE(reader.closed);
        for (auto& peer : stalled) EXPECT_TRUE(peer->reaches_end()) << "every stalled member is cut off";
        EXPECT_TRUE(pump_until([&] { return reader.of_type("peer_left").size() == stalled.size(); }, kWaitMs));
    }
}

// Past --max-queued the largest backlog goes first; a smaller one and the members that read stay.
TEST(RelayLimits, TheLargestBacklogIsCutOffFirst) {
    constexpr std::size_t kMiB = 1 << 20;
    auto relay = start_relay({"--read-timeout", "600000", "--max-queued", std::to_string(24 * kMiB).c_str()});
    ASSERT_TRUE(relay);
    struct Room {
        std::unique_ptr<Client> sender, reader;
        std::unique_ptr<StalledPeer> stalled;
    };
    const auto open_room = [&](const std::string& name, Room& room) {
        room.sender = std::make_unique<Client>(relay->url());
        room.reader = std::make_unique<Client>(relay->url());
        ASSERT_FALSE(room.sender->join(name, "sender").empty());
        ASSERT_FALSE(room.reader->join(name, "reader").empty());
        room.stalled = std::make_unique<StalledPeer>(relay->url());
        ASSERT_TRUE(room.stalled->ok());
        ASSERT_TRUE(room.stalled->send_text(R"({"type":"join","room":")" + name + R"(","name":"stalled"})"));
        ASSERT_TRUE(pump_until([&] { return room.reader->of_type("peer_joined").size() == 1; }, kWaitMs));
    };
    const auto send = [&](Room& room, int n) {
        room.sender->send(frame_to(std::nullopt, n, kMiB));
        return pump_until([&] { return room.reader->forwarded_numbers().size() == std::size_t(n) + 1; }, kWaitMs);
    };
    Room small, large;
    open_room("small", small);
    open_room("large", large);
    for (int n = 0; n < 8; ++n) ASSERT_TRUE(send(small, n));
    // The large backlog grows past everything else until the relay's bound is reached.
    int n = 0;
    while (large.reader->of_type("peer_left").empty() && n < 64) ASSERT_TRUE(send(large, n++));
    ASSERT_EQ(large.reader->of_type("peer_left").size(), 1u) << "the large backlog is cut off";
    EXPECT_TRUE(large.stalled->reaches_end());
    // The smaller stalled backlog stays, and both rooms go on.
    ASSERT_TRUE(send(small, 8));
    ASSERT_TRUE(send(large, n));
    EXPECT_TRUE(small.reader->of_type("peer_left").empty());
    EXPECT_FALSE(small.reader->closed || large.reader->closed);
}

}  // namespace
}  // namespace zanfold::party
