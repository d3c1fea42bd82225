// The canvas pointer in a drawn window, driven by real mouse events: pressing a block selects and
// raises it, dragging its header moves it, dragging its corner resizes it, a drag on the empty
// canvas clears the selection and opens the block creator for its rectangle, the middle button
// pans; and in a party every move tells the pointer, and a finished move or resize is announced
// by the host or proposed by a guest.
#include "support/render_test_support.h"

#include "app/block_geometry.h"
#include "app/canvas_input.h"
#include "app/text_fields.h"
#include "party/client.h"
#include "party/host_state.h"
#include "support/relay_peer.h"
#include "support/relay_process.h"

#include <cfloat>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace zanfold::testing {
namespace {

using app::state::Drag;

std::vector<std::uint64_t> ids(const std::vector<blocks::Block>& list) {
    std::vector<std::uint64_t> out;
    for (const blocks::Block& block : list) out.push_back(block.id);
    return out;
}

class CanvasPointer : public RenderFixture {
protected:
    // Presses at `from`, moves through `path` and releases at the last point.
    void drag(ui::Point from, const std::vector<ui::Point>& path) {
        window->mouse_down(from);
        for (const ui::Point& p : path) window->mouse_move(p);
        window->mouse_up(path.empty() ? from : path.back());
    }
    blocks::WorldRect rect_of(std::uint64_t id) { return ws->find_block(id)->rect; }
};

// Block 1 at (100, 100) 400 × 300 under block 2 at (600, 100) 400 × 300, unless a case says otherwise.
TEST_F(CanvasPointer, PressesMoveAndResizeTheBlockTheyHit) {
    struct Case {
        const char* name;
        blocks::Viewport view;
        std::vector<blocks::Block> blocks;
        ui::Point press;
        std::vector<ui::Point> path;
        std::uint64_t dragged;
        blocks::WorldRect expected;
        std::vector<std::uint64_t> order;  // drawing order after the press
    };
    const auto two = [] {
        return std::vector{code_at(1, rect(100, 100, 400, 300)), code_at(2, rect(600, 100, 400, 300))};
    };
    const blocks::Viewport one{{0, 0}, 1.0f};
    const Case cases[] = {
        {"header drag moves by the pointer's travel",
         one,
         two(),
         {200, 110},
         {{230, 120}, {260, 150}},
         1,
         rect(160, 140, 400, 300),
         {2, 1}},
        {"header's top edge counts", one, two(), {200, 100}, {{210, 100}}, 1, rect(110, 100, 400, 300), {2, 1}},
        {"header's bottom edge (30 px) counts",
         one,
         two(),
         {200, 130},
         {{200, 140}},
         1,
         rect(100, 110, 400, 300),
         {2, 1}},
        // Zoom 0.25: the 120-unit header of a 160-unit block reaches into the corner zone; the header wins.
        {"a press inside the header near the corner moves",
         {{0, 0}, 0.25f},
         {code_at(1, rect(100, 100, 400, 160))},
         {122, 54},
         {{132, 54}},
         1,
         rect(140, 100, 400, 160),
         {1}},
        {"corner drag resizes, origin stays",
         one,
         two(),
         {498, 398},
         {{548, 448}},
         1,
         rect(100, 100, 450, 350),
         {2, 1}},
        {"corner reaches 14 px outside the block",
         one,
         two(),
         {514, 414},
         {{524, 424}},
         1,
         rect(100, 100, 410, 310),
         {2, 1}},
        {"15 px outside is empty canvas", one, two(), {515, 415}, {{600, 600}}, 1, rect(100, 100, 400, 300), {1, 2}},
        {"resize stops at 280 × 160", one, two(), {500, 400}, {{0, 0}}, 1, rect(100, 100, 280, 160), {2, 1}},
        {"a small block grows to the minimum on the first move",
         one,
         {code_at(1, rect(100, 100, 200, 100))},
         {300, 200},
         {{301, 201}},
         1,
         rect(100, 100, 280, 160),
         {1}},
        {"a body press selects without moving",
         one,
         two(),
         {300, 300},
         {{400, 400}},
         1,
         rect(100, 100, 400, 300),
         {2, 1}},
        // Zoom 0.5, pan (100, 100): header 60 world units, the corner reach 28 world units.
        {"at zoom 0.5 the header is 30 px",
         {{100, 100}, 0.5f},
         two(),
         {50, 29},
         {{60, 39}},
         1,
         rect(120, 120, 400, 300),
         {2, 1}},
        {"at zoom 0.5 the pointer's travel counts double",
         {{100, 100}, 0.5f},
         two(),
         {200, 150},
         {{210, 160}},
         1,
         rect(100, 100, 420, 320),
         {2, 1}},
        // Block 2's header overlaps block 1's corner: corners are tested before headers.
        {"a corner wins over another block's header",
         one,
         {code_at(1, rect(100, 100, 400, 300)), code_at(2, rect(480, 390, 400, 300))},
         {495, 395},
         {{505, 405}},
         1,
         rect(100, 100, 410, 310),
         {2, 1}},
        // Of two headers over each other the topmost is taken.
        {"the topmost header wins",
         one,
         {code_at(1, rect(100, 100, 400, 300)), code_at(2, rect(150, 110, 400, 300))},
         {300, 120},
         {{310, 120}},
         2,
         rect(160, 110, 400, 300),
         {1, 2}},
    };
    open_window();
    for (const Case& c : cases) {
        ws->canvas().deselect_block();
        show(c.blocks, c.view);
        window->mouse_down(c.press);
        EXPECT_EQ(ids(ws->canvas().blocks()), c.order) << c.name;
        for (const ui::Point& p : c.path) window->mouse_move(p);
        window->mouse_up(c.path.back());
        EXPECT_EQ(rect_of(c.dragged), c.expected) << c.name;
        EXPECT_TRUE(ws->canvas().drag().is_none()) << c.name;
    }
}

// The window routes moves over it only; a move from far outside (the pointer grabbed during a
// drag) reaches the handler directly here, its world point overflowing at zoom 0.25.
TEST_F(CanvasPointer, ANonFiniteResultLeavesTheBlockWhereItWas) {
    open_window();
    for (const ui::Point press : {ui::Point{30, 30}, ui::Point{125, 100}}) {  // header, then corner
        show({code_at(1, rect(100, 100, 400, 300))}, {{0, 0}, 0.25f});
        window->mouse_down(press);
        ASSERT_TRUE(ws->canvas().drag().block_id()) << press.x;
        EXPECT_TRUE(app::pointer_move(*ws, {{FLT_MAX, FLT_MAX}, std::nullopt, {}}));
        EXPECT_TRUE(app::pointer_move(*ws, {{-FLT_MAX, 1}, std::nullopt, {}}));
        window->mouse_up(press);
        EXPECT_EQ(rect_of(1), rect(100, 100, 400, 300)) << press.x;
    }
}

TEST_F(CanvasPointer, TheSelectedBlockIsHitBeforeTheOnesOverIt) {
    open_window();
    show({code_at(1, rect(100, 100, 400, 300)), code_at(2, rect(150, 110, 400, 300))});
    ws->canvas().select_block(1);
    // Both headers lie under (300, 120): the selected block 1 takes the press, though 2 is on top.
    drag({300, 120}, {{320, 140}});
    EXPECT_EQ(rect_of(1), rect(120, 120, 400, 300));
    EXPECT_EQ(rect_of(2), rect(150, 110, 400, 300));
    EXPECT_EQ(ids(ws->canvas().blocks()), (std::vector<std::uint64_t>{2, 1}));
    EXPECT_EQ(ws->canvas().selected_block(), 1u);
}

TEST_F(CanvasPointer, DragStatesFollowThePress) {
    open_window();
    show({code_at(1, rect(100, 100, 400, 300))});
    window->mouse_down({200, 110});
    ASSERT_TRUE(std::holds_alternative<Drag::MoveBlock>(ws->canvas().drag().value));
    EXPECT_EQ(std::get<Drag::MoveBlock>(ws->canvas().drag().value).grab_offset, (blocks::WorldPoint{100, 10}));
    window->mouse_up({200, 110});

    window->mouse_down({500, 400});
    ASSERT_TRUE(std::holds_alternative<Drag::ResizeBlock>(ws->canvas().drag().value));
    EXPECT_EQ(std::get<Drag::ResizeBlock>(ws->canvas().drag().value).start_rect, rect(100, 100, 400, 300));
    window->mouse_up({500, 400});

    // A body press selects the block and, over the rows the frame placed, starts a text selection.
    ws->canvas().deselect_block();
    window->mouse_down({300, 300});
    EXPECT_EQ(ws->canvas().selected_block(), 1u);
    EXPECT_TRUE(std::holds_alternative<Drag::SelectText>(ws->canvas().drag().value));
    window->mouse_up({300, 300});
}

TEST_F(CanvasPointer, APressOnTheEmptyCanvasClearsTheSelectionsAndStartsARectangle) {
    open_window();
    show({code_at(1, rect(100, 100, 400, 300))}, {{50, 20}, 0.5f});
    ws->canvas().select_block(1);
    ws->canvas().set_text_sel(app::state::TextSelection{1, 0, 0, 0, 2});
    window->mouse_down({600, 400});
    EXPECT_FALSE(ws->canvas().selected_block());
    EXPECT_FALSE(ws->canvas().text_sel());
    ASSERT_TRUE(std::holds_alternative<Drag::DrawNew>(ws->canvas().drag().value));
    window->mouse_move({700, 450});
    const auto& draw = std::get<Drag::DrawNew>(ws->canvas().drag().value);
    EXPECT_EQ(draw.start, (blocks::WorldPoint{1250, 820}));
    EXPECT_EQ(draw.current, (blocks::WorldPoint{1450, 920}));
    window->mouse_up({700, 450});
    EXPECT_TRUE(ws->canvas().drag().is_none());
    EXPECT_EQ(rect_of(1), rect(100, 100, 400, 300));
}

TEST_F(CanvasPointer, ARectangleOver30By30WorldUnitsOpensTheCreatorThere) {
    struct Case {
        const char* name;
        blocks::Viewport view;
        ui::Point from, to;
        std::optional<blocks::WorldRect> creator;
    };
    const blocks::Viewport one{{0, 0}, 1.0f};
    const Case cases[] = {
        {"31 × 31 opens", one, {600, 500}, {631, 531}, rect(600, 500, 31, 31)},
        {"30 × 30 exactly does not", one, {600, 500}, {630, 530}, std::nullopt},
        {"one side of 30 does not", one, {600, 500}, {800, 530}, std::nullopt},
        {"dragged up and left, the origin is the minimum", one, {800, 700}, {600, 500}, rect(600, 500, 200, 200)},
        {"a press without a move is a click", one, {600, 500}, {600, 500}, std::nullopt},
        // 20 px at zoom 0.5 are 40 world units, from the pan on.
        {"world units count at zoom 0.5", {{-100, 50}, 0.5f}, {600, 500}, {620, 520}, rect(1100, 1050, 40, 40)},
    };
    open_window();
    for (const Case& c : cases) {
        ws->overlays().close_creator();
        show({code_at(1, rect(100, 100, 400, 300))}, c.view);
        drag(c.from, {c.to});
        ASSERT_EQ(ws->overlays().creator().has_value(), c.creator.has_value()) << c.name;
        EXPECT_TRUE(ws->canvas().drag().is_none()) << c.name;
        if (!c.creator) continue;
        EXPECT_EQ(ws->overlays().creator()->rect, *c.creator) << c.name;
        EXPECT_EQ(ws->overlays().creator()->mode, app::state::CreatorMode::File) << c.name;
        ASSERT_TRUE(ws->overlays().creator()->input) << c.name;
        EXPECT_TRUE(window->window().is_focused(ws->overlays().creator()->input->focus_handle)) << c.name;
    }
    EXPECT_EQ(app::drawn_rect({5, 5}, {5, 7}), rect(5, 5, 1, 2)) << "each side at least 1";
}

TEST_F(CanvasPointer, AnOpenPaletteTakesThePressAndAnyPressClosesTheCreator) {
    open_window();
    show({code_at(1, rect(100, 100, 400, 300))});
    ws->overlays().open_creator(app::state::BlockCreator{
        app::state::CreatorMode::File, ws->new_field(app::fields::FieldKind::CreatorFile), rect(0, 0, 540, 360), 0});
    ws->overlays().open_palette(app::state::CommandPalette{ws->new_field(app::fields::FieldKind::PaletteProject), 0});
    drag({200, 110}, {{260, 150}});
    EXPECT_EQ(rect_of(1), rect(100, 100, 400, 300));
    EXPECT_FALSE(ws->canvas().selected_block());
    EXPECT_TRUE(ws->overlays().creator()) << "not even the creator closes";

    ws->overlays().close_palette();
    ws->focus_field(*ws->overlays().creator()->input);
    window->mouse_down({700, 500}, ui::MouseButton::Middle);
    EXPECT_FALSE(ws->overlays().creator());
    EXPECT_TRUE(window->window().is_focused(ws->focus_handle));
    window->mouse_up({700, 500}, ui::MouseButton::Middle);
}

TEST_F(CanvasPointer, TheMiddleButtonPansByThePointersTravelOverTheZoom) {
    open_window();
    show({code_at(1, rect(100, 100, 400, 300))}, {{10, 20}, 0.5f});
    // Over a block header too: the middle button never moves a block.
    window->mouse_down({100, 60}, ui::MouseButton::Middle);
    ASSERT_TRUE(std::holds_alternative<Drag::Pan>(ws->canvas().drag().value));
    window->mouse_move({150, 80});
    EXPECT_EQ(ws->canvas().viewport().pan, (blocks::WorldPoint{-90, -20}));
    window->mouse_up({150, 80}, ui::MouseButton::Middle);
    EXPECT_TRUE(ws->canvas().drag().is_none());
    window->mouse_move({300, 300});
    EXPECT_EQ(ws->canvas().viewport().pan, (blocks::WorldPoint{-90, -20}));
    EXPECT_EQ(rect_of(1), rect(100, 100, 400, 300));
}

TEST_F(CanvasPointer, DraggingOverTheTextSelectsAcrossRowsAndPastTheEndOfALine) {
    open_window();
    show({code_at(1, rect(100, 100, 500, 300), "fn main() {}\nlet x = 1;\n")});
    (void)window->grab();  // the paint records where the rows went
    const views::TextLayout* layout = ws->canvas().layout_cache()->find(1);
    ASSERT_NE(layout, nullptr);
    const auto row_y = [&](int row) {
        return layout->origin.y + layout->top_inset + (row + 0.5f) * layout->line_height - layout->scroll;
    };
    const float left = layout->text_x + 1;

    window->mouse_down({left, row_y(0)});
    EXPECT_EQ(ws->canvas().text_sel(), (app::state::TextSelection{1, 0, 0, 0, 0})) << "a caret";
    ASSERT_TRUE(std::holds_alternative<Drag::SelectText>(ws->canvas().drag().value));
    window->mouse_move({layout->origin.x + 480, row_y(1)});  // far right of "let x = 1;"
    EXPECT_EQ(ws->canvas().text_sel(), (app::state::TextSelection{1, 0, 0, 1, 10}));
    window->mouse_move({left, row_y(5)});  // below the last row: the last row
    EXPECT_EQ(ws->canvas().text_sel(), (app::state::TextSelection{1, 0, 0, 1, 0}));
    window->mouse_up({left, row_y(5)});
    EXPECT_TRUE(ws->canvas().drag().is_none());
    window->mouse_move({layout->origin.x + 480, row_y(0)});
    EXPECT_EQ(ws->canvas().text_sel(), (app::state::TextSelection{1, 0, 0, 1, 0})) << "the release ends the selection";
    EXPECT_EQ(rect_of(1), rect(100, 100, 500, 300));
}

TEST_F(CanvasPointer, ABodyWithoutTextOrLayoutTakesNoSelection) {
    open_window();
    blocks::Block markdown = agent_at(2, rect(700, 100, 400, 300));
    std::get<blocks::AgentBlock>(markdown.kind.value).view_mode = blocks::AgentViewMode::Markdown;
    show({code_at(1, rect(100, 100, 400, 300)), std::move(markdown)});
    // Block 1 has no layout in this fresh cache: the press selects the block and keeps the text selection.
    ws->canvas().reset_layout_cache(views::layout_cache::new_cache());
    ws->canvas().set_text_sel(app::state::TextSelection{1, 0, 1, 0, 3});
    window->mouse_down({300, 300});
    EXPECT_EQ(ws->canvas().selected_block(), 1u);
    EXPECT_EQ(ws->canvas().text_sel(), (app::state::TextSelection{1, 0, 1, 0, 3}));
    EXPECT_TRUE(ws->canvas().drag().is_none());
    window->mouse_up({300, 300});
    // A markdown agent body clears it.
    window->mouse_down({900, 300});
    EXPECT_EQ(ws->canvas().selected_block(), 2u);
    EXPECT_FALSE(ws->canvas().text_sel());
    EXPECT_TRUE(ws->canvas().drag().is_none());
    window->mouse_up({900, 300});
}

TEST_F(CanvasPointer, ARightPressOffTheTextOpensTheCanvasMenuAndSelectsNothing) {
    open_window();
    blocks::Block markdown = agent_at(2, rect(700, 100, 400, 300));
    std::get<blocks::AgentBlock>(markdown.kind.value).view_mode = blocks::AgentViewMode::Markdown;
    show({code_at(1, rect(100, 100, 400, 300)), std::move(markdown)}, {{-100, 0}, 0.5f});
    struct Case {
        const char* name;
        ui::Point press;
        blocks::WorldPoint world;
    };
    const Case cases[] = {
        {"empty canvas", {50, 400}, {0, 800}},
        {"a markdown agent block", {450, 100}, {800, 200}},
    };
    for (const Case& c : cases) {
        ws->overlays().close_canvas_menu();
        window->draw(true);  // an open menu's backdrop would take the press
        window->mouse_down(c.press, ui::MouseButton::Right);
        ASSERT_TRUE(ws->overlays().canvas_menu()) << c.name;
        EXPECT_EQ(ws->overlays().canvas_menu()->position, (app::state::WindowPoint{c.press.x, c.press.y})) << c.name;
        EXPECT_EQ(ws->overlays().canvas_menu()->world, c.world) << c.name;
        EXPECT_FALSE(ws->canvas().selected_block()) << c.name;
        EXPECT_EQ(ids(ws->canvas().blocks()), (std::vector<std::uint64_t>{1, 2})) << c.name;
        window->mouse_up(c.press, ui::MouseButton::Right);
    }
}

TEST_F(CanvasPointer, AgentHeadersGrowWithTheirTitleLine) {
    // At zoom 1 the agent header is 30 + 34 world units high: a press at 60 px below its top moves it.
    EXPECT_FLOAT_EQ(app::header_height(agent_at(1, rect(0, 0, 400, 300)), 1.0f), 64.0f);
    // The title font stays within 9 … 23 px: at zoom 0.25 it is 9 px.
    EXPECT_FLOAT_EQ(app::header_height(agent_at(1, rect(0, 0, 400, 300)), 0.25f),
                    (30.0f + 34.0f * 9.0f / 13.0f) / 0.25f);
    EXPECT_FLOAT_EQ(app::header_height(code_at(1, rect(0, 0, 400, 300)), 0.5f), 60.0f);
    open_window();
    show({agent_at(1, rect(100, 100, 400, 300))});
    drag({200, 160}, {{210, 170}});
    EXPECT_EQ(rect_of(1), rect(110, 110, 400, 300));
}

// ---- Words, menus and the zoom box ----

// A code block whose rows are painted, with window points for a row's byte and a double click.
class CanvasText : public CanvasPointer {
protected:
    static constexpr const char* kSource = "fn main() {\n    let x_1 = a+b;\n}\n";
    void SetUp() override {
        CanvasPointer::SetUp();
        open_window();
        show({code_at(1, rect(100, 100, 500, 300), kSource), code_at(2, rect(700, 100, 400, 300))});
        (void)window->grab();  // the paint records where the rows went
        layout = ws->canvas().layout_cache()->find(1);
        ASSERT_NE(layout, nullptr);
    }
    // Just right of where byte `byte` of `row` starts, in the middle of the row.
    ui::Point at(std::size_t row, std::size_t byte) const {
        const float y = layout->origin.y + layout->top_inset + (row + 0.5f) * layout->line_height - layout->scroll;
        return {layout->text_x + layout->shaped[row]->x_for_index(byte) + 1, y};
    }
    // The second press of a double click (the window sends it with a click count of 2).
    void second_press(ui::Point p) {
        window->draw();
        window->window().dispatch_mouse_down({ui::MouseButton::Left, p, {}, 2});
        window->draw();
    }
    const views::TextLayout* layout = nullptr;
};

TEST_F(CanvasText, ADoubleClickSelectsTheIdentifierElseFallsBackToACaret) {
    using Sel = app::state::TextSelection;
    struct Case {
        const char* name;
        std::size_t row, byte;
        Sel expected;
        bool selecting;  // a caret that the moves extend
    };
    const Case cases[] = {
        {"inside an identifier", 0, 4, {1, 0, 3, 0, 7}, false},
        {"its first byte", 0, 3, {1, 0, 3, 0, 7}, false},
        {"punctuation just past it takes the identifier before", 0, 7, {1, 0, 3, 0, 7}, false},
        {"an underscore and digits belong to it", 1, 9, {1, 1, 8, 1, 11}, false},
        {"an operator between two names takes the one before", 1, 15, {1, 1, 14, 1, 15}, false},
        {"leading whitespace has no identifier before it", 1, 1, {1, 1, 1, 1, 1}, true},
        {"a row of punctuation only", 2, 0, {1, 2, 0, 2, 0}, true},
    };
    for (const Case& c : cases) {
        ws->canvas().clear_text_sel();
        const ui::Point p = at(c.row, c.byte);
        window->click(p);
        second_press(p);
        EXPECT_EQ(ws->canvas().text_sel(), c.expected) << c.name;
        EXPECT_EQ(std::holds_alternative<Drag::SelectText>(ws->canvas().drag().value), c.selecting) << c.name;
        EXPECT_EQ(ws->canvas().drag().is_none(), !c.selecting) << c.name;
        window->mouse_up(p);
    }
    // The moves after a word selection do not extend it; those after a caret from a double click do.
    second_press(at(0, 4));
    window->mouse_move(at(1, 6));
    EXPECT_EQ(ws->canvas().text_sel(), (Sel{1, 0, 3, 0, 7}));
    window->mouse_up(at(1, 6));
    second_press(at(1, 1));
    window->mouse_move(at(1, 7));
    EXPECT_EQ(ws->canvas().text_sel(), (Sel{1, 1, 1, 1, 7}));
    window->mouse_up(at(1, 7));
    EXPECT_EQ(ws->selected_text(*ws->canvas().text_sel()), "   let");
}

TEST_F(CanvasText, ARightPressOnTheTextOpensTheBlockMenuWithItsSelection) {
    using Sel = app::state::TextSelection;
    struct Case {
        const char* name;
        std::optional<Sel> before;
        ui::Point press;
        std::optional<Sel> menu;  // also the text selection afterwards
    };
    const Case cases[] = {
        {"a selection that spans text is kept wherever the press lands", Sel{1, 0, 0, 1, 4}, at(2, 0),
         Sel{1, 0, 0, 1, 4}},
        {"a caret gives way to the word under the pointer", Sel{1, 1, 2, 1, 2}, at(1, 5), Sel{1, 1, 4, 1, 7}},
        {"no selection: the word under the pointer", std::nullopt, at(0, 1), Sel{1, 0, 0, 0, 2}},
        {"another block's selection: the word here", Sel{2, 0, 0, 0, 2}, at(0, 5), Sel{1, 0, 3, 0, 7}},
        {"no word there: no selection", Sel{1, 0, 1, 0, 1}, at(1, 1), std::nullopt},
    };
    for (const Case& c : cases) {
        ws->overlays().close_block_menu();
        ws->overlays().close_canvas_menu();
        ws->canvas().select_block(2);
        ws->canvas().set_text_sel(c.before);
        show({code_at(1, rect(100, 100, 500, 300), kSource), code_at(2, rect(700, 100, 400, 300))});
        window->mouse_down(c.press, ui::MouseButton::Right);
        ASSERT_TRUE(ws->overlays().block_menu()) << c.name;
        EXPECT_FALSE(ws->overlays().canvas_menu()) << c.name;
        EXPECT_EQ(ws->overlays().block_menu()->block_id, 1u) << c.name;
        EXPECT_EQ(ws->overlays().block_menu()->position, (app::state::WindowPoint{c.press.x, c.press.y})) << c.name;
        EXPECT_EQ(ws->overlays().block_menu()->selection, c.menu) << c.name;
        EXPECT_EQ(ws->overlays().block_menu()->has_selection, c.menu.has_value()) << c.name;
        EXPECT_EQ(ws->canvas().text_sel(), c.menu) << c.name;
        EXPECT_EQ(ws->canvas().selected_block(), 1u) << c.name;
        EXPECT_EQ(ids(ws->canvas().blocks()), (std::vector<std::uint64_t>{2, 1})) << c.name << ": raised";
        EXPECT_TRUE(ws->canvas().drag().is_none()) << c.name;
        window->mouse_up(c.press, ui::MouseButton::Right);
    }
    // A block not painted yet opens its menu without a selection.
    ws->canvas().reset_layout_cache(views::layout_cache::new_cache());
    ws->canvas().clear_text_sel();
    app::pointer_down(*ws, {ui::MouseButton::Right, {900, 300}, {}, 1});
    ASSERT_TRUE(ws->overlays().block_menu());
    EXPECT_EQ(ws->overlays().block_menu()->block_id, 2u);
    EXPECT_FALSE(ws->overlays().block_menu()->has_selection);
}

// The zoom box on an 800 × 600 canvas at zoom 0.25 with pan 0: a window point p is world 4p.
TEST_F(CanvasPointer, AZoomBoxFitsTheCanvasToItWithinTheZoomLimits) {
    struct Case {
        const char* name;
        ui::Point from, to;  // window points
        std::optional<blocks::Viewport> expected;
    };
    const Case cases[] = {
        // 100 × 50 world units would need zoom 8: held at 1, centred on (250, 225).
        {"a small box zooms to the limit", {50, 50}, {75, 62.5f}, blocks::Viewport{{250 - 400, 225 - 300}, 1.0f}},
        // 4000 × 100 would need 0.2: held at 0.25, centred on (2000, 450).
        {"a wide box stops at 0.25", {0, 100}, {1000, 125}, blocks::Viewport{{2000 - 1600, 450 - 1200}, 0.25f}},
        // 800 × 1200 fits at 0.5, centred on (800, 1000).
        {"a box that fits", {100, 100}, {300, 400}, blocks::Viewport{{800 - 800, 1000 - 600}, 0.5f}},
        {"12 world units on a side zoom nowhere", {100, 100}, {103, 400}, std::nullopt},
        {"dragged up and left it is the same box",
         {300, 400},
         {100, 100},
         blocks::Viewport{{800 - 800, 1000 - 600}, 0.5f}},
    };
    open_window(true, {800, 600});
    const blocks::Viewport start{{0, 0}, 0.25f};
    for (const Case& c : cases) {
        show({}, start);
        ws->canvas().set_z_held(true);
        // Direct calls: the wide box reaches past the window's right edge.
        app::pointer_down(*ws, {ui::MouseButton::Left, c.from, {}, 1});
        app::pointer_move(*ws, {c.to, ui::MouseButton::Left, {}});
        app::pointer_up(*ws, {ui::MouseButton::Left, c.to, {}, 1});
        ws->canvas().set_z_held(false);
        const blocks::Viewport expected = c.expected.value_or(start);
        EXPECT_FLOAT_EQ(ws->canvas().viewport().zoom, expected.zoom) << c.name;
        EXPECT_NEAR(ws->canvas().viewport().pan.x, expected.pan.x, 1e-3) << c.name;
        EXPECT_NEAR(ws->canvas().viewport().pan.y, expected.pan.y, 1e-3) << c.name;
    }
    // A corner that overflows to infinity leaves the box at its last finite corner.
    show({}, start);
    ws->canvas().set_z_held(true);
    app::pointer_down(*ws, {ui::MouseButton::Left, {100, 100}, {}, 1});
    app::pointer_move(*ws, {{300, 400}, ui::MouseButton::Left, {}});
    EXPECT_FALSE(app::pointer_move(*ws, {{FLT_MAX, FLT_MAX}, ui::MouseButton::Left, {}}));
    app::pointer_up(*ws, {ui::MouseButton::Left, {FLT_MAX, FLT_MAX}, {}, 1});
    ws->canvas().set_z_held(false);
    EXPECT_FLOAT_EQ(ws->canvas().viewport().zoom, 0.5f);
    EXPECT_TRUE(std::isfinite(ws->canvas().viewport().pan.x) && std::isfinite(ws->canvas().viewport().pan.y));
}

// ---- Wheel ----

// Block 1 at (100, 100) 500 × 300 holds 60 rows; the view starts at pan (0, 0), zoom 0.5.
TEST_F(CanvasPointer, TheWheelPansOrZoomsTheCanvasAndScrollsABlockBody) {
    std::string rows;
    for (int i = 0; i < 60; ++i) rows += "row\n";
    open_window();
    const ui::Modifiers ctrl{.control = true};
    const ui::Point over_canvas{800, 600}, over_body{200, 150};  // the body: world (400, 300)
    struct Case {
        const char* name;
        ui::Point at;
        ui::ScrollDelta delta;
        ui::Modifiers modifiers;
        blocks::Viewport expected;
        float scroll;  // block 1's offset afterwards (it starts at 0)
    };
    const Case cases[] = {
        {"pixels pan by delta / zoom", over_canvas, {false, {20, -40}}, {}, {{-40, 80}, 0.5f}, 0},
        {"a line counts 30 pixels", over_canvas, {true, {-1, 1}}, {}, {{60, -60}, 0.5f}, 0},
        // Factor 1 + 60 × 0.005 = 1.3: zoom 0.65, the world point under (800, 600) stays.
        {"Ctrl zooms about the pointer",
         over_canvas,
         {true, {0, 2}},
         ctrl,
         {{1600 - 800 / 0.65f, 1200 - 600 / 0.65f}, 0.65f},
         0},
        {"Command zooms out",
         over_canvas,
         {false, {0, -60}},
         {.platform = true},
         {{1600 - 800 / 0.35f, 1200 - 600 / 0.35f}, 0.35f},
         0},
        {"the factor is held to 2 and the zoom to 1",
         over_canvas,
         {false, {0, 5000}},
         ctrl,
         {{1600 - 800, 1200 - 600}, 1.0f},
         0},
        {"the factor is held to 0.5", over_canvas, {false, {0, -5000}}, ctrl, {{1600 - 3200, 1200 - 2400}, 0.25f}, 0},
        {"a wheel at the window origin only zooms", {0, 0}, {true, {0, 1}}, ctrl, {{0, 0}, 0.575f}, 0},
        {"over a body the block scrolls, not the canvas", over_body, {true, {3, -1}}, {}, {{0, 0}, 0.5f}, 30},
        {"scrolling up at the top stays at 0", over_body, {true, {0, 1}}, {}, {{0, 0}, 0.5f}, 0},
        {"Ctrl over a body zooms the canvas and leaves the scroll",
         over_body,
         {true, {0, 2}},
         ctrl,
         {{400 - 200 / 0.65f, 300 - 150 / 0.65f}, 0.65f},
         0},
        {"a delta that is not a number changes nothing", over_canvas, {false, {NAN, NAN}}, ctrl, {{0, 0}, 0.5f}, 0},
        {"nor does it scroll a body", over_body, {false, {0, NAN}}, {}, {{0, 0}, 0.5f}, 0},
    };
    for (const Case& c : cases) {
        ws->canvas().forget_block_scrolls([](std::uint64_t) { return true; });
        show({code_at(1, rect(100, 100, 500, 300), rows)}, {{0, 0}, 0.5f});
        window->scroll(c.at, c.delta, c.modifiers);
        EXPECT_FLOAT_EQ(ws->canvas().viewport().zoom, c.expected.zoom) << c.name;
        EXPECT_NEAR(ws->canvas().viewport().pan.x, c.expected.pan.x, 1e-3) << c.name;
        EXPECT_NEAR(ws->canvas().viewport().pan.y, c.expected.pan.y, 1e-3) << c.name;
        EXPECT_FLOAT_EQ(ws->canvas().block_scroll().count(1) ? ws->canvas().scroll_of(1) : 0.0f, c.scroll) << c.name;
    }
    // The body's offset stops where its last row shows: rows × line height + 2 × inset − height.
    show({code_at(1, rect(100, 100, 500, 300), rows)}, {{0, 0}, 0.5f});
    (void)window->grab();
    const views::TextLayout* layout = ws->canvas().layout_cache()->find(1);
    ASSERT_NE(layout, nullptr);
    window->scroll(over_body, {false, {0, -100000}});
    EXPECT_FLOAT_EQ(ws->canvas().scroll_of(1),
                    layout->row_count() * layout->line_height + 2 * layout->top_inset - layout->size.height);
}

// ---- Party rule ----

class CanvasPointerParty : public CanvasPointer {
protected:
    void SetUp() override {
        CanvasPointer::SetUp();
        std::string error;
        relay_ = RelayProcess::start({}, &error);
        ASSERT_TRUE(relay_) << error;
        room_ = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    }
    Peer join(const std::string& name, std::optional<std::string> token) {
        return join_relay(*rt::RUNTIME, *relay_, room_, name, std::move(token));
    }
    // The frames `peer` got, less the cursor frames that every move sends.
    static std::vector<std::pair<std::string, std::string>> edits(const Peer& peer) {
        std::vector<std::pair<std::string, std::string>> out;
        for (auto& frame : peer.forwarded())
            if (frame.second.find(R"("frame":"cursor")") == std::string::npos) out.push_back(frame);
        return out;
    }
    std::unique_ptr<RelayProcess> relay_;
    std::string room_;
};

TEST_F(CanvasPointerParty, AGuestProposesOneMoveAndOneResizeOnRelease) {
    Peer host = join("host", "host-token");
    Peer guest = join("guest", std::nullopt);
    open_window();
    show({code_at(1, rect(100, 100, 400, 300))});
    take_part(*ws, guest, host.id());

    drag({200, 110}, {{220, 120}, {240, 130}, {260, 150}});
    // The guest's own copy keeps the moved place until the host answers.
    EXPECT_EQ(rect_of(1), rect(160, 140, 400, 300));
    drag({560, 440}, {{580, 460}, {600, 470}});
    EXPECT_EQ(rect_of(1), rect(160, 140, 440, 330));

    using namespace party::frames;
    const std::vector<std::pair<std::string, std::string>> expected = {
        {guest.id(), party::write_frame(party::Frame{ProposeMove{1, {160, 140}}})},
        {guest.id(), party::write_frame(party::Frame{ProposeResize{1, 440, 330}})},
    };
    ASSERT_TRUE(host.wait([&] { return edits(host).size() >= expected.size(); }));
    EXPECT_EQ(edits(host), expected);
}

TEST_F(CanvasPointerParty, TheHostAnnouncesAFinishedMoveAndAPressAloneSendsNothing) {
    Peer host = join("host", "host-token");
    Peer guest = join("guest", std::nullopt);
    open_window();
    show({code_at(1, rect(100, 100, 400, 300))});
    take_part(*ws, host, host.id());

    // A body click puts a caret into the rows the frame placed: only that selection goes out.
    window->click({300, 300});
    drag({200, 110}, {{260, 150}});
    const std::string caret =
        party::write_frame(party::Frame{party::frames::Selection{party::SelectionFrame{1, 0, 12, 0, 12}}});
    const std::string moved = party::write_frame(party::Frame{party::frames::BlockMoved{1, {160, 140}}});
    ASSERT_TRUE(guest.wait([&] { return edits(guest).size() >= 2; }));
    EXPECT_EQ(edits(guest), (std::vector<std::pair<std::string, std::string>>{{host.id(), caret}, {host.id(), moved}}));
    // The one move before it told where the pointer was, in world units.
    const std::string cursor = party::write_frame(party::Frame{party::frames::Cursor{260, 150}});
    EXPECT_EQ(guest.forwarded(), (std::vector<std::pair<std::string, std::string>>{
                                     {host.id(), caret}, {host.id(), cursor}, {host.id(), moved}}));
}

// A guest's deletion is a proposal and keeps the block; a host removes and announces, even an id
// it has no block for; without a known host nothing is sent.
TEST_F(CanvasPointerParty, DeletionsFollowTheRoleOfTheWindow) {
    Peer host = join("host", "host-token");
    Peer guest = join("guest", std::nullopt);
    open_window();
    show({code_at(1, rect(100, 100, 400, 300))});
    take_part(*ws, guest, "");
    ws->party_session().live_party()->host_id.reset();
    EXPECT_FALSE(ws->delete_block_by_id(1));
    take_part(*ws, guest, host.id());
    EXPECT_TRUE(ws->delete_block_by_id(1));
    EXPECT_NE(ws->find_block(1), nullptr) << "the guest keeps the block until the host removes it";
    ASSERT_TRUE(host.wait([&] { return !edits(host).empty(); }));
    EXPECT_EQ(edits(host), (std::vector<std::pair<std::string, std::string>>{
                               {guest.id(), party::write_frame(party::Frame{party::frames::ProposeRemove{1}})}}));

    take_part(*ws, host, host.id());
    EXPECT_FALSE(ws->delete_block_by_id(9));
    EXPECT_TRUE(ws->delete_block_by_id(1));
    EXPECT_TRUE(ws->canvas().blocks().empty());
    using party::frames::BlockRemoved;
    const std::vector<std::pair<std::string, std::string>> removed = {
        {host.id(), party::write_frame(party::Frame{BlockRemoved{9}})},
        {host.id(), party::write_frame(party::Frame{BlockRemoved{1}})},
    };
    ASSERT_TRUE(guest.wait([&] { return edits(guest).size() >= removed.size(); }));
    EXPECT_EQ(edits(guest), removed);
}

// A file opened at the view's centre: a guest proposes the placed file request (the host reads the
// file itself) and adds nothing; a host builds the block from its own project and announces it.
TEST_F(CanvasPointerParty, ABlockAtTheViewCentreGoesThroughTheHost) {
    Peer host = join("host", "host-token");
    Peer guest = join("guest", std::nullopt);
    open_window();
    show({}, {{0, 0}, 1.0f});
    write_file(project_ / "src" / "lib.rs", "pub fn lib() {}\n");
    const blocks::WorldRect centred = rect(350, 220, 700, 460);  // in the 1400 × 900 view

    take_part(*ws, guest, host.id());
    ws->add_code_block_at_viewport_center("src/lib.rs", "the local text");
    EXPECT_TRUE(ws->canvas().blocks().empty());
    const std::string proposal =
        party::write_frame(party::Frame{party::AddSpec{party::AddSpec::File{"src/lib.rs", centred}}});
    ASSERT_TRUE(host.wait([&] { return !edits(host).empty(); }));
    EXPECT_EQ(edits(host), (std::vector<std::pair<std::string, std::string>>{{guest.id(), proposal}}));

    take_part(*ws, host, host.id());
    ws->party_session().live_party()->host_state = party::HostState::create(
        project_, ws->canvas().next_id(), {"src/lib.rs"},
        [](std::string_view, std::string_view) { return std::optional<std::int32_t>(1); },
        [](std::string_view) { return std::string("sample"); });
    ws->add_code_block_at_viewport_center("src/lib.rs", "the local text");
    ASSERT_EQ(ws->canvas().blocks().size(), 1u);
    EXPECT_EQ(ws->canvas().blocks()[0].rect, centred);
    EXPECT_EQ(std::get<blocks::CodeBlock>(ws->canvas().blocks()[0].kind.value).source, "pub fn lib() {}\n");
    ASSERT_TRUE(guest.wait([&] { return !edits(guest).empty(); }));
    EXPECT_NE(edits(guest).front().second.find(R"("frame":"block_added")"), std::string::npos);
}

}  // namespace
}  // namespace zanfold::testing
