// Block frames: geometry at every zoom, header contents (chip, comment button),
// the buttons' and resize handle's visibility, peer selections, the agent transcript text and
// the frame's listeners.
#include "support/render_test_support.h"

#include "app/render/block_frame.h"
#include "support/ui_test_support.h"

#include <gtest/gtest.h>

namespace zanfold::testing {
namespace {

using namespace app::render;
using ui_test::b;

// The body gets the frame's height less a header that stays 30 pixels high at any of these zooms.
// At zoom 0.25 the block at the origin lands at (0 + 400) * 0.25 = 100 and (0 + 200) * 0.25 = 50,
// its 300 units of height become 75 pixels, and 75 - 30 leaves 45. At a frame height of 25 the
// subtraction would give -5, so the body height stops at 0.
TEST(BlockFrameGeometry, FrameAndBodyFollowTheZoomHeaderDoesNot) {
    struct Case {
        const char* name;
        blocks::WorldRect rect;
        blocks::Viewport view;
        ui::Bounds frame;
        float body_height;
    };
    const Case cases[] = {
        {"zoom 1", {{100, 50}, 400, 300}, {{0, 0}, 1.0f}, b(100, 50, 400, 300), 270},
        {"zoom 0.25", {{0, 0}, 400, 300}, {{-400, -200}, 0.25f}, b(100, 50, 100, 75), 45},
        {"header taller than the frame", {{0, 0}, 400, 100}, {{0, 0}, 0.25f}, b(0, 0, 100, 25), 0},
    };
    for (const Case& c : cases) {
        const FrameGeometry g = frame_geometry(c.rect, c.view);
        EXPECT_EQ(g.frame, c.frame) << c.name;
        EXPECT_FLOAT_EQ(g.body_height, c.body_height) << c.name;
    }
}

// The question is asked for block 1. A selection's numbers are its block, then start line and
// byte, then end line and byte. One differing end coordinate is enough to count as non-empty, so
// the last two cases vary the byte and the line separately: comparing just one of them would lose
// a selection.
TEST(BlockFrameSelections, CommentButtonNeedsANonEmptySelectionOnTheBlock) {
    using Sel = std::optional<app::state::TextSelection>;
    struct Case {
        const char* name;
        Sel selection;
        bool shown;
    };
    const Case cases[] = {
        {"no selection", std::nullopt, false},
        {"on another block", app::state::TextSelection{2, 0, 0, 0, 4}, false},
        {"empty: same line and byte", app::state::TextSelection{1, 3, 2, 3, 2}, false},
        {"same line, other byte", app::state::TextSelection{1, 3, 2, 3, 5}, true},
        {"other line, same byte", app::state::TextSelection{1, 3, 2, 4, 2}, true},
    };
    for (const Case& c : cases) EXPECT_EQ(shows_comment_button(c.selection, 1), c.shown) << c.name;
}

// Four selections go in and two come out for block 7: the entry under the party's own id and the
// one on block 8 are dropped. The peer's 24-bit colour gets the alpha byte 55 appended, so
// 0x61afef turns into 0x61afef55.
TEST(BlockFrameSelections, PeerSelectionsInPeerColourOwnAndOtherBlocksSkipped) {
    app::state::PartyState party;
    party.own_peer_id = "me";
    party.peers["a"] = party::PeerInfo{"a", "Ada", 0x61afef};
    party.selections["a"] = {7, 1, 2, 3, 4};
    // This id has no entry in the peers map, as when a selection outlives its peer's record. It
    // must still be listed, in the grey fallback colour with the same alpha.
    party.selections["b-left"] = {7, 0, 0, 0, 5};
    party.selections["me"] = {7, 0, 0, 1, 0};
    party.selections["other"] = {8, 0, 0, 1, 0};
    const auto list = peer_selections(party, 7);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].color, ui::rgba(0x61afef55));
    EXPECT_EQ(list[0].span, (views::TextSpan{{1, 2}, {3, 4}}));
    EXPECT_EQ(list[1].color, ui::rgba(0x88888855));
    // With no party at all the result is an empty list, so a caller needs no check of its own.
    EXPECT_TRUE(peer_selections(std::nullopt, 7).empty());
}

// Parts are separated by a blank line and each message that has something to show opens with its
// role. The thinking segment is left out, and so is the tool that has nothing but a name. The user
// message of spaces adds no heading, since blankness is judged before the role is written.
TEST(BlockFrameAgent, TranscriptTextJoinsNonBlankPartsByRole) {
    using Seg = blocks::AgentSegment;
    blocks::AgentBlock agent;
    agent.messages = {
        message(blocks::ChatRole::User, {Seg{Seg::Text{"A"}}}),
        message(blocks::ChatRole::Assistant, {Seg{Seg::Thinking{"hidden", false}}, Seg{Seg::Text{"B"}},
                                              Seg{Seg::Tool{"c1", "N", "P", "O", false, true, false}},
                                              Seg{Seg::Tool{"c2", "quiet", "", "  ", false, true, false}}}),
        message(blocks::ChatRole::User, {Seg{Seg::Text{"   "}}}),
        message(blocks::ChatRole::Assistant, {Seg{Seg::Tool{"c3", "ls", " ", "x", false, true, false}}}),
    };
    // The first tool has an argument, so its name and argument are joined by the middle dot. The
    // last one's argument is a single space, which counts as blank and leaves the name alone in
    // the brackets, with the output on the next line.
    EXPECT_EQ(agent_transcript_text(agent),
              "User:\nA\n\nAssistant:\nB\n\n[tool: N · P]\nO\n\nAssistant:\n[tool: ls]\nx");
    // An agent block without messages gives the placeholder text, not an empty string.
    EXPECT_EQ(agent_transcript_text(blocks::AgentBlock{}), kEmptyTranscript);
}

class BlockFrameRender : public RenderFixture {};

// The expected numbers build on the frame at (100, 50), 100 by 75 pixels. A one-pixel border puts
// the header at (101, 51) with a width of 98, its 30 pixels end at the divider at 81, and the
// one-pixel divider puts the body at 82. The body's height of 45 is the frame's 75 less the
// header's 30, counting neither border nor divider.
TEST_F(BlockFrameRender, FrameHeaderBodyAndHandleSitWhereInputExpectsThem) {
    open_window(true);
    show({code_at(4, {{0, 0}, 400, 300})}, {{-400, -200}, 0.25f});
    EXPECT_EQ(window->bounds(ui::ElementId("blk-frame", 4)), b(100, 50, 100, 75));
    EXPECT_EQ(window->bounds(ui::ElementId("blk-hdr", 4)), b(101, 51, 98, 30));
    EXPECT_EQ(window->bounds(ui::ElementId("code-body", 4)), b(101, 82, 100, 45));
    EXPECT_EQ(window->bounds(ui::ElementId("blk-divider", 4))->top(), 81);
    // The handle is 8 pixels square and stands 4 pixels in from the border's inner edge: the
    // frame's right edge is 200, so 200 - 1 - 4 - 8 = 187, and its bottom is 125, so 125 - 1 - 4 -
    // 8 = 112.
    EXPECT_EQ(window->bounds(ui::ElementId("blk-resize", 4)), b(187, 112, 8, 8));
    const ui::Style& accent = window->find(ui::ElementId("blk-accent", 4))->style();
    EXPECT_EQ(accent.background, ws->look().theme()[views::Slot::CodeAccent]);
    EXPECT_FLOAT_EQ(accent.opacity, 0.6f);
    EXPECT_EQ(window->find(ui::ElementId("code-body", 4))->style().cursor, ui::CursorStyle::IBeam);
    EXPECT_NE(window->find(ui::ElementId("code-view", 4)), nullptr);
}

TEST_F(BlockFrameRender, EachKindGetsItsAccentBodyAndTitle) {
    open_window(true);
    show({code_at(1, {{0, 0}, 300, 200}, "x\n", "a.rs"), diff_at(2, {{400, 0}, 300, 200}, "+a\n", "HEAD"),
          agent_at(3, {{800, 0}, 300, 200})});
    struct Case {
        std::uint64_t id;
        views::Slot slot;
        const char* body;
        const char* view;
        const char* title;
    };
    const Case cases[] = {{1, views::Slot::CodeAccent, "code-body", "code-view", "a.rs"},
                          {2, views::Slot::AccentGreen, "diff-body", "diff-view", "HEAD"},
                          {3, views::Slot::Accent, "agent-scroll", "plain-text-view", "Agent"}};
    for (const Case& c : cases) {
        EXPECT_EQ(window->find(ui::ElementId("blk-accent", c.id))->style().background, ws->look().theme()[c.slot])
            << c.id;
        EXPECT_NE(window->find(ui::ElementId(c.body, c.id)), nullptr) << c.id;
        EXPECT_NE(window->find(ui::ElementId(c.view, c.id)), nullptr) << c.id;
        // The header's whole text is compared, so a chip or a comment button turning up without a
        // reason to would fail here as well.
        EXPECT_EQ(*window->text(ui::ElementId("blk-hdr", c.id)), std::string(c.title) + "×") << c.id;
    }
}

TEST_F(BlockFrameRender, SelectedFrameHasTheAccentBorderAndVisibleButtons) {
    open_window(true);
    show({code_at(1, {{0, 0}, 300, 200}), code_at(2, {{400, 0}, 300, 200})});
    ws->canvas().select_block(2);
    // The selection was changed on the canvas directly, without an input event, so the window is
    // drawn again before the styles are read.
    window->draw(true);
    const ui::Style& plain = window->find(ui::ElementId("blk-frame", 1))->style();
    const ui::Style& chosen = window->find(ui::ElementId("blk-frame", 2))->style();
    EXPECT_EQ(plain.border_color, ws->look().theme()[views::Slot::Border]);
    EXPECT_EQ(chosen.border_color, ws->look().theme()[views::Slot::SelectedBorder]);
    // The buttons of the unselected block are hidden by opacity alone. They stay in the element
    // tree and keep their place in the header, which is why they can still be looked up.
    EXPECT_FLOAT_EQ(window->find(ui::ElementId("blk-buttons", 1))->style().opacity, 0.0f);
    EXPECT_FLOAT_EQ(window->find(ui::ElementId("blk-buttons", 2))->style().opacity, 0.9f);
}

TEST_F(BlockFrameRender, HoveringAFrameShowsItsResizeHandle) {
    open_window(true);
    // The code is nothing but empty rows, so no glyph can lie under the probed pixel and the
    // colour there comes from the background and the handle alone.
    show({code_at(1, {{100, 100}, 300, 200}, "\n\n\n\n\n\n\n\n\n\n\n\n\n\n")});
    const ui::Bounds handle = *window->bounds(ui::ElementId("blk-resize", 1));
    // Four pixels in from the corner is the middle of the 8-pixel handle, clear of edges that
    // might be blended.
    const QPoint probe(int(handle.left() + 4), int(handle.top() + 4));
    const QColor unhovered = window->grab().pixelColor(probe);
    window->mouse_move({250, 250});
    const QColor hovered = window->grab().pixelColor(probe);
    EXPECT_NE(unhovered, hovered);
    // The handle at 0.4 opacity of slot 12 over the code view's background.
    EXPECT_NEAR(hovered.redF(), 0.4 * ws->look().theme()[views::Slot::TextDim].r + 0.6 * unhovered.redF(), 0.02);
}

TEST_F(BlockFrameRender, ButtonsOfAnUnselectedBlockShowOnlyWhileItsFrameIsHovered) {
    open_window(true);
    show({code_at(1, {{100, 100}, 300, 200}), code_at(2, {{500, 100}, 300, 200})});
    const ui::Bounds close = *window->bounds(ui::ElementId("close-btn", 1));
    // Counts the pixels in the close button's box that differ from the header's background colour.
    // Zero means the glyph left no trace, which a check of the style's opacity could not show.
    // Bounds serve directly as image coordinates, so the image must have one device pixel per
    // pixel.
    const auto glyph_pixels = [&](const QImage& image) {
        int differing = 0;
        const QColor header = ui::to_qcolor(ws->look().theme()[views::Slot::Surface]);
        for (int y = int(close.top()); y < int(close.bottom()); ++y)
            for (int x = int(close.left()); x < int(close.right()); ++x) differing += image.pixelColor(x, y) != header;
        return differing;
    };
    EXPECT_EQ(glyph_pixels(window->grab()), 0) << "transparent while the pointer is elsewhere";
    window->mouse_move({650, 250});  // over the other block
    EXPECT_EQ(glyph_pixels(window->grab()), 0);
    window->mouse_move({250, 250});  // over this block's body
    EXPECT_GT(glyph_pixels(window->grab()), 0) << "the close glyph shows";
}

TEST_F(BlockFrameRender, ChipShowsAllCommentsAndItsClickShowsThemAgain) {
    open_window(true);
    blocks::Block block = code_at(1, {{0, 100}, 400, 300});  // below the project title, which lies over the canvas
    // The three comments differ in their last flag and in their line, and the chip still has to
    // count 3.
    block.comments = {{11, 0, 0, "", "a", false}, {12, 0, 0, "", "b", true}, {13, 1, 1, "", "c", false}};
    block.hide_comments = true;
    show({block, code_at(2, {{500, 0}, 300, 200})});
    EXPECT_EQ(*window->text(ui::ElementId("show-comments-chip", 1)), "›3");
    EXPECT_EQ(window->find(ui::ElementId("show-comments-chip", 2)), nullptr);
    window->click(ui::ElementId("show-comments-chip", 1));
    EXPECT_FALSE(ws->canvas().blocks()[0].hide_comments);
    EXPECT_EQ(window->find(ui::ElementId("show-comments-chip", 1)), nullptr);
}

TEST_F(BlockFrameRender, CloseButtonRemovesItsBlockAndCommentButtonAddsAComment) {
    open_window(true);
    show({code_at(1, {{0, 0}, 400, 300}, "one\ntwo\n"), code_at(2, {{500, 0}, 400, 300})});
    ws->canvas().set_text_sel(app::state::TextSelection{1, 0, 0, 1, 2});
    window->draw(true);
    ASSERT_NE(window->find(ui::ElementId("add-comment-btn", 1)), nullptr);
    EXPECT_EQ(window->find(ui::ElementId("add-comment-btn", 2)), nullptr);
    EXPECT_EQ(window->bounds(ui::ElementId("close-btn", 2))->size, (ui::Size{18, 18}));
    // Two buttons two pixels apart: the width the header leaves them beside the title.
    EXPECT_EQ(window->bounds(ui::ElementId("blk-buttons", 1))->size.width, 2 * 18 + 2);
    EXPECT_EQ(window->bounds(ui::ElementId("blk-buttons", 2))->size.width, 18);
    // The press on the button raises its block too: look the block up by id.
    window->click(ui::ElementId("add-comment-btn", 1));
    ASSERT_EQ(ws->find_block(1)->comments.size(), 1u);
    EXPECT_EQ(ws->find_block(1)->comments[0].end_line, 1u);

    window->click(ui::ElementId("close-btn", 2));
    ASSERT_EQ(ws->canvas().blocks().size(), 1u);
    EXPECT_EQ(ws->canvas().blocks()[0].id, 1u);
}

TEST_F(BlockFrameRender, WheelOverABodyScrollsTheBlockNotTheCanvas) {
    open_window(true);
    std::string rows;
    // 200 rows are far more than the 300-unit frame can show, so the first wheel turn has room to
    // scroll and is not cut short at the end.
    for (int i = 0; i < 200; ++i) rows += "line " + std::to_string(i) + "\n";
    show({code_at(1, {{0, 0}, 400, 300}, rows)});
    (void)window->grab();
    // Three steps move the rows by 90, which is 30 a step. The turn back by ten steps asks for
    // 300, more than the 90 there is, and has to stop at 0.
    window->scroll(window->center(ui::ElementId("code-body", 1)), ui::ScrollDelta{true, {0, -3}});
    EXPECT_FLOAT_EQ(ws->canvas().scroll_of(1), 90);
    // The pan must stay at the origin: a wheel turn handled by both the body and the canvas would
    // move the two together.
    EXPECT_EQ(ws->canvas().viewport().pan, (blocks::WorldPoint{0, 0}));
    window->scroll(window->center(ui::ElementId("code-body", 1)), ui::ScrollDelta{true, {0, 10}});
    EXPECT_FLOAT_EQ(ws->canvas().scroll_of(1), 0) << "never above the first row";
}

}  // namespace
// Each case lays out title, chip and buttons in one header and checks that they stand in that
// order without overlapping. The title is the part that gives way, by being shortened, while chip
// and buttons keep their full width.
TEST_F(BlockFrameRender, ALongTitleEndsInAnEllipsisAndTheHiddenCommentsChipAlwaysShows) {
    struct Case {
        const char* name;
        float width;
        float zoom;
        std::string title;
        bool cut;
    };
    const std::string long_title = "src/app/render/some_rather_long_module_name_of_the_project.rs";
    const Case cases[] = {
        {"narrowed to 280", 280, 1.0f, long_title, true},
        {"wide enough", 900, 1.0f, long_title, false},
        {"zoomed out", 600, 0.4f, long_title, true},
        {"a short title", 280, 1.0f, "a.rs", false},
        {"multi-byte characters", 240, 1.0f,
         "\u00e9t\u00e9/\u00e9t\u00e9/\u00e9t\u00e9/\u00e9t\u00e9/\u00e9t\u00e9/\u00e9t\u00e9.rs", true},
    };
    for (const Case& c : cases) {
        open_window(true);
        blocks::Block block = code_at(1, {{0, 100}, c.width, 300}, "fn main() {}\n", c.title);
        block.comments = {{11, 0, 0, "fn main() {}", "a", false}, {12, 0, 0, "fn main() {}", "b", false}};
        show({block}, {{0, 0}, c.zoom});
        // The sidebar's own button hides the comments: the chip takes their place in the header.
        window->click(ui::ElementId("close-comments-btn", 1));
        ASSERT_TRUE(ws->find_block(1)->hide_comments) << c.name;
        const auto chip = window->bounds(ui::ElementId("show-comments-chip", 1));
        ASSERT_TRUE(chip) << c.name;
        const ui::Bounds header = *window->bounds(ui::ElementId("blk-hdr", 1));
        const ui::Bounds buttons = *window->bounds(ui::ElementId("blk-buttons", 1));
        const ui::Bounds title = *window->bounds(ui::ElementId("blk-title", 1));
        // The text element inside the title's box is measured, not the box: a text wider than its
        // box would be clipped there without an ellipsis, and the box's own bounds would not tell.
        const ui::Element* title_text = &window->find(ui::ElementId("blk-title", 1))->child_elements().front();
        EXPECT_LE(chip->right(), buttons.left()) << c.name;
        EXPECT_GE(chip->left(), title.right()) << c.name;
        EXPECT_GT(chip->size.width, 20) << c.name << ": the chip is whole";
        EXPECT_LE(title_text->bounds().right(), title.right() + 0.5f) << c.name << ": the title is not cut by its box";
        EXPECT_LE(buttons.right(), header.right()) << c.name;
        // The title's room counts the buttons' row at the width it is laid out at.
        EXPECT_FLOAT_EQ(buttons.size.width, 18) << c.name;
        const std::string shown = *window->text(ui::ElementId("blk-title", 1));
        if (c.cut) {
            EXPECT_TRUE(shown.ends_with("\u2026")) << c.name << ": " << shown;
            // The ellipsis takes three bytes in UTF-8. What remains without it has to be a prefix
            // of the full title, so the cut falls at the end and the beginning is unchanged.
            EXPECT_TRUE(c.title.starts_with(shown.substr(0, shown.size() - 3))) << c.name << ": " << shown;
        } else {
            EXPECT_EQ(shown, c.title) << c.name;
        }
        window->click(ui::ElementId("show-comments-chip", 1));
        EXPECT_FALSE(ws->find_block(1)->hide_comments) << c.name;
    }
}

}  // namespace zanfold::testing
