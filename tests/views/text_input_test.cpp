/*
 * Unit tests that drive a TextInput directly, without a window or a real font. A Field owns the
 * input, sets its public members and stands in for the painter: its paint splits the content at
 * line feeds and hands apply_layout one fake line for each, so x positions are plain multiples of
 * ten pixels. Tests that need geometry have to paint first, because vertical moves, scrolling,
 * mouse hits and range bounds read the last layout. Requests for a new paint are counted through
 * on_render, and clipboard traffic goes to a fake. A random run at the end checks that offsets
 * stay on character boundaries.
 */
#include "views/text_input.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <memory>
#include <string>
#include <vector>

#include "base/text.h"

using zanfold::views::ByteRange;
using zanfold::views::Clipboard;
using zanfold::views::LaidOutLine;
using zanfold::views::TextInput;
using zanfold::views::Theme;
using zanfold::views::Utf16Range;
namespace text = zanfold::text;

namespace {

// A shaped line where every character is `advance` pixels wide.
class FixedAdvanceLine : public LaidOutLine {
public:
    FixedAdvanceLine(std::string line, float advance) : line_(std::move(line)), advance_(advance) {}
    // A column inside a character is rounded up, so it gives the x after that character. Width is
    // counted per code point and not per grapheme: e followed by U+0301 takes 20 pixels here,
    // although the caret crosses it in one step.
    float x_for_index(std::size_t column) const override {
        if (column >= line_.size()) return width();
        return advance_ *
               static_cast<float>(text::code_points(line_.substr(0, text::ceil_char_boundary(line_, column))).size());
    }
    std::size_t closest_index_for_x(float x) const override {
        // Adding one half before the cast picks the nearest boundary: with an advance of 10, x 21
        // gives 2.6 and so 2 characters, x 34 gives 3.9 and so 3. An x left of the line gives zero
        // or less, the loop does not run and the offset is 0. An x past the end stops at the size
        // of the line.
        const auto chars = static_cast<long>(x / advance_ + 0.5f);
        std::size_t offset = 0;
        for (long i = 0; i < chars && offset < line_.size(); ++i) offset += text::decode_at(line_, offset).length;
        return offset;
    }
    float width() const override { return advance_ * static_cast<float>(text::code_points(line_).size()); }

private:
    std::string line_;
    float advance_;
};

class FakeClipboard : public Clipboard {
public:
    void write_text(const std::string& text) override {
        item = text;
        // Counts only writes made through the interface. Tests that fill item directly leave it
        // alone, so an unchanged count proves that the input itself wrote nothing.
        ++writes;
    }
    std::optional<std::string> read_text() override { return item; }
    // Empty until something is written, which is how a test gets a clipboard without text.
    std::optional<std::string> item;
    int writes = 0;
};

constexpr float advance = 10.0f;
constexpr float kRowHeight = 20.0f;

// A field whose re-render requests are counted.
struct Field {
    TextInput input{"placeholder", Theme::dark()};
    int renders = 0;

    explicit Field(const std::string& content = "", bool multiline = false) {
        input.multiline = multiline;
        // The callback holds the address of this Field, so a Field must not be copied or moved
        // after construction; the tests build each one in place.
        input.on_render = [this] { ++renders; };
        // Content and caret are assigned directly rather than through set_text, so a new Field has
        // zero renders and no pending reveal. The caret starts at the end of the content.
        input.content = content;
        input.selected_range = {content.size(), content.size()};
    }
    // Puts the caret (or the selection) somewhere without further effects.
    Field& at(std::size_t caret) {
        // Only the range changes: selection_reversed, sticky_x and the scroll offsets keep their
        // values. A test that depends on one of these resets it or calls recompute_scroll itself.
        input.selected_range = {caret, caret};
        return *this;
    }
    // What a paint hands back: one fixed-advance line per line of the text, in a text area at
    // (left, top) of the given size.
    void paint(float width = 400, float height = 100, float left = 0, float top = 0) {
        // The two vectors run in parallel: starts[i] is the byte offset in the content where
        // lines[i] begins. For "abc\ndef" they are "abc" at 0 and "def" at 4. The line feed
        // belongs to neither line, while a carriage return before it stays in the line and takes
        // up one advance.
        std::vector<std::shared_ptr<const LaidOutLine>> lines;
        std::vector<std::size_t> starts;
        std::size_t start = 0;
        while (true) {
            const std::size_t feed = input.content.find('\n', start);
            const std::size_t end = feed == std::string::npos ? input.content.size() : feed;
            lines.push_back(std::make_shared<FixedAdvanceLine>(input.content.substr(start, end - start), advance));
            starts.push_back(start);
            // Leaving here, after the push, gives empty content and content ending in a line feed
            // their last, empty line. It must also come before the next statement, since npos + 1
            // wraps to 0 and the loop would start over.
            if (feed == std::string::npos) break;
            start = feed + 1;
        }
        input.apply_layout(std::move(lines), std::move(starts), kRowHeight, {left, top, width, height});
    }
    // The moving end of the selection: the end of the range, or its start when the selection is
    // reversed.
    std::size_t caret() const { return input.cursor_offset(); }
};

// Each of these is one grapheme made of several bytes: 3 for e_acute, 8 for flag_fr, 18 for family
// and 4 for clef. The byte offsets expected below are built from these sizes.
const std::string e_acute = "e\xCC\x81";                         // e + U+0301
const std::string flag_fr = "\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7";  // two regional indicators
const std::string family = "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7";  // ZWJ emoji
const std::string clef = "\xF0\x9D\x84\x9E";  // U+1D11E, two UTF-16 units

// ---- Grapheme movement and deletion ----------------------------------------------------------------

struct CaretCase {
    // Shown by SCOPED_TRACE when a case fails, as the expectations sit in a shared loop and would
    // not tell which row broke.
    const char* name;
    std::string content;
    // A byte offset into content, like caret_after.
    std::size_t caret;
    std::function<void(TextInput&)> action;
    std::string content_after;
    std::size_t caret_after;
};

// Runs each case on a fresh, unpainted Field, so it suits only actions that need no layout. The
// whole range is compared and not just the caret, so an action that leaves a selection behind
// fails too.
void run_caret_cases(const std::vector<CaretCase>& cases, bool multiline = false) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Field field(c.content, multiline);
        field.at(c.caret);
        c.action(field.input);
        EXPECT_EQ(field.input.content, c.content_after);
        EXPECT_EQ(field.input.selected_range, (ByteRange{c.caret_after, c.caret_after}));
    }
}

TEST(TextInputGraphemes, MovesAndDeletesWholeClusters) {
    auto left = [](TextInput& t) { t.left(); };
    auto right = [](TextInput& t) { t.right(); };
    auto backspace = [](TextInput& t) { t.backspace(); };
    auto del = [](TextInput& t) { t.delete_forward(); };
    // "a" plus e_acute is 4 bytes, and left from 4 must land on 1, not on 2 between the letter and
    // its mark. Two flags are four regional indicators in 16 bytes; they pair up from the start of
    // the text, so 8 is the only stop between them. A carriage return and line feed also count as
    // one step, from 3 to 1.
    run_caret_cases({
        {"backspace combining mark", "a" + e_acute, 4, backspace, "a", 1},
        {"left over combining mark", "a" + e_acute, 4, left, "a" + e_acute, 1},
        {"left over flag", "x" + flag_fr, 9, left, "x" + flag_fr, 1},
        {"right over flag", flag_fr + flag_fr, 0, right, flag_fr + flag_fr, 8},
        {"backspace flag", flag_fr + flag_fr, 16, backspace, flag_fr, 8},
        {"backspace zwj family", "a" + family, 19, backspace, "a", 1},
        {"right over zwj family", family + "b", 0, right, family + "b", 18},
        {"left over crlf", "a\r\nb", 3, left, "a\r\nb", 1},
        {"backspace crlf", "a\r\nb", 3, backspace, "ab", 1},
        {"right at end", "ab", 2, right, "ab", 2},
        {"left at start", "ab", 0, left, "ab", 0},
        {"delete forward flag", flag_fr + "z", 0, del, "z", 0},
        {"delete forward at end", "ab", 2, del, "ab", 2},
    });
}

TEST(TextInputGraphemes, LeftAndRightCollapseASelection) {
    Field field("hello");
    // With a selection, the arrows go to its near end and take no further step: left gives 1
    // rather than 0, and right gives 4 rather than 5.
    field.input.selected_range = {1, 4};
    // Set by hand so that the check below can show that the collapse clears it; a new Field has no
    // remembered x that could be lost.
    field.input.sticky_x = 33.0f;
    field.input.left();
    EXPECT_EQ(field.input.selected_range, (ByteRange{1, 1}));
    EXPECT_FALSE(field.input.sticky_x);
    field.input.selected_range = {1, 4};
    field.input.sticky_x = 33.0f;
    field.input.right();
    EXPECT_EQ(field.input.selected_range, (ByteRange{4, 4}));
    EXPECT_FALSE(field.input.sticky_x);
}

// ---- Words --------------------------------------------------------------------------------------

TEST(TextInputWords, WhiteSpaceSeparatesWords) {
    auto word_left = [](TextInput& t) { t.word_left(); };
    auto word_right = [](TextInput& t) { t.word_right(); };
    auto delete_word = [](TextInput& t) { t.delete_word_left(); };
    // U+3000, three bytes long, so in "ab", space, "cd" the second word starts at byte 5.
    const std::string ideographic_space = "\xE3\x80\x80";
    // Both directions skip blanks first and then one word, so word_left stops at the start of a
    // word and word_right at its end. From 5 in "foo  bar", left crosses the two spaces and "foo"
    // to reach 0; from 0 in "  foo bar", right crosses two spaces and "foo" to reach 5. If only
    // blanks lie before the caret, left stops at 0.
    run_caret_cases({
        {"word left from end", "foo  bar", 8, word_left, "foo  bar", 5},
        {"word left from after blanks", "foo  bar", 5, word_left, "foo  bar", 0},
        {"word left at start", "foo", 0, word_left, "foo", 0},
        {"word left over leading blanks", "   foo", 3, word_left, "   foo", 0},
        {"delete word left", "foo  bar", 8, delete_word, "foo  ", 5},
        {"delete word left at start", "foo", 0, delete_word, "foo", 0},
        {"word right skips leading blanks", "  foo bar", 0, word_right, "  foo bar", 5},
        {"word right to end", "foo", 1, word_right, "foo", 3},
        {"unicode space separates", "ab" + ideographic_space + "cd", 7, word_left, "ab" + ideographic_space + "cd", 5},
        {"punctuation is part of a word", "x foo.bar", 9, word_left, "x foo.bar", 2},
        {"line feed separates", "ab\ncd", 5, word_left, "ab\ncd", 3},
    });
}

// ---- Selection ----------------------------------------------------------------------------------

TEST(TextInputSelection, SelectToSwapsEndsAndFlipsTheDirection) {
    Field field("abcdef");
    field.at(3);
    // The end that does not move is the anchor, here 3. The range stays ordered with start <= end,
    // so the direction has to be kept apart from it, in selection_reversed.
    field.input.select_to(5);
    EXPECT_EQ(field.input.selected_range, (ByteRange{3, 5}));
    EXPECT_FALSE(field.input.selection_reversed);
    field.input.select_to(1);  // past the anchor: the range swaps and the caret is now its start
    EXPECT_EQ(field.input.selected_range, (ByteRange{1, 3}));
    EXPECT_TRUE(field.input.selection_reversed);
    EXPECT_EQ(field.caret(), 1u);
    // The selection is still reversed, so this moves its start from 1 to 2 and keeps the anchor at
    // 3. Without the flag the end would move instead.
    field.input.select_to(2);
    EXPECT_EQ(field.input.selected_range, (ByteRange{2, 3}));
    field.input.select_all();
    EXPECT_EQ(field.input.selected_range, (ByteRange{0, 6}));
    EXPECT_FALSE(field.input.selection_reversed);
    EXPECT_EQ(field.caret(), 6u);
}

TEST(TextInputSelection, EditsReplaceTheSelection) {
    Field field("hello world");
    field.input.selected_range = {5, 11};
    // With a selection, a delete removes just the selected bytes and no further cluster or word:
    // taking {5, 11} out leaves "hello" whole.
    field.input.backspace();
    EXPECT_EQ(field.input.content, "hello");
    field.input.select_all();
    field.input.delete_word_left();
    EXPECT_EQ(field.input.content, "");
}

TEST(TextInputEditing, DeleteToLineStartDeletesFromTheStartOfTheText) {
    Field field("one\ntwo\nthree", true);
    // The third line starts at 8, so offset 10 is after its "th". The two earlier lines go as
    // well, leaving "ree".
    field.at(10);  // inside the third line
    field.input.delete_to_line_start();
    EXPECT_EQ(field.input.content, "ree");
    EXPECT_EQ(field.input.selected_range, (ByteRange{0, 0}));
}

TEST(TextInputEditing, InsertNewlineOnlyInMultiLineFields) {
    Field single("ab");
    single.at(1).input.insert_newline();
    EXPECT_EQ(single.input.content, "ab");
    Field multi("ab", true);
    // The selected "a" is replaced by the line feed, so the caret ends at 1, just after it.
    multi.input.selected_range = {0, 1};
    multi.input.insert_newline();
    EXPECT_EQ(multi.input.content, "\nb");
    EXPECT_EQ(multi.caret(), 1u);
}

TEST(TextInputEditing, OperationsAtAnEdgeChangeNothingAndDoNotRepaint) {
    FakeClipboard empty_clipboard;
    // The clipboard lambdas capture by reference, so the single count checked after the loop
    // covers the copy, cut and paste cases together.
    const std::vector<std::pair<const char*, std::function<void(TextInput&)>>> cases = {
        {"backspace at 0", [](TextInput& t) { t.backspace(); }},
        {"delete word left at 0", [](TextInput& t) { t.delete_word_left(); }},
        {"delete to line start at 0", [](TextInput& t) { t.delete_to_line_start(); }},
        {"copy without selection", [&](TextInput& t) { t.copy(empty_clipboard); }},
        {"cut without selection", [&](TextInput& t) { t.cut(empty_clipboard); }},
        {"paste without text", [&](TextInput& t) { t.paste(empty_clipboard); }},
        {"up in single line", [](TextInput& t) { t.up(); }},
        {"down in single line", [](TextInput& t) { t.down(); }},
        {"newline in single line", [](TextInput& t) { t.insert_newline(); }},
    };
    for (const auto& [name, action] : cases) {
        SCOPED_TRACE(name);
        // A new single-line Field for each case keeps the render count from carrying over. A count
        // of 0 shows that the action returned before it asked for a paint, and not merely that the
        // text came out equal.
        Field field("abc");
        field.at(0);
        action(field.input);
        EXPECT_EQ(field.input.content, "abc");
        EXPECT_EQ(field.input.selected_range, (ByteRange{0, 0}));
        EXPECT_EQ(field.renders, 0);
    }
    EXPECT_EQ(empty_clipboard.writes, 0);
}

// ---- Clipboard ----------------------------------------------------------------------------------

TEST(TextInputClipboard, CopyCutAndPaste) {
    FakeClipboard clipboard;
    Field field("hello world");
    field.input.selected_range = {6, 11};
    field.input.copy(clipboard);
    EXPECT_EQ(clipboard.item, "world");
    EXPECT_EQ(field.input.content, "hello world");
    // Byte 6 is after the space, so the cut takes "hello " with it and the later paste at 5 gives
    // "worldhello ", 11 bytes long.
    field.input.selected_range = {0, 6};
    field.input.cut(clipboard);
    EXPECT_EQ(clipboard.item, "hello ");
    EXPECT_EQ(field.input.content, "world");
    field.at(5).input.paste(clipboard);
    EXPECT_EQ(field.input.content, "worldhello ");
    EXPECT_EQ(field.caret(), 11u);
}

TEST(TextInputClipboard, SingleLinePasteTurnsLineFeedsIntoSpaces) {
    FakeClipboard clipboard;
    clipboard.item = "a\nb\r\nc";
    Field single;
    single.input.paste(clipboard);
    // Only the line feed is replaced. The carriage return of "\r\n" stays, which is why the result
    // holds "\r" followed by a space.
    EXPECT_EQ(single.input.content, "a b\r c");
    Field multi("", true);
    multi.input.paste(clipboard);
    EXPECT_EQ(multi.input.content, "a\nb\r\nc");
    // Bytes that are not UTF-8 arrive as replacement characters, never as a broken text.
    clipboard.item = "ok\xE2\x82";
    // The two bytes are the beginning of a three-byte sequence that is cut off. Together they
    // become one U+FFFD, not one for each byte.
    Field repaired;
    repaired.input.paste(clipboard);
    EXPECT_EQ(repaired.input.content, "ok\xEF\xBF\xBD");
}

TEST(TextInputClipboard, MaskedFieldsKeepTheirSecretOffTheClipboard) {
    FakeClipboard clipboard;
    // Assigned directly, so writes stays 0; the known text would reveal a copy or cut that
    // overwrote it.
    clipboard.item = "before";
    Field field("sk-secret");
    field.input.masked = true;
    field.input.select_all();
    field.input.copy(clipboard);
    field.input.cut(clipboard);
    EXPECT_EQ(clipboard.item, "before");
    EXPECT_EQ(clipboard.writes, 0);
    EXPECT_EQ(field.input.content, "sk-secret");
    // Nor through the input method, which reads the text around the caret.
    const auto [text, range] = field.input.text_for_range({0, 9});
    EXPECT_EQ(text, "");
    EXPECT_EQ(range.start, 0u);
    EXPECT_EQ(range.end, 0u);
    // Pasting into it still works: the key is pasted in, never out.
    field.input.paste(clipboard);
    EXPECT_EQ(field.input.content, "before");
}

TEST(TextInputClipboard, MaskedDisplayShowsOneBulletPerCharacter) {
    const std::string content = "a\xC3\xA9" + clef;  // a é 𝄞: boundaries 0 1 3 7
    EXPECT_EQ(zanfold::views::masked_display(content), "\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2");
    // Pairs of a byte offset in the content and the matching offset in the masked text. A bullet
    // is three bytes, so after n characters the masked offset is 3n: the boundary at byte 7
    // follows three characters and is shown at 9.
    const std::vector<std::pair<std::size_t, std::size_t>> boundaries = {{0, 0}, {1, 3}, {3, 6}, {7, 9}};
    for (const auto& [byte, shown] : boundaries) {
        EXPECT_EQ(zanfold::views::masked_offset(content, byte), shown) << byte;
        EXPECT_EQ(zanfold::views::unmasked_offset(content, shown), byte) << shown;
    }
    // Masked offset 4 lies in the second bullet, so one whole bullet precedes it and the result is
    // byte 1, the end of "a". An offset past the last bullet gives the end of the content.
    EXPECT_EQ(zanfold::views::unmasked_offset(content, 4), 1u);  // inside a bullet: rounded down
    EXPECT_EQ(zanfold::views::unmasked_offset(content, 99), 7u);
}

// ---- Up and down --------------------------------------------------------------------------------

TEST(TextInputLines, UpAndDownKeepTheRememberedX) {
    Field field("abcdef\nx\nabcdef", true);
    field.at(5);
    // Up and down find their target in the laid-out lines, so the paint has to come before them.
    field.paint();
    field.input.down();
    // The lines start at 0, 7 and 9. Caret 5 has x 50, but "x" is only 10 pixels wide, so the
    // caret stops at 7 + 1. The remembered 50, and not the new x of 10, then picks column 5 of the
    // third line, 9 + 5.
    EXPECT_EQ(field.caret(), 8u);  // column 1 of "x"
    ASSERT_TRUE(field.input.sticky_x);
    EXPECT_EQ(*field.input.sticky_x, 50.0f);
    field.input.down();
    EXPECT_EQ(field.caret(), 14u);  // column 5 of the third line
    field.input.up();
    field.input.up();
    EXPECT_EQ(field.caret(), 5u);
    // Typing keeps the remembered x; a caret move forgets it.
    field.input.replace_text_in_range(std::nullopt, "Z");
    EXPECT_TRUE(field.input.sticky_x);
    field.input.left();
    EXPECT_FALSE(field.input.sticky_x);
}

TEST(TextInputLines, UpOnTheFirstLineAndDownOnTheLastGoToTheEnds) {
    Field field("abc\ndef", true);
    field.at(2);
    field.paint();
    // A value that does not match the caret, so it can be told that reaching the start of the text
    // clears it.
    field.input.sticky_x = 99.0f;
    field.input.up();
    EXPECT_EQ(field.input.selected_range, (ByteRange{0, 0}));
    EXPECT_FALSE(field.input.sticky_x);
    field.at(5).input.down();
    EXPECT_EQ(field.caret(), 7u);
    // Before any paint there are no laid-out lines: down goes to the end.
    Field unpainted("abc\ndef", true);
    unpainted.at(1).input.down();
    EXPECT_EQ(unpainted.caret(), 7u);
}

TEST(TextInputLines, StaleLayoutNeverPutsTheCaretInsideACharacter) {
    Field field("abcdefgh\nxy", true);
    field.paint();
    field.input.content =
        "abcdefgh\n\xC3\xA9"
        "a";                   // the last paint still shows "xy"
    field.at(1).input.down();  // one column in would be inside "é"
    // The layout places line two at byte 9 and column one at byte 10, which is now the second byte
    // of "é". The offset is rounded down to 9.
    EXPECT_EQ(field.caret(), 9u);
    // Needed because at() keeps the x of 10 remembered by the move before. With it, this down
    // would aim at column one again instead of at the caret's own x of 70.
    field.input.sticky_x.reset();
    field.at(7).input.down();  // the old layout ends after two characters
    EXPECT_EQ(field.caret(), 11u);
}

// ---- Scrolling ----------------------------------------------------------------------------------

TEST(TextInputScroll, CaretPastTheRightEdgeStaysEightPixelsInside) {
    Field field(std::string(30, 'a'));
    // The caret has to lie between scroll_x + 8 and scroll_x + width - 8. When it passes the right
    // limit, scroll_x becomes x - width + 8.
    field.paint(100, 20);
    field.input.end();  // caret x 300 in a 100 px wide area
    EXPECT_EQ(field.input.scroll_x, 300.0f - 100.0f + 8.0f);
    field.input.home();
    EXPECT_EQ(field.input.scroll_x, 0.0f);
    // Placing the caret with at() does not scroll, so the recompute is called by hand. It starts
    // from the 0 left by home.
    field.at(15).input.recompute_scroll();  // x 150: scrolled just enough
    EXPECT_EQ(field.input.scroll_x, 150.0f - 100.0f + 8.0f);
    field.input.move_to(10);  // x 100 is inside [scroll+8, scroll+92]: no change
    EXPECT_EQ(field.input.scroll_x, 58.0f);
    EXPECT_EQ(field.input.scroll_y, 0.0f);
}

TEST(TextInputScroll, MultiLineFollowsTheCaretLine) {
    Field field("0\n1\n2\n3\n4\n5", true);
    // Six rows of 20 pixels make 120, so scroll_y can be at most 60.
    field.paint(100, 60);  // three rows visible
    field.input.end();     // caret on row 5
    EXPECT_EQ(field.input.scroll_y, 60.0f);
    field.input.home();
    EXPECT_EQ(field.input.scroll_y, 0.0f);
    // Each line takes two bytes, so offset 6 begins row 3. That row ends at y 80, and 80 - 60
    // gives the smallest scroll that shows it in full.
    field.at(6).input.recompute_scroll();  // row 3
    EXPECT_EQ(field.input.scroll_y, 20.0f);
    field.input.scroll_y = 500.0f;
    field.input.clamp_scroll();
    EXPECT_EQ(field.input.scroll_y, 60.0f);
}

TEST(TextInputScroll, WheelScrollsMultiLineFieldsOnly) {
    Field field("0\n1\n2\n3\n4\n5", true);
    field.at(0);
    field.paint(100, 60);
    // The flag says whether the delta counts lines or pixels, and a negative delta scrolls down.
    // One line moves 30 pixels here, not the row height of 20.
    field.input.scroll_wheel(-1.0f, true);  // one line down
    EXPECT_EQ(field.input.scroll_y, 30.0f);
    field.input.scroll_wheel(-100.0f, false);
    EXPECT_EQ(field.input.scroll_y, 60.0f);  // clamped to the content
    field.input.scroll_wheel(45.0f, false);
    // Pixels are taken as they are: 60 - 45 leaves 15. Nine lines up would go far below zero, so
    // the next call ends at 0.
    EXPECT_EQ(field.input.scroll_y, 15.0f);
    field.input.scroll_wheel(9.0f, true);
    EXPECT_EQ(field.input.scroll_y, 0.0f);
    Field single("abc");
    single.paint();
    single.input.scroll_wheel(-3.0f, true);
    EXPECT_EQ(single.input.scroll_y, 0.0f);
    EXPECT_EQ(single.renders, 0);
}

TEST(TextInputScroll, ChangesBeforeThePaintAreRevealedOnceTheLayoutIsKnown) {
    Field field;
    field.input.set_text(std::string(50, 'x'));
    // Without a layout the caret has no x yet, so the wish to show it is kept until the next paint
    // delivers one.
    EXPECT_TRUE(field.input.reveal_pending);
    EXPECT_EQ(field.input.scroll_x, 0.0f);
    const int renders = field.renders;
    field.paint(100, 20);
    EXPECT_FALSE(field.input.reveal_pending);
    EXPECT_EQ(field.input.scroll_x, 500.0f - 100.0f + 8.0f);
    EXPECT_EQ(field.renders, renders + 1);  // the scroll changed: one more paint
    field.paint(100, 20);
    // The flag has to be cleared by the first paint; otherwise each paint would ask for another
    // one without end.
    EXPECT_EQ(field.renders, renders + 1);  // nothing pending: no repaint
}

// ---- Owner operations ---------------------------------------------------------------------------

TEST(TextInputOwner, SetTextTakeAndFontSize) {
    Field field("abc");
    // Stale state put in place by hand, to show which parts set_text resets and which it leaves.
    field.input.selection_reversed = true;
    field.input.marked_range = ByteRange{0, 1};
    field.input.set_text("new text");
    EXPECT_EQ(field.input.selected_range, (ByteRange{8, 8}));
    EXPECT_FALSE(field.input.marked_range);
    EXPECT_TRUE(field.input.selection_reversed);  // left as it was
    EXPECT_EQ(field.renders, 1);

    // The text is 80 pixels wide in a 40 pixel area, so the pending reveal scrolls to 48. The
    // assert below makes sure that take has a scroll to reset.
    field.paint(40, 20);
    ASSERT_GT(field.input.scroll_x, 0.0f);
    EXPECT_EQ(field.input.take(), "new text");
    EXPECT_EQ(field.input.content, "");
    EXPECT_EQ(field.input.selected_range, (ByteRange{0, 0}));
    EXPECT_EQ(field.input.scroll_x, 0.0f);
    EXPECT_FALSE(field.input.reveal_pending);
    EXPECT_EQ(field.input.placeholder, "placeholder");

    const int renders = field.renders;
    // Floats near 13 are about a millionth apart, so the sum rounds to exactly 13.0f.
    field.input.set_font_size(13.0f + 1e-8f);  // below the float epsilon: nothing happens
    EXPECT_EQ(field.input.font_size, 13.0f);
    EXPECT_FALSE(field.input.reveal_pending);
    field.input.set_font_size(12.0f);
    EXPECT_EQ(field.input.font_size, 12.0f);
    EXPECT_TRUE(field.input.reveal_pending);
    EXPECT_EQ(field.renders, renders);  // no repaint asked

    // The two bytes are an overlong form, which UTF-8 forbids, so set_text has to repair its
    // argument before storing it.
    field.input.set_text("bad \xC0\xAF bytes");
    EXPECT_TRUE(text::is_valid_utf8(field.input.content));
}

// ---- Input method -------------------------------------------------------------------------------

TEST(TextInputIme, Utf16RangesMapWholeCharacters) {
    Field field(clef + "a");
    // The clef fills units 0 to 2 and bytes 0 to 4. Unit 1 falls between its surrogates and is
    // moved to the end of the character, so the range grows to {0, 2}; the actual range is
    // returned beside the text because of this.
    auto [text_of, actual] = field.input.text_for_range({0, 1});
    EXPECT_EQ(text_of, clef);
    EXPECT_EQ(actual, (Utf16Range{0, 2}));
    struct Case {
        Utf16Range range;
        std::string text;
        Utf16Range actual;
    };
    // The same rounding makes a start of 1 skip the clef and give just "a". Ends past the text are
    // cut to 3 units, the full length.
    for (const Case& c : std::vector<Case>{{{0, 3}, clef + "a", {0, 3}},
                                           {{1, 3}, "a", {2, 3}},
                                           {{2, 99}, "a", {2, 3}},
                                           {{99, 120}, "", {3, 3}},
                                           {{3, 1}, "", {3, 3}}}) {  // a reversed range gives nothing
        const auto [got, got_range] = field.input.text_for_range(c.range);
        EXPECT_EQ(got, c.text) << c.range.start << ".." << c.range.end;
        EXPECT_EQ(got_range, c.actual) << c.range.start << ".." << c.range.end;
    }
    // Byte 1 is inside the clef and maps to unit 2, as if it were byte 4. Both directions round
    // up, so a converted offset does not split a character.
    EXPECT_EQ(field.input.range_to_utf16({1, 5}), (Utf16Range{2, 3}));  // inside 𝄞 counts it whole
    EXPECT_EQ(field.input.range_from_utf16({1, 3}), (ByteRange{4, 5}));
    field.input.selected_range = {4, 5};
    field.input.selection_reversed = true;
    EXPECT_EQ(field.input.selected_text_range(), std::make_pair(Utf16Range{2, 3}, true));
    EXPECT_FALSE(field.input.marked_text_range());
}

TEST(TextInputIme, ReplaceTextInRangeClampsAndKeepsCharactersWhole) {
    struct Case {
        const char* name;
        std::string content;
        // In UTF-16 units, whereas caret_after is in bytes.
        std::optional<Utf16Range> range;
        std::string insert;
        std::string content_after;
        std::size_t caret_after;
    };
    // In "a", clef, "b" the clef fills units 1 to 3, so unit 2 is moved to byte 5, behind it, and
    // the clef survives both cases. A reversed range is put in order here, unlike in
    // text_for_range, where it gives an empty text. With no range the empty selection at the end
    // is used.
    for (const Case& c : std::vector<Case>{
             {"no range replaces the selection", "abc", std::nullopt, "X", "abcX", 4},
             {"a range", "abcd", Utf16Range{1, 3}, "X", "aXd", 2},
             {"reversed range", "abcd", Utf16Range{3, 1}, "X", "aXd", 2},
             {"between surrogate halves", "a" + clef + "b", Utf16Range{2, 2}, "X", "a" + clef + "Xb", 6},
             {"splitting a pair at the start", "a" + clef + "b", Utf16Range{2, 4}, "X", "a" + clef + "X", 6},
             {"past the end", "ab", Utf16Range{7, 9}, "X", "abX", 3},
             {"invalid bytes repaired", "ab", std::nullopt, "\xFF", "ab\xEF\xBF\xBD", 5},
         }) {
        SCOPED_TRACE(c.name);
        Field field(c.content);
        field.input.replace_text_in_range(c.range, c.insert);
        EXPECT_EQ(field.input.content, c.content_after);
        EXPECT_EQ(field.input.selected_range, (ByteRange{c.caret_after, c.caret_after}));
        EXPECT_FALSE(field.input.marked_range);
    }
}

TEST(TextInputIme, CompositionAfterANonAsciiCharacter) {
    Field field("\xC3\xA9");                                    // é, caret at 2
    const std::string nihon_kana = "\xE3\x81\xAB\xE3\x81\xBB";  // にほ
    const std::string nihon = "\xE6\x97\xA5\xE6\x9C\xAC";       // 日本
    // The third argument is a selection in UTF-16 units counted from the start of the inserted
    // text, not of the content. Unit 1 is 3 bytes into the insert, which starts at byte 2, so the
    // caret is at 5.
    field.input.replace_and_mark_text_in_range(std::nullopt, nihon_kana, Utf16Range{1, 1});
    EXPECT_EQ(field.input.content, "\xC3\xA9" + nihon_kana);
    EXPECT_EQ(field.input.marked_range, (ByteRange{2, 8}));
    EXPECT_EQ(field.input.selected_range, (ByteRange{5, 5}));  // one UTF-16 unit into the insert
    // This range counts from the start of the content: "é" is two bytes but one unit, so bytes {2,
    // 8} are units {1, 3}.
    EXPECT_EQ(field.input.marked_text_range(), (Utf16Range{1, 3}));
    // The next composition step replaces the marked text.
    field.input.replace_and_mark_text_in_range(std::nullopt, nihon, Utf16Range{0, 9});
    EXPECT_EQ(field.input.content, "\xC3\xA9" + nihon);
    EXPECT_EQ(field.input.selected_range, (ByteRange{2, 8}));  // past the insert: its length
    // Committing replaces the marked text again and ends the composition.
    field.input.replace_text_in_range(std::nullopt, nihon);
    EXPECT_EQ(field.input.content, "\xC3\xA9" + nihon);
    EXPECT_EQ(field.input.selected_range, (ByteRange{8, 8}));
    EXPECT_FALSE(field.input.marked_range);
    // A selection inside the insert that splits a surrogate pair ends after the character.
    field.input.replace_and_mark_text_in_range(std::nullopt, clef, Utf16Range{1, 1});
    // The clef is inserted at byte 8, and unit 1 splits its pair, so the caret goes to its end at
    // 12.
    EXPECT_EQ(field.input.selected_range, (ByteRange{12, 12}));
    // An empty composition unmarks.
    field.input.replace_and_mark_text_in_range(std::nullopt, "", std::nullopt);
    EXPECT_EQ(field.input.content, "\xC3\xA9" + nihon);
    EXPECT_FALSE(field.input.marked_range);
    // After the marked clef has been removed, a selection left at 12 would lie past the text. Only
    // the boundary rule is checked here, not an exact position.
    for (std::size_t end : {field.input.selected_range.start, field.input.selected_range.end})
        EXPECT_TRUE(text::is_char_boundary(field.input.content, end));
}

TEST(TextInputIme, UnmarkKeepsTheTextAndDoesNotRepaint) {
    Field field("abc");
    field.input.marked_range = ByteRange{1, 3};
    field.input.unmark_text();
    EXPECT_FALSE(field.input.marked_range);
    EXPECT_EQ(field.input.content, "abc");
    EXPECT_EQ(field.renders, 0);
}

TEST(TextInputIme, BoundsForRange) {
    Field field("abc\ndefgh", true);
    EXPECT_FALSE(field.input.bounds_for_range({0, 1}, {0, 0, 100, 40}));  // not laid out yet
    field.at(0);
    field.paint(200, 40, 100, 50);
    const TextInput::Rect area{100, 50, 200, 40};
    // The range is in UTF-16 units. Line two starts at 4, so {5, 7} covers its columns 1 to 3: x
    // is 100 + 10, y is 50 + 20 and the width 20.
    EXPECT_EQ(field.input.bounds_for_range({5, 7}, area), (TextInput::Rect{110, 70, 20, 20}));
    EXPECT_EQ(field.input.bounds_for_range({1, 99}, area), (TextInput::Rect{110, 50, 20, 20}));  // to the line end
    // The start alone chooses the row. Unit 6 is column 2 of row one, and the end at 2 lies before
    // that row and counts as its column 0, which makes the width negative.
    EXPECT_EQ(field.input.bounds_for_range({6, 2}, area), (TextInput::Rect{120, 70, -20, 20}));
    field.input.scroll_x = 5;
    // The scroll offset is subtracted from the position: 100 + 0 - 5 gives 95, left of the area.
    EXPECT_EQ(field.input.bounds_for_range({4, 4}, area), (TextInput::Rect{95, 70, 0, 20}));
    Field short_layout("a\nb", true);
    short_layout.paint();
    short_layout.input.content = "a\nb\nc";  // the third line was never painted
    EXPECT_FALSE(short_layout.input.bounds_for_range({4, 5}, area));
}

// ---- Mouse --------------------------------------------------------------------------------------

TEST(TextInputMouse, PositionsMapToOffsets) {
    Field field("abc\ndefgh\nij", true);
    EXPECT_FALSE(field.input.character_index_for_point({5, 5}));  // never painted
    field.at(0);
    field.paint(200, 60, 100, 50);
    struct Case {
        TextInput::Point point;
        std::size_t offset;
    };
    // The lines start at 0, 4 and 10. {134, 75} is x 34 and y 25 within the area: row one, nearest
    // column 3, offset 4 + 3. A point above or below the rows gives the start or the end of the
    // text, whatever its x.
    for (const Case& c : std::vector<Case>{{{100, 40}, 0},     // above the area
                                           {{100, 111}, 12},   // below it
                                           {{121, 55}, 2},     // row 0, nearest boundary to x 21
                                           {{500, 55}, 3},     // past the line's end
                                           {{134, 75}, 7},     // row 1
                                           {{0, 75}, 4},       // left of the area
                                           {{112, 109}, 11}})  // row 2
        EXPECT_EQ(field.input.index_for_mouse_position(c.point), c.offset) << c.point.x << "," << c.point.y;
    Field astral(clef + "a");
    astral.paint(200, 20, 0, 0);
    // The hit is at byte 5, the end of the text, but the input method counts units: two for the
    // clef and one for "a".
    EXPECT_EQ(astral.input.character_index_for_point({20, 5}), 3u);  // after "a": UTF-16 units
}

TEST(TextInputMouse, DragSelectsAndShiftExtends) {
    Field field("abcdefgh");
    field.paint(200, 20);
    field.input.sticky_x = 12.0f;
    field.input.mouse_down({20, 5}, false);
    EXPECT_EQ(field.input.selected_range, (ByteRange{2, 2}));
    EXPECT_FALSE(field.input.sticky_x);
    EXPECT_TRUE(field.input.is_selecting);
    field.input.mouse_move({50, 5});
    EXPECT_EQ(field.input.selected_range, (ByteRange{2, 5}));
    field.input.mouse_move({0, 5});  // back past the anchor
    EXPECT_EQ(field.input.selected_range, (ByteRange{0, 2}));
    EXPECT_TRUE(field.input.selection_reversed);
    // Counted before the release, which ends the drag but changes nothing visible and so must not
    // ask for a paint.
    const int renders = field.renders;
    field.input.mouse_up();
    EXPECT_FALSE(field.input.is_selecting);
    EXPECT_EQ(field.renders, renders);
    field.input.mouse_move({70, 5});  // no drag: nothing changes
    EXPECT_EQ(field.input.selected_range, (ByteRange{0, 2}));
    // The selection {0, 2} is reversed, so its anchor is 2. Extending to 7 has to keep that
    // anchor, which swaps the ends and turns the direction forward again.
    field.input.mouse_down({70, 5}, true);
    EXPECT_EQ(field.input.selected_range, (ByteRange{2, 7}));
    EXPECT_FALSE(field.input.selection_reversed);
}

// ---- Any sequence of operations keeps the text whole -----------------------------------------------

TEST(TextInputInvariants, RandomOperationsNeverSplitACharacter) {
    // Besides whole clusters the list holds bytes that are not valid UTF-8, so the repair on
    // insertion is used along with the offset arithmetic.
    const std::vector<std::string> pieces = {"a",    " ",  "\n",       "\r\n",         e_acute,    flag_fr,
                                             family, clef, "\xC3\xA9", "\xE3\x80\x80", "\xFF\xC0", "\xE2\x82"};
    // The seed is fixed so that a failing round and step come back when the same build is run
    // again.
    std::mt19937 random(20261215);
    // Gives a value from 0 to n - 1. n must not be 0, which is why sizes that can be zero are
    // raised by 2 or 3 before the call.
    auto pick = [&](std::size_t n) { return static_cast<std::size_t>(random() % n); };
    FakeClipboard clipboard;
    for (int round = 0; round < 20; ++round) {
        // Even rounds are multi-line and every fifth is masked, so the 20 rounds cover the four
        // combinations of the two.
        Field field("", round % 2 == 0);
        field.input.masked = round % 5 == 0;
        // The clipboard and its count are shared by the rounds, so a masked round can only be
        // judged by the difference.
        const int writes_before = clipboard.writes;
        field.paint();
        for (int step = 0; step < 300; ++step) {
            TextInput& t = field.input;
            // Three more than the length lets an end fall up to two units past the text. The two
            // ends are drawn independently, so reversed ranges occur too.
            const std::size_t units = text::utf16_length(t.content) + 3;
            const Utf16Range range{pick(units), pick(units)};
            std::string insert;
            for (std::size_t i = pick(3); i > 0; --i) insert += pieces[pick(pieces.size())];
            switch (pick(22)) {
                case 0: t.replace_text_in_range(std::nullopt, insert); break;
                case 1: t.replace_text_in_range(range, insert); break;
                case 2: t.replace_and_mark_text_in_range(std::nullopt, insert, Utf16Range{pick(4), pick(4)}); break;
                case 3: t.replace_and_mark_text_in_range(range, insert, std::nullopt); break;
                case 4: t.left(); break;
                case 5: t.right(); break;
                case 6: t.word_left(); break;
                case 7: t.word_right(); break;
                case 8: t.up(); break;
                case 9: t.down(); break;
                case 10: t.backspace(); break;
                case 11: t.delete_forward(); break;
                case 12: t.delete_word_left(); break;
                // A raw byte offset that may lie inside a character or one past the end; select_to
                // has to bring it to a boundary for the checks below to hold.
                case 13: t.select_to(pick(t.content.size() + 2)); break;
                case 14: t.cut(clipboard); break;
                case 15: t.copy(clipboard); break;
                case 16:
                    // Assigned without write_text, so that pasting into a masked field does not
                    // count as a write by it.
                    clipboard.item = insert;
                    t.paste(clipboard);
                    break;
                case 17:
                    // The area is 100 pixels high, so a y from 100 to 119 also tries points below
                    // it.
                    t.mouse_down({static_cast<float>(pick(300)), static_cast<float>(pick(120))}, pick(2) == 0);
                    break;
                case 18: t.mouse_move({static_cast<float>(pick(300)), static_cast<float>(pick(120))}); break;
                case 19: t.insert_newline(); break;
                // Queries whose results are dropped; they are called to run the conversions on
                // out-of-range and reversed input.
                case 20:
                    (void)t.text_for_range(range);
                    (void)t.bounds_for_range(range, {0, 0, 100, 20});
                    break;
                // Only the value 21 gets here, so the text is repainted about once in 22 steps and
                // the other operations often work with a layout older than the content.
                default: field.paint(); break;
            }
            // The asserts end the whole test at the first failure, since later steps on broken
            // text would tell nothing more. The message names the step to look at.
            ASSERT_TRUE(text::is_valid_utf8(t.content)) << "round " << round << " step " << step;
            ASSERT_LE(t.selected_range.start, t.selected_range.end);
            ASSERT_LE(t.selected_range.end, t.content.size());
            ASSERT_TRUE(text::is_char_boundary(t.content, t.selected_range.start));
            ASSERT_TRUE(text::is_char_boundary(t.content, t.selected_range.end));
            if (t.marked_range) {
                ASSERT_LE(t.marked_range->end, t.content.size());
                ASSERT_TRUE(text::is_char_boundary(t.content, t.marked_range->start));
                ASSERT_TRUE(text::is_char_boundary(t.content, t.marked_range->end));
            }
            ASSERT_GE(t.scroll_x, 0.0f);
            ASSERT_GE(t.scroll_y, 0.0f);
            if (!t.multiline) {
                ASSERT_EQ(t.scroll_y, 0.0f);
            }
        }
        if (field.input.masked) {
            EXPECT_EQ(clipboard.writes, writes_before) << "a masked field wrote to the clipboard";
        }
    }
    // Keeps the masked check from passing for no reason: if no round had copied a selection, the
    // count would prove nothing.
    EXPECT_GT(clipboard.writes, 0);  // the unmasked rounds did copy
}

}  // namespace
