// The command palette overlay in a window: placement, the mode chip, rows, empty texts and footer
// of each mode, the drawn selection, the recents with their "current" chip, row clicks, keys from
// Ctrl+P to Enter, and the overlay keeping presses and wheel turns from the canvas.
#include "app/creator.h"
#include "app/render/palette.h"

#include "model/global_state.h"
#include "support/render_test_support.h"

#include <QImage>

#include <gtest/gtest.h>

#include <fstream>

namespace zanfold::testing {
namespace {

using app::PaletteMode;
namespace render = app::render;

// HOME is compared as it is written, with no tidying of a trailing slash. With HOME "/Users/a/"
// the same string becomes "~", but "/Users/a/src" stays whole. "/Users/ab" also stays whole under
// "/Users/a", because the match ends in the middle of a component.
TEST(PaletteTexts, HomeRelativeShortensOnlyWholeComponentsOfHome) {
    struct Case {
        // Unset (nullopt) and set but empty ("") are separate cases; both leave the path as it is.
        std::optional<std::string> home;
        std::string path, shown;
    };
    const Case cases[] = {
        {"/Users/a", "/Users/a", "~"},          {"/Users/a", "/Users/a/src/x", "~/src/x"},
        {"/Users/a", "/Users/ab", "/Users/ab"}, {"/Users/a", "/Users", "/Users"},
        {"/Users/a/", "/Users/a/", "~"},        {"/Users/a/", "/Users/a/src", "/Users/a/src"},
        {"/Users/a/", "/Users/a", "/Users/a"},  {"", "/x", "/x"},
        {std::nullopt, "/Users/a", "/Users/a"},
    };
    for (const Case& c : cases) {
        // The override lives for one pass of the loop, so each case runs under its own HOME.
        ScopedEnv home("HOME", c.home);
        EXPECT_EQ(render::home_relative(c.path), c.shown) << c.home.value_or("(unset)") << " " << c.path;
    }
}

TEST(PaletteTexts, PathPartsModeTextsAndSelectionClamps) {
    // The folder part keeps its trailing slash, so joining the two parts gives the path back. A
    // name without a slash has an empty folder part.
    EXPECT_EQ(app::state::split_path("src/app/main.rs"), (std::pair<std::string, std::string>{"src/app/", "main.rs"}));
    EXPECT_EQ(app::state::split_path("README"), (std::pair<std::string, std::string>{"", "README"}));
    // The label drops the "+" and the spaces around the code, then puts its own "+" before what is
    // left. When nothing is left, as in the next check, the row asks for a code instead.
    EXPECT_EQ(render::join_row_label("+ ab12 "), "Join party  +ab12");
    EXPECT_EQ(render::join_row_label("+   "), "Type an invite code after +");
    EXPECT_EQ(render::palette_matches_text(1), "1 matches");
    // The arguments are the wanted index and the row count: 7 among 3 rows gives the last index,
    // 2. An empty list gives 0, since there is no last index to fall back to.
    EXPECT_EQ(render::drawn_selection(7, 3), 2u);
    EXPECT_EQ(render::drawn_selection(7, 0), 0u);
    // Here the count is of recent projects, and the folder picker sits above them as row 0. Two
    // projects therefore give rows 0 to 2, and 5 is clamped to 2, where the plain clamp would give
    // 1.
    EXPECT_EQ(render::drawn_recents_selection(5, 2), 2u);
    EXPECT_EQ(render::drawn_recents_selection(0, 2), 0u);
}

// Tests write project files before they open the window, so that the files are there when the
// window looks for them. Elements are looked up in the drawn frame, so a change to the state has
// to be followed by a draw.
class PaletteRender : public RenderFixture {
protected:
    void write_file(const std::string& rel, const std::string& text) {
        const auto path = project_ / rel;
        std::filesystem::create_directories(path.parent_path());
        // The stream is a temporary, so it is flushed and closed at the end of this statement and
        // the text is on disk when the helper returns.
        std::ofstream(path) << text;
    }
    void set_recents(std::vector<std::string> recents) {
        // The whole stored state is loaded and saved back with one list replaced, so its other
        // settings keep their values.
        auto state = persist::load_global_state();
        // A failed ASSERT returns from this helper alone; the calling test goes on with the old
        // recents. It also needs the helper to return void.
        ASSERT_TRUE(state);
        state.value().recent_projects = std::move(recents);
        ASSERT_TRUE(persist::save_global_state(state.value()));
    }
    // Opens the palette with `text` typed and the selection at `selected`, and draws.
    void palette_with(std::string_view text, std::size_t selected = 0) {
        // An open palette is reused, so a loop over cases changes mode just by replacing the text.
        if (!ws->overlays().palette()) ws->show_palette();
        ws->overlays().palette()->input->set_text(text);
        // The selection is set after the text, so that it is the last word whatever a change of
        // text does to it.
        ws->overlays().select_palette_row(selected);
        window->draw(true);
    }
    std::string footer() { return window->text("palette-footer").value_or("<none>"); }
    std::string list() { return window->text("palette-list").value_or("<none>"); }
    // The element must be in the current frame, because the result of find is dereferenced as it
    // is. Take the reference anew after each draw.
    const ui::Style& style(const ui::ElementId& id) { return window->find(id)->style(); }
};

TEST_F(PaletteRender, PanelSitsAtTheWindowsUpperMiddleOverABackdrop) {
    open_window(true, {1400, 900});
    palette_with("");
    const ui::Bounds panel = *window->bounds("palette");
    // The panel is centred across the window: (1400 - 600) / 2 = 400. Its top, 162, is 18% of the
    // height of 900.
    EXPECT_EQ(panel.origin, (ui::Point{400, 162}));
    EXPECT_EQ(panel.size.width, 600);
    EXPECT_EQ(window->bounds("palette-backdrop"), (ui::Bounds{{0, 0}, {1400, 900}}));
    EXPECT_EQ(window->find("palette")->key_contexts(), std::vector<std::string>{"Palette"});
    // The palette is drawn over the title and pill, below the toast.
    ws->flash("hi");
    window->draw(true);
    std::vector<std::string> ids;
    // Children are painted in order, later ones on top, so this list of ids is the stacking order.
    for (const auto& child : window->window().root()->child_elements()) ids.push_back(child.element_id().to_string());
    EXPECT_EQ(ids, (std::vector<std::string>{"canvas-layer", "blocks-layer", "project-title", "status-pill",
                                             "palette-overlay", "toast"}));
    // The input holds the focus once the palette is open, which is why typing can go to it without
    // a click first.
    EXPECT_TRUE(window->window().is_focused(ws->overlays().palette()->input->focus_handle));
}

TEST_F(PaletteRender, EachModeHasItsChipCountAndHint) {
    // These two files are the "2 matches" of the empty query, which lists every file.
    write_file("src/main.rs", "");
    write_file("README.md", "");
    open_window(true);
    // The folders are not created here; recents are listed from the stored paths.
    set_recents({"/p/one", "/p/two"});
    struct Case {
        std::string text;
        std::string chip;
        views::Slot chip_slot;
        // Counts rows, the fixed ones included: "@" gives 3, the folder picker and two recents,
        // and "@@ ONE" gives 2, the picker and "/p/one". A bare "+" still counts its prompt row.
        std::string count;
        std::string hint;
    };
    // The very first character picks the mode, so " >x" is a file query that finds nothing. After
    // it, repeated prefixes and spaces are dropped: ">>> zoom" searches for "zoom", and "@@ ONE"
    // finds "/p/one" regardless of case.
    const Case cases[] = {
        {"", "file", views::Slot::Surface, "2 matches",
         "↑↓ navigate · Enter open · > commands · @ recents · + join · ? agent · esc close"},
        {" >x", "file", views::Slot::Surface, "0 matches",
         "↑↓ navigate · Enter open · > commands · @ recents · + join · ? agent · esc close"},
        {">>> zoom", "command", views::Slot::Accent, "3 matches", "↑↓ navigate · Enter run · esc close"},
        {"@", "recent", views::Slot::AccentGreen, "3 matches", "↑↓ navigate · Enter open · esc close"},
        {"@@ ONE", "recent", views::Slot::AccentGreen, "2 matches", "↑↓ navigate · Enter open · esc close"},
        {"+ ab12 ", "join", views::Slot::Accent, "1 matches", "Enter join party · esc close"},
        {"+", "join", views::Slot::Accent, "1 matches", "Enter join party · esc close"},
        {"?", "agent", views::Slot::AccentViolet, "1 matches", "Enter plan · esc close"},
        {"? open zoom files", "agent", views::Slot::AccentViolet, "1 matches", "Enter plan · esc close"},
    };
    for (const Case& c : cases) {
        palette_with(c.text);
        EXPECT_EQ(window->text("palette-mode"), c.chip) << c.text;
        // Colours are compared through theme slots and not as literals, so a changed theme value
        // does not break the test.
        EXPECT_EQ(style("palette-mode").background, ws->look().theme()[c.chip_slot]) << c.text;
        EXPECT_EQ(footer(), c.count + c.hint) << c.text;
    }
    palette_with("+ ab12 ");
    EXPECT_EQ(list(), "Join party  +ab12Enter join");
    palette_with("+   ");
    EXPECT_EQ(list(), "Type an invite code after +Enter join");
    // The typed "x" does not show in the list; the row holds an instruction and an example query.
    palette_with("?x");
    EXPECT_EQ(list(),
              "✦ Agent mode — press Enter or Ctrl+Enter to planExample: ? open files related to zooming the canvas");
}

TEST_F(PaletteRender, RowsAndEmptyTextsPerMode) {
    write_file("src/app/main.rs", "");
    open_window(true);
    palette_with("main");
    // The row shows the two parts of the path in reverse order: the file name first, then its
    // folder with the trailing slash.
    EXPECT_EQ(window->text(ui::ElementId("palette-row", 0)), "main.rssrc/app/");

    palette_with(">save");
    // A command row reads group, title and shortcut. The theme command below has no shortcut, so
    // its text ends with the title.
    EXPECT_EQ(window->text(ui::ElementId("palette-cmd", 0)), "FileSave CanvasCtrl+S");
    // The query is not a plain substring of the title "Change Theme: Dark", where a colon stands
    // between the words, and yet the command is found.
    palette_with(">theme dark");
    EXPECT_EQ(window->text(ui::ElementId("palette-cmd", 0)), "AppearanceChange Theme: Dark");

    struct Case {
        std::string text, shown;
    };
    // The folder picker is not filtered by the query, so "@zzzz" still lists it ahead of the empty
    // text.
    const Case empty[] = {
        {">qqqq", "No matching commands"},
        {"qqqzzz", "No matching files. Type > for commands."},
        {"@zzzz", "+Open folder…system pickerNo matching recents"},
    };
    for (const Case& c : empty) {
        palette_with(c.text);
        EXPECT_EQ(list(), c.shown) << c.text;
    }
    // With no recents stored at all, the text differs from the one for a query that matches none
    // of them. The palette is already open here and has to pick up the new list.
    set_recents({});
    palette_with("@");
    EXPECT_EQ(list(), "+Open folder…system pickerNo recent projects yet");
}

TEST_F(PaletteRender, SelectionIsDrawnOnTheClampedRow) {
    open_window(true);
    // Index 7 is past the three zoom commands, so row 2 is the one drawn as selected.
    palette_with(">zoom", 7);
    // This has to stop the test on failure, because the style lookups below dereference row 2.
    ASSERT_EQ(window->find_all("palette-cmd").size(), 3u);
    EXPECT_EQ(style(ui::ElementId("palette-cmd", 2)).background, ws->look().theme()[views::Slot::Raised]);
    EXPECT_EQ(style(ui::ElementId("palette-cmd", 0)).background, ws->look().theme()[views::Slot::Surface]);
    EXPECT_EQ(ws->overlays().palette()->selected, 7u) << "the clamp is for drawing only";

    set_recents({"/p/one", "/p/two"});
    // Selection 0 is the folder picker, so a project row's own index is one less than the
    // selection that marks it.
    palette_with("@", 0);
    EXPECT_EQ(style("palette-project-picker").background, ws->look().theme()[views::Slot::AccentFill]);
    EXPECT_EQ(style("palette-project-picker-icon").background, ws->look().theme()[views::Slot::Accent]);
    EXPECT_EQ(style("palette-project-picker-icon").text.color, ui::white);
    EXPECT_EQ(style(ui::ElementId("palette-project", 0)).background, ws->look().theme()[views::Slot::Surface]);
    // Without the selection the picker has the Raised fill, the same slot that marks a selected
    // project row. The picker's own mark is AccentFill.
    palette_with("@", 1);
    EXPECT_EQ(style("palette-project-picker").background, ws->look().theme()[views::Slot::Raised]);
    EXPECT_EQ(style(ui::ElementId("palette-project", 0)).background, ws->look().theme()[views::Slot::Raised]);
    EXPECT_EQ(style(ui::ElementId("palette-project", 1)).background, ws->look().theme()[views::Slot::Surface]);
}

TEST_F(PaletteRender, RecentsShowNameHomePathAndTheCurrentChip) {
    // HOME is the folder holding the project, so the project's path shows as "~/project".
    ScopedEnv home("HOME", dir_.path().string());
    open_window(true);
    // Set after the window opens, so the list holds exactly these three whatever opening a project
    // records. The slash added to the project's path must not hide that it is the current one.
    set_recents({project_.string() + "/", "/", "/elsewhere/tool"});
    palette_with("@");
    // The name leaves out the trailing slash, while the path beside it keeps it.
    EXPECT_EQ(window->text(ui::ElementId("palette-project", 0)), "▸projectcurrent~/project/");
    EXPECT_EQ(window->find_all("palette-project-current").size(), 1u);
    // The root has no last component, so "/" serves as the name too, followed by the path "/".
    EXPECT_EQ(window->text(ui::ElementId("palette-project", 1)), "▸//");
    EXPECT_EQ(window->text(ui::ElementId("palette-project", 2)), "▸tool/elsewhere/tool");
    EXPECT_NE(list().find("RECENT"), std::string::npos);
}

TEST_F(PaletteRender, CtrlPTypingAndEnterAddTheFilesBlock) {
    write_file("src/canvas_view.rs", "fn view() {}\n");
    write_file("src/other.rs", "");
    open_window(true);
    // The test spells the key "cmd-p"; it is the shortcut known as Ctrl+P.
    window->key("cmd-p");
    ASSERT_TRUE(ws->overlays().palette());
    // Unlike set_text in the fixture, this sends keys to whatever has the focus, so it also proves
    // that the palette's input has it.
    window->type_text("canvas");
    EXPECT_EQ(window->text(ui::ElementId("palette-row", 0)), "canvas_view.rssrc/");
    window->key("enter");
    EXPECT_FALSE(ws->overlays().palette());
    ASSERT_EQ(ws->canvas().blocks().size(), 1u);
    // The block's title is the path from the project's root, not just the file name shown first in
    // the row.
    EXPECT_EQ(std::get<blocks::CodeBlock>(ws->canvas().blocks()[0].kind.value).title.str(), "src/canvas_view.rs");
    // Closing hands the focus back to the workspace, from where the next Ctrl+P starts.
    EXPECT_TRUE(window->window().is_focused(ws->focus_handle));

    // Down and up move within the rows; escape closes.
    window->key("cmd-p");
    window->type_text(".rs");
    window->key("down");
    // Two files match, so the second press has no row to go to: the stored selection stays at 1
    // and does not wrap. This differs from select_palette_row, which stores an index past the end.
    window->key("down");
    EXPECT_EQ(ws->overlays().palette()->selected, 1u);
    window->key("up");
    EXPECT_EQ(ws->overlays().palette()->selected, 0u);
    window->key("escape");
    EXPECT_FALSE(ws->overlays().palette());
}

TEST_F(PaletteRender, RowClicksActAndCloseThePalette) {
    write_file("a.rs", "a\n");
    write_file("b.rs", "b\n");
    open_window(true);
    palette_with(".rs");
    // The selection is still on row 0, so opening "b.rs" shows that a click acts on the row under
    // the pointer and not on the selected one.
    window->click(ui::ElementId("palette-row", 1));
    EXPECT_FALSE(ws->overlays().palette());
    ASSERT_EQ(ws->canvas().blocks().size(), 1u);
    EXPECT_EQ(std::get<blocks::CodeBlock>(ws->canvas().blocks()[0].kind.value).title.str(), "b.rs");

    palette_with(">sync debug");
    window->click(ui::ElementId("palette-cmd", 0));
    EXPECT_FALSE(ws->overlays().palette());
    EXPECT_TRUE(ws->overlays().show_sync_debug());

    const std::filesystem::path one = dir_.path() / "recent-one";
    // The folder is created because this recent is opened and not just listed.
    std::filesystem::create_directories(one);
    set_recents({one.string()});
    palette_with("@");
    window->click(ui::ElementId("palette-project", 0));
    EXPECT_FALSE(ws->overlays().palette());
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], std::make_pair(one, false));
}

TEST_F(PaletteRender, PressesAndWheelTurnsNeverReachTheCanvas) {
    open_window(true, {1400, 900});
    // A block under the panel and another under the backdrop.
    show({code_at(1, {{500, 200}, 300, 200}), code_at(2, {{20, 600}, 300, 200})}, {{0, 0}, 1.0f});
    std::vector<std::string> files;
    // Thirty rows are meant to overfill the list, so that it has something to scroll.
    for (int i = 0; i < 30; ++i) files.push_back("file" + std::to_string(i) + ".rs");
    ws->overlays().set_palette_files(std::move(files));
    // The list is supplied by hand and marked as complete, so none of these files has to exist on
    // disk.
    ws->overlays().set_files_indexed(true);
    palette_with("");
    // The wheel scrolls the list, and the offset outlives the frame.
    const float first_row_top = window->bounds(ui::ElementId("palette-row", 0))->top();
    // The delta is in pixels: -60 moves the content up, so the first row's top ends 60 higher.
    window->scroll(window->center("palette-list"), ui::ScrollDelta{false, {0, -60}});
    window->draw(true);
    window->draw(true);
    EXPECT_NEAR(window->bounds(ui::ElementId("palette-row", 0))->top(), first_row_top - 60, 0.5);

    const blocks::Viewport before = ws->canvas().viewport();
    // The second point lies over block 2, which covers x 20 to 320 and y 600 to 800 at zoom 1. The
    // third is over empty canvas, right of the panel, which ends at x = 1000.
    const std::vector<ui::Point> points = {window->center("palette-list"), {100, 700}, {1300, 50}};
    for (const ui::Point at : points) {
        // Each point gets the gestures the canvas would answer: the wheel with and without
        // Control, a left drag and a right click. The checks below look for their traces in the
        // viewport, the selection, the block's place, the menu and the drag.
        window->scroll(at, ui::ScrollDelta{false, {0, -120}});
        window->scroll(at, ui::ScrollDelta{false, {0, -120}}, ui::Modifiers{.control = true});
        window->mouse_down(at, ui::MouseButton::Left);
        window->mouse_move({at.x + 40, at.y + 40});
        window->mouse_up({at.x + 40, at.y + 40}, ui::MouseButton::Left);
        window->mouse_down(at, ui::MouseButton::Right);
        window->mouse_up(at, ui::MouseButton::Right);
    }
    EXPECT_EQ(ws->canvas().viewport(), before);
    EXPECT_EQ(ws->canvas().selected_block(), std::nullopt);
    // Had the drag from (100, 700) reached block 2, it would have moved by 40 each way, to (60,
    // 640).
    EXPECT_EQ(ws->canvas().blocks()[1].rect.origin, (blocks::WorldPoint{20, 600}));
    EXPECT_FALSE(ws->overlays().canvas_menu());
    EXPECT_TRUE(ws->canvas().drag().is_none());
    EXPECT_TRUE(ws->overlays().palette()) << "the backdrop does not close the palette";
}

TEST_F(PaletteRender, PictureOfTheCommandsMode) {
    open_window(true, {1400, 900});
    palette_with(">", 1);
    const QImage image = window->grab();
    const auto dir = std::filesystem::path(ZANFOLD_TEST_IMAGES_DIR);
    std::filesystem::create_directories(dir);
    // Saved before the colour checks, so the picture is there to look at when one of them fails.
    ASSERT_TRUE(image.save(QString::fromStdString((dir / "palette-commands.png").string())));

    const views::Theme& t = ws->look().theme();
    // Two steps per channel are allowed for rounding when colours are blended to 8 bits.
    auto near = [](const QColor& seen, const Rgba& want) {
        const QColor w = ui::to_qcolor(want);
        return std::abs(seen.red() - w.red()) <= 2 && std::abs(seen.green() - w.green()) <= 2 &&
               std::abs(seen.blue() - w.blue()) <= 2;
    };
    // Outside the panel: the canvas background dimmed by black at 0x88.
    const float a = 0x88 / 255.0f;
    // Black adds nothing to the mix, so each channel is just scaled by 1 - a. With a = 136 / 255,
    // about 0.533, a channel of 100 comes out near 47.
    const Rgba dimmed{t[views::Slot::Canvas].r * (1 - a), t[views::Slot::Canvas].g * (1 - a),
                      t[views::Slot::Canvas].b * (1 - a), 1};
    EXPECT_TRUE(near(image.pixelColor(1390, 890), dimmed)) << image.pixelColor(1390, 890).name().toStdString();
    // The selected command row (the second) with its accent bar, and an unselected row.
    const ui::Bounds selected = *window->bounds(ui::ElementId("palette-cmd", 1));
    const ui::Bounds other = *window->bounds(ui::ElementId("palette-cmd", 2));
    // One pixel in from the left edge, at half height, falls on the accent bar.
    EXPECT_TRUE(near(image.pixelColor(int(selected.left() + 1), int(selected.top() + selected.size.height / 2)),
                     t[views::Slot::Accent]));
    // A point near the top right corner shows the row's fill, away from the bar and the text. The
    // unselected row is sampled at the same place.
    EXPECT_TRUE(near(image.pixelColor(int(selected.right() - 4), int(selected.top() + 2)), t[views::Slot::Raised]));
    EXPECT_TRUE(near(image.pixelColor(int(other.right() - 4), int(other.top() + 2)), t[views::Slot::Surface]));
}

}  // namespace
}  // namespace zanfold::testing
