// Rules every listener of the window follows: nothing happens once the workspace is released, the
// held keys leave typing to a focused text field, and the root's recent-projects action.
#include "support/render_test_support.h"

#include "actions/actions.h"
#include "app/text_fields.h"

#include <gtest/gtest.h>

namespace zanfold::testing {
namespace {

class Handlers : public RenderFixture {
protected:
    void SetUp() override {
        RenderFixture::SetUp();
        open_window();
        blocks::Block block = code_at(1, {{100, 100}, 400, 300}, "one\ntwo\n");
        block.comments = {blocks::Comment{7, 0, 0, "one", "a note", false}};
        show({std::move(block)});
    }
};

TEST_F(Handlers, AReleasedWorkspaceIgnoresEveryListener) {
    ws->overlays().open_comment_menu(app::state::CommentMenu{1, 7, false, false, {600, 500}});
    window->draw(true);
    const ui::Point row = window->center(ui::ElementId("ctxmenu-item", 5));  // "Delete"
    const ui::Point close = window->center(ui::ElementId("close-btn", 1));
    // The window keeps the last frame: were a listener to hold the workspace, it would outlive this.
    std::weak_ptr<app::Workspace> weak = ws;
    ws.reset();
    ASSERT_TRUE(weak.expired());
    // The old frame's listeners then find no workspace and do nothing.
    EXPECT_NO_FATAL_FAILURE({
        window->mouse_down(row);
        window->mouse_up(row);
        window->mouse_down(close);
        window->mouse_up(close);
        window->scroll(row, ui::ScrollDelta{false, {0, -40}});
        window->key_down("space");
        window->dispatch_action(actions::HidePalette{});
    });
}

TEST_F(Handlers, TheHeldKeysLeaveTypingToAFocusedCommentEditor) {
    ws->start_edit_comment(1, 7);
    window->draw(true);
    window->key("end");
    window->key_down("z");  // each key types its character into the field
    window->key_down("space");
    EXPECT_FALSE(ws->canvas().z_held());
    EXPECT_FALSE(ws->canvas().space_held());
    EXPECT_EQ(ws->comment_editors().comment_inputs().at(7)->content, "a notez ");
    // Back on the canvas the same keys hold.
    window->click(ui::ElementId("cancel-comment-btn", 7));
    window->key_down("z");
    EXPECT_TRUE(ws->canvas().z_held());
}

TEST_F(Handlers, OpenProjectTurnsAnOpenPaletteToRecentProjects) {
    // The palette open in file search with text typed and the caret at 2.
    auto field = ws->new_field(app::fields::FieldKind::PaletteProject, "src/ma");
    field->move_to(2);
    ws->overlays().open_palette(app::state::CommandPalette{field, 3});
    window->draw(true);
    window->dispatch_action(actions::OpenProject{});
    EXPECT_EQ(field->content, "@");
    EXPECT_EQ(field->selected_range, (views::ByteRange{1, 1}));
    EXPECT_FALSE(field->marked_range);
}

}  // namespace
}  // namespace zanfold::testing
