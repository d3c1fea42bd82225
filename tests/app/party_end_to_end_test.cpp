// Two windows' workspaces in one party on a real relay: the host adds a block and the guest sees
// it, the guest moves it and the host applies the move, so both canvases agree; the guest's pointer
// shows on the host; when the host leaves the guest has no host.
#include "support/app_test_support.h"
#include "app/canvas_input.h"
#include "app/render/root.h"
#include "app/workspace.h"
#include "support/relay_process.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <string>

namespace zanfold::app {
namespace {

using testing::pump_until;

class PartyEndToEnd : public testing::WorkspaceFixture {};

TEST_F(PartyEndToEnd, HostAndGuestShareOneCanvas) {
    std::string error;
    const auto relay = testing::RelayProcess::start({}, &error);
    ASSERT_TRUE(relay) << error;
    const auto guest_root = dir_.path() / "guest";
    std::filesystem::create_directories(guest_root);
    testing::write_file(project_ / "README.md", "host project\n");
    auto host = open();
    auto guest = open(true, guest_root);

    host->start_party_with(false, "r1", relay->url(), "Hana", "token-r1");
    ASSERT_TRUE(pump_until([&] { return host->party->is_host(); }));
    guest->start_party_with(true, "r1", relay->url(), "Gus", std::nullopt);
    ASSERT_TRUE(pump_until([&] { return guest->party->has_host() && host->party->peers.size() == 1; }));
    const std::string guest_id = guest->party->own_peer_id;
    // The guest's welcome asked for the host's canvas: the snapshot brings the host's file list.
    ASSERT_TRUE(pump_until([&] { return guest->palette_files == std::vector<std::string>{"README.md"}; }));
    EXPECT_EQ(host->party->peers[guest_id].name, "Gus");

    // The host adds a block; the guest sees it.
    const auto added = host->apply_control_command(
        {"add_code_block", json::parse_value(R"({"source":"fn a() {}\n","title":"a.rs"})").value()});
    ASSERT_TRUE(added.ok) << added.error.value_or("");
    const std::uint64_t id = host->blocks.back().id;
    ASSERT_TRUE(pump_until([&] { return guest->find_block(id) != nullptr; }));
    EXPECT_EQ(*guest->find_block(id), *host->find_block(id));

    // The guest drags the block by its header; its release proposes the move to the host.
    const blocks::WorldRect rect = guest->find_block(id)->rect;
    const auto window_of = [&](float wx, float wy) {
        return ui::Point{(wx - guest->viewport.pan.x) * guest->viewport.zoom,
                         (wy - guest->viewport.pan.y) * guest->viewport.zoom};
    };
    const ui::Point grab = window_of(rect.origin.x + 40, rect.origin.y + 10);
    const ui::Point drop{grab.x + 120, grab.y + 70};
    ASSERT_TRUE(pointer_down(*guest, ui::MouseDownEvent{ui::MouseButton::Left, grab}));
    pointer_move(*guest, ui::MouseMoveEvent{drop, ui::MouseButton::Left});
    pointer_up(*guest, ui::MouseUpEvent{ui::MouseButton::Left, drop});
    const blocks::WorldPoint moved{rect.origin.x + 120, rect.origin.y + 70};
    EXPECT_EQ(guest->find_block(id)->rect.origin, moved);
    ASSERT_TRUE(pump_until([&] { return host->find_block(id)->rect.origin == moved; }));
    ASSERT_TRUE(pump_until([&] { return host->blocks == guest->blocks; }));

    // The guest's pointer shows on the host, named and coloured as the guest announced itself.
    ASSERT_TRUE(pump_until([&] { return host->party->cursors.contains(guest_id); }));
    const auto cursors = render::remote_cursors(*host->party, host->viewport);
    ASSERT_EQ(cursors.size(), 1u);
    EXPECT_EQ(cursors[0].name, "Gus");

    // The host leaves: the guest sees no host and proposes nothing more.
    host->leave_party();
    ASSERT_TRUE(pump_until([&] { return !guest->party->has_host(); }));
    EXPECT_TRUE(guest->party->peers.empty());
}

}  // namespace
}  // namespace zanfold::app
