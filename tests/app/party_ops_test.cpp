// The shared party operations of a window, with its peers on a real relay: the host's add of a
// placed block keeps both id counters in step and announces the block; identity, selection and
// follow behave as the other peers see them.
#include "support/app_test_support.h"
#include "app/party_ops.h"
#include "app/workspace.h"
#include "model/global_state.h"
#include "party/client.h"
#include "support/relay_process.h"
#include "support/relay_peer.h"
#include "rt/runtime.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace zanfold::app {
namespace {

using testing::pump_until;

using testing::Peer;

// Each test gets a relay process of its own, a room named after the test and one open window that
// is not yet in a party. Peers enter through join(), and take_part() then lets the window act over
// one peer's connection, so a test chooses whether the window is host, guest or in a room without
// a host. The window is declared after the relay and is therefore destroyed before it.
class PartyOps : public testing::WorkspaceFixture {
protected:
    void SetUp() override {
        WorkspaceFixture::SetUp();
        std::string error;
        relay_ = testing::RelayProcess::start({}, &error);
        // A fatal failure in SetUp keeps the test body from running, so no test goes on without a
        // relay.
        ASSERT_TRUE(relay_) << error;
        room_ = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        ws = open();
    }
    // A token is given by a peer that means to host; a guest passes nullopt. The token is moved
    // on, as the relay join takes it over.
    Peer join(const std::string& name, std::optional<std::string> token) {
        return testing::join_relay(rt::Runtime::instance(), *relay_, room_, name, std::move(token));
    }
    // The window takes part through `peer`'s connection as "me", the host being `host_id`.
    void take_part(Peer& peer, const std::string& host_id) {
        testing::take_part(*ws, peer, host_id);
        // Set after the shared helper has put the party in place. The identity frames expected
        // below carry this name.
        ws->party_session().live_party()->display_name = "me";
    }

    std::unique_ptr<testing::RelayProcess> relay_;
    std::string room_;
    std::shared_ptr<Workspace> ws;
};

// The id comes from the larger counter: the canvas stands at 12 and the host state at 9, so the
// block gets 13 and both counters end at 13. A counter holds the last id handed out, not the next
// free one.
TEST_F(PartyOps, HostAddKeepsBothCountersInStepAndAnnouncesTheBlock) {
    EXPECT_EQ(ws->host_apply_add_placed({party::AddSpec::Diff{"d", "x", {}}}).first, false);  // no party

    Peer host = join("host", "host-token");
    Peer guest = join("guest", std::nullopt);
    take_part(host, host.id());
    // Being named host is not enough: until a host state exists the add is refused in the same way
    // as outside a party.
    EXPECT_EQ(ws->host_apply_add_placed({party::AddSpec::Diff{"d", "x", {}}}).first, false);  // no host state

    // Created with its counter at 9, behind the canvas. Counting from this one alone would give
    // 10, an id the canvas counter has already passed.
    ws->party_session().live_party()->host_state = party::HostState::create(
        project_, 9, {}, [](auto, auto) { return std::optional<std::int32_t>(0); },
        [](std::string_view) { return std::string("sample"); });
    ws->canvas().set_next_id(12);
    const std::size_t before = ws->canvas().blocks().size();
    auto [added, id] = ws->host_apply_add_placed({party::AddSpec::Diff{"d", "@@ -1 +1 @@", {1, 2, 300, 200}}});
    EXPECT_TRUE(added);
    EXPECT_EQ(id, 13u);
    EXPECT_EQ(ws->canvas().next_id(), 13u);
    EXPECT_EQ(ws->party_session().party()->host_state->next_id, 13u);
    ASSERT_EQ(ws->canvas().blocks().size(), before + 1);
    EXPECT_EQ(ws->canvas().blocks().back().id, 13u);

    // The announcement travels through the relay, so it has to be waited for. The frames are then
    // copied into a local, which keeps the pointer taken from them valid to the end of the test.
    ASSERT_TRUE(guest.wait([&] { return !guest.frames().empty(); }));
    const auto frames = guest.frames();
    auto* announced = std::get_if<party::frames::BlockAdded>(&frames.front().value);
    ASSERT_NE(announced, nullptr);
    EXPECT_EQ(announced->block, ws->canvas().blocks().back());
}

// Four broadcasts must arrive as four frames in the order they were made: identity with the
// palette colour, identity with the saved colour, an empty selection, then the real one. The
// checks go by index, so a broadcast added in between shifts those after it.
TEST_F(PartyOps, IdentityAndSelectionReachThePeers) {
    EXPECT_EQ(party_ops::palette_color(""), 0xC678DDu);
    Peer me = join("me", std::nullopt);
    Peer other = join("other", std::nullopt);
    take_part(me, "");

    ws->broadcast_identity();  // no saved colour: the palette colour of the own id
    auto settings = persist::load_global_state();
    ASSERT_TRUE(settings);
    settings.value().display_color = 0x123456;
    ASSERT_TRUE(persist::save_global_state(settings.value()));
    ws->broadcast_identity();  // a saved colour wins
    // Nothing is selected yet, and a frame is still sent: its empty value tells the peers that
    // there is no selection.
    ws->broadcast_text_selection();
    ws->canvas().set_text_sel(state::TextSelection{4, 1, 2, 3, 5});
    ws->broadcast_text_selection();

    ASSERT_TRUE(other.wait([&] { return other.frames().size() >= 4; }));
    const auto frames = other.frames();
    using party::frames::Identity;
    using party::frames::Selection;
    // Frames are compared in their written form, which is what the peers exchange.
    EXPECT_EQ(party::write_frame(frames[0]), party::write_frame({Identity{"me", party_ops::palette_color(me.id())}}));
    EXPECT_EQ(party::write_frame(frames[1]), party::write_frame({Identity{"me", 0x123456}}));
    EXPECT_EQ(party::write_frame(frames[2]), party::write_frame({Selection{std::nullopt}}));
    EXPECT_EQ(party::write_frame(frames[3]), party::write_frame({Selection{state::TextSelection{4, 1, 2, 3, 5}}}));
}

TEST_F(PartyOps, FollowTakesTheKnownViewAndTogglesOff) {
    ws->toggle_follow("p1");  // outside a party: nothing but a redraw
    EXPECT_FALSE(ws->party_session().party());

    // An empty party is enough here, as following needs no connection.
    ws->party_session().set_party({});
    const auto start = ws->canvas().viewport();
    ws->toggle_follow("p1");  // no viewport of p1 yet: the view stays
    // The follow is recorded even though no view of the peer is known, and the canvas keeps its
    // own view.
    EXPECT_EQ(ws->party_session().party()->follow, std::optional<std::string>("p1"));
    EXPECT_EQ(ws->canvas().viewport(), start);
    ws->toggle_follow("p1");
    EXPECT_FALSE(ws->party_session().party()->follow);

    // With a view already stored the canvas takes it at the moment the follow starts, without
    // waiting for the peer to move.
    ws->party_session().live_party()->viewports["p2"] = blocks::Viewport{{40, 50}, 0.5f};
    ws->toggle_follow("p2");
    EXPECT_EQ(ws->canvas().viewport(), (blocks::Viewport{{40, 50}, 0.5f}));
    EXPECT_EQ(ws->party_session().party()->follow, std::optional<std::string>("p2"));
}

// Each call to set_identity stores and announces, so two calls give two frames. The first still
// carries the old name with the new colour, the second the trimmed name.
TEST_F(PartyOps, IdentityChangesAreStoredAndAnnounced) {
    Peer me = join("me", std::nullopt);
    Peer other = join("other", std::nullopt);
    take_part(me, "");

    ws->set_identity("   ", 0xABCDEF);  // a blank name keeps the name, stores the colour
    EXPECT_EQ(ws->party_session().party()->display_name, "me");
    ws->set_identity(" Bob ", 0x010203);
    EXPECT_EQ(ws->party_session().party()->display_name, "Bob");
    EXPECT_EQ(ws->visible_flash(std::chrono::steady_clock::now()), std::optional<std::string_view>("Identity updated"));
    auto settings = persist::load_global_state();
    ASSERT_TRUE(settings);
    EXPECT_EQ(settings.value().display_name, std::optional<std::string>("Bob"));
    EXPECT_EQ(settings.value().display_color, std::optional<std::uint32_t>(0x010203));

    ASSERT_TRUE(other.wait([&] { return other.frames().size() >= 2; }));
    const auto frames = other.frames();
    using party::frames::Identity;
    EXPECT_EQ(party::write_frame(frames[0]), party::write_frame({Identity{"me", 0xABCDEF}}));
    EXPECT_EQ(party::write_frame(frames[1]), party::write_frame({Identity{"Bob", 0x010203}}));
}

TEST_F(PartyOps, LeavingDropsThePartyAndItsSavedSession) {
    auto settings = persist::load_global_state();
    ASSERT_TRUE(settings);
    // Saved by hand, because take_part() stands in for the usual start. Leaving must remove
    // exactly this entry, and only when there is a party to leave.
    settings.value().party_session = persist::PartySession{project_.string(), "room", relay_->url(), "host", "tok"};
    ASSERT_TRUE(persist::save_global_state(settings.value()));

    ws->leave_party();  // outside a party: nothing at all
    EXPECT_FALSE(ws->visible_flash(std::chrono::steady_clock::now()));
    EXPECT_TRUE(persist::load_global_state().value().party_session);

    Peer me = join("me", "tok");
    take_part(me, me.id());
    me.conn.reset();  // the window holds the only handle
    ws->leave_party();
    EXPECT_FALSE(ws->party_session().party());
    EXPECT_EQ(ws->visible_flash(std::chrono::steady_clock::now()), std::optional<std::string_view>("Left party"));
    EXPECT_FALSE(persist::load_global_state().value().party_session);
}

}  // namespace
}  // namespace zanfold::app
