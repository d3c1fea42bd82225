// The party event pump of a window on a real relay: forged relay messages reach the window through
// the relay's test hook, and what the window sends comes back to the injecting room member. Covers
// the back-off, the gates, the welcome and host changes, proposals and announcements, and what
// peers may not send.
#include "support/app_test_support.h"
#include "app/agent_runtime.h"
#include "app/party_pump.h"
#include "app/workspace.h"
#include "model/session_log.h"
#include "party/client.h"
#include "support/relay_injector.h"
#include "support/relay_process.h"
#include "support/render_test_support.h"

#include <QProcess>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

namespace zanfold::app {
namespace {

using party::Frame;
using party::FromRelay;
using testing::pump_until;
namespace frames = party::frames;
using party_pump::Gate;

// The argument counts the attempts already made: 0 waits 500 ms, 4 waits 8000 ms, and 5 would
// double to 16000 ms but is held at 15000 ms.
TEST(PartyPumpRules, BackOffDoublesFromHalfASecondUpToFifteenSeconds) {
    const std::uint32_t expected[] = {500, 1000, 2000, 4000, 8000, 15000, 15000, 15000};
    for (std::uint32_t attempts = 0; attempts < std::size(expected); ++attempts)
        EXPECT_EQ(party_pump::reconnect_delay_ms(attempts), expected[attempts]) << attempts;
    // The largest count must still give the cap; doubling without a bound on the exponent would
    // overflow here.
    EXPECT_EQ(party_pump::reconnect_delay_ms(std::numeric_limits<std::uint32_t>::max()), 15000u);
}

// Two steps are checked apart: which gate a frame kind belongs to, and whether a gate lets a frame
// through for the window's role and the sender. Presence and file queries come from any peer,
// proposals and requests go to the host, announcements come from the host.
TEST(PartyPumpRules, GatesByFrameKindAndRole) {
    struct Case {
        Frame frame;
        Gate gate;
    };
    const Case cases[] = {
        {Frame{frames::Cursor{1, 2}}, Gate::AnyPeer},
        {Frame{frames::Identity{"a", 1}}, Gate::AnyPeer},
        {Frame{frames::FileQuery{1, "q", 5}}, Gate::AnyPeer},
        {Frame{frames::RequestSnapshot{}}, Gate::HostOnly},
        {Frame{frames::ProposeMove{1, {}}}, Gate::HostOnly},
        {Frame{frames::ProposeAddComment{1, 0, 0, "", ""}}, Gate::HostOnly},
        {Frame{frames::RequestModels{"p"}}, Gate::HostOnly},
        {Frame{frames::BlockMoved{1, {}}}, Gate::FromHost},
        {Frame{frames::CommentDeleted{1, 2}}, Gate::FromHost},
        {Frame{frames::FileMatches{1, {}}}, Gate::FromHost},
        {Frame{frames::ProviderCatalog{}}, Gate::FromHostElsewhere},
        {Frame{frames::AgentUpdate{}}, Gate::FromHostElsewhere},
    };
    for (const auto& c : cases) EXPECT_EQ(party_pump::gate_of(c.frame), c.gate) << c.frame.value.index();

    // The sender and the host are compared by peer id. With no host named both can be empty and
    // equal, and the frame must still not count as the host's. The last gate also turns away a
    // window that is itself the host, even for frames under its own id.
    struct Pass {
        Gate gate;
        bool is_host;
        const char* from;
        const char* host;
        bool handled;
    };
    const Pass passes[] = {
        {Gate::AnyPeer, false, "x", "", true},
        {Gate::HostOnly, true, "g", "me", true},
        {Gate::HostOnly, false, "h", "h", false},  // a proposal reaching a guest
        {Gate::FromHost, false, "h", "h", true},
        {Gate::FromHost, false, "g", "h", false},  // an announcement from a guest
        {Gate::FromHost, false, "", "", false},    // no host named
        {Gate::FromHostElsewhere, false, "h", "h", true},
        {Gate::FromHostElsewhere, true, "me", "me", false},
    };
    for (const auto& p : passes)
        EXPECT_EQ(party_pump::passes_gate(p.gate, p.is_host, p.from, p.host), p.handled)
            << static_cast<int>(p.gate) << " from " << p.from;
}

// The check runs on a single frame without a canvas, so it can refuse bad numbers and ids that
// clash within the frame, but not clashes with blocks already held. Those are covered by the test
// of reused ids further down.
TEST(PartyPumpRules, RefusesGeometryAndIdsPeersMayNotSend) {
    // Each ordered comparison with NaN is false, so a test such as "greater than the limit" lets
    // it pass; it needs a case of its own beside infinity.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // 2^63 is the first id refused here. Keeping received ids below it leaves the 64-bit counter
    // far from wrapping when it is raised to a received id and then counted on.
    const std::uint64_t big = std::uint64_t{1} << 63;
    blocks::Block far = testing::code_at(1, {{2e15f, 0}, 100, 100});
    blocks::Block high_id = testing::code_at(big, {{0, 0}, 100, 100});
    blocks::Block comment_id = testing::code_at(2, {{0, 0}, 100, 100});
    comment_id.comments.push_back({big, 0, 0, "", "", false});
    // Blocks and comments share one id counter: a comment holding its block's id, or two blocks
    // holding one, would make every later change to that id ambiguous.
    blocks::Block own_id = testing::code_at(5, {{0, 0}, 100, 100});
    own_id.comments.push_back({5, 0, 0, "", "", false});
    // Valid on its own, with block 6 and comment 7. It clashes only in a snapshot that also holds
    // a block 7, which shows that ids are compared across the blocks of a snapshot and not just
    // within one.
    blocks::Block comment_seven = testing::code_at(6, {{0, 0}, 100, 100});
    comment_seven.comments.push_back({7, 0, 0, "", "", false});
    struct Case {
        const char* name;
        Frame frame;
        bool usable;
    };
    // NaN as a size is usable while infinity is not, because a resize has a minimum to fall back
    // on. A position has no such value, so NaN is refused for a cursor.
    const Case cases[] = {
        {"cursor", Frame{frames::Cursor{10, -20}}, true},
        {"cursor beyond the world", Frame{frames::Cursor{1e16f, 0}}, false},
        {"cursor NaN", Frame{frames::Cursor{nan, 0}}, false},
        {"viewport", Frame{frames::Viewport{{5, 5}, 3.0f}}, true},
        {"viewport zero zoom", Frame{frames::Viewport{{5, 5}, 0.0f}}, false},
        {"viewport infinite pan", Frame{frames::Viewport{{inf, 5}, 1.0f}}, false},
        {"move", Frame{frames::ProposeMove{3, {1, 2}}}, true},
        {"move far", Frame{frames::BlockMoved{3, {0, -3e15f}}}, false},
        {"move id 2^63", Frame{frames::ProposeMove{big, {1, 2}}}, false},
        {"resize NaN takes the minimum", Frame{frames::ProposeResize{3, nan, 10}}, true},
        {"resize infinite", Frame{frames::ProposeResize{3, inf, 10}}, false},
        {"added far", Frame{frames::BlockAdded{far}}, false},
        {"added id 2^63", Frame{frames::BlockAdded{high_id}}, false},
        {"added comment id 2^63", Frame{frames::BlockAdded{comment_id}}, false},
        {"snapshot counter 2^64-1", Frame{frames::Snapshot{{}, {}, "", ~std::uint64_t{0}}}, false},
        {"snapshot", Frame{frames::Snapshot{{testing::code_at(4, {{0, 0}, 10, 10})}, {}, "", 9}}, true},
        {"snapshot with a comment on its block's id", Frame{frames::Snapshot{{own_id}, {}, "", 9}}, false},
        {"snapshot with one id twice",
         Frame{frames::Snapshot{{comment_seven, testing::code_at(7, {{0, 0}, 10, 10})}, {}, "", 9}}, false},
        {"added with a comment on its block's id", Frame{frames::BlockAdded{own_id}}, false},
        {"added with its own comment", Frame{frames::BlockAdded{comment_seven}}, true},
        {"comment id 2^63", Frame{frames::ProposeSaveComment{1, big, "x"}}, false},
        {"add spec far", Frame{party::AddSpec{party::AddSpec::Diff{"d", "", {{0, 0}, 1e17f, 10}}}}, false},
    };
    for (const auto& c : cases) EXPECT_EQ(party_pump::frame_is_usable(c.frame), c.usable) << c.name;
}

// With a limit of 2, peer "a" is taken at 0 and 10 ms, gets FirstDropped at 20 and Dropped at 999,
// then starts a new window at 1000. Peer "b" began at 30, so 1029 is 999 ms later and still its
// first window, where it is the second proposal and is taken.
TEST(PartyPumpRules, CommentProposalsAreCountedPerPeerInOneSecondWindows) {
    using Verdict = party_pump::ProposalRate::Verdict;
    using std::chrono::milliseconds;
    party_pump::ProposalRate rate(2);
    // The time is passed in, so the test needs no sleeping. The last case may go back from 1999 to
    // 1029 ms because each peer has its own window.
    const auto t0 = std::chrono::steady_clock::now();
    struct Case {
        const char* peer;
        int at_ms;
        Verdict verdict;
    };
    const Case cases[] = {
        {"a", 0, Verdict::Taken},    {"a", 10, Verdict::Taken},          {"a", 20, Verdict::FirstDropped},
        {"b", 30, Verdict::Taken},   {"a", 999, Verdict::Dropped},       {"a", 1000, Verdict::Taken},
        {"a", 1500, Verdict::Taken}, {"a", 1999, Verdict::FirstDropped}, {"b", 1029, Verdict::Taken},
    };
    // FirstDropped is kept apart from Dropped so that a caller can tell the peer once per window
    // instead of once per lost proposal.
    for (const auto& c : cases)
        EXPECT_EQ(rate.admit(c.peer, t0 + milliseconds(c.at_ms)), c.verdict) << c.peer << " at " << c.at_ms;
}

// A window in a party on a real relay, with a room member that forges what it receives.
class PartyPump : public testing::WorkspaceFixture {
protected:
    // Opens the window but joins no room. Each test calls host() or join() first, since the role
    // decides the order in which the window and the injector enter.
    void SetUp() override {
        WorkspaceFixture::SetUp();
        std::string error;
        relay_ = testing::RelayProcess::start({}, &error);
        ASSERT_TRUE(relay_) << error;
        room_ = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        ws = open();
    }
    void TearDown() override {
        // The window goes first, while the relay still runs and before the base fixture takes down
        // what the window was opened on.
        ws.reset();
        WorkspaceFixture::TearDown();
    }
    // The window hosts (with a token, so the relay names it host) and the injector joins.
    void host() {
        // The window enters before the injector, and its role is awaited before anyone else comes
        // in. The last wait makes sure the injector is in the window's peer list, as tests look up
        // its name and colour there.
        ws->start_party_with(false, room_, relay_->url(), "me", "token");
        ASSERT_TRUE(pump_until([&] { return ws->party_session().party() && ws->party_session().party()->is_host(); }));
        injector.emplace(relay_->url(), room_);
        ASSERT_TRUE(pump_until([&] { return ws->party_session().party()->peers.contains(injector->id()); }));
    }
    // The window joins the room of the injector (which the relay names no host).
    void join() {
        // The injector enters first and without a token, so the room has no host when the window
        // arrives. The wait for the own peer id matters because forward() and deliver() address
        // the window by it.
        injector.emplace(relay_->url(), room_);
        ws->start_party_with(true, room_, relay_->url(), "me", std::nullopt);
        ASSERT_TRUE(pump_until(
            [&] { return ws->party_session().party() && !ws->party_session().party()->own_peer_id.empty(); }));
    }
    // Wraps a frame as if the relay passed it on from the given sender. That id need not belong to
    // a room member: tests use names such as "other" or "p" to play further peers.
    void forward(const std::string& from, Frame frame) {
        injector->forward(ws->party_session().party()->own_peer_id, from, std::move(frame));
    }
    // Sends a message of the relay itself, such as a welcome or a host change, where forward()
    // sends a peer's frame.
    void deliver(FromRelay message) { injector->deliver(ws->party_session().party()->own_peer_id, std::move(message)); }
    // Everything delivered before has been handled: a cursor sent last has arrived.
    void settle() {
        // Each call uses a new number, so a cursor left by an earlier call cannot end the wait. A
        // cursor passes its gate in either role, and the sender "sync" has a rate count of its
        // own, so a burst from another peer does not cost this marker. It relies on messages being
        // handled in the order they were sent.
        const float mark = static_cast<float>(++marks_);
        forward("sync", Frame{frames::Cursor{mark, mark}});
        ASSERT_TRUE(pump_until([&] {
            // A window without a party has no cursors to look at; the wait then runs out and the
            // test fails instead of reading an empty optional.
            if (!ws->party_session().party()) return false;
            const auto c = ws->party_session().party()->cursors.find("sync");
            return c != ws->party_session().party()->cursors.end() && c->second.x == mark;
        }));
    }
    // Gives an empty string when no toast is up, and a copy otherwise, so the text stays valid
    // when the next toast replaces it.
    std::string flash_text() const {
        return ws->overlays().flash_message() ? std::string(ws->overlays().flash_message()->message.view())
                                              : std::string();
    }

    std::unique_ptr<testing::RelayProcess> relay_;
    std::string room_;
    std::shared_ptr<Workspace> ws;
    // Filled by host() or join() and empty before that. A test that joins more than once resets it
    // between rounds.
    std::optional<testing::RelayInjector> injector;
    int marks_ = 0;
};

// The label marks the host state object. A welcome naming this window as host, as after a
// reconnect, must leave the object alone; a host change to this window must replace it, and then
// the label is no longer "kept".
TEST_F(PartyPump, WelcomeKeepsAHostStateAndAHostChangeToSelfBuildsAFreshOne) {
    host();
    ws->party_session().live_party()->host_state->project_label = "kept";
    const std::string me = ws->party_session().party()->own_peer_id;
    // The injector is listed so that it stays a known peer, since a welcome drops those it does
    // not name.
    deliver(FromRelay{FromRelay::Welcome{me, room_, {{injector->id(), "injector", 1}}, me}});
    settle();
    ASSERT_TRUE(ws->party_session().party()->host_state);
    EXPECT_EQ(ws->party_session().party()->host_state->project_label, "kept");

    deliver(FromRelay{FromRelay::HostChanged{me}});
    ASSERT_TRUE(pump_until([&] { return flash_text() == "You are now the host"; }));
    ASSERT_TRUE(ws->party_session().party()->host_state);
    EXPECT_NE(ws->party_session().party()->host_state->project_label, "kept");
}

TEST_F(PartyPump, WelcomeAsGuestAsksTheHostForASnapshotAndPrunesGonePeers) {
    join();
    EXPECT_FALSE(ws->party_session().party()->has_host());  // the relay named no host: no snapshot asked for
    // Traces of a peer that left unseen. The welcome below lists the host alone, so the cursor,
    // the viewport and the follow of this id all have to go.
    ws->party_session().live_party()->cursors["gone"] = {1, 1};
    ws->party_session().live_party()->viewports["gone"] = {{0, 0}, 1};
    ws->party_session().live_party()->follow = "gone";
    const std::string me = ws->party_session().party()->own_peer_id, host_id = injector->id();
    deliver(FromRelay{FromRelay::Welcome{me, room_, {{host_id, "host", 1}}, host_id}});
    // The request is sent while the welcome is handled, so its arrival at the injector shows that
    // the message has been processed and the checks below can run.
    ASSERT_TRUE(injector->wait_frame<frames::RequestSnapshot>());
    EXPECT_FALSE(ws->party_session().party()->cursors.contains("gone"));
    EXPECT_FALSE(ws->party_session().party()->viewports.contains("gone"));
    EXPECT_FALSE(ws->party_session().party()->follow);
    EXPECT_FALSE(ws->party_session().party()->reconnecting);
}

TEST_F(PartyPump, AGuestWithoutHostAsksForTheSnapshotOnceAHostIsNamed) {
    join();
    // Only a host keeps this state. When another peer is named host it must be dropped, or the
    // window would hold a role it no longer has.
    ws->party_session().live_party()->host_state = ws->new_host_state();  // as a former host would hold
    deliver(FromRelay{FromRelay::HostChanged{injector->id()}});
    ASSERT_TRUE(injector->wait_frame<frames::RequestSnapshot>());
    EXPECT_FALSE(ws->party_session().party()->host_state);
    EXPECT_EQ(ws->party_session().party()->host_id, injector->id());
}

// A host's shared agent sessions fill a guest's own session log up to the bounds, per join and in all,
// then are dropped with one notice.
TEST_F(PartyPump, SharedAgentSessionsAddABoundedAmountToAGuestsLog) {
    const std::filesystem::path log = session::log_path(project_);
    const auto log_size = [&] { return std::filesystem::exists(log) ? std::filesystem::file_size(log) : 0; };
    session::AgentSession shared{1, 1, "host", std::string(200 * 1024, 'p'), "", {}, {}};
    // Measured with the function that formats a log record, so field names and quoting count as
    // well and the expected file sizes can be exact.
    const std::size_t line = session::record_line(shared).size();
    struct Case {
        const char* name;
        std::uint64_t log_before;  // bytes already in the log
        std::size_t sent;
        std::size_t saved;
    };
    // A record is a little over 200 KiB, so 4 MiB holds 20 of the 30 sent. In the second case the
    // log starts 10 bytes short of room for a third record: two fit, and it is the bound on the
    // whole log that stops the rest, well before the one per join.
    const Case cases[] = {
        {"one join adds at most 4 MiB", 0, 30, party_pump::kMaxSharedSessionBytesPerJoin / line},
        {"a log near 16 MiB takes what fits", session::kMaxLogBytes - 2 * line - 10, 5, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(project_ / ".zanfold");
        // The newline is counted in, so the file has exactly log_before bytes, and the first
        // appended record starts on a line of its own.
        if (c.log_before > 0) testing::write_file(log, std::string(c.log_before - 1, 'x') + "\n");
        join();
        // The injector has to be the host in the window's eyes before it shares anything; the
        // snapshot request shows that the change was handled.
        deliver(FromRelay{FromRelay::HostChanged{injector->id()}});
        ASSERT_TRUE(injector->wait_frame<frames::RequestSnapshot>());
        for (std::size_t i = 0; i < c.sent; ++i) forward(injector->id(), Frame{frames::AgentSessionShared{shared}});
        settle();
        // Exact equality also shows that a record that does not fit is left out whole and never
        // written in part.
        EXPECT_EQ(log_size(), c.log_before + c.saved * line);
        EXPECT_EQ(flash_text(), party_pump::kSharedSessionsStoppedNotice);
        // Ends this join together with its allowance. The first case uses its allowance up, so the
        // second needs a fresh join to have any room.
        ws->leave_party();
        injector.reset();
    }
}

TEST_F(PartyPump, AnUnreadableMessageIsSkippedAndTheBatchGoesOn) {
    host();
    // Raw text goes out as it is, where forward() would build a well-formed message. The cursor
    // sent right after it must still arrive, without the window treating the bad text as a lost
    // connection.
    injector->inject(ws->party_session().party()->own_peer_id, "not json");
    forward("p", Frame{frames::Cursor{3, 4}});
    ASSERT_TRUE(pump_until([&] { return ws->party_session().party()->cursors.contains("p"); }));
    EXPECT_FALSE(ws->party_session().party()->reconnecting);
    EXPECT_FALSE(ws->party_session().party()->reconnect_scheduled);
}

TEST_F(PartyPump, ATransportErrorSchedulesOneReconnectAndLeavingEndsTheCycle) {
    // Nothing listens on port 9 of this machine: the connection fails.
    ws->start_party_with(true, "r", "ws://127.0.0.1:9", "me", std::nullopt);
    ASSERT_TRUE(pump_until([&] { return ws->party_session().party()->reconnect_scheduled; }));
    EXPECT_TRUE(ws->party_session().party()->reconnecting);
    EXPECT_EQ(flash_text(), "Party: reconnecting\u2026 (127.0.0.1:9: connection refused)");
    EXPECT_EQ(ws->party_session().party()->reconnect_reason, "127.0.0.1:9: connection refused");
    // Called directly instead of waiting for the timer. It uses up the scheduled attempt, so the
    // flag is clear until the new connection fails as well.
    ws->reconnect_party();
    EXPECT_EQ(ws->party_session().party()->reconnect_attempts, 1u);
    EXPECT_FALSE(ws->party_session().party()->reconnect_scheduled);
    // The new connection fails too and schedules the next attempt (after 1 s, so not yet made).
    ASSERT_TRUE(pump_until([&] { return ws->party_session().party()->reconnect_scheduled; }));
    ws->reconnect_party();  // still reconnecting: a second attempt counts 2
    EXPECT_EQ(ws->party_session().party()->reconnect_attempts, 2u);
    ASSERT_TRUE(pump_until([&] { return ws->party_session().party()->reconnect_scheduled; }));
    ws->leave_party();
    // With the party gone a late reconnect has nothing to act on and must not bring one back.
    ws->reconnect_party();
    EXPECT_FALSE(ws->party_session().party());
}

TEST_F(PartyPump, TheHostAppliesProposalsAndAnnouncesThem) {
    host();
    ws->canvas().mutable_blocks() = {testing::code_at(5, {{0, 0}, 300, 200}, "a\nb\nc\n")};
    // The counter is set to the last id in use, so the next thing the host numbers gets 6.
    ws->canvas().set_next_id(5);
    const std::string guest = injector->id();

    // The host sends on the proposed 10 by 10 but holds the block at the minimum of 80 by 60.
    // Guests apply the same minimum to what they receive, so both sides end with the same size.
    forward(guest, Frame{frames::ProposeResize{5, 10, 10}});
    const auto resized = injector->wait_frame<frames::BlockResized>();
    ASSERT_TRUE(resized);
    EXPECT_EQ(resized->width, 10.0f);  // the proposed values are announced
    EXPECT_EQ(ws->canvas().blocks()[0].rect.width, 80.0f);
    EXPECT_EQ(ws->canvas().blocks()[0].rect.height, 60.0f);

    forward(guest, Frame{frames::ProposeMove{5, {40, 50}}});
    ASSERT_TRUE(injector->wait_frame<frames::BlockMoved>());
    EXPECT_EQ(ws->canvas().blocks()[0].rect.origin, (blocks::WorldPoint{40, 50}));

    // Comments: reversed ranges, rows beyond the text and blocks taking none are refused.
    ws->canvas().mutable_blocks().push_back(testing::agent_at(6, {{0, 0}, 300, 200}));
    // Arguments are the block, the first and last row, the quoted text and the body. The first
    // four proposals are dropped without an announcement, so the comment that reaches the injector
    // has to be "fine".
    forward(guest, Frame{frames::ProposeAddComment{5, 2, 1, "", "reversed"}});
    forward(guest, Frame{frames::ProposeAddComment{5, 0, 9, "", "beyond"}});
    forward(guest, Frame{frames::ProposeAddComment{6, 0, 0, "", "agent"}});
    forward(guest, Frame{frames::ProposeAddComment{77, 0, 0, "", "missing"}});
    forward(guest, Frame{frames::ProposeAddComment{5, 1, 2, "b\nc", "fine"}});
    const auto added = injector->wait_frame<frames::CommentAdded>();
    ASSERT_TRUE(added);
    EXPECT_EQ(added->comment.body, "fine");
    EXPECT_EQ(added->comment.id, 6u);  // from the workspace's counter
    ASSERT_EQ(ws->canvas().blocks()[0].comments.size(), 1u);
    EXPECT_TRUE(ws->canvas().blocks()[1].comments.empty());

    // A guest's provider choice: only the host's own providers, and never an option-like value.
    forward(guest, Frame{frames::ProposeAgentProvider{6, "elsewhere", ""}});
    forward(guest, Frame{frames::ProposeAgentProvider{6, "--tools=bash", ""}});
    // A refused provider produces no frame to wait for, so settle() marks the point by which both
    // proposals have been handled.
    settle();
    EXPECT_EQ(std::get<blocks::AgentBlock>(ws->canvas().blocks()[1].kind.value).provider.view(), "");
    forward(guest, Frame{frames::ProposeAgentProvider{6, "openrouter", ""}});
    settle();
    EXPECT_EQ(std::get<blocks::AgentBlock>(ws->canvas().blocks()[1].kind.value).provider.view(), "openrouter");

    forward(guest, Frame{frames::RequestSnapshot{}});
    const auto snapshot = injector->wait_frame<frames::Snapshot>();
    ASSERT_TRUE(snapshot);
    // The snapshot carries the host's blocks as they stand now, comments and provider included,
    // and the counter, so a guest can carry on from the same ids.
    EXPECT_EQ(snapshot->blocks, ws->canvas().blocks());
    EXPECT_EQ(snapshot->next_block_id, ws->canvas().next_id());

    forward(guest, Frame{frames::ProposeRemove{5}});
    ASSERT_TRUE(injector->wait_frame<frames::BlockRemoved>());
    EXPECT_EQ(ws->find_block(5), nullptr);

    // A proposed agent block is built by the host state, announced, and its first prompt comes back
    // to the proposer as a draft.
    forward(guest, Frame{party::AddSpec{party::AddSpec::Agent{{{500, 0}, 520, 420}, "explain"}}});
    const auto block = injector->wait_frame<frames::BlockAdded>();
    ASSERT_TRUE(block);
    EXPECT_TRUE(std::holds_alternative<blocks::AgentBlock>(block->block.kind.value));
    EXPECT_EQ(block->block.rect, (blocks::WorldRect{{500, 0}, 520, 420}));
    EXPECT_TRUE(ws->agents().agent_inputs().contains(block->block.id));
    const auto draft = injector->wait_frame<frames::AgentInputDraft>();
    ASSERT_TRUE(draft);
    EXPECT_EQ(draft->block_id, block->block.id);
    EXPECT_EQ(draft->text, "explain");
}

TEST_F(PartyPump, AGuestAppliesTheHostsAnnouncementsOnly) {
    join();
    const std::string me = ws->party_session().party()->own_peer_id, host_id = injector->id();
    // Until the welcome names the injector as host, its announcements would fail their gate, as no
    // host is known.
    deliver(FromRelay{FromRelay::Welcome{me, room_, {{host_id, "host", 1}}, host_id}});
    ASSERT_TRUE(injector->wait_frame<frames::RequestSnapshot>());

    forward(host_id, Frame{frames::Snapshot{
                         {testing::code_at(3, {{0, 0}, 300, 200}), testing::agent_at(8, {{400, 0}, 300, 200})},
                         {"a.rs"},
                         "proj",
                         5}});
    // The snapshot replaces the guest's canvas; waiting for its two blocks also covers the file
    // list and the counter, which come in the same frame.
    ASSERT_TRUE(pump_until([&] { return ws->canvas().blocks().size() == 2; }));
    EXPECT_EQ(ws->canvas().next_id(), 8u);  // the larger of the counter and the highest id
    EXPECT_EQ(ws->overlays().palette_files(), std::vector<std::string>{"a.rs"});
    EXPECT_TRUE(ws->agents().agent_inputs().contains(8));

    // An existing id is replaced where it stands; a new one is appended.
    forward(host_id, Frame{frames::BlockAdded{testing::code_at(3, {{9, 9}, 300, 200}, "new")}});
    forward(host_id, Frame{frames::BlockAdded{testing::code_at(12, {{0, 0}, 300, 200})}});
    // The block sent just before replaced number 3 at {9, 9}; this resize then acts on the
    // replacement and is raised to the minimum width of 80.
    forward(host_id, Frame{frames::BlockResized{3, 10, 10}});
    // Announcements from a guest and proposals at a guest change nothing.
    forward("other", Frame{frames::BlockRemoved{3}});
    forward(host_id, Frame{frames::ProposeRemove{3}});
    // A snapshot whose counter would wrap is refused whole.
    forward(host_id, Frame{frames::Snapshot{{}, {}, "", ~std::uint64_t{0}}});
    settle();
    // Blocks 3, 8 and 12 remain. Both removals were ignored, and so was the last snapshot, which
    // would have emptied the canvas.
    ASSERT_EQ(ws->canvas().blocks().size(), 3u);
    EXPECT_EQ(ws->canvas().blocks()[0].id, 3u);
    EXPECT_EQ(ws->canvas().blocks()[0].rect.origin, (blocks::WorldPoint{9, 9}));
    EXPECT_EQ(ws->canvas().blocks()[0].rect.width, 80.0f);
    EXPECT_EQ(ws->canvas().blocks()[2].id, 12u);
    // The counter follows the new block 12 up from 8, so an id this window hands out later cannot
    // collide with it.
    EXPECT_EQ(ws->canvas().next_id(), 12u);
}

// Ids that one block or comment holds are never given to a second one by an announcement.
TEST_F(PartyPump, AnnouncementsThatReuseAHeldIdAreRefused) {
    join();
    const std::string me = ws->party_session().party()->own_peer_id, host_id = injector->id();
    deliver(FromRelay{FromRelay::Welcome{me, room_, {{host_id, "host", 1}}, host_id}});
    ASSERT_TRUE(injector->wait_frame<frames::RequestSnapshot>());
    // The guest starts with block 3 holding comment 4, and block 8. The ids 3, 4 and 8 are thus
    // taken, and the frames below try to use 4 and 8 again.
    blocks::Block commented = testing::code_at(3, {{0, 0}, 300, 200});
    commented.comments.push_back({4, 0, 0, "x", "kept", false});
    forward(host_id, Frame{frames::Snapshot{{commented, testing::code_at(8, {{400, 0}, 300, 200})}, {}, "p", 8}});
    ASSERT_TRUE(pump_until([&] { return ws->canvas().blocks().size() == 2; }));

    blocks::Block on_comment_id = testing::code_at(4, {{0, 400}, 300, 200});
    // Block 9 itself would be new. Its comment claims id 8, so the block is refused whole and not
    // added without the comment.
    blocks::Block comment_on_block_id = testing::code_at(9, {{0, 400}, 300, 200});
    comment_on_block_id.comments.push_back({8, 0, 0, "x", "y", false});
    forward(host_id, Frame{frames::BlockAdded{on_comment_id}});                        // a comment's id
    forward(host_id, Frame{frames::BlockAdded{comment_on_block_id}});                  // its comment takes a block's id
    forward(host_id, Frame{frames::CommentAdded{8, {4, 0, 0, "x", "moved", false}}});  // another block's comment
    forward(host_id, Frame{frames::CommentAdded{8, {8, 0, 0, "x", "own id", false}}});  // its block's id
    forward(host_id, Frame{frames::CommentAdded{3, {4, 0, 0, "x", "saved", false}}});   // its own: an update
    settle();
    ASSERT_EQ(ws->canvas().blocks().size(), 2u);
    EXPECT_TRUE(ws->canvas().blocks()[1].comments.empty());
    ASSERT_EQ(ws->canvas().blocks()[0].comments.size(), 1u);
    // Of five announcements the last alone has an effect: comment 4 already belongs to block 3, so
    // its body changes from "kept" to "saved" and no second comment appears.
    EXPECT_EQ(ws->canvas().blocks()[0].comments[0].body, "saved");
}

TEST_F(PartyPump, PresenceFromAnyPeerAndAFollowedViewKeptInRange) {
    host();
    const std::string peer = injector->id();
    forward(peer, Frame{frames::Identity{"  ", 0x112233}});
    forward(peer, Frame{frames::Selection{party::SelectionFrame{1, 0, 0, 0, 2}}});
    settle();
    EXPECT_EQ(ws->party_session().party()->peers.at(peer).name, "injector");  // a blank name changes only the colour
    EXPECT_EQ(ws->party_session().party()->peers.at(peer).color, 0x112233u);
    EXPECT_TRUE(ws->party_session().party()->selections.contains(peer));

    struct Case {
        blocks::Viewport sent;
        blocks::Viewport seen;
    };
    // The zoom is held between 0.25 and 1 while the pan is taken as sent: 5.0 becomes 1.0 and 0.01
    // becomes 0.25. The same cases run twice, since a view can arrive before the follow starts or
    // during it.
    const Case cases[] = {
        {{{10, 20}, 0.5f}, {{10, 20}, 0.5f}},
        {{{1, 2}, 5.0f}, {{1, 2}, 1.0f}},
        {{{3, 4}, 0.01f}, {{3, 4}, 0.25f}},
    };
    // A view the peer sent before it was followed is taken in range when the follow starts.
    for (const auto& c : cases) {
        forward(peer, Frame{frames::Viewport{c.sent.pan, c.sent.zoom}});
        // The view has to be stored before the follow begins, otherwise toggle_follow() would find
        // an older one.
        settle();
        ws->toggle_follow(peer);
        EXPECT_EQ(ws->canvas().viewport(), c.seen) << "follow starts at zoom " << c.sent.zoom;
        // Toggling again ends the follow, so the next case starts one anew and takes the stored
        // view at that moment.
        ws->toggle_follow(peer);
        ASSERT_FALSE(ws->party_session().party()->follow);
    }
    // From here the follow stays on, and each view moves the canvas as it arrives.
    ws->toggle_follow(peer);
    for (const auto& c : cases) {
        forward(peer, Frame{frames::Viewport{c.sent.pan, c.sent.zoom}});
        settle();
        EXPECT_EQ(ws->canvas().viewport(), c.seen) << c.sent.zoom;
    }
    // A pan beyond the world is refused: the view stays.
    forward(peer, Frame{frames::Viewport{{1e20f, 0}, 1.0f}});
    settle();
    // The last accepted view is the third case, at zoom 0.25. The refused frame has a valid zoom,
    // and that is not applied on its own either.
    EXPECT_EQ(ws->canvas().viewport(), cases[2].seen);

    forward(peer, Frame{frames::Selection{std::nullopt}});
    deliver(FromRelay{FromRelay::PeerLeft{peer}});
    ASSERT_TRUE(pump_until([&] { return !ws->party_session().party()->peers.contains(peer); }));
    EXPECT_FALSE(ws->party_session().party()->selections.contains(peer));
    // A follow cannot outlive its peer: it would otherwise name an id that sends no more views.
    EXPECT_FALSE(ws->party_session().party()->follow);
    EXPECT_EQ(flash_text(), "injector left");
}

}  // namespace
}  // namespace zanfold::app

namespace zanfold::app {
namespace {

using party::Frame;
using testing::pump_until;
namespace frames = party::frames;

// Adds made on the host's side, by control command or by an agent's tool, must take the same path
// as a guest's proposal: built by the host state, placed on the canvas and announced to the room.
class HostAdds : public PartyPump {
protected:
    // Text that does not parse fails the test but still yields a default value, so the call under
    // test runs and reports its own error too.
    json::Value args(const std::string& text) {
        auto parsed = json::parse_value(text);
        EXPECT_TRUE(parsed) << text;
        return parsed ? parsed.value() : json::Value();
    }
    // The block the guest was told about last, waiting for a new one.
    std::optional<blocks::Block> announced() {
        // The injector keeps its frames, so each poll counts the block announcements from the
        // start and skips those of earlier calls. One call moves the mark on by one, so call it
        // once after each add.
        const std::size_t seen = seen_;
        std::optional<blocks::Block> block;
        pump_until([&] {
            std::size_t count = 0;
            for (auto& [from, frame] : injector->frames())
                if (auto* added = std::get_if<frames::BlockAdded>(&frame.value))
                    if (++count > seen) block = added->block;
            return block.has_value();
        });
        if (block) ++seen_;
        return block;
    }
    std::size_t seen_ = 0;
};

TEST_F(HostAdds, ControlCommandsAndAgentToolsAddThroughTheHostState) {
    testing::write_file(project_ / "src" / "a.rs", "fn a() {}\n");
    auto git = [&](const QStringList& arguments) {
        QProcess process;
        process.setWorkingDirectory(QString::fromStdString(project_.string()));
        process.start("git", arguments);
        process.waitForFinished();
        return process.exitCode();
    };
    // The test needs a real repository for its last step and is skipped where git cannot be run.
    if (git({"--version"}) != 0) GTEST_SKIP() << "git is not installed";
    ASSERT_EQ(git({"init", "-q"}), 0);
    git({"add", "."});
    // The name and address are given on the command line, so the commit works on a machine without
    // any git settings.
    ASSERT_EQ(git({"-c", "user.name=t", "-c", "user.email=t@t", "commit", "-qm", "c"}), 0);
    // Changed after the commit. The code block must show the text on disk, "fn b", and the working
    // diff has a line to report.
    testing::write_file(project_ / "src" / "a.rs", "fn b() {}\n");
    host();

    const auto code = ws->apply_control_command({"add_code_block", args(R"({"path":"src/a.rs"})")});
    ASSERT_TRUE(code.ok) << code.error.value_or("");
    auto block = announced();
    ASSERT_TRUE(block);
    EXPECT_EQ(std::get<blocks::CodeBlock>(block->kind.value).source, "fn b() {}\n");
    EXPECT_EQ(ws->canvas().selected_block(), block->id);

    const auto diff = ws->apply_control_command({"add_diff_block", args(R"({"diff":"-a\n+b\n","title":"d"})")});
    ASSERT_TRUE(diff.ok) << diff.error.value_or("");
    block = announced();
    ASSERT_TRUE(block);
    EXPECT_EQ(std::get<blocks::DiffBlock>(block->kind.value).diff, "-a\n+b\n");

    const auto file = ws->apply_agent_tool_call(1, {"open_file", args(R"({"path":"src/a.rs"})")});
    ASSERT_TRUE(file.ok) << file.message;
    block = announced();
    ASSERT_TRUE(block);
    // The agent is told the block's id, and it must be the id the guests received, as the agent
    // can refer to the block by it later.
    EXPECT_EQ(file.message, fmt::format("opened `src/a.rs` as code block #{}", block->id));

    const auto opened = ws->apply_agent_tool_call(1, {"open_diff", args(R"({"git_ref":"working"})")});
    ASSERT_TRUE(opened.ok) << opened.message;
    block = announced();
    ASSERT_TRUE(block);
    EXPECT_NE(std::get<blocks::DiffBlock>(block->kind.value).diff.view().find("+fn b() {}"), std::string::npos);

    // Four distinct ids, all on the host's canvas, both counters in step.
    EXPECT_EQ(ws->canvas().blocks().size(), 4u);
    // Control commands and agent tools both number through the host state. If one of them moved
    // just the canvas counter, the two would differ here and a later add could reuse an id.
    EXPECT_EQ(ws->canvas().next_id(), ws->party_session().party()->host_state->next_id);
    EXPECT_EQ(ws->canvas().blocks().back().id, ws->canvas().next_id());
}

// ---- What the host takes from a guest: agent prompts, block contents, comment bursts ----

// A hosting window whose agent children are the stand-in pi, and the injector as its guest.
class GuestProposals : public PartyPump {
protected:
    void SetUp() override {
        PartyPump::SetUp();
        const auto bin = dir_.path() / "bin";
        std::filesystem::create_directories(bin);
        std::filesystem::create_symlink(ZANFOLD_FAKE_PI, bin / "pi");
        log_ = dir_.path() / "pi.log";
        path_.emplace("PATH", bin.string() + ":/usr/bin:/bin");
        log_env_.emplace("PI_FAKE_LOG", log_.string());
        script_env_.emplace("PI_FAKE_SCRIPT", std::nullopt);
        ext_env_.emplace("ZANFOLD_PI_EXT", std::nullopt);
        host();
        guest_ = injector->id();
    }
    void TearDown() override {
        // The environment changes are members and are undone only when the fixture object is
        // destroyed, which is after this function.
        ws.reset();  // stops the children while the stand-in is still on PATH
        PartyPump::TearDown();
    }
    // The children started from now on play `lines` (none: they answer every prompt).
    void script(std::optional<std::string> lines) {
        if (!lines) {
            // emplace() destroys the old change before it makes the new one, so the variable first
            // returns to its earlier value and the new change remembers that value, not the
            // previous script.
            script_env_.emplace("PI_FAKE_SCRIPT", std::nullopt);
            return;
        }
        // Each script gets a new file name, so one that a running child may still be reading is
        // never overwritten.
        const auto file = dir_.path() / fmt::format("script-{}", ++scripts_);
        testing::write_file(file, *lines);
        script_env_.emplace("PI_FAKE_SCRIPT", file.string());
    }
    // A block the guest proposed, as the host built it.
    std::uint64_t proposed(party::AddSpec spec) {
        // Expects the canvas to grow by exactly one block and takes the last one as the result. A
        // failure gives 0 or the id of an older block; the check does not end the test because the
        // function returns a value.
        const std::size_t before = ws->canvas().blocks().size();
        forward(guest_, Frame{std::move(spec)});
        EXPECT_TRUE(pump_until([&] { return ws->canvas().blocks().size() == before + 1; }));
        return ws->canvas().blocks().empty() ? 0 : ws->canvas().blocks().back().id;
    }
    std::uint64_t proposed_agent() {
        // Each block is placed 600 to the right per block already there, and is 520 wide, so they
        // do not overlap. No first prompt is given, which leaves the start of a child to the test.
        return proposed(
            party::AddSpec{party::AddSpec::Agent{{{600.0f * ws->canvas().blocks().size(), 0}, 520, 420}, {}}});
    }
    // The command line of every child started so far.
    std::vector<std::vector<std::string>> starts() {
        std::vector<std::vector<std::string>> found;
        std::istringstream lines(std::filesystem::exists(log_) ? testing::read_file(log_) : "");
        std::string line;
        while (std::getline(lines, line)) {
            auto entry = json::parse_value(line);
            const json::Value* argv = entry ? entry.value().find("argv") : nullptr;
            if (!argv) continue;
            std::vector<std::string> args;
            for (const auto& arg : argv->as_array()) args.push_back(arg.as_string());
            found.push_back(std::move(args));
        }
        return found;
    }
    // Whether the guest was told `notice` for `block`, waiting for it a while.
    bool guest_told(std::uint64_t block, std::string_view notice, int timeout_ms = 15000) {
        // The notice comes as a failed status inside an agent update, so three layers are
        // unwrapped and each may be another kind. It searches everything the guest has received,
        // so an equal notice sent earlier for the same block would satisfy it too.
        return pump_until(
            [&] {
                for (auto& [from, frame] : injector->frames()) {
                    const auto* update = std::get_if<frames::AgentUpdate>(&frame.value);
                    const auto* status =
                        update ? std::get_if<blocks::AgentUpdate::Status>(&update->update.value) : nullptr;
                    const auto* failed =
                        status ? std::get_if<blocks::AgentStatus::Failed>(&status->status.value) : nullptr;
                    if (failed && update->block_id == block && failed->error.view() == notice) return true;
                }
                return false;
            },
            timeout_ms);
    }
    // The block must exist and be an agent block; a missing one would be a null dereference and
    // another kind makes std::get throw. The reference is good until the block list changes.
    blocks::AgentBlock& agent(std::uint64_t id) { return std::get<blocks::AgentBlock>(ws->find_block(id)->kind.value); }
    // Waits until the block's answer has ended.
    bool becomes_idle(std::uint64_t id) {
        // Call it after the child's start has shown up in the log, so that a status from before
        // the prompt is not taken for the end of the answer.
        return pump_until([&] { return std::holds_alternative<blocks::AgentStatus::Idle>(agent(id).status.value); });
    }

    std::string guest_;
    std::filesystem::path log_;
    std::optional<testing::ScopedEnv> path_, log_env_, script_env_, ext_env_;
    int scripts_ = 0;
};

TEST_F(GuestProposals, AGuestPromptOnAReadWriteBlockRunsWithoutShellOrFileChanges) {
    const std::uint64_t id = proposed_agent();
    // The block itself would allow changes, so the limits checked below come from the prompt's
    // sender and not from the block.
    ASSERT_FALSE(agent(id).readonly);
    forward(guest_, Frame{frames::ProposeAgentPrompt{id, "look around"}});
    ASSERT_TRUE(pump_until([&] { return starts().size() == 1; }));
    const auto args = starts()[0];
    // The tool names follow their flag as one comma-separated argument. The flag has to be there,
    // as its absence would leave the choice of tools to the child.
    const auto tools = std::find(args.begin(), args.end(), "--tools");
    ASSERT_NE(tools, args.end()) << "a guest's child gets an explicit tool list";
    ASSERT_NE(tools + 1, args.end());
    std::vector<std::string> list;
    std::istringstream names(*(tools + 1));
    for (std::string name; std::getline(names, name, ',');) list.push_back(name);
    // An empty list would pass the search for forbidden names without showing anything.
    EXPECT_FALSE(list.empty());
    for (const char* forbidden : {"bash", "edit", "write"})
        EXPECT_EQ(std::find(list.begin(), list.end(), forbidden), list.end()) << forbidden;
    // The prompt runs: the guest sees the answer come back.
    ASSERT_TRUE(becomes_idle(id));
    // Two messages: the guest's prompt and the answer to it.
    EXPECT_EQ(agent(id).messages.size(), 2u);
}

// The project folder inside a larger repository that holds a committed and an uncommitted
// file outside it: a guest's prompt asking for diffs gets blocks of the project's files only.
TEST_F(GuestProposals, AGuestRunsDiffsOfTheProjectFolderOnlyInsideALargerRepository) {
    // The repository is the temporary folder and the project is the folder "project" inside it, so
    // git run in the project can see files above it.
    const std::filesystem::path top = dir_.path();
    auto git = [&](const QStringList& arguments) {
        QProcess process;
        process.setWorkingDirectory(QString::fromStdString(top.string()));
        process.start("git", QStringList{"-c", "user.name=t", "-c", "user.email=t@t"} + arguments);
        process.waitForFinished();
        return process.exitCode();
    };
    ASSERT_EQ(git({"init", "-q"}), 0);
    testing::write_file(top / "enclosing-secret.txt", "TOP-SECRET\n");
    testing::write_file(top / "outside.txt", "outside\n");
    testing::write_file(project_ / "p.txt", "p\n");
    ASSERT_EQ(git({"add", "enclosing-secret.txt", "outside.txt", "project/p.txt"}), 0);
    ASSERT_EQ(git({"commit", "-qm", "c"}), 0);
    // One change lies outside the project and one inside. A diff of the whole repository would
    // show both; the one the guest gets must show p.txt alone.
    testing::write_file(top / "outside.txt", "TOP-SECRET uncommitted\n");
    testing::write_file(project_ / "p.txt", "p changed\n");

    const std::uint64_t id = proposed_agent();
    // Set after the block was made and before the prompt, as the child starts with the prompt. The
    // first call names a committed file above the project, the second asks for changes not yet
    // committed.
    script(
        "read\n"
        "tool {\"method\":\"open_diff\",\"args\":{\"git_ref\":\"HEAD:enclosing-secret.txt\"}}\n"
        "tool {\"method\":\"open_diff\",\"args\":{\"git_ref\":\"uncommitted\"}}\n"
        "serve\n");
    forward(guest_, Frame{frames::ProposeAgentPrompt{id, "show me the diffs"}});
    std::vector<std::string> diffs;
    ASSERT_TRUE(pump_until([&] {
        // Each poll goes through the kept frames again, so the list is emptied first or a diff
        // would be counted once per poll.
        diffs.clear();
        for (auto& [from, frame] : injector->frames())
            if (auto* added = std::get_if<frames::BlockAdded>(&frame.value))
                if (auto* diff = std::get_if<blocks::DiffBlock>(&added->block.kind.value))
                    diffs.emplace_back(diff->diff.view());
        return !diffs.empty();
    }));
    settle();
    // One block for two calls: the request for the file above the project produced none, and the
    // other was cut down to the project.
    ASSERT_EQ(diffs.size(), 1u);
    EXPECT_NE(diffs[0].find("+p changed"), std::string::npos) << diffs[0];
    EXPECT_EQ(diffs[0].find("TOP-SECRET"), std::string::npos) << diffs[0];
    EXPECT_EQ(diffs[0].find("outside.txt"), std::string::npos) << diffs[0];
}

// A refused prompt must leave no trace, so three things are checked: no runtime for the block, no
// session folder on disk and no child in the log.
TEST_F(GuestProposals, APromptForNoAgentBlockStartsNothing) {
    testing::write_file(project_ / "a.txt", "a\n");
    const std::uint64_t code = proposed(party::AddSpec{party::AddSpec::File{"a.txt", {{0, 0}, 300, 200}}});
    const std::uint64_t agent_block = proposed_agent();
    struct Case {
        const char* name;
        std::uint64_t block;
        const char* text;
    };
    const Case cases[] = {
        {"a block the host does not hold", 77, "hi"},
        {"a code block", code, "hi"},
        {"a blank prompt", agent_block, " \n\t"},
    };
    for (const auto& c : cases) {
        forward(guest_, Frame{frames::ProposeAgentPrompt{c.block, c.text}});
        // A refusal gives no frame that could be waited for; after settle() the prompt has been
        // handled.
        settle();
        EXPECT_FALSE(ws->agents().agent_runtimes().contains(c.block)) << c.name;
        EXPECT_FALSE(std::filesystem::exists(*agent_session_dir(project_, c.block))) << c.name;
        EXPECT_TRUE(starts().empty()) << c.name;
    }
    EXPECT_TRUE(agent(agent_block).messages.empty());
}

// Blocks 0, 1 and 2 hang in their answers and block 3 finishes. Block 4 finds four children alive,
// and the idle one of block 3 gives way. Then 0, 1, 2 and 4 are all answering, so block 5 is
// refused. In all, five children start and four are left.
TEST_F(GuestProposals, GuestPromptsRunOnePerBlockAndAtMostFourChildrenAtOnce) {
    std::vector<std::uint64_t> ids;
    for (int i = 0; i < 6; ++i) ids.push_back(proposed_agent());
    // This script takes the prompt and never answers, which keeps the block busy until the test
    // ends.
    const std::optional<std::string> hang = "read\nhang\n";
    struct Step {
        const char* name;
        std::size_t block;                // index into ids
        std::optional<std::string> play;  // what the child would do; none: answer at once
        std::string_view notice;          // "" when the prompt is taken
        std::size_t started;              // children started in all afterwards
    };
    const Step steps[] = {
        {"a first prompt starts a child", 0, hang, "", 1},
        {"another block gets its own", 1, hang, "", 2},
        {"and a third", 2, hang, "", 3},
        {"an answering block refuses a second guest prompt", 0, hang, kGuestPromptBusyNotice, 3},
        {"a fourth child answers and goes idle", 3, std::nullopt, "", 4},
        {"a fifth block takes the idle child's place", 4, hang, "", 5},
        {"with four children answering a sixth block is refused", 5, hang, kGuestAgentsBusyNotice, 5},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        // Set for refused steps as well: should a child start against expectation, it shows up in
        // the log as one start too many.
        script(step.play);
        const std::uint64_t id = ids[step.block];
        forward(guest_, Frame{frames::ProposeAgentPrompt{id, "go"}});
        settle();
        ASSERT_TRUE(pump_until([&] { return starts().size() == step.started; })) << starts().size();
        if (!step.notice.empty()) {
            EXPECT_TRUE(guest_told(id, step.notice));
        } else if (!step.play) {
            // The next step depends on this child being idle; one that is still answering would
            // not be replaced.
            ASSERT_TRUE(becomes_idle(id));
        }
    }
    EXPECT_EQ(starts().size(), 5u);
    std::vector<std::uint64_t> running;
    for (const auto& [id, runtime] : ws->agents().agent_runtimes()) running.push_back(id);
    // Block 3 is missing: its runtime was given up for block 4.
    EXPECT_EQ(running, (std::vector<std::uint64_t>{ids[0], ids[1], ids[2], ids[4]}));
}

TEST_F(GuestProposals, AProposedBlockBringsAtMostTwoMebibytes) {
    constexpr std::size_t kLimit = party_pump::kMaxProposedContentBytes;
    struct Case {
        const char* name;
        party::AddSpec spec;
        bool added;
    };
    // Title and diff count together. A title of one byte with a diff of the full limit is one byte
    // over; with a diff one byte shorter it fits exactly. A first prompt is measured against the
    // same limit.
    const Case cases[] = {
        {"a diff one byte over with its title", party::AddSpec{party::AddSpec::Diff{"t", std::string(kLimit, '+'), {}}},
         false},
        {"a first prompt over", party::AddSpec{party::AddSpec::Agent{{}, std::string(kLimit + 1, 'p')}}, false},
        {"a diff of exactly 2 MiB with its title",
         party::AddSpec{party::AddSpec::Diff{"t", std::string(kLimit - 1, '+'), {}}}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t before = ws->canvas().blocks().size();
        forward(guest_, Frame{c.spec});
        if (c.added) {
            ASSERT_TRUE(pump_until([&] { return ws->canvas().blocks().size() == before + 1; }));
        } else {
            settle();
            // A refused block is left out whole, not shortened, and the host's user is told which
            // peer it came from.
            EXPECT_EQ(ws->canvas().blocks().size(), before);
            EXPECT_EQ(flash_text(), "Refused a block from injector: over 2 MiB");
        }
    }
}

TEST_F(GuestProposals, ABurstOfCommentProposalsIsCutAtFiftyAPeer) {
    testing::write_file(project_ / "a.txt", "a\nb\n");
    const std::uint64_t id = proposed(party::AddSpec{party::AddSpec::File{"a.txt", {{0, 0}, 300, 200}}});
    struct Case {
        std::string peer;
        std::size_t sent;
        std::size_t taken;
    };
    // The first guest sends 60 and keeps 50. The other sends 3 afterwards and keeps them all,
    // which shows that one peer's burst does not use up another's share.
    const Case cases[] = {{guest_, 60, party_pump::kMaxCommentProposalsPerSecond}, {"another guest", 3, 3}};
    for (const auto& c : cases)
        for (std::size_t i = 0; i < c.sent; ++i)
            forward(c.peer, Frame{frames::ProposeAddComment{id, 0, 0, "a", c.peer}});
    settle();
    const auto& comments = ws->find_block(id)->comments;
    for (const auto& c : cases)
        EXPECT_EQ(std::count_if(comments.begin(), comments.end(), [&](const auto& m) { return m.body == c.peer; }),
                  static_cast<std::ptrdiff_t>(c.taken))
            << c.peer;
}

// A burst of small valid frames from one guest: the host takes each kind at its rate and tells the
// guest once in each second it drops some; another peer's frames still come through.
TEST_F(GuestProposals, ABurstOfSmallFramesFromOneGuestIsTakenAtItsRate) {
    testing::write_file(project_ / "a.txt", "a\n");
    const std::uint64_t id = proposed(party::AddSpec{party::AddSpec::File{"a.txt", {{0, 0}, 300, 200}}});
    // Drops what the injector received during the set-up, so the counts below concern the burst
    // alone.
    injector->clear();
    constexpr int kBurst = 3000;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kBurst; ++i) {
        // Each move has a new position. Moves and cursors are sent in turn, as they are counted as
        // two kinds with a rate and a notice each.
        forward(guest_, Frame{frames::ProposeMove{id, {static_cast<float>(i + 1), 0}}});
        forward(guest_, Frame{frames::Cursor{static_cast<float>(i), 0}});
    }
    forward("another guest", Frame{frames::Cursor{-5, -5}});
    settle();
    // Each peer's count starts over at most once a second.
    const auto windows =
        static_cast<std::size_t>(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() + 2);
    // What the host sent back, once it stops coming.
    std::size_t moved = 0, move_notices = 0, cursor_notices = 0;
    // Counts everything from the start each time and returns true when the total is the same as at
    // the last call and at least one move has arrived. The totals are shared with the checks
    // below.
    const auto count = [&] {
        const std::size_t before = moved + move_notices + cursor_notices;
        moved = move_notices = cursor_notices = 0;
        for (auto& [from, frame] : injector->frames()) {
            if (std::holds_alternative<frames::BlockMoved>(frame.value)) ++moved;
            if (const auto* notice = std::get_if<frames::Notice>(&frame.value)) {
                if (notice->text == party_pump::rate_notice(party_pump::RateKind::Proposal)) ++move_notices;
                if (notice->text == party_pump::rate_notice(party_pump::RateKind::Presence)) ++cursor_notices;
            }
        }
        return before == moved + move_notices + cursor_notices && moved > 0;
    };
    // Ends after three unchanged counts in a row, 200 ms apart, or after 100 rounds, which is
    // about 20 seconds. A single quiet round could just be a gap between replies.
    for (int quiet = 0, rounds = 0; quiet < 3 && rounds < 100; ++rounds) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
        // Used as a timed pause that keeps events running; a plain sleep would stop the window
        // from sending the rest.
        pump_until([&] { return std::chrono::steady_clock::now() >= until; });
        quiet = count() ? quiet + 1 : 0;
    }
    EXPECT_GE(moved, party_pump::kMaxProposalsPerSecond - 1);  // the proposed block counted in its first second
    // The upper bound grows with the time taken: 2.4 seconds give 4 windows, as the fraction is
    // cut and two are added for the partly used ones. A slow machine thus gets a higher bound and
    // does not fail.
    EXPECT_LE(moved, party_pump::kMaxProposalsPerSecond * windows);
    EXPECT_GE(move_notices, 1u);
    EXPECT_LE(move_notices, windows);
    EXPECT_GE(cursor_notices, 1u);
    EXPECT_LE(cursor_notices, windows);
    const auto& cursors = ws->party_session().party()->cursors;
    ASSERT_TRUE(cursors.contains("another guest"));
    // This cursor was sent after 6000 frames of the other guest and still arrived.
    EXPECT_EQ(cursors.at("another guest").x, -5.0f);
}

// ---- Peer-supplied names and catalogues are kept within bounds ----

TEST_F(PartyPump, ReceivedDisplayNamesAreCutToSixtyFourCharacters) {
    host();
    const std::string me = ws->party_session().party()->own_peer_id, peer = injector->id();
    std::string long_name, cut;
    // The letter takes two bytes in UTF-8, so the test tells characters from bytes. Of 70 letters
    // 63 are kept, and the ellipsis makes 64; a name of exactly 64 stays uncut.
    for (int i = 0; i < 70; ++i) long_name += "\u00e9";
    for (int i = 0; i < 63; ++i) cut += "\u00e9";
    cut += "\u2026";
    const std::string exact(64, 'n');
    struct Case {
        const char* how;
        std::string peer_id;
        std::function<void(const std::string&)> send;
    };
    // A name can come in three ways: the peer's own identity frame, the relay's notice of a new
    // peer and the peer list of a welcome. Each must apply the same cut, so each sends both names.
    const Case cases[] = {
        {"identity", peer,
         [&](const std::string& name) {
             forward(peer, Frame{frames::Identity{name, 1}});
         }},
        {"peer joined", "newcomer",
         [&](const std::string& name) {
             deliver(FromRelay{FromRelay::PeerJoined{"newcomer", name, 2}});
         }},
        {"welcome", "listed",
         [&](const std::string& name) {
             deliver(FromRelay{FromRelay::Welcome{me, room_, {{peer, "injector", 1}, {"listed", name, 3}}, me}});
         }},
    };
    for (const auto& c : cases) {
        for (const auto& [sent, kept] : {std::pair{long_name, cut}, std::pair{exact, exact}}) {
            c.send(sent);
            settle();
            ASSERT_TRUE(ws->party_session().party()->peers.contains(c.peer_id)) << c.how;
            EXPECT_EQ(ws->party_session().party()->peers.at(c.peer_id).name, kept) << c.how;
        }
    }
}

TEST_F(PartyPump, ReceivedNamesDropControlAndBidiCharacters) {
    host();
    const std::string me = ws->party_session().party()->own_peer_id, peer = injector->id();
    struct Name {
        const char* what;
        std::string sent, kept;
    };
    // The characters are removed without a replacement. From an escape sequence the escape itself
    // goes while its printable rest, "[31m", stays; accented letters and symbols are kept.
    const Name names[] = {
        {"a right-to-left override", "\u202Edenioj eman", "denioj eman"},
        {"embeddings, isolates and marks", "a\u202Ab\u202Cc\u2066d\u2069e\u200Ff\u200Eg\u061Ch", "abcdefgh"},
        {"C0 controls, DEL and an escape sequence", "tab\there\nnew\x7f\x1b[31m", "tabherenew[31m"},
        {"a C1 control and the line separators", "\u0085up\u2028and\u2029down", "upanddown"},
        {"a name of letters only", "Ada \u00e9\u2726", "Ada \u00e9\u2726"},
    };
    int joined = 0;
    for (const auto& n : names) {
        SCOPED_TRACE(n.what);
        // A new id each round, so the wait below cannot be met by a peer from an earlier one.
        const std::string newcomer = fmt::format("newcomer-{}", ++joined);
        deliver(FromRelay{FromRelay::PeerJoined{newcomer, n.sent, 2}});
        ASSERT_TRUE(pump_until([&] { return ws->party_session().party()->peers.contains(newcomer); }));
        // Checked before the next messages are sent, as those could bring a toast of their own.
        EXPECT_EQ(flash_text(), n.kept + " joined");
        deliver(FromRelay{FromRelay::Welcome{me, room_, {{peer, "injector", 1}, {"listed", n.sent, 3}}, me}});
        // Sent after the welcome, which lists the same peer under its old name; the name checked
        // below is therefore the one from this frame.
        forward(peer, Frame{frames::Identity{n.sent, 1}});
        settle();
        EXPECT_EQ(ws->party_session().party()->peers.at(peer).name, n.kept) << "identity";
        EXPECT_EQ(ws->party_session().party()->peers.at("listed").name, n.kept) << "welcome";
    }
    // A name of nothing but such characters is blank: the peer keeps the name it had.
    forward(peer, Frame{frames::Identity{"\u202E\u2066\n", 1}});
    settle();
    // The name is still that of the last round, as a name left blank after cleaning is treated
    // like one typed blank.
    EXPECT_EQ(ws->party_session().party()->peers.at(peer).name, names[4].kept);
}

TEST_F(PartyPump, TheHostTakesCommentBodiesOfAtMostSixtyFourKibibytes) {
    host();
    ws->canvas().mutable_blocks() = {testing::code_at(5, {{0, 0}, 300, 200}, "a\nb\n")};
    // An existing comment with a body of 5 bytes, which is the {5} in the table. The oversized
    // saves must leave it as it is.
    ws->canvas().mutable_blocks()[0].comments.push_back({6, 0, 0, "a", "first", false});
    ws->canvas().set_next_id(6);
    const std::string guest = injector->id();
    constexpr std::size_t kLimit = party_pump::kMaxCommentBodyBytes;
    // Counts since the start of the test, so the numbers in the table grow from case to case and a
    // repeated notice would be noticed.
    const auto notices = [&] {
        std::size_t count = 0;
        for (const auto& [from, frame] : injector->frames())
            if (const auto* notice = std::get_if<frames::Notice>(&frame.value))
                count += notice->text == party_pump::kLongCommentNotice ? 1 : 0;
        return count;
    };
    const auto bodies = [&] {
        std::vector<std::size_t> sizes;
        for (const auto& comment : ws->find_block(5)->comments) sizes.push_back(comment.body.size());
        return sizes;
    };
    struct Case {
        const char* name;
        Frame frame;
        std::vector<std::size_t> bodies;  // the block's comment bodies afterwards, by size
        std::size_t notices;              // the guest was told this often in all
    };
    // The cases build on each other: three refusals bring three notices and leave the old body,
    // then a save and an add of exactly the limit go through and bring none. The limit itself is
    // allowed.
    const Case cases[] = {
        {"an added comment one byte over",
         Frame{frames::ProposeAddComment{5, 0, 0, "a", std::string(kLimit + 1, 'x')}},
         {5},
         1},
        {"a saved body one byte over", Frame{frames::ProposeSaveComment{5, 6, std::string(kLimit + 1, 'x')}}, {5}, 2},
        {"a saved body of 4 MiB", Frame{frames::ProposeSaveComment{5, 6, std::string(4 << 20, 'x')}}, {5}, 3},
        {"a saved body of exactly 64 KiB",
         Frame{frames::ProposeSaveComment{5, 6, std::string(kLimit, 'x')}},
         {kLimit},
         3},
        {"an added comment of exactly 64 KiB",
         Frame{frames::ProposeAddComment{5, 1, 1, "b", std::string(kLimit, 'y')}},
         {kLimit, kLimit},
         3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        forward(guest, c.frame);
        settle();
        // The notice has to travel back to the injector, so it is waited for even though the host
        // has already handled the proposal.
        ASSERT_TRUE(pump_until([&] { return notices() == c.notices; })) << notices();
        EXPECT_EQ(bodies(), c.bodies);
    }
    // What the host refused never reached its other guests either.
    for (const auto& [from, frame] : injector->frames())
        if (const auto* added = std::get_if<frames::CommentAdded>(&frame.value))
            EXPECT_LE(added->comment.body.size(), kLimit);
}

TEST_F(PartyPump, AGuestDropsAnAnnouncedCommentOverSixtyFourKibibytes) {
    join();
    const std::string me = ws->party_session().party()->own_peer_id, host_id = injector->id();
    deliver(FromRelay{FromRelay::Welcome{me, room_, {{host_id, "host", 1}}, host_id}});
    ASSERT_TRUE(injector->wait_frame<frames::RequestSnapshot>());
    forward(host_id, Frame{frames::Snapshot{{testing::code_at(3, {{0, 0}, 300, 200}, "a\nb\n")}, {}, "p", 3}});
    ASSERT_TRUE(pump_until([&] { return ws->canvas().blocks().size() == 1; }));
    constexpr std::size_t kLimit = party_pump::kMaxCommentBodyBytes;
    // The guest applies the limit itself and does not rely on the host having done so. One byte
    // over and 4 MiB are dropped, the exact limit is kept.
    const std::pair<std::size_t, bool> cases[] = {{kLimit + 1, false}, {4 << 20, false}, {kLimit, true}};
    std::uint64_t id = 10;
    for (const auto& [size, kept] : cases) {
        // Each comment gets a new id, from 11 on, so none of them counts as an update and the
        // search by id finds just the one from this round.
        forward(host_id, Frame{frames::CommentAdded{3, {++id, 0, 0, "a", std::string(size, 'z'), false}}});
        settle();
        const auto& comments = ws->find_block(3)->comments;
        EXPECT_EQ(std::any_of(comments.begin(), comments.end(), [&](const auto& c) { return c.id == id; }), kept)
            << size;
    }
    // A host's notice shows as a toast, without the characters a received name drops.
    forward(host_id, Frame{frames::Notice{"\u202Erefused\n"}});
    ASSERT_TRUE(pump_until([&] { return flash_text() == "refused"; })) << flash_text();
}

TEST_F(PartyPump, WithoutAHostTheControlSocketRefusesMovesResizesAndDeletes) {
    join();
    ASSERT_FALSE(ws->party_session().party()->has_host());
    // Kept as a copy to compare with after each request, as a refused command must not have
    // changed the canvas before it failed.
    const std::vector<blocks::Block> held = {testing::code_at(3, {{0, 0}, 300, 200})};
    ws->canvas().mutable_blocks() = held;
    const std::pair<const char*, const char*> cases[] = {
        {R"({"method":"move_block","args":{"id":3,"x":500,"y":40}})", "move_block: party has no host yet"},
        {R"({"method":"resize_block","args":{"id":3,"w":900,"h":700}})", "resize_block: party has no host yet"},
        {R"({"method":"remove_block","args":{"id":3}})", "remove_block: party has no host yet"},
    };
    // A guest does not change shared blocks by itself, and here there is no host to ask. The
    // socket must answer with an error, so that the caller does not take the command as done.
    for (const auto& [request, error] : cases) {
        const std::string reply = call(request);
        EXPECT_EQ(reply, std::string(R"({"ok":false,"error":")") + error + "\"}\n") << request;
        EXPECT_EQ(ws->canvas().blocks(), held) << request;
    }
}

TEST_F(PartyPump, AGuestKeepsAtMostTwoThousandCatalogueEntries) {
    join();
    const std::string me = ws->party_session().party()->own_peer_id, host_id = injector->id();
    deliver(FromRelay{FromRelay::Welcome{me, room_, {{host_id, "host", 1}}, host_id}});
    ASSERT_TRUE(injector->wait_frame<frames::RequestSnapshot>());
    struct Case {
        const char* name;
        std::size_t providers;
        std::vector<std::size_t> lists;  // model names per provider
        std::size_t kept_providers, kept_lists, kept_names;
    };
    // Providers, lists and model names are each held to 2000. In the second case the lists of
    // 1500, 1500 and 10 names become 1500, 500 and 0: three lists stay and the names add up to
    // 2000. The third shows why lists need a count too, as empty ones add no names.
    const Case cases[] = {
        {"a catalogue within bounds is kept whole", 3, {2, 1}, 3, 2, 3},
        {"providers and model names are cut", 2500, {1500, 1500, 10}, 2000, 3, 2000},
        {"empty model lists count too", 0, std::vector<std::size_t>(2500, 0), 0, 2000, 0},
    };
    for (const auto& c : cases) {
        frames::ProviderCatalog catalog;
        for (std::size_t i = 0; i < c.providers; ++i)
            catalog.providers.push_back({fmt::format("p{}", i), "label", "model"});
        std::vector<party::ModelList> lists;
        for (std::size_t i = 0; i < c.lists.size(); ++i) {
            party::ModelList list{fmt::format("p{:05}", i), {}};
            for (std::size_t n = 0; n < c.lists[i]; ++n) list.models.push_back(fmt::format("m{}", n));
            lists.push_back(std::move(list));
        }
        catalog.models = party::model_lists_value(lists);
        // Each catalogue replaces the one before: the third has no providers, and the 2000 kept
        // from the second must be gone.
        forward(host_id, Frame{std::move(catalog)});
        settle();
        std::size_t names = 0;
        // Adds up the names over the kept lists, since their bound is for the whole catalogue and
        // not for one provider.
        for (const auto& [id, models] : ws->party_session().party()->catalog_models) names += models.size();
        EXPECT_EQ(ws->party_session().party()->provider_catalog.size(), c.kept_providers) << c.name;
        EXPECT_EQ(ws->party_session().party()->catalog_models.size(), c.kept_lists) << c.name;
        EXPECT_EQ(names, c.kept_names) << c.name;
    }
}

}  // namespace
}  // namespace zanfold::app
