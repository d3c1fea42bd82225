// The window's root element: its id, key context and layers, culling, the welcome screen, the
// remote cursors, the toast's three seconds, the held keys and the root's actions.
#include "support/render_test_support.h"

#include "actions/actions.h"
#include "app/render/block_frame.h"
#include "app/render/grid.h"
#include "model/canvas_file.h"
#include "support/relay_injector.h"
#include "support/relay_process.h"
#include "support/ui_test_support.h"

#include "base/logging.h"
#include "base/perf.h"

#include <QApplication>
#include <QFileDialog>
#include <QProcess>
#include <QProcessEnvironment>

#include <fstream>

#include <gtest/gtest.h>

namespace zanfold::testing {
namespace {

using app::render::VisibleArea;
using ui::CursorStyle;
using ui_test::b;

// Takes the direct children in tree order and does not descend, so a test that compares the whole
// list checks both which layers exist and the order they stack in.
std::vector<std::string> child_ids(const ui::Element& element) {
    std::vector<std::string> ids;
    for (const ui::Element& child : element.child_elements()) ids.push_back(child.element_id().to_string());
    return ids;
}

// ---- Pure decisions ----

TEST(RootCulling, MarginAndViewSizeFollowTheZoom) {
    // Both view and expected area are given as origin first, then extent: the view is a pan in
    // world units plus a zoom, the area is x, y, width and height in world units.
    struct Case {
        const char* name;
        blocks::Viewport view;
        ui::Size window;
        VisibleArea expected;
    };
    // The margin is 400 window pixels turned into world units, 400 / zoom. At zoom 0.25 it is
    // 1600, so the area starts at (100 - 1600, 50 - 1600) = (-1500, -1550) and is 1400 / 0.25 + 2
    // × 1600 = 8800 wide and 900 / 0.25 + 3200 = 6800 high. For the empty window each side is 1 +
    // 2 × 400 = 801.
    const Case cases[] = {
        {"zoom 1", {{0, 0}, 1.0f}, {1400, 900}, {-400, -400, 2200, 1700}},
        {"zoom 0.25", {{100, 50}, 0.25f}, {1400, 900}, {-1500, -1550, 8800, 6800}},
        {"an empty window is one world unit", {{10, 10}, 1.0f}, {0, 0}, {-390, -390, 801, 801}},
    };
    for (const Case& c : cases) EXPECT_EQ(app::render::visible_area(c.view, c.window), c.expected) << c.name;
    // A zoom of 0 or below still gives a finite margin (the zoom counts as at least 0.05).
    EXPECT_FLOAT_EQ(app::render::culling_margin(0.0f), 8000.0f);
    // A negative zoom meets the same floor as zero: 400 / 0.05 = 8000. Without the floor the
    // margin would be infinite at 0 and negative below it.
    EXPECT_FLOAT_EQ(app::render::culling_margin(-1.0f), 8000.0f);
}

TEST(RootCulling, EdgesOfTheVisibleAreaAreIncluded) {
    // The area's right edge is -400 + 2200 = 1800 and its bottom edge -400 + 1700 = 1300; the rows
    // below place blocks on these lines and just past them.
    const VisibleArea area{-400, -400, 2200, 1700};  // zoom 1, 1400 × 900, pan 0
    struct Case {
        const char* name;
        blocks::WorldRect rect;
        bool visible;
    };
    // A shared edge counts as visible. The block at x = -500 is 100 wide and ends at -400, exactly
    // on the area's left edge, so it stays; one unit further left it ends at -401 and is culled.
    const Case cases[] = {
        {"inside the view", {{100, 100}, 200, 100}, true},
        {"right edge on the area's left edge", {{-500, 0}, 100, 100}, true},
        {"399 px left of the view", {{-499, 0}, 100, 100}, true},
        {"401 px left of the view", {{-501, 0}, 100, 100}, false},
        {"left edge on the area's right edge", {{1800, 0}, 100, 100}, true},
        {"just past the right edge", {{1800.5f, 0}, 100, 100}, false},
        {"top edge on the area's bottom edge", {{0, 1300}, 100, 100}, true},
        {"below the area", {{0, 1301}, 100, 100}, false},
    };
    for (const Case& c : cases) EXPECT_EQ(app::render::is_visible(c.rect, area), c.visible) << c.name;
}

TEST(RootCursor, FollowsHeldKeysAndTheDrag) {
    // One drag of each kind that matters to the cursor, plus the empty one; the payloads keep
    // their defaults, as the rows vary just the kind of drag.
    const app::state::Drag none{}, pan{app::state::Drag::Pan{}}, zoom_box{app::state::Drag::ZoomRect{}};
    struct Case {
        const char* name;
        bool space, z;
        app::state::Drag drag;
        CursorStyle expected;
    };
    // Space is decided first: with it held the hand is open, or closed during a pan, and z has no
    // say. The crosshair needs either z or a running zoom box, so it stays until the box is
    // finished even if z was let go early.
    const Case cases[] = {
        {"nothing held", false, false, none, CursorStyle::Arrow},
        {"space held", true, false, none, CursorStyle::OpenHand},
        {"space held while panning", true, false, pan, CursorStyle::ClosedHand},
        {"z held", false, true, none, CursorStyle::Crosshair},
        {"zoom box without z", false, false, zoom_box, CursorStyle::Crosshair},
        {"space wins over z", true, true, none, CursorStyle::OpenHand},
    };
    for (const Case& c : cases) EXPECT_EQ(app::render::root_cursor(c.space, c.z, c.drag), c.expected) << c.name;
}

TEST(RootWelcome, ShowsOnlyInAWindowWithoutProjectHistoryOrParty) {
    struct Case {
        bool project_open, dismissed, party, shown;
    };
    // One true flag is enough to hide the screen, so each of the three is set alone once. The
    // failure message prints the row's flags, since these cases carry no name.
    const Case cases[] = {
        {false, false, false, true},
        {true, false, false, false},
        {false, true, false, false},
        {false, false, true, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(app::render::shows_welcome(c.project_open, c.dismissed, c.party), c.shown)
            << c.project_open << c.dismissed << c.party;
    }
}

TEST(RootRemoteCursors, KnownPeersInTheirColourUnknownOnesGreyOwnOneLeftOut) {
    app::state::PartyState party;
    party.own_peer_id = "me";
    party.peers["p1"] = party::PeerInfo{"p1", "Ada", 0x61afef};
    party.cursors["p1"] = {150, 80};
    party.cursors["gone"] = {0, 0};
    party.cursors["me"] = {10, 10};
    // World points become window points by (point - pan) × zoom: p1 at (150, 80) gives ((150 -
    // 100) × 0.5, (80 - 40) × 0.5) = (25, 20), and the one at the world origin gives (-50, -20). A
    // point left of or above the window is still returned.
    const auto cursors = app::render::remote_cursors(party, {{100, 40}, 0.5f});
    ASSERT_EQ(cursors.size(), 2u);
    // A cursor whose peer is not in the peer list falls back to its id as the label and to grey.
    // It is expected ahead of p1 although p1 was inserted first, so the order does not follow
    // insertion.
    EXPECT_EQ(cursors[0], (app::render::RemoteCursor{"gone", ui::rgb(0x888888), {-50, -20}}));
    EXPECT_EQ(cursors[1], (app::render::RemoteCursor{"Ada", ui::rgb(0x61afef), {25, 20}}));
}

// ---- The built tree ----

class RootRender : public RenderFixture {};

TEST_F(RootRender, RootCarriesItsIdContextFocusAndLayersInOrder) {
    open_window(true);
    const ui::Element* root = window->window().root();
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->element_id().to_string(), "workspace");
    EXPECT_EQ(root->key_contexts(), std::vector<std::string>{"Workspace"});
    EXPECT_EQ(window->bounds("workspace"), b(0, 0, 1400, 900));
    // Key actions are dispatched through the focused element, so the workspace has to hold the
    // focus from its first frame, before a click.
    EXPECT_TRUE(window->window().is_focused(ws->focus_handle));
    // An empty canvas: canvas, blocks (empty), title and pill; no welcome in a project window.
    EXPECT_EQ(child_ids(*root),
              (std::vector<std::string>{"canvas-layer", "blocks-layer", "project-title", "status-pill"}));
    EXPECT_TRUE(window->find("blocks-layer")->child_elements().empty());
    EXPECT_EQ(window->bounds("canvas"), b(0, 0, 1400, 900));

    // The toast is built during a render, so the tree has to be drawn again after the message is
    // set. It must come last among the root's children, behind none of the other layers.
    ws->flash("Saved");
    window->draw(true);
    EXPECT_EQ(child_ids(*window->window().root()).back(), "toast");
}

TEST_F(RootRender, BlankWindowShowsTheWelcomeScreenOverTheGrid) {
    open_window(false);
    ASSERT_NE(window->find("welcome"), nullptr);
    EXPECT_EQ(child_ids(*window->window().root()),
              (std::vector<std::string>{"canvas-layer", "blocks-layer", "project-title", "status-pill", "welcome"}));
    EXPECT_EQ(window->bounds("welcome"), b(0, 0, 1400, 900));
    // The screen covers the whole window but sets no background of its own; a fill here would hide
    // the grid beneath it.
    EXPECT_FALSE(window->find("welcome")->style().background);
    // The text of an element is the text of its descendants joined in tree order with nothing
    // between the parts, which is why the four constants are simply concatenated.
    EXPECT_EQ(*window->text("welcome"),
              std::string(app::render::kWelcomeTitle) + std::string(app::render::kWelcomeLine) +
                  std::string(app::render::kWelcomeButton) + std::string(app::render::kWelcomeDropHint));
    const ui::Bounds button = *window->bounds("welcome-open-folder");
    // The window is 1400 wide, so the button's middle belongs at 700; half a pixel is allowed
    // because the button's width comes from measured text.
    EXPECT_NEAR(button.left() + button.size.width / 2, 700, 0.5);  // centred
    const ui::Style& style = window->find("welcome-open-folder")->style();
    EXPECT_EQ(style.background, ws->look().theme()[views::Slot::Accent]);
    EXPECT_EQ(style.cursor, CursorStyle::PointingHand);
    EXPECT_EQ(style.padding, (ui::Edges{8, 16, 8, 16}));

    // Once this window has opened a project, the welcome screen stays away.
    ws->project().dismiss_welcome();
    // Dismissing changes state alone; the element leaves the tree with the next draw.
    window->draw(true);
    EXPECT_EQ(window->find("welcome"), nullptr);
}

TEST_F(RootRender, OpenFolderButtonOpensTheFolderPicker) {
    open_window(false);
    window->click("welcome-open-folder");
    QFileDialog* picker = nullptr;
    // The picker is not returned by the click, so it is looked up among Qt's top-level widgets.
    // Hidden dialogs are passed over, because one left from earlier would otherwise be taken for
    // the new one.
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* dialog = qobject_cast<QFileDialog*>(widget); dialog && dialog->isVisible()) picker = dialog;
    }
    ASSERT_NE(picker, nullptr);
    EXPECT_EQ(picker->windowTitle().toStdString(), "Choose project folder");
    EXPECT_EQ(picker->fileMode(), QFileDialog::Directory);
    // Rejecting stands for the user's Cancel: it closes the dialog, and no folder may be recorded
    // as opened.
    picker->reject();
    EXPECT_TRUE(opened.empty());
}

TEST_F(RootRender, BlocksOutsideTheMarginBuildNoElementAndNoBackplate) {
    open_window(true);
    // zoom 0.25: margin 1600 world units = 400 window pixels.
    show({code_at(1, {{-1700, 0}, 100, 100}), code_at(2, {{-1704, 0}, 100, 100}), code_at(3, {{200, 200}, 400, 300})},
         {{0, 0}, 0.25f});
    EXPECT_NE(window->find(ui::ElementId("blk-frame", 1)), nullptr) << "right edge 399 px left of the window";
    EXPECT_EQ(window->find(ui::ElementId("blk-frame", 2)), nullptr) << "right edge 401 px left of the window";
    EXPECT_NE(window->find(ui::ElementId("blk-frame", 3)), nullptr);
    // Culling acts on building elements, not on the canvas: the layer has two children while the
    // canvas still holds three blocks.
    EXPECT_EQ(window->find("blocks-layer")->child_elements().size(), 2u);
    // The pill therefore counts the culled block too and says 3 blocks. Its parts run together
    // because the text is joined without separators.
    EXPECT_EQ(*window->text("status-pill"),
              "zanfold25%3 blocksCtrl+P find · Ctrl+S save · Ctrl+O open · drop folder to open project");
}

TEST_F(RootRender, ProjectWindowOpensOnItsSavedCanvasAndView) {
    // The file has to be on disk before the window opens, since opening the project is what loads
    // the blocks and the view from it.
    ASSERT_TRUE(
        persist::save(canvas_file(), {{-50, -60}, 0.5f},
                      {code_at(3, {{100, 100}, 600, 500}, "fn a() {}\n"), diff_at(9, {{900, 100}, 600, 500}, "+b\n")}));
    open_window(true);
    EXPECT_EQ(ws->canvas().viewport(), (blocks::Viewport{{-50, -60}, 0.5f}));
    // Saved world rects are placed by (origin - pan) × zoom with their size × zoom: block 3 lands
    // at ((100 + 50) × 0.5, (100 + 60) × 0.5) = (75, 80) and is 300 × 250; block 9 starts at (900
    // + 50) × 0.5 = 475.
    EXPECT_EQ(window->bounds(ui::ElementId("blk-frame", 3)), b(75, 80, 300, 250));
    EXPECT_EQ(window->bounds(ui::ElementId("blk-frame", 9)), b(475, 80, 300, 250));
    EXPECT_NE(window->find(ui::ElementId("code-view", 3)), nullptr);
    EXPECT_NE(window->find(ui::ElementId("diff-view", 9)), nullptr);
    EXPECT_EQ(window->find("welcome"), nullptr);
}

TEST_F(RootRender, RenderStoresTheWindowSizeAtTheEndOfTheFrame) {
    open_window(true, {1000, 700});
    EXPECT_EQ(ws->canvas().canvas_width(), 1000);
    EXPECT_EQ(ws->canvas().canvas_height(), 700);
    // The canvas learns the window's size from rendering, so a draw has to follow the resize
    // before the new values are read.
    window->resize({640, 480});
    window->draw(true);
    EXPECT_EQ(ws->canvas().canvas_width(), 640);
    EXPECT_EQ(ws->canvas().canvas_height(), 480);
}

TEST_F(RootRender, ToastShowsForThreeSecondsAt14PxFromTheCorner) {
    open_window(true);
    ws->flash("Saved → canvas.zanfold");
    // The message is set a second time with the fixture's now(), so that its age is counted on the
    // clock that advance_ms moves and the test need not wait in real time.
    ws->overlays().flash("Saved → canvas.zanfold", now());
    window->draw(true);
    const ui::Bounds toast = *window->bounds("toast");
    // The toast is anchored by its right and bottom edges, so these are compared rather than its
    // origin, which shifts with the length of the message.
    EXPECT_FLOAT_EQ(toast.right(), 1400 - 14);
    EXPECT_FLOAT_EQ(toast.bottom(), 900 - 14);
    EXPECT_EQ(*window->text("toast"), "Saved → canvas.zanfold");
    EXPECT_EQ(window->find("toast")->style().background, ws->look().theme()[views::Slot::Raised]);

    window->advance_ms(2900);
    window->draw(true);
    EXPECT_NE(window->find("toast"), nullptr) << "2.9 s old";
    // 2900 + 100 is exactly 3000 ms, and at that age the toast is already gone: the three seconds
    // exclude their end.
    window->advance_ms(100);
    window->draw(true);
    EXPECT_EQ(window->find("toast"), nullptr) << "3.0 s old";

    // A new message replaces the old one and restarts the three seconds.
    ws->flash("Opened canvas");
    ws->overlays().flash("Opened canvas", now());
    window->draw(true);
    EXPECT_EQ(*window->text("toast"), "Opened canvas");
}

TEST_F(RootRender, ExpiringToastAsksForOneRepaint) {
    open_window(true);
    ws->flash("Saved");
    window->draw(true);
    // The draw has to leave no frame pending, or the wait below would succeed at once without the
    // timer having done its work.
    ASSERT_FALSE(window->window().needs_frame());
    // The workspace's own timer fires at the toast's end, on the real clock.
    EXPECT_TRUE(pump_until([&] { return window->window().needs_frame(); }, 6000));
    EXPECT_FALSE(ws->visible_flash(std::chrono::steady_clock::now()));
}

TEST_F(RootRender, RemoteCursorLayerDrawsDotAndLabel) {
    open_window(true);
    app::state::PartyState party;
    party.own_peer_id = "me";
    party.peers["p1"] = party::PeerInfo{"p1", "Ada", 0x61afef};
    party.cursors["p1"] = {300, 200};
    ws->party_session().set_party(std::move(party));
    // With the pan at (100, 100) and zoom 1, the peer's world point (300, 200) falls on window
    // point (200, 100).
    ws->canvas().set_viewport({{100, 100}, 1.0f});
    window->draw(true);
    // The party pill follows the remote-cursor layer.
    const auto ids = child_ids(*window->window().root());
    ASSERT_GE(ids.size(), 2u);
    EXPECT_EQ(ids[ids.size() - 2], "remote-cursors");
    EXPECT_EQ(ids.back(), "party-pill");
    // The dot is 10 × 10 with its top-left corner on the cursor's point; the label starts 12 to
    // the right of that point and 8 below it, at (212, 108).
    EXPECT_EQ(window->bounds(ui::ElementId("remote-cursor", 0)), b(200, 100, 10, 10));
    EXPECT_EQ(window->bounds(ui::ElementId("remote-cursor-label", 0))->origin, (ui::Point{212, 108}));
    EXPECT_EQ(*window->text(ui::ElementId("remote-cursor-label", 0)), "Ada");
    EXPECT_EQ(window->find(ui::ElementId("remote-cursor", 0))->style().background, ui::rgb(0x61afef));

    // A white peer's name is written in black on its label.
    ws->party_session().live_party()->peers["p1"].color = 0xFFFFFFFF;
    window->draw(true);
    const ui::Style& label = window->find(ui::ElementId("remote-cursor-label", 0))->style();
    EXPECT_EQ(label.background, ui::white);
    EXPECT_EQ(label.text.color, (Rgba{0, 0, 0, 1}));
}

TEST_F(RootRender, SpaceAndZKeysSetTheHeldFlagsAndTheCursor) {
    open_window(true);
    window->key_down("space");
    EXPECT_TRUE(ws->canvas().space_held());
    EXPECT_EQ(window->window().root()->style().cursor, CursorStyle::OpenHand);
    // The pan is put in place directly, with no mouse button down, so the release of the key is
    // the one thing here that can end it.
    ws->canvas().set_drag(app::state::Drag{app::state::Drag::Pan{}});
    window->key_up("space");
    EXPECT_FALSE(ws->canvas().space_held());
    EXPECT_TRUE(ws->canvas().drag().is_none()) << "releasing space ends the pan";

    // Just a plain first press of z sets the flag. With a modifier it belongs to a key binding,
    // and an auto-repeat is no new press; neither may switch the canvas into zoom-box mode.
    window->key_down("cmd-z");
    EXPECT_FALSE(ws->canvas().z_held());
    window->key_down("z", /*is_held=*/true);
    EXPECT_FALSE(ws->canvas().z_held());
    window->key_down("z");
    EXPECT_TRUE(ws->canvas().z_held());
    EXPECT_EQ(window->window().root()->style().cursor, CursorStyle::Crosshair);
    window->key_up("z");
    EXPECT_FALSE(ws->canvas().z_held());
}

TEST_F(RootRender, SpaceDragPansAndZDragZoomsToTheBox) {
    open_window(true);
    show({}, {{0, 0}, 1.0f});
    window->key_down("space");
    window->mouse_down({700, 450});
    // The content follows the pointer, so the pan moves the other way: the pointer goes by (-100,
    // -50) and at zoom 1 the pan becomes (100, 50).
    window->mouse_move({600, 400});
    EXPECT_EQ(ws->canvas().viewport().pan, (blocks::WorldPoint{100, 50}));
    EXPECT_EQ(window->window().root()->style().cursor, CursorStyle::ClosedHand);
    window->mouse_up({600, 400});
    EXPECT_TRUE(ws->canvas().drag().is_none());
    window->key_up("space");

    // The view is put back so that window points equal world points for the small box. z stays
    // down through both boxes that follow.
    ws->canvas().set_viewport({{0, 0}, 1.0f});
    window->key_down("z");
    window->mouse_down({100, 100});
    // At zoom 1 this box is 8 × 8 world units, too small to count, so a click with a slight slip
    // of the hand leaves the view as it was.
    window->mouse_move({108, 108});
    window->mouse_up({108, 108});
    EXPECT_EQ(ws->canvas().viewport(), (blocks::Viewport{{0, 0}, 1.0f})) << "a box of 8 world units zooms nowhere";
    ws->canvas().set_viewport({{0, 0}, 0.25f});
    // Window points are divided by the zoom of 0.25 to reach the world: 100 / 0.25 = 400, and
    // further down 1300 / 0.25 = 5200.
    window->mouse_down({100, 100});   // world (400, 400)
    window->mouse_move({1300, 800});  // world (5200, 3200)
    ASSERT_TRUE(std::holds_alternative<app::state::Drag::ZoomRect>(ws->canvas().drag().value));
    window->mouse_up({1300, 800});
    // The 4800 × 2800 box fits at zoom min(1400 / 4800, 900 / 2800), centred on (2800, 1800).
    const float zoom = 1400.0f / 4800.0f;
    // The width is the tighter fit: 1400 / 4800 ≈ 0.292 against 900 / 2800 ≈ 0.321, and the larger
    // of the two would cut the box off at the sides.
    EXPECT_FLOAT_EQ(ws->canvas().viewport().zoom, zoom);
    // The pan puts the box's centre in the middle of the window: half the window is 700 / zoom =
    // 2400 world units wide, so pan.x is 2800 - 2400 = 400, and pan.y is about 1800 - 1542.9 =
    // 257.1.
    EXPECT_NEAR(ws->canvas().viewport().pan.x, 2800 - 700 / zoom, 0.01);
    EXPECT_NEAR(ws->canvas().viewport().pan.y, 1800 - 450 / zoom, 0.01);
    EXPECT_TRUE(ws->canvas().drag().is_none());
    window->key_up("z");

    // A pan released outside the window ends as well.
    window->key_down("space");
    window->mouse_down({700, 450});
    window->mouse_up({2900, 1900});
    EXPECT_TRUE(ws->canvas().drag().is_none());
}

TEST_F(RootRender, SpaceWithoutTheCanvasFocusedClosesAnOpenCreator) {
    open_window(true);
    // Taking the focus away puts the workspace in the state it has while some text field is being
    // typed in.
    window->window().blur();
    window->key_down("space");
    EXPECT_FALSE(ws->canvas().space_held()) << "no creator: the space is left to the focused field";
    // With a creator open the same key does three things in one press: it closes the creator,
    // gives the focus back to the workspace and counts as held, so a pan can start without
    // pressing space again.
    ws->overlays().open_creator({});
    window->key_down("space");
    EXPECT_FALSE(ws->overlays().creator());
    EXPECT_TRUE(ws->canvas().space_held());
    EXPECT_TRUE(window->window().is_focused(ws->focus_handle));
}

TEST_F(RootRender, ZoomActionsActFromKeysAndMenus) {
    open_window(true);
    show({}, {{0, 0}, 1.0f});
    // One step out divides the zoom by 1.2: 1 / 1.2 = 0.8333, which the pill shows as 83%. The
    // step in multiplies it back, and a small tolerance covers the float rounding.
    window->key("cmd--");
    EXPECT_FLOAT_EQ(ws->canvas().viewport().zoom, 0.8333333f);
    EXPECT_EQ(*window->text("status-pill"),
              "zanfold83%0 blocksCtrl+P find · Ctrl+S save · Ctrl+O open · drop folder to open project");
    window->dispatch_action(actions::ZoomIn{});  // what the View menu sends
    EXPECT_NEAR(ws->canvas().viewport().zoom, 1.0f, 1e-6);
    // A zoom and a pan that both differ from the defaults show that cmd-0 sets the zoom to 1 and
    // keeps the pan.
    ws->canvas().set_viewport({{40, 30}, 0.5f});
    window->key("cmd-0");
    EXPECT_EQ(ws->canvas().viewport(), (blocks::Viewport{{40, 30}, 1.0f}));
}

TEST_F(RootRender, DeleteAndCopyActOnTheSelection) {
    open_window(true);
    show({code_at(1, {{0, 0}, 400, 300}, "alpha\nbeta\n"), code_at(2, {{500, 0}, 400, 300})});
    (void)window->grab();  // paints the views, so the layout cache knows the rows
    // The selection runs in block 1 from row 0, column 0 to row 1, column 3. The end column is
    // excluded, so "alpha", the line break and "bet" are copied.
    ws->canvas().set_text_sel(app::state::TextSelection{1, 0, 0, 1, 3});
    window->key("cmd-c");
    EXPECT_EQ(app_.clipboard().read_text(), "alpha\nbet");

    ws->canvas().select_block(2);
    window->dispatch_action(actions::DeleteBlock{});
    // Deleting clears the selection along with the block; an id left behind would point at a block
    // that no longer exists, and the second action below relies on finding none.
    EXPECT_FALSE(ws->canvas().selected_block());
    ASSERT_EQ(ws->canvas().blocks().size(), 1u);
    EXPECT_EQ(ws->canvas().blocks()[0].id, 1u);
    window->dispatch_action(actions::DeleteBlock{});  // nothing selected: nothing removed
    EXPECT_EQ(ws->canvas().blocks().size(), 1u);
}

TEST_F(RootRender, SaveAndOpenCanvasFromTheirKeys) {
    open_window(true);
    show({code_at(1, {{0, 0}, 400, 300})});
    window->key("cmd-s");
    // Saving writes off the key press, so the write has to be waited for before the file is looked
    // for.
    ASSERT_TRUE(testing::wait_for_canvas_writes(*ws));
    EXPECT_TRUE(std::filesystem::exists(canvas_file()));
    ASSERT_TRUE(ws->overlays().flash_message());
    EXPECT_EQ(ws->overlays().flash_message()->message.view().substr(0, 5), "Saved");
    // This empties the canvas in memory and leaves the file alone, so the block counted at the end
    // can only have come from reading the file back.
    ws->canvas().mutable_blocks().clear();
    window->dispatch_action(actions::OpenCanvas{});
    ASSERT_TRUE(pump_until([&] { return !ws->canvas_loading(); }));  // the file is read off the UI thread
    EXPECT_EQ(ws->canvas().blocks().size(), 1u);
}

TEST_F(RootRender, WheelOverTheCanvasPansAndWithCtrlZooms) {
    open_window(true);
    show({}, {{0, 0}, 1.0f});
    // The first delta is counted in lines: two lines pan by 60 world units at zoom 1, 30 for each.
    // The second is in pixels and, with the modifier, changes the zoom instead of the pan.
    window->scroll({700, 450}, ui::ScrollDelta{true, {0, -2}});
    EXPECT_EQ(ws->canvas().viewport().pan, (blocks::WorldPoint{0, 60}));
    ui::Modifiers ctrl;
    ctrl.control = ctrl.platform = true;
    window->scroll({700, 450}, ui::ScrollDelta{false, {0, -100}}, ctrl);
    EXPECT_FLOAT_EQ(ws->canvas().viewport().zoom, 0.5f);
}

TEST_F(RootRender, DroppedFileBecomesACodeBlock) {
    open_window(true);
    // The stream that writes the text is a temporary, closed at the end of its statement, so the
    // file is complete before it is dropped on the window.
    const auto file = project_ / "notes.txt";
    { std::ofstream(file) << "hello\n"; }
    window->drop({700, 450}, {file.string()});
    ASSERT_EQ(ws->canvas().blocks().size(), 1u);
    EXPECT_EQ(app::render::block_title(ws->canvas().blocks()[0]).view(), "notes.txt");
}

// Run by RootPerfLog.FollowsZfPerf in a child process, because the flag is read once per process:
// with ZF_PERF on, a frame takes and logs the previous frame's heavy text work; with it off, the
// counters are neither read nor reset and nothing is logged.
TEST_F(RootRender, PerfChildLogsThePreviousFramesHeavyWork) {
    const char* mode = std::getenv("ZANFOLD_PERF_CHILD");
    // In an ordinary run the variable is unset and the test skips itself; the parent test sets it
    // and states there which behaviour to expect.
    if (!mode) GTEST_SKIP() << "runs only as the child of RootPerfLog.FollowsZfPerf";
    const bool on = std::string_view(mode) == "on";
    ASSERT_EQ(perf::enabled(), on);
    log::ScopedCapture capture;
    open_window(true);
    // Opening the window may have drawn frames that did text work. Both counters are emptied first
    // so that the numbers logged below are exactly the ones added by hand.
    perf::take(perf::HL);
    perf::take(perf::SHAPE);
    // Three runs with a total of 2500 microseconds, which the log gives as "3x 2.50ms": the time
    // is the sum, not the time per run.
    perf::HL.add(3, std::chrono::microseconds(2500));
    window->draw(true);
    const auto lines = capture.with_message("prev frame heavy work: highlight 3x 2.50ms, shape 0x 0.00ms");
    if (on) {
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].target, "perf");
        EXPECT_EQ(perf::HL.peek().count, 0u) << "taken and reset by the frame";
        // The canvas is empty, so the frame before this one did no highlighting or shaping, and a
        // line of zeros must not be written for it.
        window->draw(true);
        EXPECT_EQ(capture.with_message("prev frame heavy work: highlight 0x 0.00ms, shape 0x 0.00ms").size(), 0u)
            << "nothing to report when both counts are zero";
    } else {
        EXPECT_TRUE(lines.empty());
        EXPECT_EQ(perf::HL.peek().count, 3u) << "left alone";
    }
}

TEST(RootPerfLog, FollowsZfPerf) {
    struct Case {
        const char* zf_perf;
        const char* mode;
    };
    // The mode tells the child what to expect for the value it is given. The value itself counts,
    // not the mere presence of the variable: "0" leaves the log off.
    for (const Case c : {Case{"1", "on"}, Case{"0", "off"}, Case{"", "off"}}) {
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("ZF_PERF", c.zf_perf);
        env.insert("ZANFOLD_PERF_CHILD", c.mode);
        child.setProcessEnvironment(env);
        // The link /proc/self/exe names the running test binary on Linux, so the child is this
        // same program, narrowed by the filter to a single test.
        child.start(QString::fromStdString(std::filesystem::read_symlink("/proc/self/exe").string()),
                    {"--gtest_filter=RootRender.PerfChildLogsThePreviousFramesHeavyWork"});
        ASSERT_TRUE(child.waitForFinished(120000)) << c.zf_perf;
        const std::string out = child.readAllStandardOutput().toStdString();
        EXPECT_EQ(child.exitCode(), 0) << "ZF_PERF=" << c.zf_perf << "\n" << out;
        // An exit code of 0 is not enough: GoogleTest also returns it when the filter matches
        // nothing or the test skips itself. The output must therefore report one passed test and
        // no skipped one.
        EXPECT_NE(out.find("[  PASSED  ] 1 test"), std::string::npos) << out;
        EXPECT_EQ(out.find("SKIPPED"), std::string::npos) << out;
    }
}

// ---- Deleting by key ----

blocks::Block with_comments(blocks::Block block, std::size_t count) {
    // Ids count up from 100, so three comments get 100, 101 and 102 and none shares the block's
    // own id.
    for (std::size_t i = 0; i < count; ++i) block.comments.push_back({100 + i, 0, 0, "fn main() {}", "note", false});
    return block;
}

// Gives an empty string when there is no message, so a comparison fails with readable text instead
// of reading an empty optional.
std::string flash_of(const app::Workspace& ws) {
    return ws.overlays().flash_message() ? std::string(ws.overlays().flash_message()->message.view()) : std::string();
}

// A line of code clicked, then Backspace or Delete: a block that holds comments or a transcript
// goes only on a second press, which the toast asks for; a block with neither goes at once.
TEST_F(RootRender, DeletingABlockThatHoldsCommentsOrATranscriptTakesASecondPress) {
    using Seg = blocks::AgentSegment;
    const std::vector<blocks::AgentMessage> transcript = {message(blocks::ChatRole::User, {Seg{Seg::Text{"Why?"}}})};
    struct Case {
        const char* name;
        blocks::Block block;
        const char* first_key;
        std::string warning;  // empty: the first press deletes
    };
    const blocks::WorldRect at{{100, 100}, 500, 400};
    // The rows fix the wording as well as the rule: "1 comment" against "2 comments", the
    // transcript named before the comments, and both keys as the first press. An agent block needs
    // the warning only once it has messages or comments.
    const Case cases[] = {
        {"two comments", with_comments(code_at(1, at), 2), "backspace",
         "Press Delete again to delete src/main.rs and its 2 comments"},
        {"one comment", with_comments(code_at(1, at), 1), "delete",
         "Press Delete again to delete src/main.rs and its 1 comment"},
        {"a transcript", agent_at(1, at, transcript), "delete",
         "Press Delete again to delete Agent and its transcript"},
        {"a transcript and comments", with_comments(agent_at(1, at, transcript), 3), "backspace",
         "Press Delete again to delete Agent and its transcript and its 3 comments"},
        {"neither", code_at(1, at), "backspace", ""},
        {"an agent without a transcript", agent_at(1, at), "delete", ""},
    };
    for (const Case& c : cases) {
        // Each case writes a canvas with its one block and opens a fresh window on it, so neither
        // a selection nor an armed delete carries over from the case before.
        ASSERT_TRUE(persist::save(canvas_file(), {{0, 0}, 1.0f}, {c.block}));
        ws.reset();  // the previous case's window goes with its workspace
        open_window(true);
        window->click({300, 300});  // a line of the block's text
        ASSERT_EQ(ws->canvas().selected_block(), std::optional<std::uint64_t>(1)) << c.name;
        window->key(c.first_key);
        if (c.warning.empty()) {
            EXPECT_TRUE(ws->canvas().blocks().empty()) << c.name;
            continue;
        }
        ASSERT_EQ(ws->canvas().blocks().size(), 1u) << c.name << ": the first press keeps the block";
        EXPECT_EQ(flash_of(*ws), c.warning) << c.name;
        EXPECT_EQ(*window->text("toast"), c.warning) << c.name;
        // A held key's repeats do not count as the second press.
        window->key_down(c.first_key, /*is_held=*/true);
        EXPECT_EQ(ws->canvas().blocks().size(), 1u) << c.name << ": an auto-repeat";
        window->key_up(c.first_key);
        // The second press uses the other of the two keys: Backspace and Delete share one armed
        // state, so either may confirm what the other began.
        window->key(std::string_view(c.first_key) == "delete" ? "backspace" : "delete");
        EXPECT_TRUE(ws->canvas().blocks().empty()) << c.name << ": the second press deletes";
        EXPECT_FALSE(ws->canvas().selected_block()) << c.name;
    }
}

TEST_F(RootRender, ASecondDeleteAfterTwoSecondsOrOnAnotherBlockOnlyWarnsAgain) {
    ASSERT_TRUE(persist::save(canvas_file(), {{0, 0}, 1.0f},
                              {with_comments(code_at(1, {{100, 100}, 400, 300}), 1),
                               with_comments(code_at(2, {{600, 100}, 400, 300}, "fn b() {}\n", "src/b.rs"), 2)}));
    open_window(true);
    window->click({300, 250});
    window->key("delete");
    ASSERT_EQ(ws->canvas().delete_armed(), std::optional<std::uint64_t>(1));
    // The arming ends by a timer on the real clock, so the test pumps events until it is gone;
    // 6000 ms is the upper limit for that wait, not its length.
    EXPECT_TRUE(pump_until([&] { return !ws->canvas().delete_armed(); }, 6000)) << "the two seconds end";
    // This press warns and arms block 1 afresh, which is the starting point for the step on block
    // 2.
    window->key("delete");
    EXPECT_EQ(ws->canvas().blocks().size(), 2u) << "a press after the two seconds only warns again";

    // Armed for block 1, a press on block 2 warns about block 2.
    window->click({800, 250});
    window->key("delete");
    EXPECT_EQ(ws->canvas().blocks().size(), 2u);
    EXPECT_EQ(flash_of(*ws), "Press Delete again to delete src/b.rs and its 2 comments");
    // The press before armed block 2 in place of block 1, so this one confirms block 2 alone and
    // block 1 stays.
    window->key("delete");
    ASSERT_EQ(ws->canvas().blocks().size(), 1u);
    EXPECT_EQ(ws->canvas().blocks()[0].id, 1u);
}

// In a text field Delete removes the character after the caret and leaves the selected block.
TEST_F(RootRender, DeleteInATextFieldDeletesForward) {
    ASSERT_TRUE(persist::save(canvas_file(), {{0, 0}, 1.0f}, {agent_at(1, {{100, 100}, 600, 500})}));
    open_window(true);
    window->click({300, 300});
    ASSERT_EQ(ws->canvas().selected_block(), std::optional<std::uint64_t>(1));
    // The click moves the focus into the field while block 1 stays selected; this is the state in
    // which a Delete handled by the canvas would remove the block instead of a character.
    window->click(ui::ElementId("agent-composer", 1));
    const auto& composer = ws->agents().agent_inputs().at(1);
    ASSERT_TRUE(window->window().is_focused(composer->focus_handle));
    window->type_text("abc");
    // Two steps left from the end of "abc" put the caret after "a". Delete then takes the "b" and
    // leaves the caret where it is, so the Backspace that follows takes the "a" and "c" remains.
    window->key("left");
    window->key("left");
    window->key("delete");
    EXPECT_EQ(composer->content, "ac");
    EXPECT_EQ(ws->canvas().blocks().size(), 1u);
    window->key("backspace");
    EXPECT_EQ(composer->content, "c");
    EXPECT_EQ(ws->canvas().blocks().size(), 1u);
}

// ---- Presence in a party ----

// A hosting window on a real relay whose room holds a member that forwards frames from any peer id.
class RootParty : public RenderFixture {
protected:
    void SetUp() override {
        RenderFixture::SetUp();
        std::string error;
        relay_ = RelayProcess::start({}, &error);
        ASSERT_TRUE(relay_) << error;
        // The test's own name serves as the room, so two tests of this fixture do not meet in one
        // room.
        room_ = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    }
    // The injected member leaves before the base class tears the window down. The relay is a
    // member of the fixture and is destroyed after both, so they do not lose it while they are
    // closing.
    void TearDown() override {
        injector.reset();
        RenderFixture::TearDown();
    }
    // Needs an open window, because it starts the party through the workspace. It returns once the
    // window is host and lists the injected peer, so tests can follow or address that peer
    // straight away.
    void host() {
        ws->start_party_with(false, room_, relay_->url(), "me", "token");
        ASSERT_TRUE(pump_until([&] { return ws->party_session().party() && ws->party_session().party()->is_host(); }));
        // The injected member joins after the window has become host; joining earlier, it could be
        // first in the room.
        injector.emplace(relay_->url(), room_);
        ASSERT_TRUE(pump_until([&] { return ws->party_session().party()->peers.contains(injector->id()); }));
    }
    std::unique_ptr<RelayProcess> relay_;
    std::string room_;
    // Optional because connecting needs the relay's address and the room, which exist only once a
    // test calls host().
    std::optional<RelayInjector> injector;
};

// Peers' cursors lie over a comment's menu button, an agent's composer and a block's close button
// (at zoom 1 from pan (0, 0) world points are window points); each still takes the pointer.
TEST_F(RootParty, PeerCursorsLeaveEveryElementUnderThemClickable) {
    blocks::Block code = code_at(1, {{100, 100}, 500, 300});
    code.comments.push_back({5, 0, 0, "fn main() {}", "check this", false});
    ASSERT_TRUE(persist::save(canvas_file(), {{0, 0}, 1.0f}, {code, agent_at(2, {{100, 480}, 600, 380})}));
    open_window(true);
    host();
    window->draw(true);

    struct Target {
        const char* peer;
        ui::ElementId element;
    };
    const Target targets[] = {
        {"ada", ui::ElementId("comment-menu-btn", 5)},
        {"bob", ui::ElementId("agent-composer", 2)},
        {"cy", ui::ElementId("close-btn", 1)},
    };
    for (const Target& t : targets) {
        ASSERT_TRUE(window->find(t.element)) << t.element.to_string();
        // The dot's top-left corner is the cursor's point: put it over the element's centre.
        const ui::Point at = window->center(t.element);
        // The dot is 10 × 10 from its top-left corner, so a cursor 3 left of and 3 above the
        // centre makes the dot reach from -3 to +7 around it and cover the point that is clicked
        // later.
        injector->forward(ws->party_session().party()->own_peer_id, t.peer,
                          party::Frame{party::frames::Cursor{at.x - 3, at.y - 3}});
    }
    // The frames travel through the relay, so the cursors have to arrive before the draw that
    // builds their dots.
    ASSERT_TRUE(pump_until([&] { return ws->party_session().party()->cursors.size() == 3; }));
    window->draw(true);
    ASSERT_EQ(window->find_all("remote-cursor").size(), 3u);
    for (const Target& t : targets) {
        const ui::Point at = window->center(t.element);
        // Checks first that some dot really covers the centre; without that, the hover check below
        // would also pass with the dots somewhere else.
        bool covered = false;
        for (const ui::Element* dot : window->find_all("remote-cursor")) covered |= dot->bounds().contains(at);
        EXPECT_TRUE(covered) << "a peer's dot lies over " << t.element.to_string();
        window->mouse_move(at);
        EXPECT_TRUE(window->window().is_hovered(t.element)) << t.element.to_string();
    }

    window->click(ui::ElementId("comment-menu-btn", 5));
    ASSERT_TRUE(ws->overlays().comment_menu()) << "the comment's menu button took the press";
    EXPECT_EQ(ws->overlays().comment_menu()->comment_id, 5u);
    // The menu is closed again before the next target is clicked, so that an open menu does not
    // take that press.
    window->key("escape");
    ASSERT_FALSE(ws->overlays().comment_menu());

    window->click(ui::ElementId("agent-composer", 2));
    EXPECT_TRUE(window->window().is_focused(ws->agents().agent_inputs().at(2)->focus_handle))
        << "the composer took the press";

    // The block holds a comment: the first click arms its delete, the second deletes it.
    window->click(ui::ElementId("close-btn", 1));
    EXPECT_NE(ws->find_block(1), nullptr) << "the first click deleted a block that holds a comment";
    window->click(ui::ElementId("close-btn", 1));
    EXPECT_EQ(ws->find_block(1), nullptr) << "the close button took the press";
    EXPECT_NE(ws->find_block(2), nullptr);
}

// A followed peer may send a view up to 1e15 world units away; the window takes it and paints.
TEST_F(RootParty, AFarViewOfAFollowedPeerPaintsItsFrame) {
    ASSERT_TRUE(persist::save(canvas_file(), {{0, 0}, 1.0f}, {code_at(1, {{100, 100}, 500, 300})}));
    open_window(true);
    host();
    window->draw(true);
    const std::string peer = injector->id();
    window->click(ui::ElementId("party-dot-" + peer));
    ASSERT_EQ(ws->party_session().party()->follow, std::optional<std::string>(peer));
    // Each view puts one axis at 1e15 and the other at 3e9, with the sign and the axes changed
    // between the two, so columns and rows both meet the extreme value.
    for (const blocks::Viewport view :
         {blocks::Viewport{{1e15f, 3e9f}, 0.5f}, blocks::Viewport{{-3e9f, -1e15f}, 1.0f}}) {
        injector->forward(ws->party_session().party()->own_peer_id, peer,
                          party::Frame{party::frames::Viewport{view.pan, view.zoom}});
        // The view is compared exactly, so this waits until pan and zoom have come through the
        // relay and been taken over unclamped.
        ASSERT_TRUE(pump_until([&] { return ws->canvas().viewport() == view; }));
        EXPECT_FALSE(window->grab().isNull());  // returns: the paint ends
        // Neighbouring floats near 1e15 lie 67,108,864 apart, so adding a step of 100 to such a
        // world coordinate changes nothing, and a loop that walked the grid that way would not
        // end. The plan's lines are therefore checked in window pixels.
        const app::render::GridPlan plan = app::render::plan_grid(b(0, 0, 1400, 900), ws->canvas().viewport());
        std::vector<float> columns;
        for (const auto& line : plan.lines)
            if (line.vertical) columns.push_back(line.at);
        // Columns are 100 world units apart: at zoom 0.5 that is 50 pixels and 1400 / 50 = 28
        // lines, at zoom 1 it is 100 pixels and 14 lines.
        ASSERT_EQ(columns.size(), std::size_t(1400 / (100 * view.zoom))) << view.zoom;
        // Starts at 1 because each column is compared with the one before it; an even gap shows
        // that the lines did not collapse onto one another through rounding.
        for (std::size_t i = 1; i < columns.size(); ++i)
            EXPECT_NEAR(columns[i] - columns[i - 1], 100 * view.zoom, 0.01f);
    }
}

}  // namespace
}  // namespace zanfold::testing
