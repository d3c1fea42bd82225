// The text field element on a real test window: its element tree, what a frame draws (placeholder,
// masked bullets, selection, composition, caret), the key actions through the default bindings,
// the pointer and wheel, the clipboard (masked fields refuse copy and cut) and the input method.
#include <gtest/gtest.h>

#include <QImage>
#include <QInputMethodEvent>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "actions/actions.h"
#include "actions/key_bindings.h"
#include "base/text.h"
#include "views/text_input_element.h"
#include "ui/test_window.h"
#include "support/ui_test_support.h"
#include "ui/window_widget.h"

namespace zanfold::views {
namespace {

using ui::Bounds;
using ui::Element;
using ui::Point;

const Theme kTheme = Theme::dark();
const ui::ElementId FIELD_ID("text-input", 7);

// One field in a 400 × 300 window with the default key bindings; the field's text area starts at
// (9, 7): border 1 and padding 8 / 6.
class FieldTest : public ::testing::Test {
protected:
    FieldTest() {
        ui_test::qt_app();
        app.bind_keys(actions::default_key_bindings());
        field.input->font_size = 14;
    }

    ui::TestWindow& open(bool multiline = false, float height = 0) {
        field.input->multiline = multiline;
        window = std::make_unique<ui::TestWindow>(app, field_window(field, height), ui::Size{400, 300});
        field_height = height;
        window->draw();
        return *window;
    }
    // The window's content: `shown` in a box 300 wide (and `height` high when given).
    ui::RenderFn field_window(TextField& shown, float height) {
        return [this, &shown, height](ui::Window&) {
            Element root = ui::div().id("root").w(300).on_scroll_wheel(
                [this](const ui::ScrollWheelEvent&, ui::EventContext&) { ++canvas_wheels; });
            if (height > 0) root.h(height);
            if (!root_context.empty()) root.key_context(root_context);
            if (!shown.input) return root;
            return std::move(root).child(render_text_input(shown));
        };
    }
    void focus() {
        window->window().focus(field.focus);
        window->draw(true);
    }
    void set(std::string content, ByteRange selected, bool reversed = false) {
        field.input->content = std::move(content);
        field.input->selected_range = selected;
        field.input->selection_reversed = reversed;
        window->window().notify();
        window->draw();
    }
    ByteRange selection() const { return field.input->selected_range; }
    // The text area's state in the current frame.
    PrepaintState frame() {
        window->draw();
        return prepaint_text_element(*field.input, text_area(), window->window());
    }
    Bounds text_area() {
        const TextInput::Rect r = *field.input->last_bounds;
        return {{r.x, r.y}, {r.width, r.height}};
    }
    // The window point of byte offset `byte` on line `line`.
    Point point_at(std::size_t line, std::size_t column) {
        PrepaintState state = frame();
        return {text_area().left() + state.lines[line]->x_for_index(column),
                text_area().top() + state.line_height * float(line) + 2};
    }
    ui::InputHandler& input_method() {
        window->draw();
        auto focused = window->window().focused_input();
        EXPECT_TRUE(focused.has_value());
        return *focused->first;
    }

    // What a field holding the same text, selection, composition and scroll offsets shows when
    // its window draws it for the first time: every kept line index and shape built from nothing.
    QImage fresh_picture() {
        window->draw();
        const TextInput& from = *field.input;
        TextField copy{std::make_shared<TextInput>(from.placeholder, kTheme), ui::FocusHandle::create(), 7};
        TextInput& to = *copy.input;
        to.multiline = from.multiline;
        to.masked = from.masked;
        to.font_size = from.font_size;
        to.content = from.content;
        to.selected_range = from.selected_range;
        to.selection_reversed = from.selection_reversed;
        to.marked_range = from.marked_range;
        to.scroll_x = from.scroll_x;
        to.scroll_y = from.scroll_y;
        ui::TestWindow fresh(app, field_window(copy, field_height), ui::Size{400, 300});
        if (window->window().is_focused(field.focus)) fresh.window().focus(copy.focus);
        fresh.draw(true);
        return fresh.grab();
    }

    ui::App app{std::make_unique<ui::MemoryClipboard>(), true};
    TextField field{std::make_shared<TextInput>("Search", kTheme), ui::FocusHandle::create(), 7};
    std::unique_ptr<ui::TestWindow> window;
    float field_height = 0;
    std::string root_context;  // a key context around the field
    int canvas_wheels = 0;
};

// ---- The element tree ---------------------------------------------------------------------------

TEST_F(FieldTest, OuterBoxCarriesContextFocusAndDecoration) {
    struct Case {
        bool multiline, bare;
        std::vector<std::string> contexts;
    };
    const Case cases[] = {
        {false, false, {"TextInput"}},
        {true, false, {"TextInput", "TextInputMultiline"}},
        {false, true, {"TextInput"}},
    };
    for (const Case& c : cases) {
        field.input->bare = c.bare;
        open(c.multiline, 200);
        const Element* outer = window->find(FIELD_ID);
        ASSERT_NE(outer, nullptr);
        const ui::Style& s = outer->style();
        EXPECT_EQ(outer->key_contexts(), c.contexts);
        EXPECT_EQ(s.cursor, ui::CursorStyle::IBeam);
        EXPECT_EQ(s.text.color, kTheme[Slot::Text]);
        EXPECT_EQ(s.text.size_px, 14);
        EXPECT_EQ(s.overflow_x, ui::Overflow::Hidden);
        EXPECT_EQ(s.background.has_value(), !c.bare);
        EXPECT_EQ(s.border_widths, (c.bare ? ui::Edges{} : ui::Edges{1, 1, 1, 1}));
        EXPECT_EQ(s.corner_radius, c.bare ? 0 : 6);
        if (!c.bare) {
            EXPECT_EQ(s.background, kTheme[Slot::Sunken]);
            EXPECT_EQ(s.border_color, kTheme[Slot::FieldBorder]);
        }
        const Element& inner = outer->child_elements()[0];
        EXPECT_EQ(inner.style().padding, (ui::Edges{6, 8, 6, 8}));
        // Single-line: one line tall; multi-line: the whole height it is given.
        EXPECT_EQ(outer->bounds().size.height, c.multiline ? 200 : ui::default_line_height(14) + 12 + (c.bare ? 0 : 2));
        // A click gives the field the focus.
        window->click(FIELD_ID);
        EXPECT_TRUE(window->window().is_focused(field.focus));
        window->window().blur();
    }
}

// ---- What a frame draws -------------------------------------------------------------------------

// The colour of the pixel at a window point.
ui::Color pixel(QImage& image, Point at) {
    QColor c = image.pixelColor(int(at.x), int(at.y));
    return {float(c.redF()), float(c.greenF()), float(c.blueF()), 1};
}
bool near(ui::Color a, ui::Color b) {
    return std::abs(a.r - b.r) < 0.02f && std::abs(a.g - b.g) < 0.02f && std::abs(a.b - b.b) < 0.02f;
}

// A field inside styled ancestors keeps their family, weight and slant and takes its own size and
// colour; its prepaint shapes its text in exactly that style.
TEST_F(FieldTest, InheritedStyleKeepsFamilyWeightAndSlant) {
    open();
    field.input->content = "hello";
    ui::ResolvedTextStyle inherited;
    inherited.family = "Lilex";
    inherited.weight = 700;
    inherited.italic = true;
    inherited.underline = true;
    inherited.size_px = 30;
    const ui::ResolvedTextStyle style = text_input_style(*field.input, inherited);
    EXPECT_EQ(style.family, "Lilex");
    EXPECT_EQ(style.weight, 700);
    EXPECT_TRUE(style.italic);
    EXPECT_FALSE(style.underline);
    EXPECT_EQ(style.size_px, 14);
    EXPECT_EQ(style.color, kTheme[Slot::Text]);
    const ui::ResolvedTextStyle base = text_input_style(*field.input, window->window());
    EXPECT_EQ(base.family, window->window().base_text_style().family);
    EXPECT_EQ(base.size_px, 14);

    PrepaintState state = prepaint_text_element(*field.input, text_area(), window->window(), inherited);
    ASSERT_EQ(state.lines.size(), 1u);
    EXPECT_EQ(state.lines[0].get(), window->window().text_system().shape("hello", style).get());
    EXPECT_EQ(state.line_height, style.line_height());
}

TEST_F(FieldTest, EmptyFieldShowsPlaceholderAndCaretOnlyWhileFocused) {
    open();
    PrepaintState state = frame();
    ASSERT_EQ(state.lines.size(), 1u);
    EXPECT_EQ(state.lines[0]->text(), "Search");
    EXPECT_EQ(state.text_color, kTextPlaceholderColor);
    ASSERT_TRUE(state.caret_quad.has_value());
    EXPECT_EQ(state.caret_quad->bounds, (Bounds{{9, 7}, {2, ui::default_line_height(14)}}));
    EXPECT_EQ(state.caret_quad->color, kTheme[Slot::Accent]);

    // The caret is painted only while the field has the focus (an empty placeholder keeps the
    // pixels under it free of glyphs).
    field.input->placeholder = "";
    window->window().notify();
    const Point on_caret{10, 7 + ui::default_line_height(14) / 2};
    QImage blurred = window->grab();
    EXPECT_FALSE(near(pixel(blurred, on_caret), kTheme[Slot::Accent]));
    focus();
    QImage focused = window->grab();
    EXPECT_TRUE(near(pixel(focused, on_caret), kTheme[Slot::Accent]));
}

TEST_F(FieldTest, EmptyMultilineFieldShowsPlaceholderAsOneLine) {
    field.input->placeholder = "first\nsecond";
    open(true, 200);
    PrepaintState state = frame();
    EXPECT_EQ(state.lines.size(), 1u);
    EXPECT_EQ(state.line_starts, std::vector<std::size_t>{0});
}

TEST_F(FieldTest, SelectionDrawsOneRectanglePerNonEmptyLineNeverOverLineFeeds) {
    open(true, 200);
    const float lh = ui::default_line_height(14);
    // Three lines, selection from inside the first to inside the third.
    set("abc\ndef\nghi", {1, 10});
    PrepaintState state = frame();
    ASSERT_EQ(state.selection_quads.size(), 3u);
    EXPECT_FALSE(state.caret_quad.has_value());
    const Bounds area = text_area();
    for (std::size_t i = 0; i < 3; ++i) {
        const Bounds& q = state.selection_quads[i].bounds;
        EXPECT_EQ(state.selection_quads[i].color, kTextSelectionFill);
        EXPECT_FLOAT_EQ(q.top(), area.top() + lh * float(i));
        EXPECT_FLOAT_EQ(q.size.height, lh);
        // No rectangle reaches past its line's text.
        EXPECT_LE(q.right(), area.left() + state.lines[i]->size().width + 0.01f);
    }
    EXPECT_FLOAT_EQ(state.selection_quads[0].bounds.left(), area.left() + state.lines[0]->x_for_index(1));
    EXPECT_FLOAT_EQ(state.selection_quads[2].bounds.right(), area.left() + state.lines[2]->x_for_index(2));
    // An empty line inside the selection gets none.
    set("ab\n\ncd", {0, 6});
    EXPECT_EQ(frame().selection_quads.size(), 2u);
    // Losing the focus keeps the selection drawn.
    focus();
    window->window().blur();
    EXPECT_EQ(frame().selection_quads.size(), 2u);
}

TEST_F(FieldTest, MaskedFieldShowsBulletsAndPlacesTheCaretOnThem) {
    field.input->masked = true;
    open();
    set("pässword", {2, 2});
    PrepaintState state = frame();
    EXPECT_EQ(state.lines[0]->text(), masked_display("pässword"));
    EXPECT_EQ(state.text_color, kTheme[Slot::Text]);
    // The caret after "pä" (3 bytes) sits after two bullets.
    EXPECT_FLOAT_EQ(state.caret_quad->bounds.left(),
                    text_area().left() + state.lines[0]->x_for_index(2 * kMaskBullet.size()));
    // A click after the fourth bullet puts the caret after the fourth character.
    window->click({text_area().left() + state.lines[0]->x_for_index(4 * kMaskBullet.size()), text_area().top() + 3});
    EXPECT_EQ(selection(), (ByteRange{5, 5}));
}

// ---- Key actions --------------------------------------------------------------------------------

TEST_F(FieldTest, KeyActionsEditAndMoveAsBound) {
    struct Case {
        bool multiline;
        const char* content;
        ByteRange selected;
        bool reversed;
        const char* key;
        const char* after;
        ByteRange expected;
    };
    const Case cases[] = {
        {false, "hello", {2, 5}, false, "left", "hello", {2, 2}},  // collapses without moving further
        {false, "hello", {0, 0}, false, "left", "hello", {0, 0}},
        {false, "hello", {2, 2}, false, "right", "hello", {3, 3}},
        {false, "one two three", {0, 10}, false, "alt-left", "one two three", {8, 8}},  // from the cursor end
        {false, "one two three", {4, 4}, false, "alt-right", "one two three", {7, 7}},
        {false, "one two", {7, 7}, false, "backspace", "one tw", {6, 6}},
        {false, "one two", {7, 7}, false, "alt-backspace", "one ", {4, 4}},
        {false, "one two", {1, 3}, false, "backspace", "o two", {1, 1}},
        {false, "abc", {1, 1}, false, "cmd-a", "abc", {0, 3}},
        {false, "", {0, 0}, false, "cmd-a", "", {0, 0}},
        {true, "ab\ncd\nef", {4, 4}, false, "home", "ab\ncd\nef", {0, 0}},
        {true, "ab\ncd\nef", {4, 4}, false, "end", "ab\ncd\nef", {8, 8}},
        {true, "l1\nl2\nline3", {8, 8}, false, "cmd-backspace", "ne3", {0, 0}},  // back to the start of the text
        {true, "l1\nl2\nline3", {0, 0}, false, "cmd-backspace", "l1\nl2\nline3", {0, 0}},
        {true, "ab\ncd", {1, 1}, false, "down", "ab\ncd", {4, 4}},
        {true, "ab\ncd", {4, 4}, false, "up", "ab\ncd", {1, 1}},
    };
    for (const Case& c : cases) {
        open(c.multiline, 200);
        focus();
        set(c.content, c.selected, c.reversed);
        window->draw(true);  // the line moves read the painted lines
        EXPECT_TRUE(window->key(c.key)) << c.key;
        EXPECT_EQ(field.input->content, c.after) << c.key << " on " << c.content;
        EXPECT_EQ(selection(), c.expected) << c.key << " on " << c.content;
    }
}

TEST_F(FieldTest, InsertNewlineOnlyInMultilineFields) {
    for (bool multiline : {false, true}) {
        open(multiline, 200);
        focus();
        set("ab", {1, 1});
        window->dispatch_action(actions::InsertNewline{});
        EXPECT_EQ(field.input->content, multiline ? "a\nb" : "ab");
    }
}

TEST_F(FieldTest, ClipboardActionsAndMaskedFieldsRefusingCopyAndCut) {
    ui::Clipboard& clipboard = app.clipboard();
    open();
    focus();
    set("hello world", {0, 5});
    window->key("cmd-c");
    EXPECT_EQ(clipboard.read_text(), "hello");
    window->key("cmd-x");
    EXPECT_EQ(field.input->content, " world");
    clipboard.write_text("a\nb");
    window->key("cmd-v");
    EXPECT_EQ(field.input->content, "a b world");  // single-line: line feeds become spaces
    // A paste of broken UTF-8 never leaves a split character in the text.
    clipboard.write_text("x\xE2\x82");
    window->key("cmd-v");
    EXPECT_TRUE(text::is_valid_utf8(field.input->content));

    field.input->masked = true;
    set("secret", {0, 6});
    clipboard.write_text("untouched");
    window->key("cmd-c");
    EXPECT_EQ(clipboard.read_text(), "untouched");
    window->key("cmd-x");
    EXPECT_EQ(clipboard.read_text(), "untouched");
    EXPECT_EQ(field.input->content, "secret");
    EXPECT_EQ(selection(), (ByteRange{0, 6}));
    window->key("cmd-v");  // pasting into a masked field is allowed
    EXPECT_EQ(field.input->content, "untouched");
}

TEST_F(FieldTest, ReleasedFieldIgnoresItsListeners) {
    open();
    focus();
    set("abc", {3, 3});
    std::weak_ptr<TextInput> weak = field.input;
    field.input.reset();
    EXPECT_TRUE(weak.expired());
    window->window().dispatch_action(actions::InputLeft{});
    window->window().dispatch_mouse_down(ui::MouseDownEvent{ui::MouseButton::Left, {20, 10}});
    window->draw(true);
    EXPECT_EQ(window->find(FIELD_ID), nullptr);
}

// ---- Pointer and wheel --------------------------------------------------------------------------

TEST_F(FieldTest, PressShiftPressAndDragSelect) {
    open();
    set("hello world", {0, 0});
    window->click(point_at(0, 2));
    EXPECT_EQ(selection(), (ByteRange{2, 2}));
    EXPECT_TRUE(window->window().is_focused(field.focus));
    // Shift and a press extend from the earlier position; a plain press collapses.
    window->click(point_at(0, 7), ui::MouseButton::Left, {.shift = true});
    EXPECT_EQ(selection(), (ByteRange{2, 7}));
    window->click(point_at(0, 4), ui::MouseButton::Left, {.shift = true});
    EXPECT_EQ(selection(), (ByteRange{2, 4}));
    window->click(point_at(0, 9));
    EXPECT_EQ(selection(), (ByteRange{9, 9}));
    // Dragging leftwards selects backwards; releasing outside ends the drag.
    window->mouse_down(point_at(0, 8));
    window->mouse_move(point_at(0, 3));
    EXPECT_EQ(selection(), (ByteRange{3, 8}));
    EXPECT_TRUE(field.input->selection_reversed);
    window->mouse_up({390, 290});
    EXPECT_FALSE(field.input->is_selecting);
    window->mouse_move(point_at(0, 1));
    EXPECT_EQ(selection(), (ByteRange{3, 8}));
}

TEST_F(FieldTest, WheelScrollsOverflowingMultilineFieldsAndNeverReachesTheCanvas) {
    open(true, 80);
    set("one line", {0, 0});
    window->draw(true);
    window->scroll(window->center(FIELD_ID), {true, {0, -1}});
    EXPECT_EQ(field.input->scroll_y, 0);  // the text fits
    EXPECT_EQ(canvas_wheels, 0);

    std::string lines;
    for (int i = 0; i < 20; ++i) lines += "line\n";
    set(lines, {0, 0});
    window->draw(true);
    window->scroll(window->center(FIELD_ID), {true, {0, -1}});
    EXPECT_FLOAT_EQ(field.input->scroll_y, 30);
    window->scroll(window->center(FIELD_ID), {false, {0, 12}});
    EXPECT_FLOAT_EQ(field.input->scroll_y, 18);
    window->scroll(window->center(FIELD_ID), {true, {0, 100}});
    EXPECT_FLOAT_EQ(field.input->scroll_y, 0);
    EXPECT_EQ(canvas_wheels, 0);
    // The scrolled frame draws its lines and caret shifted by the offset.
    window->scroll(window->center(FIELD_ID), {true, {0, -1}});
    PrepaintState state = frame();
    EXPECT_FLOAT_EQ(state.caret_quad->bounds.top(), text_area().top() - 30);

    // A single-line field has no wheel listener: the wheel goes on to the canvas.
    open(false);
    window->scroll(window->center(FIELD_ID), {true, {0, -1}});
    EXPECT_EQ(canvas_wheels, 1);
}

// ---- Input method -------------------------------------------------------------------------------

TEST_F(FieldTest, CompositionMarksUnderlinesAndCommits) {
    open();
    focus();
    set("a😀b", {5, 5});
    // The handler belongs to the frame that registered it: ask the window for it each time.
    auto im = [this]() -> ui::InputHandler& { return input_method(); };
    EXPECT_EQ(im().selected_text_range()->range, (ui::Utf16Range{3, 3}));
    EXPECT_FALSE(im().marked_text_range().has_value());

    im().replace_and_mark_text_in_range(std::nullopt, "n", std::nullopt);
    im().replace_and_mark_text_in_range(std::nullopt, "ni", ui::Utf16Range{2, 2});
    EXPECT_EQ(field.input->content, "a😀nib");
    EXPECT_EQ(im().marked_text_range(), (ui::Utf16Range{3, 5}));
    EXPECT_EQ(im().selected_text_range()->range, (ui::Utf16Range{5, 5}));
    // The composed part is underlined 1 px in the text colour under exactly its characters.
    PrepaintState state = frame();
    ASSERT_EQ(state.marked_underlines.size(), 1u);
    const Bounds& line = state.marked_underlines[0].bounds;
    EXPECT_EQ(state.marked_underlines[0].color, kTheme[Slot::Text]);
    EXPECT_FLOAT_EQ(line.size.height, 1);
    EXPECT_FLOAT_EQ(line.left(), text_area().left() + state.lines[0]->x_for_index(5));
    EXPECT_FLOAT_EQ(line.right(), text_area().left() + state.lines[0]->x_for_index(7));
    EXPECT_GT(line.top(), text_area().top());
    EXPECT_LT(line.top(), text_area().top() + state.line_height);
    // Where the composition is on screen, for the candidate window.
    auto rect = im().bounds_for_range({3, 5}, window->bounds(FIELD_ID).value());
    ASSERT_TRUE(rect.has_value());
    EXPECT_FLOAT_EQ(rect->left(), line.left());
    EXPECT_EQ(im().text_for_range({3, 5})->first, "ni");
    EXPECT_EQ(im().character_index_for_point({line.right() + 0.1f, line.top()}), 5u);

    im().replace_text_in_range(std::nullopt, "你");
    EXPECT_EQ(field.input->content, "a😀你b");
    EXPECT_FALSE(im().marked_text_range().has_value());
    EXPECT_EQ(selection(), (ByteRange{8, 8}));
    EXPECT_TRUE(frame().marked_underlines.empty());

    // Unmarking keeps the text and forgets the range only.
    im().replace_and_mark_text_in_range(std::nullopt, "x", std::nullopt);
    im().unmark_text();
    EXPECT_EQ(field.input->content, "a😀你xb");
    EXPECT_FALSE(im().marked_text_range().has_value());
    // A range that splits the emoji's surrogate pair never splits the character.
    im().replace_text_in_range(ui::Utf16Range{2, 2}, "y");
    EXPECT_TRUE(text::is_valid_utf8(field.input->content));
    // Typed keys reach the field as text and redraw it.
    window->key("z");
    EXPECT_NE(field.input->content.find('z'), std::string::npos);
}

TEST_F(FieldTest, QtInputMethodEventsReachTheField) {
    ui::WindowWidget widget(app, [this](ui::Window&) { return ui::div().w(300).child(render_text_input(field)); });
    widget.resize(400, 300);
    widget.window().build_frame({400, 300});
    widget.window().focus(field.focus);
    widget.window().build_frame({400, 300});
    EXPECT_TRUE(widget.inputMethodQuery(Qt::ImEnabled).toBool());

    QInputMethodEvent preedit(QStringLiteral("ka"), {{QInputMethodEvent::Cursor, 2, 1}});
    QApplication::sendEvent(&widget, &preedit);
    EXPECT_EQ(field.input->content, "ka");
    EXPECT_EQ(field.input->marked_range, (ByteRange{0, 2}));
    QInputMethodEvent commit(QString(), {});
    commit.setCommitString(QString::fromUtf8("か"));
    QApplication::sendEvent(&widget, &commit);
    EXPECT_EQ(field.input->content, "か");
    EXPECT_FALSE(field.input->marked_range.has_value());
    widget.window().build_frame({400, 300});
    EXPECT_EQ(widget.inputMethodQuery(Qt::ImCursorPosition).toLongLong(), 1);
    QRectF caret = widget.inputMethodQuery(Qt::ImCursorRectangle).toRectF();
    EXPECT_GT(caret.left(), 9);
}

// ---- Long texts ---------------------------------------------------------------------------------

// A pasted log of `bytes` bytes: lines of words of about 60 bytes, or one line when `feeds` is off.
std::string pasted_log(std::size_t bytes, bool feeds = true) {
    std::string text;
    for (std::size_t n = 0; text.size() < bytes; ++n) {
        text += "12:" + std::to_string(n % 60) + " worker " + std::to_string(n % 7) + " handled request " +
                std::to_string(n) + " in 12 ms";
        text += feeds ? '\n' : ' ';
    }
    text.resize(bytes);
    return text;
}

// A field showing a long text: every frame must show what a field built from nothing shows, lay
// out only the lines near its view, and put caret and hits where a layout of the lines themselves
// puts them.
class LongFieldTest : public FieldTest {
protected:
    // Shift+Enter starts a new line, as in a comment editor.
    LongFieldTest() { root_context = std::string(actions::kContextCommentComposer); }
    // Where byte `offset` sits in the window, from its own line shaped alone (no line index).
    Point expected_point(std::size_t offset) {
        const std::string& text = field.input->content;
        const std::size_t line = std::size_t(std::count(text.begin(), text.begin() + long(offset), '\n'));
        const std::size_t start = offset == 0 ? 0 : text.rfind('\n', offset - 1) + 1;
        const Bounds area = text_area();
        return {area.left() + own_line(start)->x_for_index(offset - start) - field.input->scroll_x,
                area.top() + float(line) * ui::default_line_height(14) - field.input->scroll_y};
    }
    // The byte under a window point, from the line under it shaped alone.
    std::size_t expected_offset(Point at) {
        const std::string& text = field.input->content;
        const Bounds area = text_area();
        const auto line = std::size_t((at.y - area.top() + field.input->scroll_y) / ui::default_line_height(14));
        std::size_t start = 0;
        for (std::size_t i = 0; i < line; ++i) start = text.find('\n', start) + 1;
        return start + own_line(start)->index_for_x(at.x - area.left() + field.input->scroll_x);
    }
    std::shared_ptr<const ui::ShapedLine> own_line(std::size_t start) {
        const std::string& text = field.input->content;
        const std::size_t end = std::min(text.find('\n', start), text.size());
        return window->window().text_system().shape(std::string_view(text).substr(start, end - start),
                                                    text_input_style(*field.input, window->window()));
    }
    // The frame against a fresh field's, and the caret (when no selection shows) inside the text
    // area where its line shaped alone puts it (a line of a megabyte is shaped in parts: there the
    // caret only has to be in view).
    void expect_as_fresh(const char* step) {
        SCOPED_TRACE(step);
        window->draw();
        EXPECT_TRUE(window->grab() == fresh_picture());
        // Only the lines near the view were laid out.
        EXPECT_LE(field.input->last_lines.size(), 2 * 8 + std::size_t(field_height / ui::default_line_height(14)) + 2);
        if (!field.input->selected_range.empty()) return;
        // The input method reads the caret from the frame's own lines.
        const std::size_t offset = field.input->cursor_offset();
        const auto utf16 = text::utf16_offset_of(field.input->content, offset);
        auto rect = input_method().bounds_for_range({utf16, utf16}, window->bounds(FIELD_ID).value());
        ASSERT_TRUE(rect.has_value());
        const Bounds area = text_area();
        EXPECT_GE(rect->left(), area.left());
        EXPECT_LE(rect->left(), area.right());
        EXPECT_GE(rect->top(), area.top() - 0.01f);
        EXPECT_LE(rect->bottom(), area.bottom() + 0.01f);
        const std::string& text = field.input->content;
        const std::size_t start = offset == 0 ? 0 : text.rfind('\n', offset - 1) + 1;
        if (std::min(text.find('\n', start), text.size()) - start > 4096) return;
        const Point caret = expected_point(offset);
        EXPECT_FLOAT_EQ(rect->left(), caret.x);
        EXPECT_FLOAT_EQ(rect->top(), caret.y);
    }
};

TEST_F(LongFieldTest, PastedMegabyteTypesClicksSelectsAndScrollsAsAFreshField) {
    open(true, 120);
    focus();
    const std::string log = pasted_log(1 << 20);
    app.clipboard().write_text(log);
    window->key("cmd-v");
    ASSERT_TRUE(field.input->content == log);
    expect_as_fresh("pasted: the caret at the end, in view");

    for (const char* key : {"x", "shift-enter", "y"}) window->key(key);
    EXPECT_TRUE(field.input->content == log + "x\ny");
    expect_as_fresh("typed at the end");
    for (const char* key : {"backspace", "backspace"}) window->key(key);
    EXPECT_TRUE(field.input->content == log + "x");
    expect_as_fresh("typed at the end");

    // A click deep inside, then a drag over three lines.
    const Bounds area = text_area();
    const Point inside{area.left() + 70, area.top() + 40};
    window->click(inside);
    EXPECT_EQ(selection(), (ByteRange{expected_offset(inside), expected_offset(inside)}));
    expect_as_fresh("clicked");
    const Point below{area.left() + 20, area.top() + 90};
    window->mouse_down(inside);
    window->mouse_move(below);
    window->mouse_up(below);
    EXPECT_EQ(selection(), (ByteRange{expected_offset(inside), expected_offset(below)}));
    expect_as_fresh("dragged");

    // The wheel far up, a click there, a line moved by a key; then typing brings the view back to the caret.
    const float bottom = field.input->scroll_y;
    window->scroll(window->center(FIELD_ID), {true, {0, 2000}});
    EXPECT_FLOAT_EQ(field.input->scroll_y, bottom - 2000 * 30);
    expect_as_fresh("scrolled up");
    window->click(inside);
    EXPECT_EQ(selection(), (ByteRange{expected_offset(inside), expected_offset(inside)}));
    window->key("down");
    expect_as_fresh("clicked and moved a line down");
    // A line down from a caret scrolled out of view keeps its x, as from one in view.
    window->click(inside);
    window->scroll(window->center(FIELD_ID), {true, {0, -600}});
    const std::size_t caret = field.input->cursor_offset();
    const std::string& text = field.input->content;
    const std::size_t start = text.rfind('\n', caret - 1) + 1, next = text.find('\n', caret) + 1;
    const std::size_t moved = next + own_line(next)->index_for_x(own_line(start)->x_for_index(caret - start));
    window->key("down");
    EXPECT_EQ(selection(), (ByteRange{moved, moved}));
    expect_as_fresh("moved a line down from out of view");
    window->scroll(window->center(FIELD_ID), {true, {0, -600}});
    window->key("z");
    EXPECT_EQ(field.input->content[field.input->cursor_offset() - 1], 'z');
    expect_as_fresh("typed while scrolled away");

    window->key("cmd-a");
    expect_as_fresh("everything selected");
    window->key("end");
    expect_as_fresh("to the end");
}

// Edits anywhere in a long text, through keys: after each the frame matches a fresh field's and
// the laid-out lines start where a layout of every line starts them.
TEST_F(LongFieldTest, EditsAnywhereKeepTheLinesOfAFreshLayout) {
    open(true, 120);
    focus();
    const std::string log = pasted_log(20000);
    const std::size_t middle = log.find('\n', 10000) + 1;
    struct Step {
        const char* name;
        ByteRange caret;  // where the keys start (assigned; the edit itself is typed)
        std::vector<const char*> keys;
    };
    const Step steps[] = {
        {"a line feed at the start", {0, 0}, {"shift-enter"}},
        {"a line feed removed in the middle", {middle, middle}, {"backspace"}},
        {"lines typed in the middle", {middle, middle}, {"a", "shift-enter", "b", "shift-enter"}},
        {"three lines replaced by a word", {middle, middle + 200}, {"w"}},
        {"typed at the end", {log.size(), log.size()}, {"shift-enter", "e"}},
        {"two characters deleted at the end", {log.size(), log.size()}, {"backspace", "backspace"}},
        {"everything replaced by a shorter paste", {0, 0}, {"cmd-a", "cmd-v"}},
        {"everything deleted: the placeholder", {0, 0}, {"cmd-a", "backspace"}},
    };
    set(log, {0, 0});
    app.clipboard().write_text("short\npasted\ntext");
    for (const Step& step : steps) {
        const std::size_t size = field.input->content.size();
        field.input->selected_range = {std::min(step.caret.start, size), std::min(step.caret.end, size)};
        window->window().notify();
        for (const char* key : step.keys) window->key(key);
        expect_as_fresh(step.name);
        const PrepaintState full = prepaint_text_element(*field.input, text_area(), window->window());
        EXPECT_EQ(field.input->line_count, full.line_count) << step.name;
        ASSERT_LE(field.input->first_line + field.input->line_starts.size(), full.line_starts.size()) << step.name;
        for (std::size_t i = 0; i < field.input->line_starts.size(); ++i)
            EXPECT_EQ(field.input->line_starts[i], full.line_starts[field.input->first_line + i]) << step.name;
    }
    // A new text size shapes the kept lines again.
    set(log, {0, 0});
    field.input->set_font_size(18);
    window->window().notify();
    EXPECT_TRUE(window->grab() == fresh_picture());
}

// A single-line field holding one line of a megabyte keeps its caret in view while typing.
TEST_F(LongFieldTest, MegabyteSingleLineKeepsTheCaretInView) {
    open();
    focus();
    app.clipboard().write_text(pasted_log(1 << 20, false));
    window->key("cmd-v");
    expect_as_fresh("pasted");
    window->key("q");
    expect_as_fresh("typed");
    // A click and a drag inside the shaped part land on the characters under the pointer.
    const Bounds area = text_area();
    const Point at{area.left() + 100, area.top() + 5};
    window->click(at);
    expect_as_fresh("clicked");
    const auto utf16 = text::utf16_offset_of(field.input->content, field.input->cursor_offset());
    EXPECT_NEAR(input_method().bounds_for_range({utf16, utf16}, window->bounds(FIELD_ID).value())->left(), at.x, 6);
    window->mouse_down(at);
    window->mouse_move({area.left() + 20, at.y});
    window->mouse_up({area.left() + 20, at.y});
    EXPECT_GT(selection().end - selection().start, 5u);
    expect_as_fresh("dragged");
    window->key("home");
    EXPECT_EQ(field.input->scroll_x, 0);
    expect_as_fresh("home");
}

}  // namespace
}  // namespace zanfold::views
