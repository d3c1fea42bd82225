// The relay's bounds on every peer, against a real `zanfold-relay`: a peer that stops reading is
// dropped while the others keep receiving, a connection that never joins is closed, connections past
// the limit are refused with a reason, and a peer sending to itself gets nothing.
#include <gtest/gtest.h>

#include <QUrl>
#include <QWebSocket>

#include <cerrno>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "json/json.h"
#include "support/relay_process.h"
#include "support/test_app.h"

namespace zanfold::party {
namespace {

using testing::pump_until;
using testing::RelayProcess;

constexpr int kWaitMs = 15000;

std::unique_ptr<RelayProcess> start_relay(QStringList limits) {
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

std::string frame_to(const std::optional<std::string>& to, long long n, std::size_t fill = 0) {
    std::string text = R"({"type":"send",)";
    if (to) text += R"("to":")" + *to + R"(",)";
    return text + R"("payload":{"n":)" + std::to_string(n) + R"(,"fill":")" + std::string(fill, 'x') + R"("}})";
}

// A peer that joins over a plain socket with a tiny receive buffer and then never reads again.
class StalledPeer {
public:
    explicit StalledPeer(const std::string& url) {
        const auto port = static_cast<std::uint16_t>(std::stoi(url.substr(url.rfind(':') + 1)));
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        const int small = 4096;
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ok_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        ok_ = ok_ && write_all("GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                               "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                               "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n");
        // The handshake's answer, byte by byte so that nothing after it is read.
        std::string answer;
        while (ok_ && answer.find("\r\n\r\n") == std::string::npos) {
            char c = 0;
            ok_ = read_byte(&c);
            answer += c;
        }
        ok_ = ok_ && answer.rfind("HTTP/1.1 101", 0) == 0;
    }
    ~StalledPeer() {
        if (fd_ >= 0) ::close(fd_);
    }
    bool ok() const { return ok_; }

    // Sends one masked text message, as a client must.
    bool send_text(const std::string& text) {
        std::string frame(1, static_cast<char>(0x81));
        if (text.size() < 126) {
            frame += static_cast<char>(0x80 | text.size());
        } else {
            frame += static_cast<char>(0x80 | 126);
            frame += static_cast<char>(text.size() >> 8);
            frame += static_cast<char>(text.size() & 0xff);
        }
        const char mask[4] = {0x11, 0x22, 0x33, 0x44};
        frame.append(mask, 4);
        for (std::size_t i = 0; i < text.size(); ++i) frame += static_cast<char>(text[i] ^ mask[i % 4]);
        return write_all(frame);
    }
    // Reads everything until the relay ends the connection; false when it is still open after the wait.
    bool reaches_end() {
        char buffer[65536];
        for (;;) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, kWaitMs) <= 0) return false;
            const ssize_t n = ::read(fd_, buffer, sizeof buffer);
            if (n == 0 || (n < 0 && errno == ECONNRESET)) return true;
            if (n < 0 && errno != EINTR) return false;
        }
    }

private:
    bool write_all(const std::string& bytes) {
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
            if (n <= 0) return false;
            done += static_cast<std::size_t>(n);
        }
        return true;
    }
    bool read_byte(char* c) {
        pollfd p{fd_, POLLIN, 0};
        return ::poll(&p, 1, kWaitMs) > 0 && ::read(fd_, c, 1) == 1;
    }
    int fd_ = -1;
    bool ok_ = false;
};

TEST(RelayLimits, APeerThatNeverReadsIsDroppedAndTheOthersKeepReceiving) {
    auto relay = start_relay({"--max-backlog", "262144"});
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
    Client third(relay->url());
    ASSERT_TRUE(pump_until([&] { return third.closed; }, kWaitMs));
    EXPECT_EQ(third.socket->closeCode(), QWebSocketProtocol::CloseCodePolicyViolated);
    EXPECT_EQ(third.socket->closeReason().toStdString(), "too many connections: this relay serves at most 2");
    EXPECT_TRUE(third.of_type("welcome").empty());
    // A connection that ends frees its place; the relay has let it go once the room hears it left.
    first->socket->close();
    ASSERT_TRUE(pump_until([&] { return second.saw_peer_left(first_id); }, kWaitMs));
    first.reset();
    Client fourth(relay->url());
    EXPECT_FALSE(fourth.join("room", "fourth").empty());
}

}  // namespace
}  // namespace zanfold::party
