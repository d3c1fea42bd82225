// The relay client against a real `zanfold-relay` on a loopback port.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QUrl>
#include <QUrlQuery>
#include <QWebSocket>
#include <QThread>

#include <algorithm>
#include <functional>

#include <fmt/format.h>
#include <memory>
#include <string>
#include <vector>

#include "party/client.h"
#include "support/loopback_listener.h"
#include "support/relay_process.h"
#include "rt/runtime.h"
#include "support/test_app.h"

namespace zanfold::party {
namespace {

using testing::RelayProcess;
using testing::TestCertificate;

// An upper limit, not a pause: the waits below return as soon as their condition holds, so only a
// failing test takes this long.
constexpr int kWaitMs = 10000;

// A connection and every item it has delivered so far.
struct Peer {
    // Resetting this drops the test's handle, which is how a test makes the peer leave. The items
    // collected so far stay readable.
    std::shared_ptr<PartyConn> conn;
    // Nothing is taken out again, so the counts given to has() are totals since the connection
    // began, not counts since the last wait.
    std::vector<PartyItem> items;

    // Drains until `done` holds for the items seen; false after the time limit.
    bool wait(const std::function<bool(const std::vector<PartyItem>&)>& done, int timeout_ms = kWaitMs) {
        QElapsedTimer clock;
        clock.start();
        for (;;) {
            // The connection is drained before the condition and the clock are looked at, so what
            // has already arrived counts even when the time is just up.
            for (PartyItem& item : conn->drain()) items.push_back(std::move(item));
            if (done(items)) return true;
            if (clock.elapsed() > timeout_ms) return false;
            // Runs the events of the test's own thread, which a RawPeer's socket depends on, and
            // the short sleep keeps the loop from spinning.
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            QThread::msleep(2);
        }
    }
    // Lets a short while pass and collects what arrived (to check that nothing more comes).
    void settle(int ms = 300) {
        // The condition never holds, so the wait runs its full time. Its result is false by design
        // and is ignored.
        wait([](const auto&) { return false; }, ms);
    }

    // Unpacks two layers: an item is either a message from the relay or a text, and the message in
    // turn holds one of several kinds. The result is a list of copies, so it stays valid while
    // more items come in.
    template <class M>
    std::vector<M> messages() const {
        std::vector<M> found;
        for (const PartyItem& item : items) {
            if (const auto* message = std::get_if<FromRelay>(&item)) {
                if (const auto* m = std::get_if<M>(&message->value)) found.push_back(*m);
            }
        }
        return found;
    }
    // These are the reports the client makes itself, such as "bad msg: ..." or "disconnected". A
    // notice sent by the relay is a message and is not among them.
    std::vector<std::string> texts() const {
        std::vector<std::string> found;
        for (const PartyItem& item : items) {
            if (const auto* text = std::get_if<std::string>(&item)) found.push_back(*text);
        }
        return found;
    }
    // The payloads forwarded to this peer, as compact JSON, with their senders.
    std::vector<std::pair<std::string, std::string>> forwarded() const {
        std::vector<std::pair<std::string, std::string>> found;
        for (const auto& message : messages<FromRelay::Forwarded>()) {
            // The payload was parsed and is written out anew here, so the text can be compared
            // with write_frame() of an expected frame. It does not show the bytes that were on the
            // wire.
            found.emplace_back(message.from, write_frame(message.payload));
        }
        return found;
    }
    std::string id() const {
        // The id is the one the relay gave in the first welcome. Before a welcome has been
        // collected the result is empty, so wait for it first.
        auto welcomes = messages<FromRelay::Welcome>();
        return welcomes.empty() ? std::string() : welcomes.front().you;
    }
};

// has<M>(n) makes a condition for Peer::wait that holds once at least n messages of the kind M
// have come. More than n also passes, so a test that needs an exact number must check the size
// afterwards.
template <class M>
auto has = [](std::size_t count = 1) {
    return [count](const std::vector<PartyItem>& items) {
        std::size_t seen = 0;
        for (const PartyItem& item : items) {
            if (const auto* message = std::get_if<FromRelay>(&item)) seen += std::holds_alternative<M>(message->value);
        }
        return seen >= count;
    };
};

bool has_text(const std::vector<PartyItem>& items, std::string_view prefix) {
    for (const PartyItem& item : items) {
        if (const auto* text = std::get_if<std::string>(&item)) {
            // Compares only the start, so "disconnected" finds both the bare word and
            // "disconnected: bye".
            if (text->rfind(prefix, 0) == 0) return true;
        }
    }
    return false;
}

// The two numbers serve as a mark by which a test recognises the frame when it arrives elsewhere.
Frame cursor(float x, float y) { return Frame{Frame::Cursor{x, y}}; }

// A bare WebSocket peer on the test's thread, for messages a PartyConn never sends (the relay's
// test hook) and for an exact order of raw messages.
class RawPeer {
public:
    // Connects and, unless `room` is empty, joins it and waits for the welcome.
    RawPeer(const std::string& url, const std::string& room) {
        // Connected before open(), so that no early message is missed. The handler holds `this`,
        // which stays valid because the socket member keeps a RawPeer from being copied or moved.
        QObject::connect(&socket_, &QWebSocket::textMessageReceived,
                         [this](const QString& text) { received_.push_back(text.toStdString()); });
        socket_.open(QUrl(QString::fromStdString(url)));
        EXPECT_TRUE(
            zanfold::testing::pump_until([&] { return socket_.state() == QAbstractSocket::ConnectedState; }, kWaitMs));
        // An empty room leaves the connection open but not joined, for tests of what the relay
        // does with a first message that is no join.
        if (room.empty()) return;
        send(write_to_relay(ToRelay{ToRelay::Join{room, "raw", std::nullopt}}));
        EXPECT_TRUE(wait_for(1));
        // The relay's first answer to a join is expected to be the welcome. If it is another
        // message, id_ stays empty.
        auto welcome = read_from_relay(received_.front());
        if (welcome && std::holds_alternative<FromRelay::Welcome>(welcome.value().value)) {
            id_ = std::get<FromRelay::Welcome>(welcome.value().value).you;
        }
    }
    // `count` is the total since the connection opened, with the welcome included. After a join,
    // wait_for(3) therefore waits for two further messages.
    bool wait_for(std::size_t count) {
        return zanfold::testing::pump_until([&] { return received_.size() >= count; }, kWaitMs);
    }
    bool wait_closed() {
        return zanfold::testing::pump_until([&] { return socket_.state() == QAbstractSocket::UnconnectedState; },
                                            kWaitMs);
    }
    const std::vector<std::string>& received() const { return received_; }
    const std::string& id() const { return id_; }
    void send(const std::string& text) {
        socket_.sendTextMessage(QString::fromStdString(text));
        // Pushes the text out at once instead of at the next turn of the event loop, which the
        // test may not run for a while.
        socket_.flush();
    }
    // Makes the relay send `text` to `target` as `mode` ("text", "binary", "ping", "close", "abort").
    void inject(const std::string& target, const std::string& mode, const std::string& text) {
        json::Value message = json::Value::object();
        message.set("type", "test_inject");
        message.set("to", target);
        message.set("mode", mode);
        // With the mode "close" this text becomes the reason in the close frame.
        message.set("text", text);
        send(json::to_compact(message));
    }
    // No addressee means everyone else in the room.
    void broadcast(const Frame& frame) { send(write_to_relay(ToRelay{ToRelay::Send{std::nullopt, frame}})); }

private:
    QWebSocket socket_;
    std::vector<std::string> received_;
    std::string id_;
};

// The text of a notice the relay sent, or "" when `text` is none.
std::string notice_of(const std::string& text) {
    auto message = read_from_relay(text);
    // Unreadable text and messages of another kind both give "", so comparing the result with an
    // expected notice fails for them without a further check.
    if (!message || !std::holds_alternative<FromRelay::Notice>(message.value().value)) return "";
    return std::get<FromRelay::Notice>(message.value().value).text;
}

class RelayClient : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Comes first because Qt's event processing needs an application object.
        zanfold::testing::test_app();
        std::string error;
        // One relay process serves the whole suite. Ownership leaves the smart pointer here and
        // ends in TearDownTestSuite.
        relay_ = RelayProcess::start({}, &error).release();
        ASSERT_NE(relay_, nullptr) << error;
    }
    static void TearDownTestSuite() {
        // Deleting null does nothing, so this also holds when the relay did not start.
        delete relay_;
        relay_ = nullptr;
    }

    // A peer that has joined `room` and received its welcome.
    Peer join(const std::string& room, const std::string& name, std::optional<std::string> token = std::nullopt) {
        Peer peer{client::connect(*rt::RUNTIME, relay_->url(), room, name, std::move(token)), {}};
        // Tests read the welcome with front() straight after join(), which relies on this wait
        // having collected it.
        EXPECT_TRUE(peer.wait(has<FromRelay::Welcome>())) << name << " got no welcome";
        return peer;
    }
    // A room name no other test uses.
    std::string fresh_room() {
        // The relay outlives each test and keeps a room's host token even when the room is empty,
        // so a name used twice would carry the first test's token into the second.
        return std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "-room";
    }

    static RelayProcess* relay_;
};

RelayProcess* RelayClient::relay_ = nullptr;

TEST_F(RelayClient, DrainOnAFreshHandleIsEmpty) {
    // Built by hand, because join() would already have drained the connection while waiting for
    // the welcome.
    Peer peer{client::connect(*rt::RUNTIME, relay_->url(), fresh_room(), "a", std::nullopt), {}};
    EXPECT_TRUE(peer.conn->drain().empty());
    // The connection settles before the test ends, so the process never exits mid-connect.
    EXPECT_TRUE(peer.wait(has<FromRelay::Welcome>()));
}

TEST_F(RelayClient, TwoPeersJoinAndExchangeFrames) {
    const std::string room = fresh_room();
    Peer host = join(room, "Host", "secret-token");
    auto host_welcome = host.messages<FromRelay::Welcome>().front();
    EXPECT_EQ(host_welcome.room, room);
    // The list names those who were there before the joiner and leaves the joiner out, so it is
    // empty for the first peer.
    EXPECT_TRUE(host_welcome.peers.empty());
    // The first token given in a room makes its holder the host, so the welcome names the peer
    // itself.
    EXPECT_EQ(host_welcome.host, host_welcome.you);

    // Frames queued before the connection is up go out after the join, in their order.
    Peer guest{client::connect(*rt::RUNTIME, relay_->url(), room, "Guest", std::nullopt), {}};
    // The loop number travels as x, so the host can check below that the five frames came in the
    // order they were queued.
    for (int i = 0; i < 5; ++i) guest.conn->broadcast(cursor(float(i), 0.5f));
    ASSERT_TRUE(guest.wait(has<FromRelay::Welcome>()));
    auto guest_welcome = guest.messages<FromRelay::Welcome>().front();
    ASSERT_EQ(guest_welcome.peers.size(), 1u);
    EXPECT_EQ(guest_welcome.peers[0].peer_id, host.id());
    EXPECT_EQ(guest_welcome.peers[0].name, "Host");
    EXPECT_EQ(guest_welcome.host, host.id());

    ASSERT_TRUE(host.wait(has<FromRelay::Forwarded>(5)));
    // The relay announces the guest before it forwards anything from it, so once the frames are
    // there the arrival is already among the items.
    auto joined = host.messages<FromRelay::PeerJoined>();
    ASSERT_EQ(joined.size(), 1u);
    EXPECT_EQ(joined[0].peer_id, guest.id());
    EXPECT_EQ(joined[0].name, "Guest");
    auto frames = host.forwarded();
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(frames[i].first, guest.id());
        EXPECT_EQ(frames[i].second, write_frame(cursor(float(i), 0.5f)));
    }

    // The host answers the guest alone.
    host.conn->unicast(guest.id(), Frame{Frame::RequestSnapshot{}});
    ASSERT_TRUE(guest.wait(has<FromRelay::Forwarded>()));
    // A frame without fields is written as its tag alone.
    EXPECT_EQ(guest.forwarded().front(), std::make_pair(host.id(), std::string(R"({"frame":"request_snapshot"})")));
    EXPECT_TRUE(guest.texts().empty());
}

TEST_F(RelayClient, ThreePeersBroadcastReachesTheOthersAndUnicastOnlyItsAddressee) {
    const std::string room = fresh_room();
    Peer a = join(room, "a", "token-a");
    Peer b = join(room, "b");
    Peer c = join(room, "c");
    EXPECT_EQ(c.messages<FromRelay::Welcome>().front().peers.size(), 2u);
    // An arrival is told to those already in the room: a sees b and c come, b sees only c.
    ASSERT_TRUE(a.wait(has<FromRelay::PeerJoined>(2)));
    ASSERT_TRUE(b.wait(has<FromRelay::PeerJoined>(1)));

    b.conn->broadcast(cursor(1, 2));
    c.conn->unicast(a.id(), cursor(3, 4));
    ASSERT_TRUE(a.wait(has<FromRelay::Forwarded>(2)));
    ASSERT_TRUE(c.wait(has<FromRelay::Forwarded>(1)));
    // c's note to b leaves after the relay forwarded b's broadcast, so an echo would come first.
    c.conn->unicast(b.id(), cursor(9, 9));
    ASSERT_TRUE(b.wait(has<FromRelay::Forwarded>(1)));
    EXPECT_EQ(b.forwarded(), (std::vector<std::pair<std::string, std::string>>{{c.id(), write_frame(cursor(9, 9))}}))
        << "a broadcast never comes back to its sender";
    EXPECT_EQ(c.forwarded(), (std::vector<std::pair<std::string, std::string>>{{b.id(), write_frame(cursor(1, 2))}}));
    auto at_a = a.forwarded();
    // The two frames to a come from different senders and may arrive in either order, so both
    // lists are sorted before they are compared.
    std::sort(at_a.begin(), at_a.end());
    auto expected = std::vector<std::pair<std::string, std::string>>{{b.id(), write_frame(cursor(1, 2))},
                                                                     {c.id(), write_frame(cursor(3, 4))}};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(at_a, expected);
}

TEST_F(RelayClient, HostTokenDecidesWhoHostsAndAHostThatComesLaterIsAnnounced) {
    const std::string room = fresh_room();
    Peer guest = join(room, "early guest");
    // A room that nobody has entered with a token has no host, and the welcome says so by leaving
    // the field unset.
    EXPECT_FALSE(guest.messages<FromRelay::Welcome>().front().host.has_value());

    Peer host = join(room, "host", "right-token");
    EXPECT_EQ(host.messages<FromRelay::Welcome>().front().host, host.id());
    // The guest's welcome named no host, so this message is how it learns of one that arrives
    // later.
    ASSERT_TRUE(guest.wait(has<FromRelay::HostChanged>()));
    EXPECT_EQ(guest.messages<FromRelay::HostChanged>().front().host, host.id());

    // Another token does not make a host: the joiner is told why and never enters the room.
    Peer pretender{client::connect(*rt::RUNTIME, relay_->url(), room, "pretender", "wrong-token"), {}};
    // Once this text has come the connection is over, so the checks that follow see all that the
    // pretender got.
    ASSERT_TRUE(pretender.wait([](const auto& items) { return has_text(items, "disconnected"); }));
    EXPECT_TRUE(pretender.messages<FromRelay::Welcome>().empty());
    // The refusal reaches the pretender twice: as a notice of the relay, which ends in ": not
    // joined", and as the reason in the client's own closing text.
    ASSERT_EQ(pretender.messages<FromRelay::Notice>().size(), 1u);
    EXPECT_EQ(pretender.messages<FromRelay::Notice>().front().text, "host token does not match this room: not joined");
    EXPECT_EQ(pretender.texts(), std::vector<std::string>{"disconnected: host token does not match this room"});
    // The host's note leaves after the pretender's join was handled, so a host change or an
    // arrival would come first.
    host.conn->unicast(guest.id(), cursor(0, 0));
    ASSERT_TRUE(guest.wait(has<FromRelay::Forwarded>()));
    EXPECT_EQ(guest.messages<FromRelay::HostChanged>().size(), 1u);
    EXPECT_TRUE(guest.messages<FromRelay::PeerJoined>().size() == 1u) << "only the host arrived";

    // The token holder reconnecting takes the host over.
    Peer again = join(room, "host", "right-token");
    // The earlier host is still connected with the same token. The newer holder becomes host all
    // the same.
    EXPECT_EQ(again.messages<FromRelay::Welcome>().front().host, again.id());
    // Waits for two because the first change, from no host to the first one, is still counted.
    ASSERT_TRUE(guest.wait(has<FromRelay::HostChanged>(2)));
    EXPECT_EQ(guest.messages<FromRelay::HostChanged>().back().host, again.id());
}

TEST_F(RelayClient, AHostThatLeavesLeavesTheRoomHostlessButKeepsItsToken) {
    const std::string room = fresh_room();
    Peer host = join(room, "host", "the-token");
    Peer guest = join(room, "guest");
    const std::string host_id = host.id();
    // The Peer holds the only handle, so the reset ends the connection and the relay tells the
    // guest.
    host.conn.reset();
    ASSERT_TRUE(guest.wait(has<FromRelay::PeerLeft>()));
    EXPECT_EQ(guest.messages<FromRelay::PeerLeft>().front().peer, host_id);

    // The room keeps its token: another token is refused, and a guest without one still joins.
    Peer pretender{client::connect(*rt::RUNTIME, relay_->url(), room, "pretender", "another-token"), {}};
    ASSERT_TRUE(pretender.wait([](const auto& items) { return has_text(items, "disconnected"); }));
    EXPECT_TRUE(pretender.messages<FromRelay::Welcome>().empty());
    Peer late_guest = join(room, "late guest");
    // Neither the host that left nor the refused pretender may appear as host here.
    EXPECT_FALSE(late_guest.messages<FromRelay::Welcome>().front().host.has_value());
    ASSERT_TRUE(guest.wait(has<FromRelay::PeerJoined>()));
    EXPECT_EQ(guest.messages<FromRelay::PeerJoined>().front().name, "late guest") << "the pretender never entered";
    EXPECT_TRUE(guest.messages<FromRelay::HostChanged>().empty());  // no message can name "no host"
    Peer back = join(room, "host", "the-token");
    EXPECT_EQ(back.messages<FromRelay::Welcome>().front().host, back.id());
    // The guest has seen no change of host so far, as checked above, so the first one to arrive
    // must name the returned host.
    ASSERT_TRUE(guest.wait(has<FromRelay::HostChanged>()));
    EXPECT_EQ(guest.messages<FromRelay::HostChanged>().front().host, back.id());
}

TEST_F(RelayClient, DroppingTheLastHandleSendsWhatWasQueuedAndLeavesTheRoom) {
    struct Case {
        const char* name;
        bool joined_first;  // else the handle goes while the connection is still opening
    };
    const Case cases[] = {{"after the welcome", true}, {"while still connecting", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both cases run in one test, so the suffix gives each a room of its own. Otherwise the
        // arrivals of the first case would mix with those of the second.
        const std::string room = fresh_room() + (c.joined_first ? "-joined" : "-connecting");
        Peer stay = join(room, "stay");
        // join() returns after the welcome, while connect() returns at once with the connection
        // still opening. In that second case the join itself is also still to be sent.
        Peer leave = c.joined_first
                         ? join(room, "leave")
                         : Peer{client::connect(*rt::RUNTIME, relay_->url(), room, "leave", std::nullopt), {}};
        leave.conn->broadcast(cursor(7, 8));
        leave.conn->broadcast(cursor(9, 10));
        // The handle goes straight after the two broadcasts, with no wait, so the client has to
        // deliver what is queued before it closes.
        leave.conn.reset();
        // The departure is the last thing the relay says about this peer. When it has arrived, the
        // arrival and both frames must be there too, and the checks below need no wait of their
        // own.
        ASSERT_TRUE(stay.wait(has<FromRelay::PeerLeft>()));
        const auto joined = stay.messages<FromRelay::PeerJoined>();
        ASSERT_EQ(joined.size(), 1u);
        const std::string leaving_id = joined.front().peer_id;
        EXPECT_EQ(stay.messages<FromRelay::PeerLeft>().front().peer, leaving_id);
        EXPECT_EQ(stay.forwarded(),
                  (std::vector<std::pair<std::string, std::string>>{{leaving_id, write_frame(cursor(7, 8))},
                                                                    {leaving_id, write_frame(cursor(9, 10))}}));
    }
}

TEST_F(RelayClient, BadMessagesAreReportedAndReadingGoesOn) {
    const std::string room = fresh_room();
    Peer victim = join(room, "victim");
    RawPeer sender(relay_->url(), room);
    struct Case {
        std::string mode;
        std::string text;
        std::string item;  // expected item, empty: none
    };
    // Columns count from 1. In the second text the object's closing brace is column 31, the space
    // is 32 and the stray brace is 33, which is the place reported. An error inside a payload
    // carries no position.
    const Case cases[] = {
        {"text", "not json", "bad msg: expected ident at line 1 column 2"},
        {"text", R"({"type":"peer_left","peer":"x"} {})", "bad msg: trailing characters at line 1 column 33"},
        {"text", R"({"type":"hello"})",
         "bad msg: unknown variant `hello`, expected one of `welcome`, `peer_joined`, `peer_left`, "
         "`host_changed`, `forwarded`, `notice` at line 1 column 16"},
        {"text", R"({"type":"forwarded","from":"x","payload":{"frame":"Cursor","x":1,"y":2}})",
         "bad msg: unknown variant `Cursor`, expected one of `cursor`, `viewport`, `selection`, `identity`, "
         "`request_snapshot`, `snapshot`, `propose_add`, `propose_move`, `propose_resize`, `propose_remove`, "
         "`block_added`, `block_moved`, `block_resized`, `block_removed`, `propose_add_comment`, "
         "`propose_save_comment`, `propose_resolve_comment`, `propose_delete_comment`, `comment_added`, "
         "`comment_resolved`, `comment_deleted`, `file_query`, `file_matches`, `agent_session_shared`, "
         "`agent_input_draft`, `propose_agent_prompt`, `propose_agent_abort`, `propose_agent_readonly`, "
         "`propose_agent_provider`, `request_models`, `provider_catalog`, `agent_update`, `notice`"},
        {"binary", "{\"type\":\"notice\",\"level\":\"x\",\"text\":\"y\"}", ""},
        {"ping", "hello", ""},
    };
    std::size_t expected_texts = 0;
    for (const Case& c : cases) {
        // All cases go through one sender's socket one after the other, so their reports must come
        // in the order of the table.
        sender.inject(victim.id(), c.mode, c.text);
        if (!c.item.empty()) ++expected_texts;
    }
    // A valid message after the bad ones still arrives, and arrives last.
    sender.broadcast(cursor(1, 1));
    ASSERT_TRUE(victim.wait(has<FromRelay::Forwarded>()));
    std::vector<std::string> expected;
    for (const Case& c : cases) {
        if (!c.item.empty()) expected.push_back(c.item);
    }
    // Comparing the whole list also shows that the binary message and the ping left no text,
    // though the binary one holds what would be a valid notice as text.
    EXPECT_EQ(victim.texts(), expected);
    EXPECT_EQ(victim.texts().size(), expected_texts);
    // The last item is the forwarded frame, a message and not a report, so reading went on past
    // each bad message.
    EXPECT_TRUE(std::holds_alternative<FromRelay>(victim.items.back()));
}

TEST_F(RelayClient, ARelayThatClosesEndsWithDisconnected) {
    const std::string room = fresh_room();
    RawPeer sender(relay_->url(), room);
    struct Case {
        const char* mode;
        const char* reason;  // what the relay's close frame says
        const char* item;
    };
    // The reason follows after ": " only when there is one. An empty reason and a connection cut
    // without a close frame look the same to the user of the client.
    const Case cases[] = {
        {"close", "bye", "disconnected: bye"},
        {"close", "", "disconnected"},
        {"abort", "bye", "disconnected"},  // no close frame, no reason
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.mode) + " " + c.reason);
        const char* mode = c.mode;
        // All targets use the same room but leave it one by one, and the name tells the cases
        // apart.
        Peer target = join(room, std::string("target-") + mode + c.reason);
        sender.inject(target.id(), mode, c.reason);
        ASSERT_TRUE(target.wait([](const auto& items) { return has_text(items, "disconnected"); }));
        // Throws if the last item is a message instead of a text, which fails the test as well.
        EXPECT_EQ(std::get<std::string>(target.items.back()), c.item);
        const std::size_t seen = target.items.size();
        target.settle();
        EXPECT_EQ(target.items.size(), seen) << "nothing follows disconnected";
        // Sending on an ended connection must neither fail nor add an item, so the count taken
        // above still holds after the second pause.
        target.conn->broadcast(cursor(0, 0));  // dropped without a word
        target.settle();
        EXPECT_EQ(target.items.size(), seen);
        EXPECT_EQ(target.texts(), std::vector<std::string>{c.item});
    }
}

TEST_F(RelayClient, TheRelayKeepsItsContract) {
    const std::string room = fresh_room();
    {
        SCOPED_TRACE("a connection must join first");
        // The empty room name keeps RawPeer from joining, so the send below is the first message
        // the relay sees.
        RawPeer stranger(relay_->url(), "");
        stranger.send(R"({"type":"send","to":null,"payload":{"frame":"request_snapshot"}})");
        ASSERT_TRUE(stranger.wait_for(1));
        // The relay first explains and then closes, so the notice can be read before the
        // connection ends.
        EXPECT_EQ(notice_of(stranger.received()[0]), "the first message must be a join");
        EXPECT_TRUE(stranger.wait_closed());
    }
    // The member joins before the raw peer and only listens: what the raw peer sends to everyone
    // arrives here.
    Peer member = join(room, "member");
    RawPeer raw(relay_->url(), room);
    {
        SCOPED_TRACE("`from` is the sender's id whatever the sender writes");
        // The message claims another sender. The relay must put in the id it gave to this
        // connection.
        raw.send(R"({"type":"send","from":"forged","to":null,"payload":{"frame":"request_snapshot"}})");
        ASSERT_TRUE(member.wait(has<FromRelay::Forwarded>()));
        EXPECT_EQ(member.forwarded().front().first, raw.id());
    }
    {
        SCOPED_TRACE("a payload is forwarded as it was written, repeated keys and all");
        raw.send(R"({"type":"send","to":null,"payload": {"frame":"cursor","x":1.50,"x":2,"y":1} ,"extra":[]})");
        ASSERT_TRUE(member.wait([](const auto& items) { return has_text(items, "bad msg: "); }));
        // The complaint about the second x proves that both keys reached the client. Had the relay
        // parsed the payload and written it anew, one of them would have been lost.
        EXPECT_EQ(member.texts(), std::vector<std::string>{"bad msg: duplicate field `x`"});
    }
    {
        SCOPED_TRACE("unknown addressees and message types are answered with a notice");
        raw.send(R"({"type":"send","to":"nobody","payload":{"frame":"request_snapshot"}})");
        raw.send(R"({"type":"shout"})");
        // Three messages in all: the welcome at index 0, then one notice for each of the two
        // sends, in the order they were sent.
        ASSERT_TRUE(raw.wait_for(3));
        EXPECT_EQ(notice_of(raw.received()[1]), "no peer `nobody` in this room");
        EXPECT_EQ(notice_of(raw.received()[2]).rfind("bad message: unknown message type `shout`", 0), 0u);
    }
    {
        SCOPED_TRACE("a room that empties keeps its host token");
        // A separate room, since `member` and `raw` are still in the other one and would keep it
        // from emptying.
        const std::string lone = room + "-lone";
        Peer first = join(lone, "first", "token-one");
        EXPECT_EQ(first.messages<FromRelay::Welcome>().front().host, first.id());
        first.conn.reset();
        // This join races with the departure of `first`. Either the welcome still lists `first`
        // and a PeerLeft follows, or the list is already empty, so the wait accepts both.
        Peer watcher = join(lone, "watcher");
        // Once the relay has seen the first peer go, the room has no members but its binding.
        ASSERT_TRUE(watcher.wait([&](const auto&) {
            return !watcher.messages<FromRelay::PeerLeft>().empty() ||
                   watcher.messages<FromRelay::Welcome>().front().peers.empty();
        }));
        watcher.conn.reset();
        Peer second{client::connect(*rt::RUNTIME, relay_->url(), lone, "second", "token-two"), {}};
        ASSERT_TRUE(second.wait([](const auto& items) { return has_text(items, "disconnected"); }));
        // The room had no members left to remember the token, so this refusal shows that the relay
        // itself keeps the binding.
        EXPECT_EQ(second.texts(), std::vector<std::string>{"disconnected: host token does not match this room"});
        Peer again = join(lone, "first", "token-one");
        EXPECT_EQ(again.messages<FromRelay::Welcome>().front().host, again.id());
    }
}

TEST_F(RelayClient, UnusableAddressesGiveOneConnectFailedAndNothingElse) {
    struct Case {
        std::string url;
        std::optional<std::string> token;
        std::string item_prefix;
    };
    // The first four addresses are turned down for their form, or for a token that would travel
    // unencrypted. The last one is well formed and fails in the attempt, so only the common start
    // of its text is compared.
    const Case cases[] = {
        {"http://127.0.0.1:1/", std::nullopt, "connect failed: relay address `http://127.0.0.1:1/` is not a ws://"},
        {"127.0.0.1:8787", std::nullopt, "connect failed: relay address `127.0.0.1:8787` is not a ws://"},
        {"ws:///nohost", std::nullopt, "connect failed: relay address `ws:///nohost` has no host"},
        {"ws://relay.example.invalid/", std::string("token"), "connect failed: a host token is sent only over wss://"},
        {"ws://127.0.0.1:1/", std::nullopt, "connect failed: "},  // nothing listens on port 1
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        Peer peer{client::connect(*rt::RUNTIME, c.url, "room", "name", c.token), {}};
        // Any item ends the wait, so an unexpected message would show up in the checks below
        // instead of being waited past.
        ASSERT_TRUE(peer.wait([](const auto& items) { return !items.empty(); }));
        // A broadcast after the failure must not bring a second report, so exactly one item is
        // expected after the pause.
        peer.conn->broadcast(cursor(1, 1));
        peer.settle();
        ASSERT_EQ(peer.items.size(), 1u);
        EXPECT_EQ(std::get<std::string>(peer.items[0]).rfind(c.item_prefix, 0), 0u)
            << std::get<std::string>(peer.items[0]);
    }
}

// A relay that cannot be reached is named with why, in words, whatever the layer that failed.
TEST_F(RelayClient, AnUnreachableRelayIsNamedWithWhyInWords) {
    // A port that was free a moment ago refuses; a listener that never answers the upgrade is silent.
    int closed_port = 0;
    ::close(zanfold::testing::listen_on_loopback(closed_port));
    int silent_port = 0;
    // Nobody accepts on this socket. The system still completes the TCP connection from the listen
    // queue, so the client gets through and then waits for an upgrade that does not come.
    const int silent = zanfold::testing::listen_on_loopback(silent_port);
    struct Case {
        std::string url;
        int timeout_ms;
        std::string item;
    };
    // Only the silent listener has to run into its limit, so it gets a short one, and 2000 ms is
    // reported as "2 s". The other two fail with an error of their own well before 10 s.
    const Case cases[] = {
        {fmt::format("ws://127.0.0.1:{}", closed_port), 10000,
         fmt::format("connect failed: 127.0.0.1:{}: connection refused", closed_port)},
        {"ws://relay.example.invalid/", 10000, "connect failed: relay.example.invalid: name not found"},
        {fmt::format("ws://127.0.0.1:{}", silent_port), 2000,
         fmt::format("connect failed: 127.0.0.1:{}: no answer in 2 s", silent_port)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        client::ConnectOptions options;
        options.connect_timeout_ms = c.timeout_ms;
        Peer peer{client::connect(*rt::RUNTIME, c.url, "room", "name", std::nullopt, options), {}};
        ASSERT_TRUE(peer.wait([](const auto& items) { return !items.empty(); }));
        peer.settle();
        // Comparing the whole list after the pause also shows that the failure was reported only
        // once.
        EXPECT_EQ(peer.texts(), std::vector<std::string>{c.item});
    }
    ::close(silent);
}

TEST(RelayClientRefusal, AHostTokenTravelsOnlyOverTlsOrToThisMachine) {
    struct Case {
        const char* url;
        bool token;
        bool refused;
    };
    const Case cases[] = {
        {"ws://127.0.0.1:9/", true, false},
        {"ws://localhost:9/", true, false},
        {"ws://[::1]:9/", true, false},
        {"wss://relay.example.org/", true, false},
        {"ws://relay.example.org/", false, false},
        {"ws://relay.example.org/", true, true},
        {"ws://10.0.0.2:9/", true, true},
        {"WS://127.0.0.1:9/", true, false},
        {"ftp://127.0.0.1/", false, true},
        {"", false, true},
    };
    for (const Case& c : cases) {
        // A value means the address is refused, and no value means it may be used. No connection
        // is opened, so the example hosts need not exist.
        EXPECT_EQ(client::refuse_address(c.url, c.token).has_value(), c.refused) << c.url;
    }
}

TEST(RelayClientUrl, TheRoomIsAddedToTheQueryEscaped) {
    struct Case {
        const char* url;
        const char* room;
        const char* expected;
    };
    // A room already in the query is replaced and the new one goes last, while the other keys keep
    // their order. The escape in q=a%26b must stay as it is, since a bare & would split the value
    // in two. An address without a path gets a "/".
    const Case cases[] = {
        {"ws://127.0.0.1:8787", "abc123", "ws://127.0.0.1:8787/?room=abc123"},
        {"wss://relay.example.org/", "abc123", "wss://relay.example.org/?room=abc123"},
        {"wss://relay.example.org/party/v1", "r", "wss://relay.example.org/party/v1?room=r"},
        {"wss://relay.example.org/p?region=eu&x=1", "r", "wss://relay.example.org/p?region=eu&x=1&room=r"},
        {"wss://relay.example.org/?room=old&k=v", "new", "wss://relay.example.org/?k=v&room=new"},
        {"wss://relay.example.org/?q=a%26b", "r", "wss://relay.example.org/?q=a%26b&room=r"},
        {"ws://[::1]:9", "a b&c=d+e#f/g?h%", "ws://[::1]:9/?room=a%20b%26c%3Dd%2Be%23f%2Fg%3Fh%25"},
        {"ws://127.0.0.1:9", "caf\xC3\xA9", "ws://127.0.0.1:9/?room=caf%C3%A9"},
        {"ws://127.0.0.1:9", "", "ws://127.0.0.1:9/?room="},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(client::connection_url(c.url, c.room), c.expected) << c.url << " " << c.room;
        // The room reads back exactly from the address a proxy sees.
        const QUrlQuery query(QUrl(QString::fromStdString(client::connection_url(c.url, c.room))));
        // Decodes the escapes fully, so a room containing &, = or # must come back as one value,
        // and %2B as a plus sign.
        EXPECT_EQ(query.queryItemValue("room", QUrl::FullyDecoded).toStdString(), c.room) << c.room;
    }
}

TEST(RelayClientTls, ConnectsOverWssWithATrustedCertificateOnly) {
    zanfold::testing::test_app();
    std::string error;
    TestCertificate certificate = TestCertificate::make(&error);
    ASSERT_FALSE(certificate.authority.isEmpty()) << error;
    auto relay = RelayProcess::start({&certificate, true}, &error);
    ASSERT_NE(relay, nullptr) << error;
    // Makes sure the relay really offers TLS, as the rest would prove nothing about certificates
    // otherwise.
    ASSERT_EQ(relay->url().rfind("wss://127.0.0.1:", 0), 0u) << relay->url();

    // The certificate was made for this test, so a client accepts it only when it is given the
    // authority that signed it.
    client::ConnectOptions trusted{certificate.authority};
    Peer host{client::connect(*rt::RUNTIME, relay->url(), "tls", "host", "tls-token", trusted), {}};
    // The first text, if there is one, says why the connection failed. The list is checked first
    // because it is empty when the wait merely ran out of time.
    ASSERT_TRUE(host.wait(has<FromRelay::Welcome>())) << (host.texts().empty() ? "" : host.texts()[0]);
    EXPECT_EQ(host.messages<FromRelay::Welcome>().front().host, host.id());
    Peer guest{client::connect(*rt::RUNTIME, relay->url(), "tls", "guest", std::nullopt, trusted), {}};
    ASSERT_TRUE(guest.wait(has<FromRelay::Welcome>()));
    guest.conn->unicast(host.id(), cursor(5, 6));
    ASSERT_TRUE(host.wait(has<FromRelay::Forwarded>()));
    EXPECT_EQ(host.forwarded().front().second, write_frame(cursor(5, 6)));

    // Without the certificate's authority the TLS check fails and nothing is sent.
    Peer stranger{client::connect(*rt::RUNTIME, relay->url(), "tls", "stranger", std::nullopt), {}};
    ASSERT_TRUE(stranger.wait([](const auto& items) { return !items.empty(); }));
    stranger.settle();
    // One item after the pause: the failed check is reported once, and no welcome or
    // "disconnected" follows it.
    ASSERT_EQ(stranger.items.size(), 1u);
    const std::string failure = std::get<std::string>(stranger.items[0]);
    const std::string where = relay->url().substr(std::string("wss://").size());
    // Only the start is compared, which leaves the wording of the TLS library's own reason open.
    EXPECT_EQ(failure.rfind("connect failed: " + where + ": TLS handshake failed: ", 0), 0u) << failure;
    // A trusted peer joining after the stranger's failure is the host's next arrival.
    Peer late{client::connect(*rt::RUNTIME, relay->url(), "tls", "late", std::nullopt, trusted), {}};
    ASSERT_TRUE(late.wait(has<FromRelay::Welcome>()));
    // The guest was the first arrival, so the second must be the late peer. A stranger that had
    // got in would take that place and change the list of names below.
    ASSERT_TRUE(host.wait(has<FromRelay::PeerJoined>(2)));
    std::vector<std::string> arrivals;
    for (const auto& joined : host.messages<FromRelay::PeerJoined>()) arrivals.push_back(joined.name);
    EXPECT_EQ(arrivals, (std::vector<std::string>{"guest", "late"})) << "the stranger never entered the room";
}

}  // namespace
}  // namespace zanfold::party
