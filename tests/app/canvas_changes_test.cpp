// Each change of the shared canvas submitted in each party role, with a peer on a real relay: what
// the window's canvas holds afterwards and which frame, if any, reached the other peer.
#include "support/app_test_support.h"
#include "app/canvas_changes.h"
#include "app/block_geometry.h"
#include "app/workspace.h"
#include "party/client.h"
#include "support/relay_peer.h"
#include "support/relay_process.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace zanfold::app {
namespace {

using testing::Peer;
namespace changes = canvas_changes;
namespace frames = party::frames;
using Outcome = changes::Submitted::Outcome;

// NoHost is a party whose host id is empty, which differs from Solo: Solo changes are applied
// here, while NoHost changes are refused.
enum class Part { Solo, Host, Guest, NoHost };

// A change whose block must come from the host state or stay unbuilt.
Result<blocks::Block> never_built() {
    // ADD_FAILURE marks the test as failed but lets it run on, so a Result still has to be
    // returned. Rows pass this as the builder to prove that the request was used instead.
    ADD_FAILURE() << "the block was built here";
    return fail("built here");
}

// Clear of the starting block and larger than the placed minimum, so an added block can be
// compared with this very rectangle.
constexpr blocks::WorldRect kRect{{600, 400}, 300, 200};

// One row of the table. The members are functions because the change is made after the canvas is
// reset, and the expected frame and the checks need the canvas as it is after submitting.
struct Case {
    const char* name;
    Part part;
    std::function<changes::CanvasChange()> change;
    Outcome outcome;
    // What the submission reports, not whether the canvas differs: a guest's move shows at once in
    // its own window, yet is reported as proposed and unchanged.
    bool changed;
    // The frame the other peer receives (none: nothing is sent), given the canvas afterwards.
    std::function<std::optional<party::Frame>(const Workspace&)> sent;
    std::function<void(const Workspace&)> check;
};

// Wraps a frame known in advance for the rows whose expectation does not depend on the canvas. The
// frame is captured by value, so it outlives this call.
std::function<std::optional<party::Frame>(const Workspace&)> sends(std::optional<party::Frame> frame) {
    return [frame](const Workspace&) { return frame; };
}
const auto kNothing = sends(std::nullopt);

// Needs at least one block, since front() on an empty list is undefined. The row that removes the
// only block therefore checks the list itself.
const blocks::Block& first(const Workspace& ws) { return ws.canvas().blocks().front(); }

// Keeps one relay, one workspace and two connected peers for the whole table. Each row resets the
// canvas and role but not the connections, so seen_ must carry over from row to row.
class CanvasChanges : public testing::WorkspaceFixture {
protected:
    void SetUp() override {
        WorkspaceFixture::SetUp();
        std::string error;
        relay_ = testing::RelayProcess::start({}, &error);
        ASSERT_TRUE(relay_) << error;
        // Both peers must name the same room for the relay to pass frames between them, and the
        // test's own name serves as that room.
        const std::string room = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        me_ = testing::join_relay(rt::Runtime::instance(), *relay_, room, "me", std::nullopt);
        other_ = testing::join_relay(rt::Runtime::instance(), *relay_, room, "other", std::nullopt);
        ws = open();
    }

    // The canvas every case starts from: block 1 with comment 2 on its first line.
    void reset_canvas(Part part) {
        // Ids 1 and 2 are in use from the start, by the block and its comment. Rows that add
        // something therefore expect id 3.
        blocks::Block block = testing::code_block(1, "a.rs", "one\ntwo\n", {{0, 0}, 300, 200});
        block.comments = {{2, 0, 0, "one", "note", false}};
        ws->canvas().mutable_blocks() = {block};
        // The counter holds the last id handed out, not the next free one: with 2 here, the next
        // block or comment gets 3 and the counter then reads 3.
        ws->canvas().set_next_id(2);
        // Leaves the previous row's party before the new role is set up, so neither its role nor
        // its host state carries over. A Solo row stops right after this.
        ws->party_session().drop_party();
        if (part == Part::Solo) return;
        const std::string host = part == Part::Host ? me_.id() : part == Part::Guest ? other_.id() : "";
        testing::take_part(*ws, me_, host);
        if (part != Part::Host) return;
        // Only the host row gets a host state, and only after take_part has made the party it
        // hangs on. Its id counter starts from the canvas's, so both begin at 2.
        ws->party_session().live_party()->host_state = party::HostState::create(
            project_, ws->canvas().next_id(), {}, [](auto, auto) { return std::optional<std::int32_t>(0); },
            [](std::string_view) { return std::string("sample"); });
    }

    // The frames the other peer received since the last call, up to a marker sent after them.
    std::vector<std::string> frames_sent(float marker) {
        // The marker goes out on the same connection after whatever the change sent. Once it
        // arrives, the earlier frames have arrived too, so "nothing was sent" is shown without
        // waiting for a fixed time. Each call needs a marker value not used before.
        me_.conn->broadcast(party::Frame{frames::Cursor{marker, -1}});
        std::vector<std::string> got;
        const std::string marker_text = party::write_frame(party::Frame{frames::Cursor{marker, -1}});
        EXPECT_TRUE(other_.wait([&] {
            const auto all = other_.forwarded();
            // The condition may run several times while frames trickle in, so it searches from the
            // first unread frame each time and collects only once the marker is there.
            for (std::size_t i = seen_; i < all.size(); ++i) {
                if (all[i].second != marker_text) continue;
                got.clear();
                for (std::size_t j = seen_; j < i; ++j) got.push_back(all[j].second);
                // Steps past the marker as well, so the next row sees neither this row's frames
                // nor its marker.
                seen_ = i + 1;
                return true;
            }
            return false;
        }));
        return got;
    }

    // Declared first and so destroyed last: the workspace reference and the peers go before the
    // relay they talk through.
    std::unique_ptr<testing::RelayProcess> relay_;
    Peer me_, other_;
    // Index of the first frame in other_.forwarded() that no call has read yet.
    std::size_t seen_ = 0;
    std::shared_ptr<Workspace> ws;
};

TEST_F(CanvasChanges, EachChangeInEachRole) {
    // The host row that adds src/x.rs reads this file from disk, so it must exist before the table
    // runs.
    testing::write_file(project_ / "src" / "x.rs", "fn x() {}\n");
    // The comment as it should look once stored. It is submitted with id 0, and the host's frame
    // must carry the assigned id 3.
    const blocks::Comment added{3, 1, 1, "two", "b", false};
    const auto new_comment = [] { return changes::AddComment{1, {0, 1, 1, "two", "b", false}}; };
    const auto moved = [](const Workspace& ws) { EXPECT_EQ(first(ws).rect.origin, (blocks::WorldPoint{5, 6})); };
    // The returned check runs after this call has ended, so it captures both numbers by value.
    // Checking the counter too shows whether an id was used up even when no comment was added.
    const auto comment_count = [](std::size_t n, std::uint64_t next_id) {
        return [=](const Workspace& ws) {
            EXPECT_EQ(first(ws).comments.size(), n);
            EXPECT_EQ(ws.canvas().next_id(), next_id);
        };
    };
    const Case cases[] = {
        {"a move alone is only applied", Part::Solo,
         [] {
             return changes::MoveBlock{1, {5, 6}};
         },
         Outcome::Applied, true, kNothing, moved},
        {"a host announces its move", Part::Host,
         [] {
             return changes::MoveBlock{1, {5, 6}};
         },
         Outcome::Applied, true, sends(party::Frame{frames::BlockMoved{1, {5, 6}}}), moved},
        {"a guest proposes its move and keeps it", Part::Guest,
         [] {
             return changes::MoveBlock{1, {5, 6}};
         },
         Outcome::Proposed, false, sends(party::Frame{frames::ProposeMove{1, {5, 6}}}), moved},
        {"without a host a move is refused and not kept", Part::NoHost,
         [] {
             return changes::MoveBlock{1, {5, 6}};
         },
         Outcome::Refused, false, kNothing,
         [](const Workspace& ws) {
             EXPECT_NE(first(ws).rect.origin, (blocks::WorldPoint{5, 6}));
         }},
        {"a resize keeps the minimum and announces the sides asked for", Part::Host,
         [] {
             // The canvas raises 10 × 10 to the placed minimum, but the frame carries the 10 × 10
             // that was asked for. It is thus built from the change, not read back from the block.
             return changes::ResizeBlock{1, 10, 10};
         },
         Outcome::Applied, true, sends(party::Frame{frames::BlockResized{1, 10, 10}}),
         [](const Workspace& ws) {
             EXPECT_EQ(first(ws).rect.width, kMinPlacedWidth);
             EXPECT_EQ(first(ws).rect.height, kMinPlacedHeight);
         }},
        {"a guest proposes a removal and keeps the block", Part::Guest, [] { return changes::RemoveBlock{1}; },
         Outcome::Proposed, false, sends(party::Frame{frames::ProposeRemove{1}}),
         [](const Workspace& ws) { EXPECT_EQ(ws.canvas().blocks().size(), 1u); }},
        {"a host announces removing an id it holds no block for", Part::Host, [] { return changes::RemoveBlock{9}; },
         Outcome::Applied, false, sends(party::Frame{frames::BlockRemoved{9}}),
         [](const Workspace& ws) { EXPECT_EQ(ws.canvas().blocks().size(), 1u); }},
        {"a host's removal is announced", Part::Host, [] { return changes::RemoveBlock{1}; }, Outcome::Applied, true,
         sends(party::Frame{frames::BlockRemoved{1}}),
         [](const Workspace& ws) { EXPECT_TRUE(ws.canvas().blocks().empty()); }},
        {"a host's new comment takes the next id", Part::Host, new_comment, Outcome::Applied, true,
         sends(party::Frame{frames::CommentAdded{1, added}}), comment_count(2, 3)},
        {"a new comment on a gone block adds nothing, its id taken", Part::Solo,
         [] {
             // There is no block 7, but the id is taken before that is noticed: the counter moves
             // to 3 with the comment count still 1. A guest's proposal below takes no id and
             // leaves the counter at 2.
             return changes::AddComment{7, {0, 0, 0, "", "b", false}};
         },
         Outcome::Applied, false, kNothing, comment_count(1, 3)},
        {"a guest proposes a new comment and adds nothing", Part::Guest, new_comment, Outcome::Proposed, false,
         sends(party::Frame{frames::ProposeAddComment{1, 1, 1, "two", "b"}}), comment_count(1, 2)},
        {"a saved comment is announced whole", Part::Host,
         [] {
             // An edit goes out as the same kind of frame as a new comment, with the existing id 2
             // and all its fields, not just the new text.
             return changes::SaveComment{1, 2, "new"};
         },
         Outcome::Applied, true, sends(party::Frame{frames::CommentAdded{1, {2, 0, 0, "one", "new", false}}}),
         [](const Workspace& ws) { EXPECT_EQ(first(ws).comments[0].body, "new"); }},
        {"without a host a resolve is neither applied nor sent", Part::NoHost,
         [] {
             return changes::ResolveComment{1, 2, true};
         },
         Outcome::Refused, false, kNothing, [](const Workspace& ws) { EXPECT_FALSE(first(ws).comments[0].resolved); }},
        {"a guest proposes resolving", Part::Guest,
         [] {
             return changes::ResolveComment{1, 2, true};
         },
         Outcome::Proposed, false, sends(party::Frame{frames::ProposeResolveComment{1, 2, true}}),
         [](const Workspace& ws) { EXPECT_FALSE(first(ws).comments[0].resolved); }},
        {"a host announces a deleted comment", Part::Host, [] { return changes::DeleteComment{1, 2}; },
         Outcome::Applied, true, sends(party::Frame{frames::CommentDeleted{1, 2}}), comment_count(0, 2)},
        {"a guest proposes a block's request", Part::Guest,
         [] {
             // An added block comes with a local builder and a request. A guest sends only the
             // request, and its canvas gains nothing until the host answers.
             return changes::AddBlock{never_built, party::AddSpec{party::AddSpec::Diff{"t", "d", kRect}}};
         },
         Outcome::Proposed, false, sends(party::Frame{party::AddSpec{party::AddSpec::Diff{"t", "d", kRect}}}),
         [](const Workspace& ws) { EXPECT_EQ(ws.canvas().blocks().size(), 1u); }},
        {"a guest is refused a block only a host may add", Part::Guest,
         [] { return changes::add_diff("t", "d", kRect); }, Outcome::Refused, false, kNothing,
         [](const Workspace& ws) { EXPECT_EQ(ws.canvas().blocks().size(), 1u); }},
        {"a host builds a requested block with its host state and announces it", Part::Host,
         [] {
             // With a host state present the request wins over the local builder. The block's
             // content comes from the file, so the expected frame is taken from the canvas
             // afterwards.
             return changes::AddBlock{never_built, party::AddSpec{party::AddSpec::File{"src/x.rs", kRect}}};
         },
         Outcome::Applied, true,
         [](const Workspace& ws) { return party::Frame{frames::BlockAdded{ws.canvas().blocks().back()}}; },
         [](const Workspace& ws) {
             ASSERT_EQ(ws.canvas().blocks().size(), 2u);
             EXPECT_EQ(ws.canvas().blocks().back().id, 3u);
             EXPECT_EQ(ws.canvas().blocks().back().rect, kRect);
             EXPECT_EQ(std::get<blocks::CodeBlock>(ws.canvas().blocks().back().kind.value).source, "fn x() {}\n");
             EXPECT_EQ(ws.canvas().next_id(), 3u);
             // The host state and the canvas each keep an id counter. They must agree after an
             // addition, or the same id could be given out twice.
             EXPECT_EQ(ws.party_session().party()->host_state->next_id, 3u);
         }},
        {"alone a block is made here", Part::Solo, [] { return changes::add_diff("t", "d", kRect); }, Outcome::Applied,
         true, kNothing,
         [](const Workspace& ws) {
             ASSERT_EQ(ws.canvas().blocks().size(), 2u);
             EXPECT_EQ(ws.canvas().blocks().back().id, 3u);
             EXPECT_TRUE(std::holds_alternative<blocks::DiffBlock>(ws.canvas().blocks().back().kind.value));
         }},
        {"alone a file that cannot be read adds nothing", Part::Solo,
         [&] {
             // The callback words the error: it gets a path error when the file could not be read,
             // and null in the other case.
             return changes::add_project_file(project_, "missing.rs", kRect, [](const project_paths::PathError* why) {
                 return std::string(why ? "unreadable" : "empty");
             });
         },
         Outcome::Failed, false, kNothing, [](const Workspace& ws) { EXPECT_EQ(ws.canvas().blocks().size(), 1u); }},
    };
    // Raised before each use, so every row has its own marker. Small whole numbers are exact in a
    // float, which keeps the encoded markers distinct.
    float marker = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reset_canvas(c.part);
        const changes::Submitted done = ws->submit(c.change());
        EXPECT_EQ(done.outcome, c.outcome);
        EXPECT_EQ(done.changed, c.changed);
        c.check(*ws);
        // Holds no frame or one. Comparing whole lists also catches a frame sent twice or an extra
        // one beside it.
        std::vector<std::string> want;
        if (auto frame = c.sent(*ws)) want.push_back(party::write_frame(*frame));
        EXPECT_EQ(frames_sent(++marker), want);
    }
    // Relies on the last row having left the workspace Solo. The same failing change is submitted
    // again to check that the callback's text reaches the caller.
    EXPECT_EQ(std::string("unreadable"),
              ws->submit(changes::add_project_file(project_, "missing.rs", kRect,
                                                   [](const project_paths::PathError* why) {
                                                       return std::string(why ? "unreadable" : "empty");
                                                   }))
                  .error);
}

}  // namespace
}  // namespace zanfold::app
