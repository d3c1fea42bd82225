// The comment, block and canvas menus: their rows per state, what each row does and that it closes
// its menu, the backdrops, overlays that keep presses and wheel turns from the canvas, listeners
// holding ids of things removed meanwhile, and the road from a right press on selected code to an
// `@ai` reply card.
#include "support/render_test_support.h"

#include "actions/actions.h"
#include "app/comments.h"
#include "app/render/context_menus.h"
#include "base/logging.h"
#include "support/scoped_env.h"
#include "support/sse_server.h"
#include "views/fonts.h"

#include <QImage>

#include <algorithm>

#include <gtest/gtest.h>

namespace zanfold::testing {
namespace {

using app::render::MenuRow;
using app::state::BlockMenu;
using app::state::CanvasMenu;
using app::state::CommentMenu;
using app::state::TextSelection;

// "label@index" per item row, "-" per separator, the text of a hint.
std::vector<std::string> row_names(const std::vector<MenuRow>& rows) {
    std::vector<std::string> out;
    for (const MenuRow& row : rows) {
        if (row.kind == MenuRow::Kind::Separator) out.push_back("-");
        else if (row.kind == MenuRow::Kind::Hint) out.emplace_back(row.label);
        else out.push_back(std::string(row.label) + "@" + std::to_string(row.index));
    }
    return out;
}

TEST(MenuRows, RowsAndIndicesFollowTheMenuState) {
    using V = std::vector<std::string>;
    struct Case {
        const char* name;
        std::vector<MenuRow> rows;
        V expected;
    };
    const TextSelection sel{3, 0, 0, 0, 4};
    const Case cases[] = {
        {"comment, open",
         app::render::comment_menu_rows(CommentMenu{1, 2, false, false, {}}),
         {"Reveal in source@0", "Edit@1", "Resolve@2", "-", "Copy@4", "-", "Delete@5"}},
        {"comment, resolved",
         app::render::comment_menu_rows(CommentMenu{1, 2, true, false, {}}),
         {"Reveal in source@0", "Edit@1", "Mark Unresolved@2", "-", "Copy@4", "-", "Delete@5"}},
        {"comment, being edited (indices kept)",
         app::render::comment_menu_rows(CommentMenu{1, 2, false, true, {}}),
         {"Reveal in source@0", "Resolve@2", "-", "Copy@4", "-", "Delete@5"}},
        {"block, with a selection",
         app::render::block_menu_rows(BlockMenu{sel, 3, {}, true}),
         {"Jump to Definition@2", "-", "Add Comment@0", "-", "Copy@3"}},
        {"block, agent blocks from a selection",
         app::render::block_menu_rows(BlockMenu{sel, 3, {}, true}, true),
         {"Jump to Definition@2", "-", "Add Comment@0", "Start Agent Block@1", "-", "Copy@3"}},
        {"block, no selection",
         app::render::block_menu_rows(BlockMenu{std::nullopt, 3, {}, false}),
         {"Select code to comment or start an agent block."}},
        {"canvas",
         app::render::canvas_menu_rows(),
         {"New Code Block\u2026@0", "New Diff Block\u2026@1", "New Agent Block@2", "-", "Find File\u2026@3",
          "Reset Zoom@4", "-", "Settings@5"}},
    };
    for (const Case& c : cases) EXPECT_EQ(row_names(c.rows), c.expected) << c.name;
    EXPECT_TRUE(app::render::comment_menu_rows(CommentMenu{}).back().destructive);
}

class Menus : public RenderFixture {
protected:
    // A code block 1 at (100, 100) with a comment 7 on line 0, a second block 2 far right, zoom 1.
    void SetUp() override {
        RenderFixture::SetUp();
        open_window();
        // The bundled monospace faces before any block's rows are shaped (the pictures use them).
        fonts::register_font_files(fonts::bundled_font_files());
        blocks::Block block = code_at(1, {{100, 100}, 400, 300}, "fn main() {\n    let x = 1;\n}\n");
        block.comments = {blocks::Comment{7, 0, 0, "fn main() {", "look here", false}};
        show({std::move(block), code_at(2, {{900, 100}, 300, 300})});
        ws->canvas().set_next_id(7);
    }
    ui::Point at_item(std::uint64_t index) { return window->center(ui::ElementId("ctxmenu-item", index)); }
    std::string clipboard() { return app_.clipboard().read_text().value_or("<empty>"); }
    void open_menus() {
        ws->overlays().open_comment_menu(CommentMenu{1, 7, false, false, {600, 500}});
        ws->overlays().open_block_menu(BlockMenu{std::nullopt, 1, {700, 500}, false});
        ws->overlays().open_canvas_menu(CanvasMenu{{800, 500}, {800, 500}});
        window->draw(true);
    }
};

TEST_F(Menus, ARightPressOnACardOpensTheCommentMenuAndTheCanvasStaysStill) {
    ws->canvas().select_block(2);
    window->draw(true);
    const ui::Point card = window->center(ui::ElementId("comment-card", 7));
    window->mouse_down(card, ui::MouseButton::Right);
    window->mouse_up(card, ui::MouseButton::Right);
    ASSERT_TRUE(ws->overlays().comment_menu());
    EXPECT_EQ(ws->overlays().comment_menu()->position, (app::state::WindowPoint{card.x, card.y}));
    EXPECT_FALSE(ws->overlays().canvas_menu());
    EXPECT_FALSE(ws->overlays().block_menu());
    EXPECT_EQ(ws->canvas().selected_block(), 2u);
    EXPECT_EQ(*window->bounds(ui::ElementId("ctxmenu-item", 0)),
              (ui::Bounds{{card.x + 1, card.y + 5}, window->bounds(ui::ElementId("ctxmenu-item", 0))->size}));

    // Resolve, then the menu reopened from the "⋮" button offers the way back.
    window->click(at_item(2));
    EXPECT_FALSE(ws->overlays().comment_menu());
    EXPECT_TRUE(ws->find_block(1)->comments[0].resolved);
    ws->find_block(1)->show_resolved = true;
    window->draw(true);
    window->click(ui::ElementId("comment-menu-btn", 7));
    ASSERT_TRUE(ws->overlays().comment_menu());
    EXPECT_TRUE(ws->overlays().comment_menu()->resolved);
    EXPECT_EQ(*window->text(ui::ElementId("ctxmenu-item", 2)), "Mark Unresolved");
    window->click(at_item(2));
    EXPECT_FALSE(ws->find_block(1)->comments[0].resolved);
}

TEST_F(Menus, CommentRowsActThenClose) {
    struct Case {
        std::uint64_t index;
        std::function<void()> check;
    };
    const Case cases[] = {
        {0,
         [&] {
             EXPECT_EQ(ws->canvas().text_sel(), (TextSelection{1, 0, 0, 0, 9999}));
         }},
        {1, [&] { EXPECT_TRUE(ws->comment_editors().comment_inputs().contains(7)); }},
        {4, [&] { EXPECT_EQ(clipboard(), "look here"); }},
        {5, [&] { EXPECT_TRUE(ws->find_block(1)->comments.empty()); }},
    };
    for (const Case& c : cases) {
        ws->overlays().open_comment_menu(CommentMenu{1, 7, false, false, {600, 500}});
        window->draw(true);
        window->click(at_item(c.index));
        EXPECT_FALSE(ws->overlays().comment_menu()) << c.index;
        c.check();
    }
}

TEST_F(Menus, ABackdropClosesOnlyItsOwnMenu) {
    open_menus();
    // The canvas menu's layer is on top: its backdrop takes the first click outside the panels.
    window->click({50, 850});
    EXPECT_FALSE(ws->overlays().canvas_menu());
    EXPECT_TRUE(ws->overlays().block_menu());
    EXPECT_TRUE(ws->overlays().comment_menu());
    window->click({50, 850});
    EXPECT_FALSE(ws->overlays().block_menu());
    EXPECT_TRUE(ws->overlays().comment_menu());
    window->click({50, 850});
    EXPECT_FALSE(ws->overlays().comment_menu());
    EXPECT_FALSE(ws->canvas().selected_block());  // no click reached the canvas

    // HidePalette closes every menu at once.
    open_menus();
    window->dispatch_action(actions::HidePalette{});
    EXPECT_FALSE(ws->overlays().comment_menu() || ws->overlays().block_menu() || ws->overlays().canvas_menu());
}

TEST_F(Menus, TheHintRowDoesNothingAndAClickOutsideCloses) {
    ws->overlays().open_block_menu(BlockMenu{std::nullopt, 1, {700, 500}, false});
    window->draw(true);
    EXPECT_TRUE(window->find_all("ctxmenu-item").empty());
    const ui::Bounds panel = *window->bounds(ui::ElementId("block-menu-backdrop"));
    EXPECT_EQ(panel, (ui::Bounds{{0, 0}, {1400, 900}}));
    window->click({710, 510});  // on the hint
    EXPECT_TRUE(ws->overlays().block_menu());
    window->click({300, 850});
    EXPECT_FALSE(ws->overlays().block_menu());
}

TEST_F(Menus, BlockRowsRestoreTheSnapshotFirst) {
    const TextSelection main_word{1, 0, 3, 0, 7};
    // Copy after the selection was cleared copies the word selected when the menu opened.
    ws->overlays().open_block_menu(BlockMenu{main_word, 1, {700, 500}, true});
    ws->canvas().clear_text_sel();
    window->draw(true);
    window->grab();  // the block's rows are known once painted
    window->click(at_item(3));
    EXPECT_EQ(clipboard(), "main");
    EXPECT_EQ(ws->canvas().text_sel(), main_word);
    EXPECT_FALSE(ws->overlays().block_menu());

    // Add Comment logs both selections, then comments on the snapshot's lines.
    ws->overlays().open_block_menu(BlockMenu{TextSelection{1, 1, 0, 2, 1}, 1, {700, 500}, true});
    ws->canvas().set_text_sel(TextSelection{2, 0, 0, 0, 2});
    window->draw(true);
    log::ScopedCapture capture;
    window->click(at_item(0));
    const auto events = capture.with_message("menu: Add Comment clicked \u2014 restoring snapshot");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].target, "zanfold::app::render::comment_menu");
    EXPECT_EQ(events[0].level, log::Level::Info);
    const auto field = [&](std::string_view name) {
        const log::FieldValue* value = events[0].field(name);
        return value ? value->to_text() : std::string("<missing>");
    };
    EXPECT_EQ(field("block_id"), "1");
    EXPECT_EQ(field("saved"), "Some(TextSelection{block_id:1,anchor:1:0,cursor:2:1})");
    EXPECT_EQ(field("current"), "Some(TextSelection{block_id:2,anchor:0:0,cursor:0:2})");
    ASSERT_EQ(ws->find_block(1)->comments.size(), 2u);
    EXPECT_EQ(ws->find_block(1)->comments[1].start_line, 1u);
    EXPECT_EQ(ws->find_block(1)->comments[1].end_line, 2u);
    EXPECT_FALSE(ws->overlays().block_menu());
}

TEST_F(Menus, ResetZoomKeepsThePanAndSettingsClosesTheMenuFirst) {
    ws->canvas().set_viewport({{100, 200}, 0.5f});
    ws->overlays().open_canvas_menu(CanvasMenu{{600, 400}, {1300, 1000}});
    window->draw(true);
    window->click(at_item(4));
    EXPECT_EQ(ws->canvas().viewport(), (blocks::Viewport{{100, 200}, 1.0f}));
    EXPECT_FALSE(ws->overlays().canvas_menu());
    // Every other row closes the menu too.
    for (std::uint64_t index : {0u, 1u, 2u, 3u, 5u}) {
        ws->overlays().open_canvas_menu(CanvasMenu{{600, 400}, {1300, 1000}});
        window->draw(true);
        window->click(at_item(index));
        EXPECT_FALSE(ws->overlays().canvas_menu()) << index;
    }
}

// ---- Overlays keep presses and wheel turns from the canvas ----

TEST_F(Menus, NoPressOrWheelOverAnOverlayReachesTheCanvas) {
    struct Case {
        const char* name;
        std::function<void()> open;
        ui::Point at;  // over block 1's body or header, under the overlay
    };
    const Case cases[] = {
        {"comment menu panel",
         [&] {
             ws->overlays().open_comment_menu(CommentMenu{1, 7, false, false, {150, 150}});
         },
         {170, 160}},
        {"comment menu backdrop",
         [&] {
             ws->overlays().open_comment_menu(CommentMenu{1, 7, false, false, {800, 600}});
         },
         {200, 250}},
        {"block menu panel",
         [&] {
             ws->overlays().open_block_menu(BlockMenu{std::nullopt, 1, {150, 150}, false});
         },
         {170, 160}},
        {"block menu backdrop",
         [&] {
             ws->overlays().open_block_menu(BlockMenu{std::nullopt, 1, {800, 600}, false});
         },
         {200, 250}},
        {"canvas menu panel",
         [&] {
             ws->overlays().open_canvas_menu(CanvasMenu{{150, 150}, {}});
         },
         {170, 160}},
        {"canvas menu backdrop",
         [&] {
             ws->overlays().open_canvas_menu(CanvasMenu{{800, 600}, {}});
         },
         {200, 250}},
    };
    for (const Case& c : cases) {
        ws->overlays().close_comment_menu();
        ws->overlays().close_block_menu();
        ws->overlays().close_canvas_menu();
        ws->canvas().deselect_block();
        ws->canvas().set_viewport({{0, 0}, 1.0f});
        c.open();
        window->draw(true);
        window->scroll(c.at, ui::ScrollDelta{false, {0, -40}});
        window->scroll(c.at, ui::ScrollDelta{false, {0, -40}}, ui::Modifiers{.control = true, .platform = true});
        // The left button last: its release is a click, which may close the menu.
        for (ui::MouseButton button : {ui::MouseButton::Right, ui::MouseButton::Middle, ui::MouseButton::Left}) {
            window->mouse_down(c.at, button);
            EXPECT_FALSE(ws->canvas().selected_block()) << c.name;
            EXPECT_TRUE(ws->canvas().drag().is_none()) << c.name;
            // A right press that reached the canvas would open a menu at the press point.
            EXPECT_FALSE(ws->overlays().canvas_menu() &&
                         ws->overlays().canvas_menu()->position == (app::state::WindowPoint{c.at.x, c.at.y}))
                << c.name;
            window->mouse_up(c.at, button);
        }
        EXPECT_EQ(ws->canvas().viewport(), (blocks::Viewport{{0, 0}, 1.0f})) << c.name;
    }
}

TEST_F(Menus, TheCommentsListTakesTheWheelAndTheCanvasDoesNotPan) {
    const ui::Point list = window->center(ui::ElementId("comments-list", 1));
    window->scroll(list, ui::ScrollDelta{false, {0, -40}});
    EXPECT_EQ(ws->canvas().viewport(), (blocks::Viewport{{0, 0}, 1.0f}));
    // Elsewhere the same turn pans.
    window->scroll({50, 850}, ui::ScrollDelta{false, {0, -40}});
    EXPECT_NE(ws->canvas().viewport(), (blocks::Viewport{{0, 0}, 1.0f}));
}

// ---- Listeners holding ids of things removed since their frame ----

TEST_F(Menus, StaleIdsChangeNothing) {
    // A peer removes block 1 between the press and the release on one of its buttons: the frame
    // that took the press still shows the button, and its listener holds block 1's id.
    const std::vector<blocks::Block> both = ws->canvas().blocks();
    for (const char* button : {"close-btn", "close-comments-btn"}) {
        show(both);
        ws->canvas().select_block(1);  // shows the header's buttons
        window->draw(true);
        const ui::Point at = window->center(ui::ElementId(button, 1));
        window->mouse_down(at);
        std::erase_if(ws->canvas().mutable_blocks(), [](const blocks::Block& b) { return b.id == 1; });
        const std::vector<blocks::Block> left = ws->canvas().blocks();
        window->mouse_up(at);
        EXPECT_EQ(ws->canvas().blocks(), left) << button;
        EXPECT_EQ(ws->canvas().blocks().size(), 1u) << button;
    }
}

// ---- The road from selected code to an @ai reply ----

QByteArray content_event(const std::string& text) {
    return QByteArray::fromStdString(R"(data: {"choices":[{"delta":{"content":")" + text + "\"}}]}\n\n");
}

TEST_F(Menus, AddCommentFromTheBlockMenuGetsAnAiReply) {
    ScriptedServer::Script script;
    script.steps.push_back({ScriptedServer::stream_head(), 0});
    script.steps.push_back({content_event("It returns early."), 0});
    script.steps.push_back({"data: [DONE]\n\n", 0});
    ScriptedServer server(script);
    std::vector<std::unique_ptr<ScopedEnv>> env;
    for (const char* name : {"OPENAI_API_KEY", "ZANFOLD_LLM_MODEL", "OPENROUTER_API_KEY", "AI_API_KEY"})
        env.push_back(std::make_unique<ScopedEnv>(name, std::nullopt));
    env.push_back(std::make_unique<ScopedEnv>("ZANFOLD_LLM_API_KEY", "sk-menu-test"));
    env.push_back(std::make_unique<ScopedEnv>("ZANFOLD_LLM_BASE_URL", server.base_url()));

    // "let x" is selected; the right press over it opens the block menu with that snapshot.
    const TextSelection selected{1, 1, 4, 1, 9};
    ws->canvas().set_text_sel(selected);
    ws->canvas().select_block(1);
    window->draw(true);
    ws->overlays().open_block_menu(
        BlockMenu{selected, 1, {300, 140}, true});  // as the right press on the text records it
    window->draw(true);
    ASSERT_EQ(*window->text(ui::ElementId("ctxmenu-item", 0)), "Add Comment");
    window->click(at_item(0));
    EXPECT_FALSE(ws->overlays().block_menu());
    ASSERT_EQ(ws->find_block(1)->comments.size(), 2u);
    const std::uint64_t id = ws->find_block(1)->comments[1].id;
    ASSERT_TRUE(window->find(ui::ElementId("save-comment-btn", id)));

    window->type_text("@ai why?");
    window->key("enter");
    EXPECT_EQ(ws->find_block(1)->comments[1].body, "@ai why?");
    EXPECT_TRUE(window->find(ui::ElementId("comment-body", id)));
    ASSERT_TRUE(pump_until([&] {
        window->draw();
        return ws->find_block(1)->comments.size() == 3;
    }));
    const blocks::Comment reply = ws->find_block(1)->comments[2];
    EXPECT_EQ(reply.body, "[ai] It returns early.");
    EXPECT_EQ(reply.start_line, 1u);
    window->draw(true);
    EXPECT_EQ(*window->text(ui::ElementId("comment-body", reply.id)), "[ai] It returns early.");
    EXPECT_EQ(*window->text("toast"), app::comment_ops::kAiRepliedFlash);
}

// ---- Pictures ----

TEST_F(Menus, ThePictures) {
    const auto dir = std::filesystem::path(ZANFOLD_TEST_IMAGES_DIR);
    std::filesystem::create_directories(dir);
    struct Case {
        const char* file;
        std::function<void()> open;
        ui::Point at;
    };
    const Case cases[] = {
        {"menu-comment.png",
         [&] {
             ws->overlays().open_comment_menu(CommentMenu{1, 7, false, false, {560, 140}});
         },
         {560, 140}},
        {"menu-block.png",
         [&] {
             ws->overlays().open_block_menu(BlockMenu{TextSelection{1, 0, 3, 0, 7}, 1, {200, 140}, true});
         },
         {200, 140}},
        {"menu-canvas.png",
         [&] {
             ws->overlays().open_canvas_menu(CanvasMenu{{1250, 820}, {}});
         },
         {1250, 820}},
    };
    for (const Case& c : cases) {
        ws->overlays().close_comment_menu();
        ws->overlays().close_block_menu();
        ws->overlays().close_canvas_menu();
        c.open();
        window->draw(true);
        const QImage image = window->grab();
        ASSERT_TRUE(image.save(QString::fromStdString((dir / c.file).string())));
        // The panel sits at the press point, or moved in just enough to end 8 inside the window's edges.
        const ui::Bounds panel = *window->bounds(ui::ElementId("menu-panel"));
        EXPECT_EQ(panel.origin.x, std::min(c.at.x, 1400 - 8 - panel.size.width)) << c.file;
        EXPECT_EQ(panel.origin.y, std::min(c.at.y, 900 - 8 - panel.size.height)) << c.file;
        // Its border (slot 7) just inside its top-left corner, the fill below it.
        const ui::Point at = panel.origin;
        EXPECT_EQ(QColor(image.pixelColor(int(at.x + 8), int(at.y))),
                  ui::to_qcolor(ws->look().theme()[views::Slot::Outline]))
            << c.file;
        EXPECT_EQ(QColor(image.pixelColor(int(at.x + 8), int(at.y + 2))),
                  ui::to_qcolor(ws->look().theme()[views::Slot::Surface]))
            << c.file;
    }
}

}  // namespace
}  // namespace zanfold::testing
