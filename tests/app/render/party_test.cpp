// The party pill, the party dialog and the minimap as the window draws them: texts, geometry,
// what their presses do, and pictures of them saved under build/test-images.
#include "support/render_test_support.h"

#include "app/minimap.h"
#include "app/party_ops.h"
#include "app/render/minimap.h"
#include "app/render/overlay.h"
#include "app/render/party.h"
#include "views/fonts.h"

#include <QImage>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace zanfold::testing {
namespace {

using app::state::PartyState;

::testing::AssertionResult near_colour(const QColor& seen, const Rgba& wanted, const char* where) {
    const QColor want = ui::to_qcolor(wanted);
    // The largest difference of the three channels decides, so one channel that is off cannot be
    // hidden by two that match. Alpha is not compared.
    const int d = std::max({std::abs(seen.red() - want.red()), std::abs(seen.green() - want.green()),
                            std::abs(seen.blue() - want.blue())});
    // A difference of up to 2 passes, which absorbs rounding in blended colours.
    if (d <= 2) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << where << ": saw " << seen.name().toStdString() << ", wanted "
                                         << want.name().toStdString();
}

void save_image(const QImage& image, const char* name) {
    const auto dir = std::filesystem::path(ZANFOLD_TEST_IMAGES_DIR);
    std::filesystem::create_directories(dir);
    // A failed save leaves this helper but not the calling test, which goes on to its colour
    // checks.
    ASSERT_TRUE(image.save(QString::fromStdString((dir / name).string())));
}

// Builds the state in memory, with no relay behind it. The role follows from the ids alone: a host
// has its own id as host_id, a guest the id "h". `others` leaves out this window's own peer.
PartyState party_as(bool host, std::size_t others, bool reconnecting = false) {
    PartyState party;
    party.own_peer_id = "me";
    party.host_id = host ? "me" : "h";
    party.room = "team";
    party.reconnecting = reconnecting;
    const std::uint32_t colours[] = {0xE06C75, 0x98C379, 0x61AFEF};
    // Ids run "p0", "p1" and so on, and tests use them to find a peer's dot. The three colours
    // repeat from the fourth peer on.
    for (std::size_t i = 0; i < others; ++i) {
        const std::string id = "p" + std::to_string(i);
        party.peers[id] = party::PeerInfo{id, "Peer " + std::to_string(i), colours[i % 3]};
    }
    return party;
}

// A peer chooses its own colour, any 24 bits (0xFFFFFFFF arrives as white): a name on it stays
// readable, at least 4.5 : 1 against its label.
TEST(PeerLabels, TextKeepsContrastWithAnyPeerColour) {
    // The two middle greys lie on either side of the limit for white text: white on 0x767676
    // reaches about 4.54, on 0x777777 about 4.48. On the lighter one black has to be chosen, at
    // about 4.7.
    std::vector<std::uint32_t> colours = {0xFFFFFFFF, 0xFFFFFF, 0x000000, 0xFFFF00, 0x00FFFF,
                                          0x777777,   0x767676, 0x0000FF, 0xFF0000, 0x00FF00};
    for (const std::uint32_t c : app::party_ops::kIdentityPalette) colours.push_back(c);
    // Multiplying by 0x010101 copies the byte into all three channels, so 5 becomes 0x050505.
    // Steps of 5 from 0 end exactly on 255 and give 52 greys.
    for (std::uint32_t grey = 0; grey <= 0xFF; grey += 5) colours.push_back(grey * 0x010101u);
    for (const std::uint32_t colour : colours) {
        const Rgba background = ui::rgb(colour);
        const Rgba text = app::render::peer_label_text(background);
        EXPECT_GE(app::render::contrast_ratio(background, text), 4.5f) << std::hex << colour;
    }
    EXPECT_EQ(app::render::peer_label_text(ui::rgb(0xFFFFFF)), (Rgba{0, 0, 0, 1}));
    EXPECT_EQ(app::render::peer_label_text(ui::rgb(0x1E1E2E)), ui::white);
    // Checks the ratio itself, which the loop above relies on: black and white give (1 + 0.05) /
    // (0 + 0.05) = 21, the largest value possible.
    EXPECT_NEAR(app::render::contrast_ratio(ui::white, Rgba{0, 0, 0, 1}), 21.0f, 0.01f);
}

class PartyRender : public RenderFixture {};

TEST_F(PartyRender, PillShowsRoleRoomPeersAndDots) {
    struct Case {
        const char* name;
        PartyState party;
        const char* status;
        views::Slot dot_slot;
        // This count includes the window's own peer, so a guest with two others reads "3 peers",
        // while `dots` counts the others alone.
        const char* count;
        std::size_t dots;
    };
    // Reconnecting takes precedence over the role: the third party is a host, yet its text is not
    // "Hosting" and its role dot is AccentGreen, not the host's Accent.
    const Case cases[] = {
        {"host alone", party_as(true, 0), "Hosting", views::Slot::Accent, "1 peer", 0},
        {"guest with two others", party_as(false, 2), "Guest", views::Slot::AccentGreen, "3 peers", 2},
        {"host reconnecting", party_as(true, 1, true), "Reconnecting\u2026", views::Slot::AccentGreen, "2 peers", 1},
    };
    open_window(true, {1400, 900});
    for (const Case& c : cases) {
        // The whole party is replaced for each case, so nothing of the one before it carries over.
        ws->party_session().set_party(c.party);
        window->draw(true);
        EXPECT_EQ(window->text("party-status"), c.status) << c.name;
        EXPECT_EQ(window->find("party-role-dot")->style().background, ws->look().theme()[c.dot_slot]) << c.name;
        EXPECT_EQ(window->text("party-peer-count"), c.count) << c.name;
        // The button's text ends with a copy symbol right after the room name.
        EXPECT_EQ(window->text("party-room-copy"), "room team\u29c9") << c.name;
        std::size_t dots = 0;
        // Each peer found with a dot adds one, as the comparison counts as 0 or 1.
        for (const auto& [id, peer] : c.party.peers) dots += window->find(ui::ElementId("party-dot-" + id)) != nullptr;
        EXPECT_EQ(dots, c.dots) << c.name;
        const auto pill = window->bounds("party-pill");
        ASSERT_TRUE(pill) << c.name;
        EXPECT_FLOAT_EQ(pill->top(), 14.0f);
        // The right edge stays 14 from the window's side, at 1386, whatever the length of the
        // texts, so a longer pill grows to the left.
        EXPECT_FLOAT_EQ(pill->right(), 1400.0f - 14.0f);
    }
}

// A party whose relay cannot be reached says, over its status, which relay and why.
TEST_F(PartyRender, TheStatusOfAPartyReconnectingSaysWhichRelayFailedAndWhy) {
    open_window(true, {1400, 900});
    // Nothing listens on port 9 of this machine.
    ws->start_party_with(true, "r", "ws://127.0.0.1:9", "me", std::nullopt);
    // A reconnect is scheduled after an attempt has failed, so by then there is a reason for the
    // tip to show.
    ASSERT_TRUE(pump_until([&] { return ws->party_session().party()->reconnect_scheduled; }));
    window->draw(true);
    EXPECT_EQ(window->text("party-status"), "Reconnecting\u2026");
    window->mouse_move(window->center("party-status"));
    // The tip appears once the pointer has rested for the delay; 10 ms more puts the clock clearly
    // past it.
    window->advance_ms(ui::kTooltipDelayMs + 10);
    EXPECT_EQ(window->text("party-status-tip"),
              "Reconnecting to ws://127.0.0.1:9 \u2014 127.0.0.1:9: connection refused");
    const auto tip = window->bounds("party-status-tip");
    ASSERT_TRUE(tip);
    // The pill sits at the right edge and this text is long, so a tip placed without regard to the
    // edge could run out of the window.
    EXPECT_LE(tip->right(), 1400.0f - app::render::kWindowEdgeMargin) << "the tip stays inside the window";
    // The party is still waiting to try again, so it is left here and not carried past the end of
    // the test.
    ws->leave_party();
}

TEST_F(PartyRender, RoomButtonCopiesTheInviteAndDotsToggleFollowing) {
    open_window(true, {1400, 900});
    ws->party_session().set_party(party_as(false, 1));
    // The spaces show that the invite is trimmed: "  team " is copied as "+team", the form the
    // palette takes in join mode.
    ws->party_session().live_party()->room = "  team ";
    // The peer's view has to be known before the click, so that following can jump to it at once.
    ws->party_session().live_party()->viewports["p0"] = {{50, 60}, 0.5f};
    window->draw(true);
    window->click(ui::ElementId("party-room-copy"));
    EXPECT_EQ(app_.clipboard().read_text(), "+team");
    EXPECT_EQ(ws->overlays().flash_message()->message.view(), "Copied invite \u201c+team\u201d");

    window->click(ui::ElementId("party-dot-p0"));
    EXPECT_EQ(ws->party_session().party()->follow, "p0");
    EXPECT_EQ(ws->canvas().viewport(), (blocks::Viewport{{50, 60}, 0.5f}));
    window->draw(true);
    // A border of 2 marks the peer being followed; the second click takes it away again.
    EXPECT_EQ(window->find(ui::ElementId("party-dot-p0"))->style().border_widths.top, 2.0f);
    window->click(ui::ElementId("party-dot-p0"));
    EXPECT_FALSE(ws->party_session().party()->follow);
    window->draw(true);
    EXPECT_EQ(window->find(ui::ElementId("party-dot-p0"))->style().border_widths.top, 0.0f);
    // The presses stayed on the pill: no canvas drag began under it.
    EXPECT_TRUE(ws->canvas().drag().is_none());
}

TEST_F(PartyRender, DialogIsCentredAtAFifthOfTheHeightInsideTheWindowWithItsModeTexts) {
    struct Case {
        ui::Size window;
        bool join;
        const char *title, *confirm;
    };
    const Case cases[] = {
        {{1400, 900}, false, "Host a party", "Start"},
        {{300, 500}, true, "Join a party", "Connect"},  // narrower than the panel: narrowed, 8 inside
    };
    for (const Case& c : cases) {
        // Each case gets a window of its own size, as the panel's place and width depend on it.
        open_window(true, c.window);
        ws->open_party_modal(c.join);
        window->draw(true);
        const auto panel = window->bounds("party-panel");
        ASSERT_TRUE(panel);
        // Half the panel's 440 is 220, so at 1400 the left edge is 480. At 300 that sum is -70 and
        // the margin of 8 takes over, with a width of 300 - 16 = 284.
        EXPECT_FLOAT_EQ(panel->left(), std::max(c.window.width / 2 - 220, 8.0f));
        // The top is at 22% of the height: 198 for 900 and 110 for 500.
        EXPECT_FLOAT_EQ(panel->top(), c.window.height * 0.22f);
        EXPECT_FLOAT_EQ(panel->size.width, std::min(440.0f, c.window.width - 16));
        EXPECT_LE(window->bounds("party-confirm")->right(), c.window.width) << "the confirm button is reachable";
        EXPECT_EQ(window->text("party-title"), c.title);
        EXPECT_EQ(window->text("party-confirm"), c.confirm);
        // Hosting starts with a room name filled in, while joining leaves the field empty for the
        // user.
        EXPECT_EQ(ws->overlays().party_modal()->room->content.empty(), c.join);

        // A press on the scrim reaches nothing below; Cancel closes the dialog.
        window->mouse_down({5, c.window.height - 5});
        window->mouse_up({5, c.window.height - 5});
        // A press on the scrim does not dismiss the dialog, so a stray click cannot lose what was
        // typed.
        EXPECT_TRUE(ws->overlays().party_modal());
        EXPECT_TRUE(ws->canvas().drag().is_none());
        EXPECT_FALSE(ws->overlays().creator());
        window->click(ui::ElementId("party-cancel"));
        EXPECT_FALSE(ws->overlays().party_modal());
    }
}

TEST_F(PartyRender, PillAndDialogPicture) {
    open_window(true, {1400, 900});
    // Registers the bundled fonts so that the picture does not depend on those installed on the
    // machine.
    fonts::register_font_files(fonts::bundled_font_files());
    show({code_at(1, {{100, 100}, 420, 300}), diff_at(2, {{600, 150}, 420, 300}, "@@ -1 +1 @@\n-a\n+b\n")},
         {{0, 0}, 1.0f});
    ws->party_session().set_party(party_as(true, 2));
    // The selection gives block 1 the AccentFill colour on the minimap, which the sample below
    // expects.
    ws->canvas().select_block(1);
    window->draw(true);
    QImage image = window->grab();
    save_image(image, "party-pill-minimap.png");
    const views::Theme& t = ws->look().theme();
    const auto dot = window->bounds("party-role-dot");
    ASSERT_TRUE(dot);
    EXPECT_TRUE(near_colour(image.pixelColor(dot->left() + 3, dot->top() + 3), t[views::Slot::Accent], "host dot"));
    // The map is worked out from the same blocks, viewport and window size as the drawn one, so
    // the sampled point follows the layout.
    const auto g = app::minimap::geometry(ws->canvas().blocks(), ws->canvas().viewport(), 1400, 900);
    const auto at = app::minimap::map_rect(g, ws->canvas().blocks()[0].rect, 2);
    // The selected block on the map lies under the view rectangle's translucent fill (slot 20).
    const Rgba view = t[views::Slot::Selection];
    const Rgba block = t[views::Slot::AccentFill];
    // Ordinary blending of a translucent colour over an opaque one: each channel is view * alpha +
    // block * (1 - alpha). With alpha 0.25, a view channel of 1 over a block channel of 0.2 gives
    // 0.4.
    const Rgba seen{view.r * view.a + block.r * (1 - view.a), view.g * view.a + block.g * (1 - view.a),
                    view.b * view.a + block.b * (1 - view.a), 1};
    // The middle of the block is sampled to keep clear of its border.
    EXPECT_TRUE(near_colour(image.pixelColor(at.origin.x + at.width / 2, at.origin.y + at.height / 2), seen,
                            "selected block on the map"));

    ws->open_party_modal(false);
    window->draw(true);
    image = window->grab();
    save_image(image, "party-dialog.png");
    // The scrim: black at 0x88 over the canvas background, in a corner away from everything.
    const Rgba bg = t[views::Slot::Canvas];
    const float a = 0x88 / 255.0f;
    // With black at 136 / 255 about 47% of the background's brightness remains.
    EXPECT_TRUE(
        near_colour(image.pixelColor(4, 896), Rgba{bg.r * (1 - a), bg.g * (1 - a), bg.b * (1 - a), 1}, "scrim"));
    const auto confirm = window->bounds("party-confirm");
    ASSERT_TRUE(confirm);
    // Two pixels in from the corner lies the button's fill, away from its label.
    EXPECT_TRUE(near_colour(image.pixelColor(confirm->left() + 2, confirm->top() + 2), t[views::Slot::Accent],
                            "confirm button"));
}

// ---- Minimap ----

TEST(MinimapGeometry, TheWorkedExample) {
    const std::vector<blocks::Block> one = {code_at(1, {{0, 0}, 540, 360})};
    const blocks::Viewport view{{0, 0}, 1.0f};
    const auto g = app::minimap::geometry(one, view, 1400, 900);
    // The mapped world is the block and the view together, here 1400 by 900, widened by 240 on
    // each side: 1400 + 480 = 1880 and 900 + 480 = 1380.
    EXPECT_EQ(g.world, (blocks::WorldRect{{-240, -240}, 1880, 1380}));
    // The box of 188 by 132 keeps 10 free on each side, leaving 168 by 112. The smaller ratio wins
    // so that everything fits: 112 / 1380 = 0.0812 against 168 / 1880 = 0.0894.
    EXPECT_NEAR(g.scale, 112.0f / 1380.0f, 1e-6);
    // The box keeps 14 from the right edge, 1400 - 188 - 14 = 1198, and 42 from the bottom, 900 -
    // 132 - 42 = 726.
    EXPECT_EQ(g.top_left, (app::state::WindowPoint{1198, 726}));

    app::render::MinimapSnapshot snapshot{
        {{1, one[0].rect}}, std::nullopt, views::Theme::dark(), app::minimap::view_rect(view, 1400, 900), g};
    const auto quads = app::render::minimap_quads(snapshot, {{1198, 726}, 188, 132});
    // The order is the painting order, so the view rectangle lies over the blocks.
    ASSERT_EQ(quads.size(), 4u);  // frame, block, view fill, view outline
    // World 0 is 240 from the map's edge: 10 + 240 * 0.08116 = 29.48. The offset is the same
    // across and down, so the spare width is left at the right and the map is not centred.
    EXPECT_NEAR(quads[1].at.origin.x - 1198, 29.48f, 0.01f);
    EXPECT_NEAR(quads[1].at.origin.y - 726, 29.48f, 0.01f);
    EXPECT_NEAR(quads[1].at.width, 43.83f, 0.01f);
    EXPECT_NEAR(quads[1].at.height, 29.22f, 0.01f);
    EXPECT_EQ(quads[1].fill_slot, views::Slot::Raised);
    EXPECT_NEAR(quads[2].at.width, 113.62f, 0.01f);
    EXPECT_NEAR(quads[2].at.height, 73.04f, 0.01f);
    EXPECT_EQ(quads[3].border_slot, views::Slot::Accent);

    // The way back: 84 / 0.08116 - 240 = 795 and 56 / 0.08116 - 240 = 450.
    const blocks::WorldPoint p = g.map_to_world(1198 + 10 + 84, 726 + 10 + 56);
    EXPECT_NEAR(p.x, 795.0f, 0.05f);
    EXPECT_NEAR(p.y, 450.0f, 0.05f);
    // Beyond the box the point is kept on the mapped rectangle.
    EXPECT_EQ(g.map_to_world(-5000, 5000), (blocks::WorldPoint{-240, 1140}));

    // Tiny blocks and views keep their smallest sides; the selected block has its own look.
    snapshot.blocks = {{1, {{0, 0}, 1, 1}}};
    snapshot.selected = 1;
    snapshot.view = {{0, 0}, 1, 1};
    const auto small = app::render::minimap_quads(snapshot, {{1198, 726}, 188, 132});
    // At this scale a side of 1 would be 0.08 pixels, so blocks are raised to 2 and the view to 8
    // to stay visible.
    EXPECT_EQ(small[1].at.width, 2.0f);
    EXPECT_EQ(small[1].fill_slot, views::Slot::AccentFill);
    EXPECT_EQ(small[1].border_slot, views::Slot::SelectedBorder);
    EXPECT_EQ(small[2].at.width, 8.0f);
}

TEST_F(PartyRender, MinimapShowsOnlyWithBlocksInALargeEnoughWindow) {
    struct Case {
        ui::Size window;
        bool with_block, shown;
    };
    // The limits are 260 wide and 220 high, both still shown; one pixel less on either side hides
    // the map.
    const Case cases[] = {
        {{1400, 900}, true, true}, {{1400, 900}, false, false}, {{259, 900}, true, false},
        {{260, 220}, true, true},  {{1400, 219}, true, false},
    };
    for (const Case& c : cases) {
        // A new window for each case also starts with an empty canvas, which the case without a
        // block needs after the first one.
        open_window(true, c.window);
        if (c.with_block) show({code_at(1, {{0, 0}, 540, 360})});
        window->draw(true);
        EXPECT_EQ(window->find("minimap") != nullptr, c.shown) << c.window.width << "x" << c.window.height;
        if (c.shown) {
            EXPECT_EQ(window->bounds("minimap"),
                      (ui::Bounds{{c.window.width - 202, c.window.height - 174}, {188, 132}}));
        }
    }
}

TEST_F(PartyRender, MinimapPressCentresTheViewAndTheDragFollows) {
    open_window(true, {1400, 900});
    // The block, view and window are those of the worked example above, so its numbers hold here.
    show({code_at(1, {{0, 0}, 540, 360})}, {{0, 0}, 1.0f});
    ws->party_session().set_party(party_as(false, 1));
    ws->party_session().live_party()->follow = "p0";
    window->mouse_down({1198 + 94, 726 + 66});
    // The press maps to the world point (795, 450), which becomes the middle of the window: 795 -
    // 700 = 95 and 450 - 450 = 0.
    EXPECT_NEAR(ws->canvas().viewport().pan.x, 95.0f, 0.1f);
    EXPECT_NEAR(ws->canvas().viewport().pan.y, 0.0f, 0.1f);
    EXPECT_FALSE(ws->party_session().party()->follow);  // the press stops following
    EXPECT_TRUE(std::holds_alternative<app::state::Drag::Minimap>(ws->canvas().drag().value));
    EXPECT_FALSE(ws->canvas().selected_block());  // the canvas below took no press

    // Dragging keeps mapping through the press's geometry, even beyond the box.
    window->mouse_move({1198 + 10, 726 + 10});
    // The point 10 in from the box's corner is the map's own corner, (-240, -240), and half the
    // window is taken off each.
    EXPECT_NEAR(ws->canvas().viewport().pan.x, -240.0f - 700.0f, 0.1f);
    EXPECT_NEAR(ws->canvas().viewport().pan.y, -240.0f - 450.0f, 0.1f);
    window->mouse_up({1198 + 10, 726 + 10});
    EXPECT_TRUE(ws->canvas().drag().is_none());
    const auto pan = ws->canvas().viewport().pan;
    window->mouse_move({1198 + 94, 726 + 66});
    // After the release a move over the map changes nothing, even at the spot where the press was.
    EXPECT_EQ(ws->canvas().viewport().pan, pan);
}

}  // namespace
}  // namespace zanfold::testing
