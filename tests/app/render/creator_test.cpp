// The block creator's panel on a test window: its ids, texts and placement clamps, at most six
// match rows with the highlighted one clamped to the list, the footer per mode; the keys, tabs and
// rows that drive it; presses and wheel turns on it that never reach the canvas; and its picture.
#include "support/render_test_support.h"

#include "actions/shortcut_label.h"
#include "app/creator.h"
#include "app/render/creator.h"
#include "views/fonts.h"

#include <QImage>

#include <gtest/gtest.h>

#include <fstream>

namespace zanfold::testing {
namespace {

using app::state::CreatorMode;

const ui::ElementId kPanel("creator");

ui::ElementId match(std::uint64_t i) { return ui::ElementId("creator-match", i); }

// Tests here lay out project files with `write`, open the creator, then read results two ways:
// from the drawn elements (`rows`, `highlighted`) and from the overlay state. Keeping the two
// apart lets a test show that the drawing and the stored state may differ.
class CreatorPanel : public RenderFixture {
protected:
    // `rel` is relative to the project root and its directories are made on the way. Binary mode
    // writes the line ends exactly as given, so a test can compare a block's source with the same
    // string.
    void write(const std::string& rel, std::string_view text = "text\n") {
        std::filesystem::create_directories((project_ / rel).parent_path());
        std::ofstream(project_ / rel, std::ios::binary) << text;
    }
    // Opens the window on an empty canvas at pan (0, 0) and the creator in `mode` at `at`.
    void open_creator(CreatorMode mode, blocks::WorldRect at = {{100, 100}, 540, 360}, ui::Size size = {1400, 900}) {
        open_window(true, size);
        // With no pan and zoom 1, world and window coordinates are equal, so a rectangle at (100,
        // 100) puts the panel at window point (100, 100).
        show({}, {{0, 0}, 1.0f});
        ws->open_creator_at(at);
        // Opening by rectangle takes no mode, so the mode is set once the creator exists. The draw
        // after it builds the elements that tests look up.
        ws->creator_set_kind(mode);
        window->draw(true);
    }
    // Every match row's file name and directory, in order.
    std::vector<std::string> rows() {
        std::vector<std::string> out;
        // The text of a row is the file name with the directory joined straight on: `src/main.rs`
        // reads "main.rssrc/", and a file in the project root reads as its bare name.
        for (const ui::Element* row : window->find_all("creator-match")) out.push_back(row->text_content());
        return out;
    }
    // The index of the row drawn with the highlighted background.
    std::optional<std::size_t> highlighted() {
        // Looks at the painted background, not at the creator's `selected`, because the two differ
        // when `selected` lies beyond the last row. Gives nullopt when no row has the highlight
        // colour.
        const auto found = window->find_all("creator-match");
        for (std::size_t i = 0; i < found.size(); ++i) {
            if (found[i]->style().background == ws->look().theme()[views::Slot::Raised]) return i;
        }
        return std::nullopt;
    }
};

TEST_F(CreatorPanel, AnEmptyFileCreatorShowsTabsFieldAndFooterOnly) {
    write("src/main.rs");
    open_creator(CreatorMode::File);
    const ui::Element* panel = window->find(kPanel);
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->key_contexts(), std::vector<std::string>{"Creator"});
    EXPECT_EQ(window->bounds(kPanel)->size.width, 420);
    EXPECT_EQ(window->text("creator-tab-0"), "File" + actions::shortcut_label("\u23181"));
    EXPECT_EQ(window->text("creator-tab-1"), "Diff" + actions::shortcut_label("\u23182"));
    // Pins the label itself. The comparisons above build their expected text with the same
    // function and would pass whatever it returned.
    EXPECT_EQ(actions::shortcut_label("\u23181"), "Ctrl+1");
    EXPECT_EQ(window->text("creator-footer"), "New block" + actions::shortcut_label(app::render::kCreatorFileHint));
    // `src/main.rs` exists, yet an empty field lists nothing: rows come only once there is text to
    // match.
    EXPECT_TRUE(window->find_all("creator-match").empty());
    EXPECT_NE(window->find(ui::ElementId("text-input", 0)), nullptr);
    // The active tab is underlined with the accent, the other one not.
    EXPECT_EQ(window->find("creator-tab-0")->style().border_color, ws->look().theme()[views::Slot::Accent]);
    EXPECT_EQ(window->find("creator-tab-1")->style().border_color, ui::transparent);

    window->key("cmd-2");
    EXPECT_EQ(ws->overlays().creator()->mode, CreatorMode::Diff);
    // The text typed in diff mode stays in the field. Back in file mode below, it yields the
    // `main.rs` row without being typed again.
    window->type_text("main");
    EXPECT_TRUE(window->find_all("creator-match").empty()) << "diff mode shows no matches";
    EXPECT_EQ(window->text("creator-footer"), "New block" + actions::shortcut_label(app::render::kCreatorDiffHint));
    EXPECT_EQ(window->find("creator-tab-1")->style().border_color, ws->look().theme()[views::Slot::Accent]);
    window->click(ui::ElementId("creator-tab-0"));
    EXPECT_EQ(ws->overlays().creator()->mode, CreatorMode::File);
    EXPECT_EQ(rows(), std::vector<std::string>{"main.rssrc/"});
}

TEST_F(CreatorPanel, SixRowsAtMostAndTheHighlightStaysOnTheList) {
    for (const char* rel : {"a/k1.md", "a/k2.md", "a/k3.md", "b/k4.md", "b/k5.md", "b/k6.md", "c/k7.md", "k.md"})
        write(rel);
    open_creator(CreatorMode::File);
    window->type_text("k");
    // All eight files match "k", so this checks both the cut to six and the order: `k.md` from the
    // root comes first, and `b/k6.md` and `c/k7.md` are dropped.
    EXPECT_EQ(rows(), (std::vector<std::string>{"k.md", "k1.mda/", "k2.mda/", "k3.mda/", "k4.mdb/", "k5.mdb/"}));
    EXPECT_EQ(highlighted(), 0u);
    // Eight presses from row 0 would reach 7, but the selection stops at 5, the last of the six
    // rows shown.
    for (int i = 0; i < 8; ++i) window->key("down");
    EXPECT_EQ(ws->overlays().creator()->selected, 5u);
    EXPECT_EQ(highlighted(), 5u);

    // A text that matches fewer files keeps the selection; the last row shows it.
    ws->overlays().creator()->input->set_text("a/k");
    // The text was set on the input directly, not typed, so the rows are read only after a fresh
    // draw.
    window->draw(true);
    ASSERT_EQ(rows().size(), 3u);
    EXPECT_EQ(highlighted(), 2u) << "selected 5 of three rows shows the last";
    // The stored selection steps from 5 to 4, 3 and 2 while three rows are listed. Each of these
    // values draws as row 2, so the highlight seems to stand still for three presses.
    for (int up = 0; up < 3; ++up) {
        window->key("up");
        EXPECT_EQ(highlighted(), 2u) << "still beyond the list after " << up + 1;
    }
    // The stored selection now goes from 2 to 1, a row that exists, so the highlight moves again.
    window->key("up");
    EXPECT_EQ(highlighted(), 1u);
    window->key("up");
    // The press before this one reached 0; this one must stay there and not jump to the last row.
    window->key("up");
    EXPECT_EQ(ws->overlays().creator()->selected, 0u) << "no wrap";
    EXPECT_EQ(highlighted(), 0u);
}

TEST_F(CreatorPanel, ThePanelFollowsTheRectangleAndStaysInsideTheWindow) {
    struct Case {
        const char* name;
        blocks::WorldRect rect;
        blocks::Viewport view;
        ui::Size window;
        ui::Point expected;
    };
    // An expected y of -1 marks the case whose top depends on the panel's measured height. Worked
    // numbers: through pan and zoom, x is (300 - 100) * 0.5 = 100 and y is (200 - 100) * 0.5 = 50;
    // near the right edge, x is 1000 - 20 - 420 = 560.
    const Case cases[] = {
        {"at the rectangle's origin", {{100, 200}, 540, 360}, {{0, 0}, 1.0f}, {1400, 900}, {100, 200}},
        {"through pan and zoom", {{300, 200}, 540, 360}, {{100, 100}, 0.5f}, {1400, 900}, {100, 50}},
        {"near the right edge: 20 inside", {{900, 200}, 540, 360}, {{0, 0}, 1.0f}, {1000, 900}, {560, 200}},
        {"above the top: 12 below it", {{100, -50}, 540, 360}, {{0, 0}, 1.0f}, {1400, 900}, {100, 12}},
        {"left of the window: 8 inside", {{-80, 20}, 540, 360}, {{0, 0}, 1.0f}, {1400, 900}, {8, 20}},
        {"below the bottom: 8 above it", {{100, 880}, 540, 360}, {{0, 0}, 1.0f}, {1400, 900}, {100, -1}},
    };
    for (const Case& c : cases) {
        open_creator(CreatorMode::File, c.rect, c.window);
        // Has to follow `open_creator`, which puts the view back to pan (0, 0) and zoom 1. The
        // second draw then places the panel for the new view.
        ws->canvas().set_viewport(c.view);
        window->draw(true);
        const ui::Bounds panel = *window->bounds(kPanel);
        const float top = c.expected.y < 0 ? c.window.height - 8 - panel.size.height : c.expected.y;
        EXPECT_EQ(panel.origin, (ui::Point{c.expected.x, top})) << c.name;
    }
}

TEST_F(CreatorPanel, ANarrowWindowNarrowsThePanelInsteadOfCuttingItsLeft) {
    // The canvas menu opens the creator at the press point, near the right edge of a 400 px window.
    open_window(true, {400, 600});
    show({});
    window->click({380, 300}, ui::MouseButton::Right);
    ASSERT_TRUE(ws->overlays().canvas_menu());
    window->click(ui::ElementId("ctxmenu-item", 0));  // "New Code Block…"
    ASSERT_TRUE(ws->overlays().creator());
    const ui::Bounds panel = *window->bounds(kPanel);
    // At its usual 420 width, ending 20 inside the edge, the panel would start at 400 - 20 - 420 =
    // -40. Held between 8 and 380, it is 372 wide.
    EXPECT_EQ(panel.left(), 8);
    EXPECT_EQ(panel.right(), 400 - 20);
    // A narrower panel isn't enough if its contents keep their width, so the tabs and the footer
    // are measured too.
    for (const char* id : {"creator-tab-0", "creator-tab-1", "creator-footer"}) {
        const ui::Bounds part = *window->bounds(ui::ElementId(id));
        EXPECT_GE(part.left(), 0) << id;
        EXPECT_LE(part.right(), 400) << id;
    }
    window->click(ui::ElementId("creator-tab-1"));
    EXPECT_EQ(ws->overlays().creator()->mode, CreatorMode::Diff);
}

TEST_F(CreatorPanel, PressesAndWheelTurnsOnThePanelNeverReachTheCanvas) {
    open_creator(CreatorMode::File, {{100, 100}, 540, 360});
    // The block spans x 50 to 650 and y 50 to 550, behind the panel that starts at (100, 100). A
    // press that leaked through would have a block to select or drag, which the checks below would
    // notice.
    show({code_at(1, {{50, 50}, 600, 500})});
    const ui::Bounds panel = *window->bounds(kPanel);
    const ui::Point footer = window->center("creator-footer");
    const blocks::Viewport view = ws->canvas().viewport();
    for (const ui::MouseButton button : {ui::MouseButton::Left, ui::MouseButton::Right}) {
        window->mouse_down(footer, button);
        window->mouse_up(footer, button);
    }
    // A drag that starts on the panel's top strip and moves 100 both ways. If the canvas took the
    // press, block 1 would be moved and its rectangle would differ below.
    window->mouse_down({panel.left() + 200, panel.top() + 4});
    window->mouse_move({panel.left() + 300, panel.top() + 100});
    window->mouse_up({panel.left() + 300, panel.top() + 100});
    window->scroll(footer, {false, {0, 120}});
    EXPECT_TRUE(ws->overlays().creator()) << "a press on the panel does not close it";
    EXPECT_FALSE(ws->canvas().selected_block());
    EXPECT_FALSE(ws->overlays().canvas_menu());
    EXPECT_EQ(ws->find_block(1)->rect, (blocks::WorldRect{{50, 50}, 600, 500}));
    EXPECT_EQ(ws->canvas().viewport(), view);

    // A press on the canvas outside the panel (and away from the minimap) closes it.
    window->mouse_down({1200, 400});
    window->mouse_up({1200, 400});
    EXPECT_FALSE(ws->overlays().creator());
}

TEST_F(CreatorPanel, DrawingARectangleTypingAndEnterAddsTheFile) {
    write("src/app/input.rs", "fn input() {}\n");
    write("src/main.rs", "fn main() {}\n");
    open_window(true, {1400, 900});
    show({}, {{0, 0}, 1.0f});
    // A left drag over empty canvas opens the creator, and the dragged rectangle, 200 by 150 at
    // (300, 300), becomes the new block's rectangle.
    window->mouse_down({300, 300});
    window->mouse_move({500, 450});
    window->mouse_up({500, 450});
    ASSERT_TRUE(ws->overlays().creator());
    EXPECT_EQ(window->bounds(kPanel)->origin, (ui::Point{300, 300}));
    window->type_text("inp");
    window->key("enter");
    EXPECT_FALSE(ws->overlays().creator());
    EXPECT_FALSE(window->find(kPanel));
    ASSERT_EQ(ws->canvas().blocks().size(), 1u);
    // `std::get` throws if the new block is of another kind, so this line also checks that a code
    // block was added.
    const auto& code = std::get<blocks::CodeBlock>(ws->canvas().blocks().back().kind.value);
    EXPECT_EQ(code.title.view(), "src/app/input.rs");
    EXPECT_EQ(code.source.view(), "fn input() {}\n");
    EXPECT_EQ(ws->canvas().blocks().back().rect, (blocks::WorldRect{{300, 300}, 200, 150}));
    // Typing went to the creator's field. Once it closes, focus has to be back on the workspace.
    EXPECT_TRUE(window->window().is_focused(ws->focus_handle));

    // A click on a row takes that row; escape closes without a block.
    ws->open_creator_at(CreatorMode::File, {700, 100});
    window->type_text("rs");
    window->draw(true);
    ASSERT_EQ(rows().size(), 2u);
    // Read before the click, while the rows are still listed. Taking the name from the list keeps
    // the test free of any assumption about which of the two files ranks second.
    const std::string second = ws->creator_match_rows()[1].get();
    window->click(match(1));
    ASSERT_EQ(ws->canvas().blocks().size(), 2u);
    EXPECT_EQ(std::get<blocks::CodeBlock>(ws->canvas().blocks().back().kind.value).title.view(), second);
    ws->open_creator_at(CreatorMode::Diff, {700, 100});
    window->draw(true);
    window->key("escape");
    EXPECT_FALSE(ws->overlays().creator());
    EXPECT_EQ(ws->canvas().blocks().size(), 2u);
}

// A big file added through the creator draws its first frame with plain rows (its runs are made on
// a worker); when they arrive the window is asked for a frame, and that frame shapes them in colour.
TEST_F(CreatorPanel, ABigFileShowsPlainRowsFirstAndItsColoursOnceTheyArrive) {
    std::string big;
    // Each line ends in a newline, the last one too, and the row count below is still 10000: the
    // final newline adds no empty row.
    for (int i = 0; i < 10000; ++i) big += "fn item_" + std::to_string(i) + "() -> u32 { " + std::to_string(i) + " }\n";
    write("src/big.rs", big);
    open_window(true, {1400, 900});
    window->mouse_down({100, 100});
    window->mouse_move({700, 600});
    window->mouse_up({700, 600});
    ASSERT_TRUE(ws->overlays().creator());
    window->type_text("big.rs");
    window->key("enter");
    ASSERT_EQ(ws->canvas().blocks().size(), 1u);
    const std::uint64_t id = ws->canvas().blocks().back().id;
    window->draw(true);
    // The pointer is used again after the worker's runs arrive, so the test relies on the cache
    // keeping this entry in place meanwhile.
    const views::CodeRenderCache* entry = ws->canvas().render_cache()->find(id);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->row_count(), 10000u);
    EXPECT_FALSE(entry->runs_ready());
    EXPECT_TRUE(entry->runs.empty());
    const std::size_t shaped_plain = entry->shaped_count();
    EXPECT_GT(shaped_plain, 0u);
    // Far fewer than the 10000 rows, so shaping is limited to a small part of the file rather than
    // done for all of it.
    EXPECT_LT(shaped_plain, 100u);

    // The condition doesn't draw. A draw here could use up the frame request and reshape the rows
    // before the next checks see them.
    ASSERT_TRUE(pump_events_until([&] { return entry->runs_ready(); }, 20000));
    EXPECT_TRUE(window->window().needs_frame());
    ASSERT_FALSE(entry->runs.empty());
    EXPECT_EQ(entry->runs.front().color, ws->look().theme()[views::Slot::SyntaxKeyword]);  // "fn"
    // The arriving runs discard the rows shaped without colour. If those were kept, the next frame
    // would go on showing plain text.
    EXPECT_EQ(entry->shaped_count(), 0u);
    window->draw();
    // The view hasn't moved, so the same number of rows is shaped again, this time with the runs.
    EXPECT_EQ(entry->shaped_count(), shaped_plain);
}

TEST_F(CreatorPanel, PictureOfTheOpenCreator) {
    for (const char* rel : {"src/app/creator.cpp", "src/app/creator.h", "src/creator_ops.cpp", "README.md"}) write(rel);
    // Registered before the window opens, so the text in the picture is shaped with the bundled
    // faces.
    fonts::register_font_files(fonts::bundled_font_files());
    open_creator(CreatorMode::File, {{120, 80}, 540, 360}, {900, 500});
    // "creat" matches the three creator files but not `README.md`. Pressing down then highlights
    // row 1 and leaves row 0 plain, so both looks are in one picture.
    window->type_text("creat");
    window->key("down");
    window->draw(true);
    const QImage image = window->grab();
    const auto dir = std::filesystem::path(ZANFOLD_TEST_IMAGES_DIR);
    std::filesystem::create_directories(dir);
    ASSERT_TRUE(image.save(QString::fromStdString((dir / "creator-dark.png").string())));

    const views::Theme& t = ws->look().theme();
    const auto at = [&](float x, float y) { return image.pixelColor(int(x), int(y)); };
    // Allows a difference of 2 per channel, so slight rounding in the painted colours doesn't fail
    // the test.
    const auto same = [](const QColor& seen, const Rgba& wanted) {
        const QColor want = ui::to_qcolor(wanted);
        return std::abs(seen.red() - want.red()) <= 2 && std::abs(seen.green() - want.green()) <= 2 &&
               std::abs(seen.blue() - want.blue()) <= 2;
    };
    const ui::Bounds panel = *window->bounds(kPanel);
    const ui::Bounds footer = *window->bounds("creator-footer");
    const ui::Bounds row0 = *window->bounds(match(0));
    const ui::Bounds row1 = *window->bounds(match(1));
    // The samples are taken a few pixels in from the right edge, past the border and away from the
    // text at the left.
    EXPECT_TRUE(same(at(panel.right() - 5, panel.top() + 5), t[views::Slot::Bar])) << "tab row";
    EXPECT_TRUE(same(at(panel.right() - 3, row0.top() + row0.size.height / 2), t[views::Slot::Surface])) << "plain row";
    EXPECT_TRUE(same(at(panel.right() - 3, row1.top() + row1.size.height / 2), t[views::Slot::Raised]))
        << "highlighted row";
    // One pixel in from the highlighted row's left edge, where the accent bar covers the row's
    // background.
    EXPECT_TRUE(same(at(row1.left() + 1, row1.top() + row1.size.height / 2), t[views::Slot::Accent])) << "accent bar";
    EXPECT_TRUE(same(at(footer.right() - 3, footer.top() + footer.size.height / 2), t[views::Slot::Bar])) << "footer";
    // The panel's leftmost pixel column is the border itself, so this sample isn't inset.
    EXPECT_TRUE(same(at(panel.left(), panel.top() + panel.size.height / 2), t[views::Slot::Outline])) << "border";
}

}  // namespace
}  // namespace zanfold::testing
