// Pointer dispatch: hit chain, capture and bubble, occluding overlays, clicks, releases outside,
// hover and group hover, tooltips, drops and focus on press.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "ui/element.h"
#include "ui/test_window.h"
#include "support/ui_test_support.h"

namespace zanfold::ui {
namespace {

// Records which listeners ran, in order.
struct Log {
    // Entries stand in the order the listeners ran. The tests clear this between steps, so each
    // check sees one step's dispatch alone.
    std::vector<std::string> lines;
    // Joins the entries with single spaces, so a whole dispatch compares as one string in which
    // order counts too; an empty log gives "".
    std::string joined() const {
        std::string out;
        for (const auto& l : lines) out += (out.empty() ? "" : " ") + l;
        return out;
    }
};

// A root with a canvas-like handler, a panel with a button, and an optional occluding overlay.
struct Scene {
    // Shared by the listeners of every frame: they hold a pointer to the scene, so entries survive
    // a rebuild of the elements.
    Log log;
    // Read while rendering, so a change takes effect once the window has drawn a new frame.
    bool overlay = false;
    // Read when the button's press listener runs, so a change takes effect without a new frame.
    bool stop_in_button = false;
    // Both focus handles are made once with the scene and not in render(), so each frame tracks
    // the same handles and a test can ask about them after any redraw.
    FocusHandle root_focus = FocusHandle::create();
    FocusHandle field_focus = FocusHandle::create();

    Element render() {
        // Builds a press listener that copies its label and keeps the scene's address; the scene
        // must therefore outlive the elements that hold it.
        auto note = [this](std::string what) {
            return [this, what](const MouseDownEvent&, EventContext&) { log.lines.push_back(what); };
        };
        // The panel spans x 10 to 210 and y 10 to 110, with the button in its top left corner. The
        // two siblings span x 300 to 400 and 350 to 450, so they overlap between 350 and 400,
        // where the one added later lies on top.
        Element root =
            div()
                .id("root")
                .size_full()
                .relative()
                .track_focus(root_focus)
                .on_mouse_down(MouseButton::Left, note("root"))
                .on_mouse_down(MouseButton::Right, note("root-right"))
                .capture_mouse_down(MouseButton::Left, note("capture-root"))
                .on_scroll_wheel([this](const ScrollWheelEvent&, EventContext&) { log.lines.push_back("root-wheel"); })
                .on_drop([this](const DropEvent& e, EventContext&) { log.lines.push_back("drop:" + e.paths.at(0)); })
                .child(div()
                           .id("panel")
                           .absolute()
                           .left(10)
                           .top(10)
                           .w(200)
                           .h(100)
                           .on_mouse_down(MouseButton::Left, note("panel"))
                           .child(div()
                                      .id("button")
                                      .w(50)
                                      .h(20)
                                      .on_mouse_down(MouseButton::Left,
                                                     [this](const MouseDownEvent&, EventContext& cx) {
                                                         // Logged before propagation stops, so the button
                                                         // shows up in the log in either mode.
                                                         log.lines.push_back("button");
                                                         if (stop_in_button) cx.stop_propagation();
                                                     })
                                      .on_click(
                                          [this](const ClickEvent&, EventContext&) { log.lines.push_back("click"); }))
                           .child(div().id("field").w(50).h(20).track_focus(field_focus)))
                .child(div()
                           .id("sibling-below")
                           .absolute()
                           .left(300)
                           .top(10)
                           .w(100)
                           .h(100)
                           .on_mouse_down(MouseButton::Left, note("below")))
                .child(div()
                           .id("sibling-above")
                           .absolute()
                           .left(350)
                           .top(10)
                           .w(100)
                           .h(100)
                           .on_mouse_down(MouseButton::Left, note("above")));
        // Added as the root's last child, so it lies above the panel and both siblings. It covers
        // x 0 to 500 and y 0 to 300 and has no listener of its own, so whatever is logged under it
        // comes from the modal or the root.
        if (overlay)
            root.child(div().id("overlay").absolute().left(0).top(0).w(500).h(300).occlude().child(
                div()
                    .id("modal")
                    .absolute()
                    .left(100)
                    .top(100)
                    .w(50)
                    .h(50)
                    .on_mouse_down(MouseButton::Left, note("modal"))
                    .on_scroll_wheel(
                        [this](const ScrollWheelEvent&, EventContext&) { log.lines.push_back("modal-wheel"); })));
        return root;
    }
};

class Dispatch : public ::testing::Test {
protected:
    void SetUp() override { ui_test::qt_app(); }
    Scene scene;
    // Declared after the scene because its render callback reads the scene: members are built in
    // this order and destroyed in reverse, so the scene is there for the window's whole life.
    TestWindow window{[this](Window&) { return scene.render(); }, {800, 600}};
};

// The root's capture listener runs first, on the way in; the bubble listeners then run from the
// innermost element outwards. A click is logged last because it comes with the release.
TEST_F(Dispatch, PressesBubbleAlongTheHitChainAfterCapture) {
    struct Case {
        Point at;
        const char* expected;
    };
    // At (370, 20) both siblings contain the point, yet "below" is missing from the log: the chain
    // runs through the topmost element and its ancestors, not through siblings underneath. At
    // (320, 20) "above" does not reach, so "below" gets the press.
    const Case cases[] = {
        {{15, 15}, "capture-root button panel root click"},  // inside the button, inside the panel
        {{100, 80}, "capture-root panel root"},              // on the panel only
        {{600, 500}, "capture-root root"},                   // on the root only
        {{370, 20}, "capture-root above root"},              // overlapping siblings: only the topmost one
        {{320, 20}, "capture-root below root"},
    };
    for (const Case& c : cases) {
        scene.log.lines.clear();
        window.mouse_down(c.at);
        window.mouse_up(c.at);
        EXPECT_EQ(scene.log.joined(), c.expected) << c.at.x << "," << c.at.y;
    }
}

// Stopping at the button keeps the press from both the panel and the root. The right press logs no
// "capture-root" because that capture listener is registered for the left button.
TEST_F(Dispatch, StopPropagationEndsTheBubbleAndButtonsAreSeparate) {
    scene.stop_in_button = true;
    window.mouse_down({15, 15});
    EXPECT_EQ(scene.log.joined(), "capture-root button");
    scene.log.lines.clear();
    window.mouse_down({600, 500}, MouseButton::Right);
    EXPECT_EQ(scene.log.joined(), "root-right");
}

TEST_F(Dispatch, OccludingOverlaySwallowsPressesAndWheelsBelowIt) {
    scene.overlay = true;
    // The flag alone leaves the drawn tree as it was; the window must render again before the
    // overlay can take part in hit testing.
    window.window().notify();
    // The root is an ancestor of the overlay, yet its bubble listener stays silent: occlusion ends
    // the bubble at the overlay, while the root's capture listener still runs.
    window.mouse_down({120, 120});  // on the modal
    EXPECT_EQ(scene.log.joined(), "capture-root modal");
    scene.log.lines.clear();
    window.mouse_down({20, 20});  // over the panel's button, but the overlay is on top
    EXPECT_EQ(scene.log.joined(), "capture-root");
    scene.log.lines.clear();
    // Two wheel events give one entry. The first is over the modal, which spans 100 to 150 on both
    // axes; the second is on the bare overlay, which swallows it without passing it to the root.
    window.scroll({120, 120}, {true, {0, 1}});
    window.scroll({400, 250}, {true, {0, 1}});
    EXPECT_EQ(scene.log.joined(), "modal-wheel");
    scene.log.lines.clear();
    window.scroll({600, 500}, {true, {0, 1}});  // outside the overlay the root sees the wheel
    EXPECT_EQ(scene.log.joined(), "root-wheel");
}

TEST_F(Dispatch, ClickNeedsPressAndReleaseOnTheSameElement) {
    window.click({15, 15});
    // The press has already logged its own chain, so the click is looked for at the end.
    EXPECT_EQ(scene.log.lines.back(), "click");
    scene.log.lines.clear();
    window.mouse_down({15, 15});
    // (100, 80) is inside the panel but outside the 50 by 20 button, so the release misses the
    // element that was pressed. The second pair does the reverse, with the release on the button
    // but the press elsewhere.
    window.mouse_up({100, 80});  // released on the panel
    window.mouse_down({100, 80});
    window.mouse_up({15, 15});  // pressed on the panel
    // Both presses reached their chains; neither release made a click.
    EXPECT_EQ(scene.log.joined(), "capture-root button panel root capture-root panel root");
}

TEST_F(Dispatch, PressFocusesTheInnermostTrackedElement) {
    // The field and the root both track focus and both contain this point; the inner one wins. The
    // panel between them tracks none.
    window.mouse_down(window.center("field"));
    EXPECT_TRUE(window.window().is_focused(scene.field_focus));
    window.mouse_down({600, 500});
    EXPECT_TRUE(window.window().is_focused(scene.root_focus));
    // The root holds the focus from the press before, so a right press that did move it to the
    // field would show here.
    window.mouse_down(window.center("field"), MouseButton::Right);  // only the left button focuses
    EXPECT_TRUE(window.window().is_focused(scene.root_focus));
}

TEST_F(Dispatch, DropsReachTheHitChain) {
    // The point is on the root alone, whose listener logs the first dropped path; at(0) throws if
    // a drop carries no paths.
    window.drop({600, 500}, {"/tmp/project"});
    EXPECT_EQ(scene.log.joined(), "drop:/tmp/project");
}

TEST(DispatchMisc, MouseUpOutsideAndMovesAndHoverGroups) {
    ui_test::qt_app();
    Log log;
    TestWindow window(
        [&](Window&) {
            return div()
                .id("root")
                .size_full()
                .on_mouse_move([&](const MouseMoveEvent&, EventContext&) { log.lines.push_back("root-move"); })
                .child(
                    div()
                        .id("frame")
                        .group("42")
                        .w(100)
                        .h(100)
                        .child(div()
                                   .id("buttons")
                                   .w(20)
                                   .h(20)
                                   .bg(rgb(0x00ff00))
                                   .opacity(0)
                                   .group_hover("42", [](Style& s) { s.opacity = 0.9f; }))
                        .child(div()
                                   .id("field")
                                   .w(50)
                                   .h(20)
                                   .hover([](Style& s) { s.background = rgb(0xff0000); })
                                   .on_mouse_up(MouseButton::Left, [&](const MouseUpEvent&,
                                                                       EventContext&) { log.lines.push_back("up-in"); })
                                   .on_mouse_up_out(MouseButton::Left, [&](const MouseUpEvent&, EventContext&) {
                                       log.lines.push_back("up-out");
                                   })));
        },
        {300, 300});
    // The field lies under the 20 pixel high buttons, so (10, 30) is inside it and (250, 250) is
    // outside. Neither release follows a press: these listeners answer to where the release
    // happens, unlike a click.
    window.mouse_up({10, 30});
    window.mouse_up({250, 250});
    EXPECT_EQ(log.joined(), "up-in up-out");
    log.lines.clear();
    window.mouse_move({250, 250});
    EXPECT_EQ(log.joined(), "root-move");
    EXPECT_FALSE(window.window().is_hovered("frame"));
    // Taken before the pointer enters the frame, so the comparison below shows that the move
    // itself led to a redraw.
    std::uint64_t frames = window.window().frame_count();
    // (50, 50) is inside the 100 by 100 frame but on neither child. The buttons are therefore not
    // hovered themselves, and their change of opacity can come from the group alone.
    window.mouse_move({50, 50});
    EXPECT_TRUE(window.window().is_hovered("frame"));
    EXPECT_FALSE(window.window().is_hovered("buttons"));
    EXPECT_GT(window.window().frame_count(), frames);  // hover styles changed: a new frame
    // Group hover restyles the buttons: their pixels show once the frame is hovered.
    QImage hovered = window.grab();
    // Leaving the frame takes the buttons back from opacity 0.9 to 0, so the green square is in
    // the first picture and not in the second.
    window.mouse_move({250, 250});
    QImage plain = window.grab();
    EXPECT_NE(hovered, plain);
}

TEST(DispatchMisc, TooltipShowsAfterRestingAndHidesOnPressOrLeave) {
    ui_test::qt_app();
    TestWindow window(
        [&](Window&) {
            return div().id("root").size_full().child(
                div().id("dot").w(10).h(10).tooltip([](Window&) { return div().id("tip").p(4).child("Ada"); }));
        },
        {200, 200});
    window.mouse_move({5, 5});
    // Stops one millisecond short of the delay; the next single millisecond must bring the
    // tooltip, which pins the limit exactly.
    window.advance_ms(kTooltipDelayMs - 1);
    EXPECT_EQ(window.find("tip"), nullptr);
    window.advance_ms(1);
    // Fatal on failure, since the lines after it dereference the tooltip's text and bounds.
    ASSERT_NE(window.find("tip"), nullptr);
    EXPECT_EQ(*window.text("tip"), "Ada");
    // The pointer rests at y 5, so the tooltip must not start above it.
    EXPECT_GE(window.bounds("tip")->top(), 5);
    window.mouse_down({5, 5});
    EXPECT_EQ(window.find("tip"), nullptr);
    // The pointer is now on the bare root, which has no tooltip, so waiting longer must not bring
    // the old one back.
    window.mouse_move({100, 100});
    window.advance_ms(1000);
    EXPECT_EQ(window.find("tip"), nullptr);
}

TEST(DispatchMisc, CursorComesFromTheInnermostElementThatSetsOne) {
    ui_test::qt_app();
    TestWindow window(
        [&](Window&) {
            return div()
                .id("root")
                .size_full()
                .cursor(CursorStyle::Crosshair)
                .child(div().id("button").w(20).h(20).cursor_pointer());
        },
        {100, 100});
    // Both the root and the button set a cursor here, and the inner one wins. At (50, 50), outside
    // the 20 by 20 button, the root's own applies.
    window.mouse_move({5, 5});
    EXPECT_EQ(window.window().cursor(), CursorStyle::PointingHand);
    window.mouse_move({50, 50});
    EXPECT_EQ(window.window().cursor(), CursorStyle::Crosshair);
}

TEST(DispatchMisc, ClippedChildrenAreNotHitOutsideTheClip) {
    ui_test::qt_app();
    int hits = 0;
    TestWindow window(
        [&](Window&) {
            // The child is 200 wide in a box of 50; flex_none keeps it from being shrunk to fit,
            // so it really reaches past the clip and the presses at 50.5 and 120 test the clip and
            // not the child's size.
            return div().id("root").size_full().items_start().child(
                div().id("clip").w(50).h(50).overflow_hidden().child(
                    div().id("wide").flex_none().w(200).h(20).on_mouse_down(
                        MouseButton::Left, [&](const MouseDownEvent&, EventContext&) { ++hits; })));
        },
        {300, 300});
    // Inside the clip, at its edge, a hair beyond it and far beyond it.
    for (const auto& [x, hit] :
         std::vector<std::pair<float, bool>>{{40, true}, {49.5f, true}, {50.5f, false}, {120, false}}) {
        // The count runs on across the presses, so each one is judged by its own increase.
        const int before = hits;
        window.mouse_down({x, 10});
        EXPECT_EQ(hits - before, hit ? 1 : 0) << "x " << x;
    }
}

TEST(DispatchMisc, AClipOnOneAxisLeavesTheOtherOpen) {
    ui_test::qt_app();
    int hits = 0;
    TestWindow window(
        [&](Window&) {
            // The child overflows the 50 by 50 box on both axes, to 200 each way, while the box
            // clips x alone. A press below the box can still land on the child; one to its right
            // cannot.
            return div().id("root").size_full().items_start().child(
                div().id("clip").w(50).h(50).items_start().overflow_x_hidden().child(
                    div().id("tall").flex_none().w(200).h(200).on_mouse_down(
                        MouseButton::Left, [&](const MouseDownEvent&, EventContext&) { ++hits; })));
        },
        {300, 300});
    window.mouse_down({20, 150});  // below the box, where it does not clip
    window.mouse_down({120, 20});  // right of it, where it does
    EXPECT_EQ(hits, 1);
}

}  // namespace
}  // namespace zanfold::ui

namespace zanfold::ui {
namespace {

TEST(AppServices, TimersFireInOrderOnTheManualClockAndWeakTasksSkipGoneOwners) {
    App app{std::make_unique<MemoryClipboard>(), true};
    std::vector<int> fired;
    app.timers().after(20, [&] { fired.push_back(2); });
    auto cancelled = app.timers().after(10, [&] { fired.push_back(99); });
    // The inner delay counts from this timer's due time, 10 + 5 = 15, and not from the end of the
    // advance. Counted from 19 it would fall due at 24, after the timer set for 20.
    app.timers().after(10, [&] {
        fired.push_back(1);
        app.timers().after(5, [&] { fired.push_back(3); });  // due at 15, inside the same advance
    });
    app.timers().cancel(cancelled);
    // Runs what is due by 19, the timers at 10 and 15, and leaves the one at 20. The cancelled
    // timer's 99 must not appear.
    app.timers().advance(19);
    EXPECT_EQ(fired, (std::vector<int>{1, 3}));
    // The clock reaches exactly 20, which is enough for a timer due at 20.
    app.timers().advance(1);
    EXPECT_EQ(fired, (std::vector<int>{1, 3, 2}));

    auto owner = std::make_shared<int>(0);
    // The task is queued and not run on the spot, which is what lets the second owner go away
    // before its turn.
    spawn_weak<int>(app, owner, [](int& value) { value = 7; });
    auto gone = std::make_shared<int>(0);
    bool ran_for_gone = false;
    spawn_weak<int>(app, gone, [&](int&) { ran_for_gone = true; });
    // Drops the last reference while the task is waiting. A task that kept its owner alive would
    // still run and set the flag.
    gone.reset();
    // Advancing by zero runs the queued tasks without moving the clock.
    app.timers().advance(0);
    EXPECT_EQ(*owner, 7);
    EXPECT_FALSE(ran_for_gone);
}

TEST(AppServices, SystemClipboardRoundTripsText) {
    // Qt's clipboard belongs to the application object, so that must exist first.
    ui_test::qt_app();
    SystemClipboard clipboard;
    // The guillemets lie outside ASCII, so the text also tests the conversion to and from the
    // clipboard's encoding.
    clipboard.write_text("+room «x»");
    EXPECT_EQ(clipboard.read_text(), std::optional<std::string>("+room «x»"));
}

}  // namespace
}  // namespace zanfold::ui

namespace zanfold::ui {
namespace {

// A subtree taken over from the frame before, moved each frame as a pan moves a block: its
// canvases are still prepared and prepainted in every frame, and its hover styles still make the
// pointer coming onto it ask for a frame.
TEST(DispatchMisc, AKeptSubtreeStillPrepaintsAndHovers) {
    ui_test::qt_app();
    int prepares = 0, prepaints = 0;
    float left = 10;
    TestWindow window(
        [&](Window& w) {
            // The first two arguments are the same in every frame, so the builder need not run
            // again. The position is set outside the builder, on what retained() returns, which
            // lets the block move while its contents are kept.
            return div().id("root").size_full().relative().child(
                w.retained(1, 7,
                           [&] {
                               return div()
                                   .id("kept")
                                   .absolute()
                                   .w(100)
                                   .h(60)
                                   .child(div().id("lit").w(40).h(20).hover([](Style& s) { s.opacity = 0.5f; }))
                                   .child(canvas([&](Bounds, Window&) { ++prepaints; }, [](Bounds, PaintContext&) {})
                                              .prepare([&](Bounds, Window&) { ++prepares; })
                                              .w(20)
                                              .h(20));
                           })
                    .left(left)
                    .top(10));
        },
        {300, 300});
    for (int frame = 0; frame < 3; ++frame) {
        // Changed before each draw, so the three frames place the block at 50, 90 and 130 and the
        // subtree is never taken over at its old position.
        left += 40;
        window.draw(true);
    }
    // The first frame builds the subtree, the next two take it over.
    EXPECT_EQ(window.window().retained_reused(), 2u);
    // One call per frame, although the builder ran for the first alone: both canvas callbacks must
    // run for a kept subtree as well.
    EXPECT_EQ(prepares, 3);
    EXPECT_EQ(prepaints, 3);
    // Looked up after the last move: with the block at (130, 10) the 40 by 20 element has its
    // centre at (150, 20), so a stale position would make the pointer miss it.
    const Point lit = window.center(ElementId("lit"));
    window.mouse_move(lit);
    EXPECT_EQ(prepaints, 4) << "a hover style on a kept subtree asks for a frame";
    EXPECT_TRUE(window.window().is_hovered(ElementId("lit")));
    // Five pixels on, x 155 is still inside the element, which ends at 170. The hover state stays
    // the same, so no frame is drawn and the count holds.
    window.mouse_move({lit.x + 5, lit.y});
    EXPECT_EQ(prepaints, 4) << "a move within the hovered element changes nothing";
}

}  // namespace
}  // namespace zanfold::ui
