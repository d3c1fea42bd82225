// The comments sidebar: card placement and estimates, hidden-comment chips and their scroll, the
// outdated test on LF and CRLF texts, the header's toggles, and the sidebar as the window draws it.
#include "support/render_test_support.h"

#include "app/render/comments_sidebar.h"
#include "views/fonts.h"

#include <QImage>

#include <gtest/gtest.h>

namespace zanfold::testing {
namespace {

using app::render::HiddenComments;
using app::render::PlacedCard;

blocks::Comment comment(std::uint64_t id, std::uint64_t start, std::uint64_t end, std::string body = "note",
                        std::string original = {}, bool resolved = false) {
    return blocks::Comment{id, start, end, std::move(original), std::move(body), resolved};
}

// A code block whose ten lines are "l0" … "l9", with these comments (original texts made to match).
blocks::Block commented(std::vector<blocks::Comment> list, std::string source = {}) {
    if (source.empty())
        for (int i = 0; i < 10; ++i) source += "l" + std::to_string(i) + "\n";
    blocks::Block block = code_at(1, {{100, 100}, 400, 300}, source);
    for (blocks::Comment& c : list) {
        if (c.original_text.empty()) {
            for (std::uint64_t line = c.start_line; line <= c.end_line; ++line)
                c.original_text += (line == c.start_line ? "" : "\n") + ("l" + std::to_string(line));
        }
    }
    block.comments = std::move(list);
    return block;
}

std::vector<float> tops(const app::render::SidebarPlan& plan) {
    std::vector<float> out;
    for (const PlacedCard& card : plan.cards) out.push_back(card.top);
    return out;
}

std::vector<std::size_t> order(const app::render::SidebarPlan& plan) {
    std::vector<std::size_t> out;
    for (const PlacedCard& card : plan.cards) out.push_back(card.index);
    return out;
}

TEST(SidebarPlacement, CardsSitAtTheirLinesAndNeverOverlap) {
    // A one-line body is estimated 24 + 15 = 39 units: a card then takes 8z + z(39 + 16) below its top.
    struct Case {
        const char* name;
        std::vector<blocks::Comment> comments;
        float zoom, scroll;
        std::vector<float> tops;
        std::vector<std::size_t> order;
    };
    const Case cases[] = {
        // 17·0 + 6 + 1 = 7 is raised to 8·z.
        {"line 0 at zoom 1", {comment(5, 0, 0)}, 1.0f, 0, {8}, {0}},
        // Line 5: 17·5 + 7 = 92.
        {"line 5 at zoom 1", {comment(5, 5, 5)}, 1.0f, 0, {92}, {0}},
        // At zoom 2 the line height is 30 (clamped) and the minimum 16: 30·2 + 7 = 67.
        {"line 2 at zoom 2", {comment(5, 2, 2)}, 2.0f, 0, {67}, {0}},
        // Equal start lines keep list order; the second starts where the first ends: 8 + 8 + 55.
        {"two on one line", {comment(7, 3, 3), comment(5, 3, 4)}, 1.0f, 0, {58, 121}, {0, 1}},
        // Sorted by start line, not by list order.
        {"sorted by line", {comment(7, 6, 6), comment(5, 1, 1)}, 1.0f, 0, {24, 109}, {1, 0}},
        // Scrolled by 100: line 2's top is 40 − 100 + 1 = −59, kept negative (clipped).
        {"scrolled above", {comment(5, 2, 2)}, 1.0f, 100, {-59}, {0}},
    };
    for (const Case& c : cases) {
        const blocks::Block block = commented(c.comments);
        const auto m = app::render::sidebar_metrics(c.zoom, c.scroll, 300);
        const auto plan = app::render::plan_sidebar(block, m, {}, {});
        EXPECT_EQ(tops(plan), c.tops) << c.name;
        EXPECT_EQ(order(plan), c.order) << c.name;
    }
}

TEST(SidebarPlacement, EstimatesGrowWithBodyEditorOutdatedTextAndPendingReply) {
    struct Case {
        const char* name;
        blocks::Comment comment;
        bool outdated, editing, pending;
        float height;
    };
    const Case cases[] = {
        {"empty body is one line", comment(1, 0, 0, ""), false, false, false, 39},
        {"35 bytes is one line", comment(1, 0, 0, std::string(35, 'x')), false, false, false, 39},
        {"36 bytes is two lines", comment(1, 0, 0, std::string(36, 'x')), false, false, false, 54},
        {"an editor is 110 whatever the body", comment(1, 0, 0, std::string(400, 'x')), false, true, false, 134},
        {"a pending reply adds 16", comment(1, 0, 0, "x"), false, true, true, 150},
        {"outdated: 14 per original line + 8", comment(1, 0, 0, "x", "a\r\nb\r\n"), true, false, false, 75},
        {"outdated, empty original counts one line", comment(1, 0, 0, "x", ""), true, false, false, 61},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(app::render::estimated_card_height(c.comment, c.outdated, c.editing, c.pending), c.height) << c.name;
    }
    // The list container ends 16z below the last card's bound: 8 + (8 + 55) + 16.
    const auto plan =
        app::render::plan_sidebar(commented({comment(5, 0, 0)}), app::render::sidebar_metrics(1, 0, 300), {}, {});
    EXPECT_EQ(plan.content_height, 87);
    // An open editor and a pending reply push the next card further down.
    const auto busy = app::render::plan_sidebar(commented({comment(5, 0, 0), comment(6, 0, 0)}),
                                                app::render::sidebar_metrics(1, 0, 300), {5}, {5});
    EXPECT_EQ(tops(busy), (std::vector<float>{8, 8 + 8 + 166}));
}

TEST(SidebarPlacement, HiddenChipsCountAndTargetTheNearestComment) {
    // Frame height 130: the body is 100 high; scrolled by 60 the view shows lines ≈ 3 … 9.
    struct Case {
        const char* name;
        std::vector<blocks::Comment> comments;
        bool show_resolved;
        float scroll;
        std::optional<HiddenComments> above, below;
    };
    const Case cases[] = {
        {"all in view", {comment(1, 0, 0), comment(2, 4, 4)}, false, 0, std::nullopt, std::nullopt},
        // Line 0 ends at 17 + 6 = 23 < 60; line 1 ends at 40 < 60; line 2 ends at 57 < 60; line 3 does not.
        {"above: nearest is the last found",
         {comment(1, 0, 0), comment(2, 2, 2), comment(3, 1, 1), comment(4, 3, 3)},
         false,
         60,
         HiddenComments{3, 2},
         std::nullopt},
        // A comment whose last line is still in view is not above.
        {"a range reaching into view", {comment(1, 0, 3)}, false, 60, std::nullopt, std::nullopt},
        // Line tops 17·9 + 6 = 159 and 17·12 + 6 = 210 lie below the body's 100.
        {"below: nearest is the first found",
         {comment(1, 12, 12), comment(2, 9, 9), comment(3, 2, 2)},
         false,
         0,
         std::nullopt,
         HiddenComments{2, 9}},
        // Resolved comments not shown are not counted.
        {"hidden resolved are not counted", {comment(1, 9, 9, "x", "l9", true)}, false, 0, std::nullopt, std::nullopt},
        {"shown resolved are counted",
         {comment(1, 9, 9, "x", "l9", true)},
         true,
         0,
         std::nullopt,
         HiddenComments{1, 9}},
    };
    for (const Case& c : cases) {
        blocks::Block block = commented(c.comments, std::string(200, 'x'));
        block.show_resolved = c.show_resolved;
        const auto plan = app::render::plan_sidebar(block, app::render::sidebar_metrics(1, c.scroll, 130), {}, {});
        EXPECT_EQ(plan.above, c.above) << c.name;
        EXPECT_EQ(plan.below, c.below) << c.name;
    }
}

TEST(SidebarPlacement, ChipScrollPutsTheTargetAThirdDownAndNeverBelowZero) {
    struct Case {
        std::uint64_t line;
        float body_height, zoom, scroll;
    };
    const Case cases[] = {
        {0, 270, 1, 0},                        // 6 − 86.4 < 0
        {20, 270, 1, 340 + 6 - 86.4f},         // 17·20 + 6 − 0.32·270
        {20, 160, 0.5f, 11 * 20 + 6 - 51.2f},  // line height 11 at zoom 0.5
        {20, 160, 3, 30 * 20 + 6 - 51.2f},     // line height 30 at zoom 3
    };
    for (const Case& c : cases)
        EXPECT_FLOAT_EQ(app::render::hidden_chip_scroll(c.line, c.body_height, c.zoom), c.scroll) << c.line;
}

TEST(SidebarOutdated, TheCurrentLinesAreComparedOnLfAndCrlfTexts) {
    struct Case {
        const char* name;
        std::string source;
        std::uint64_t start, end;
        std::string original;
        bool outdated;
    };
    const Case cases[] = {
        {"LF unchanged", "a\nb\nc\n", 1, 2, "b\nc", false},
        {"CRLF unchanged", "a\r\nb\r\nc\r\n", 1, 2, "b\nc", false},
        {"CRLF without final line feed", "a\r\nb\r\nc", 2, 2, "c", false},
        {"line edited", "a\nB\nc\n", 1, 1, "b", true},
        {"CRLF line edited", "a\r\nB\r\nc\r\n", 1, 1, "b", true},
        {"the empty line after a final line feed", "a\nb\n", 2, 2, "", true},
        {"lines past the end", "a\nb\n", 1, 5, "b", true},
    };
    for (const Case& c : cases) {
        const blocks::Block block = commented({comment(9, c.start, c.end, "x", c.original)}, c.source);
        EXPECT_EQ(app::render::is_comment_outdated(block, block.comments[0]), c.outdated) << c.name;
    }
    // An agent block's comments are never outdated.
    blocks::Block agent = agent_at(2, {{0, 0}, 300, 300});
    agent.comments = {comment(9, 4, 4, "x", "gone")};
    EXPECT_FALSE(app::render::is_comment_outdated(agent, agent.comments[0]));
}

TEST(SidebarTexts, LineLabelsAndTheResolvedToggle) {
    EXPECT_EQ(app::render::comment_line_label(comment(1, 0, 0)), "Line 1");
    EXPECT_EQ(app::render::comment_line_label(comment(1, 2, 4)), "Lines 3 - 5");
    EXPECT_EQ(app::render::resolved_toggle_label(false, 2), "Show Resolved (2)");
    EXPECT_EQ(app::render::resolved_toggle_label(true, 2), "Hide Resolved");
}

// ---- In the window ----

class SidebarWindow : public RenderFixture {
protected:
    // A code block at (100, 100) 400 × 300 with comments, drawn at zoom 1 from pan (0, 0).
    void show_commented(std::vector<blocks::Comment> list, std::string source = {}) {
        open_window();
        show({commented(std::move(list), std::move(source))});
    }
    std::optional<ui::Bounds> card_bounds(std::uint64_t id) {
        return window->bounds(ui::ElementId("comment-card", id));
    }
};

TEST_F(SidebarWindow, TheSidebarFloatsRightOfTheBlockWithItsCards) {
    show_commented(
        {comment(5, 0, 0, "first"), comment(6, 4, 5, "second", "changed"), comment(7, 2, 2, "done", "l2", true)});
    const ui::Bounds frame = *window->bounds(ui::ElementId("blk-frame", 1));
    const ui::Bounds sidebar = *window->bounds(ui::ElementId("comments-sidebar", 1));
    EXPECT_EQ(sidebar, (ui::Bounds{{frame.right() + 12, frame.top()}, {260, frame.size.height}}));
    // Cards 30 px below the sidebar's top (the header) plus their placed tops.
    EXPECT_FLOAT_EQ(card_bounds(5)->top(), frame.top() + 30 + 8);
    EXPECT_FLOAT_EQ(card_bounds(6)->top(), frame.top() + 30 + 17 * 4 + 7);
    EXPECT_FALSE(card_bounds(7));  // resolved and not shown
    EXPECT_EQ(*window->text(ui::ElementId("comment-card", 5)), "Line 1\u22EEfirst");
    EXPECT_EQ(*window->text(ui::ElementId("comment-card", 6)), "Lines 5 - 6Outdated\u22EEchangedsecond");
    EXPECT_EQ(*window->text(ui::ElementId("toggle-resolved-btn", 1)), "Show Resolved (1)");

    window->click(ui::ElementId("toggle-resolved-btn", 1));
    EXPECT_TRUE(ws->find_block(1)->show_resolved);
    EXPECT_TRUE(card_bounds(7));
    EXPECT_EQ(*window->text(ui::ElementId("toggle-resolved-btn", 1)), "Hide Resolved");
    window->click(ui::ElementId("toggle-resolved-btn", 1));
    EXPECT_FALSE(ws->find_block(1)->show_resolved);

    // Closing hides this block's sidebar; the header chip brings it back.
    window->click(ui::ElementId("close-comments-btn", 1));
    EXPECT_TRUE(ws->find_block(1)->hide_comments);
    EXPECT_FALSE(window->find(ui::ElementId("comments-sidebar", 1)));
    ASSERT_TRUE(window->find(ui::ElementId("show-comments-chip", 1)));
    window->click(ui::ElementId("show-comments-chip", 1));
    EXPECT_TRUE(window->find(ui::ElementId("comments-sidebar", 1)));
}

TEST_F(SidebarWindow, NoResolvedCommentNoToggle) {
    show_commented({comment(5, 0, 0)});
    EXPECT_FALSE(window->find(ui::ElementId("toggle-resolved-btn", 1)));
    EXPECT_TRUE(window->find(ui::ElementId("close-comments-btn", 1)));
}

TEST_F(SidebarWindow, ChipsCountHiddenCommentsAndScrollToThem) {
    std::string source;
    for (int i = 0; i < 60; ++i) source += "l" + std::to_string(i) + "\n";
    show_commented({comment(5, 1, 1), comment(6, 30, 30), comment(7, 40, 40), comment(8, 50, 50)}, source);
    // Body 270 high: lines past ≈ 15 are below the view.
    EXPECT_EQ(*window->text(ui::ElementId("hidden-comments-below", 1)), "\u2193 3 below");
    EXPECT_FALSE(window->find(ui::ElementId("hidden-comments-above", 1)));
    window->click(ui::ElementId("hidden-comments-below", 1));
    EXPECT_FLOAT_EQ(ws->canvas().scroll_of(1), 17 * 30 + 6 - 0.32f * 270);
    // Now lines 30 and 40 are in view, line 1 above and line 50 below.
    EXPECT_EQ(*window->text(ui::ElementId("hidden-comments-above", 1)), "\u2191 1 above");
    EXPECT_EQ(*window->text(ui::ElementId("hidden-comments-below", 1)), "\u2193 1 below");
    window->click(ui::ElementId("hidden-comments-above", 1));
    EXPECT_FLOAT_EQ(ws->canvas().scroll_of(1), 0);
}

TEST_F(SidebarWindow, ASidebarOffScreenBuildsNoCardsAndKeepsItsListsOffset) {
    std::string source;
    for (int i = 0; i < 60; ++i) source += "l" + std::to_string(i) + "\n";
    std::vector<blocks::Comment> list;
    for (std::uint64_t i = 0; i < 12; ++i) list.push_back(comment(5 + i, i, i));
    show_commented(std::move(list), source);
    const ui::ElementId list_id("comments-list", 1);
    window->window().set_scroll_offset(list_id, {0, 100});
    window->draw(true);
    ASSERT_FLOAT_EQ(window->window().scroll_offset(list_id).y, 100);

    // Panned until the sidebar's right edge (772) is left of the window, its block still in the
    // margin kept around it: the list is there at its height, without cards, header or chips.
    ws->canvas().set_pan({900, 0});
    window->draw(true);
    ASSERT_TRUE(window->find(ui::ElementId("comments-sidebar", 1)));
    EXPECT_FALSE(card_bounds(5));
    EXPECT_FALSE(window->find(ui::ElementId("close-comments-btn", 1)));
    EXPECT_FLOAT_EQ(window->window().scroll_offset(list_id).y, 100);

    // Back in view, the cards are built again where the list stood.
    ws->canvas().set_pan({0, 0});
    window->draw(true);
    EXPECT_FLOAT_EQ(window->window().scroll_offset(list_id).y, 100);
    ASSERT_TRUE(card_bounds(5));
    EXPECT_FLOAT_EQ(card_bounds(5)->top(), 100 + 30 + 8 - 100);
}

TEST_F(SidebarWindow, TheEditorCardAndItsButtons) {
    show_commented({comment(5, 0, 0, "old body"), comment(6, 2, 2, "other")});
    ws->start_edit_comment(1, 5);
    ws->comment_editors().await_ai(6);
    window->draw(true);
    EXPECT_FALSE(window->find(ui::ElementId("comment-body", 5)));
    EXPECT_TRUE(window->find(ui::ElementId("save-comment-btn", 5)));
    EXPECT_NE(window->text(ui::ElementId("comment-card", 6))->find("@ai is replying\u2026"), std::string::npos);

    window->key("end");  // the editor opens with the body selected
    window->type_text(" and more");
    window->click(ui::ElementId("save-comment-btn", 5));
    EXPECT_EQ(ws->find_block(1)->comments[0].body, "old body and more");
    EXPECT_TRUE(ws->comment_editors().comment_inputs().empty());
    EXPECT_TRUE(window->find(ui::ElementId("comment-body", 5)));

    ws->start_edit_comment(1, 5);
    window->draw(true);
    window->type_text("!");
    window->click(ui::ElementId("cancel-comment-btn", 5));
    EXPECT_EQ(ws->find_block(1)->comments[0].body, "old body and more");
    EXPECT_TRUE(ws->comment_editors().comment_inputs().empty());

    // A click on a body selects the commented lines.
    window->click(ui::ElementId("comment-body", 6));
    EXPECT_EQ(ws->canvas().text_sel()->anchor_line, 2u);
    EXPECT_EQ(ws->canvas().text_sel()->cursor_line, 2u);
}

TEST_F(SidebarWindow, ThePicture) {
    fonts::register_font_files(fonts::bundled_font_files());
    show_commented({comment(5, 0, 0, "Why not return early here?"), comment(6, 3, 4, "stale note", "was here"),
                    comment(7, 6, 6, "@ai what does this do?")});
    ws->start_edit_comment(1, 7);
    ws->comment_editors().await_ai(5);
    window->draw(true);
    const QImage image = window->grab();
    const auto dir = std::filesystem::path(ZANFOLD_TEST_IMAGES_DIR);
    std::filesystem::create_directories(dir);
    ASSERT_TRUE(image.save(QString::fromStdString((dir / "comments-sidebar.png").string())));
    // A card's fill is the panel surface, its border slot 6; the badge's fill slot 24.
    const ui::Bounds card = *card_bounds(5);
    EXPECT_EQ(QColor(image.pixelColor(int(card.left() + 120), int(card.top() + 3))),
              ui::to_qcolor(ws->look().theme()[views::Slot::Surface]));
    EXPECT_EQ(QColor(image.pixelColor(int(card.left() + 120), int(card.top()))),
              ui::to_qcolor(ws->look().theme()[views::Slot::Border]));
}

}  // namespace
TEST_F(SidebarWindow, TheEditorsHintComesFromItsKeysAndFitsTheCardAtEveryZoom) {
    for (const float zoom : {0.25f, 0.4f, 0.64f, 1.0f, 1.5f, 2.5f}) {
        open_window();
        show({commented({comment(5, 0, 0, "body")})}, {{350, 0}, zoom});
        // The card's menu opens the editor.
        window->click(window->center(ui::ElementId("comment-card", 5)), ui::MouseButton::Right);
        ASSERT_TRUE(ws->overlays().comment_menu()) << zoom;
        window->click(ui::ElementId("ctxmenu-item", 1));  // "Edit"
        ASSERT_TRUE(ws->comment_editors().comment_inputs().contains(5)) << zoom;
        const ui::Bounds card = *window->bounds(ui::ElementId("comment-card", 5));
        const ui::Element* hint = window->find(ui::ElementId("comment-editor-hint", 5));
        ASSERT_NE(hint, nullptr) << zoom;
        const ui::Bounds text = hint->child_elements().front().bounds();
        EXPECT_LE(text.right(), card.right()) << zoom;
        EXPECT_LE(text.right(), hint->bounds().right() + 0.5f) << zoom << ": the hint is not cut by its box";
        EXPECT_GE(text.top(), window->bounds(ui::ElementId("save-comment-btn", 5))->bottom()) << zoom;
        const std::string full = "Shift+Enter newline \u00B7 Enter save";
        const std::string shown = hint->text_content();
        if (zoom >= 0.64f) {
            EXPECT_EQ(shown, full) << zoom;
        } else {
            ASSERT_TRUE(shown.ends_with("\u2026")) << zoom << ": " << shown;
            EXPECT_TRUE(full.starts_with(shown.substr(0, shown.size() - 3))) << zoom << ": " << shown;
        }
        // Enter, as the hint says, saves.
        window->key("enter");
        EXPECT_FALSE(ws->comment_editors().comment_inputs().contains(5)) << zoom;
    }
}

}  // namespace zanfold::testing
