// The Markdown renderer: Markdown texts against a summary of the element tree they give, the
// styles of word boxes, tables and code blocks, sizes scaled from the text size, and texts that
// must render without failing (unclosed fences, deep nesting, huge tables, invalid UTF-8).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <QImage>

#include <cmath>

#include "views/markdown.h"
#include "views/text_rows.h"
#include "views/theme.h"
#include "ui/test_window.h"
#include "support/ui_test_support.h"

namespace zanfold::views::markdown {
namespace {

using ui::Element;

// The expected colours are read by slot from the same theme that is passed to the renderer, so the
// checks hold whatever the colours are. `describe` also tells a code block by its Raised
// background, so a tree built with another theme could be misread.
const Theme kTheme = Theme::dark();
// The paddings and borders that `describe` matches (4, 2, 6 and 1) are those of this size. A tree
// rendered at another size has scaled values and would not be recognised, which is why the scaling
// test reads its tree by hand.
constexpr float kSize = 13.0f;  // u = 1 px

// The result refers into the element, so the tree's root must stay alive in a variable for as long
// as the children are used.
const std::vector<Element>& kids(const Element& e) { return e.child_elements(); }

// The words of an inline row, a line feed shown as "⏎".
std::string words(const Element& row) {
    // The joining space goes in front of each word but the first, and a line feed counts as a
    // word: "a  \nb" reads "a ⏎ b". A space in the result thus marks a border between two boxes,
    // not a space in the source.
    std::string out;
    for (const Element& word : kids(row)) {
        if (!out.empty()) out += ' ';
        std::string t = word.text_content();
        out += t == "\n" ? "⏎" : t;
    }
    return out;
}

// Wrapping and a row direction together mark a line of word boxes. `describe` relies on this, and
// the wrapping test uses it to know when it has come down to the words.
bool is_row(const Element& e) { return e.style().wrap && e.style().direction == ui::Direction::Row; }

// A compact description of one block element as the renderer builds it.
std::string describe(const Element& e) {
    // The element carries no block type, so the kind is worked out from style values and the first
    // match wins. A change to the renderer's paddings, borders or backgrounds has to be matched
    // here, or blocks turn up under another name.
    const ui::Style& s = e.style();
    if (is_row(e)) return "p:" + words(e);
    if (s.height == ui::px(1)) return "hr";
    // The child count is tested first, so that the index is read only when there is a child. The 4
    // above and 2 below set a heading apart from other boxes that hold a single row.
    if (kids(e).size() == 1 && is_row(kids(e)[0]) && s.padding.top == 4 && s.padding.bottom == 2)
        return "h:" + words(kids(e)[0]);
    if (s.background == kTheme[Slot::Raised] && s.border_widths.top == 1) {  // code block
        std::string out = "code";
        // Two children mean a label above the text; with one child there is only the text. The
        // text is last in both shapes, so `back()` finds it either way.
        if (kids(e).size() == 2) out += "[" + kids(e)[0].text_content() + "]";
        return out + ":" + kids(e).back().text_content();
    }
    // Each item is expected to hold two children, the marker and then a body with the item's
    // blocks. The blocks go through `describe` again, so a list in a list nests: "- a\n  - b"
    // reads list(•{p:a;list(•{p:b})}).
    if (s.padding.left == 6 && s.direction == ui::Direction::Column) {  // list
        std::string out = "list(";
        for (const Element& item : kids(e)) {
            // Before the first item the text ends in the opening bracket; after any item it ends
            // in a closing brace, so this needs no counter.
            if (out.back() != '(') out += ' ';
            out += kids(item)[0].text_content() + "{";
            bool first = true;
            for (const Element& inner : kids(kids(item)[1])) {
                if (!first) out += ";";
                first = false;
                out += describe(inner);
            }
            out += "}";
        }
        return out + ")";
    }
    // The children are rows, their children cells, and each cell's first child is the line of
    // words. A cell without words still gets its separator: the body row "| 1 |" under two columns
    // reads "1|", which shows that the missing cell was filled in.
    if (s.border_widths.left == 1 && s.direction == ui::Direction::Column) {  // table
        std::string out = "table(";
        for (std::size_t r = 0; r < kids(e).size(); ++r) {
            if (r > 0) out += " / ";
            const auto& cells = kids(kids(e)[r]);
            for (std::size_t c = 0; c < cells.size(); ++c) out += (c ? "|" : "") + words(kids(cells[c])[0]);
        }
        return out + ")";
    }
    // None of the expected texts contains this mark, so a block of unknown shape fails its case
    // instead of being passed over.
    return "?";
}

std::string summary(std::string_view markdown) {
    // The tree is held in a variable because the loop below walks references into it. An empty
    // document has no blocks and gives an empty summary.
    Element root = render_with_size(markdown, kTheme, kSize);
    std::string out;
    for (const Element& block : kids(root)) out += (out.empty() ? "" : " | ") + describe(block);
    return out;
}

// Both fields are C strings, so a text with a zero byte would be cut short here. Such a text is
// tested further down with a string of explicit length.
struct Case {
    const char* markdown;
    const char* expected;
};

// Some cases fix which constructs leave no box of their own: a quote adds only its paragraphs, an
// HTML block adds nothing, and inline tags vanish while the words between them stay. A fence
// inside a list item is expected as a block of the root, ahead of the list.
TEST(Markdown, TextsGiveTheirElementTrees) {
    const Case cases[] = {
        {"1. a\n2. b", "list(1.{p:a} 2.{p:b})"},
        {"3. a\n4. b\n5. c", "list(3.{p:a} 4.{p:b} 5.{p:c})"},
        {"0. a\n1. b", "list(0.{p:a} 1.{p:b})"},
        {"- a\n- b", "list(•{p:a} •{p:b})"},
        {"- a\n\n- b", "list(•{p:a} •{p:b})"},
        {"- a\n  - b\n- c", "list(•{p:a;list(•{p:b})} •{p:c})"},
        {"- [x] done\n- [X] also\n- [ ] todo", "list(•{p:☑ done} •{p:☑ also} •{p:☐ todo})"},
        {"```python\nx = 1\n```", "code[python]:x = 1"},
        {"```js title\nx\n```", "code[js title]:x"},
        {"```a &amp; b\nx\n```", "code[a & b]:x"},
        {"    indented\n", "code:indented"},
        {"```\na\n\nb\n\n\n```", "code:a\n\nb"},
        {"```\nunclosed", "code:unclosed"},
        {"- a\n\n  ```\n  in item\n  ```\n", "code:in item | list(•{p:a})"},
        {"# One\n\n###### Six", "h:One | h:Six"},
        {"Title\n=====", "h:Title"},
        {"a\nb", "p:a b"},
        {"a  \nb", "p:a ⏎ b"},
        {"one\n\ntwo", "p:one | p:two"},
        {"> quoted\n>\n> > deeper", "p:quoted | p:deeper"},
        {"---", "hr"},
        {"above\n\n***\n\nbelow", "p:above | hr | p:below"},
        {"<div>hi</div>", ""},
        {"a <span>b</span> c", "p:a b c"},
        {"**bold**plain", "p:bold plain"},
        {"`code`x y", "p:code x y"},
        {"~~gone~~ ~one~", "p:gone one"},
        {"[link **strong**](https://example.test)", "p:link strong"},
        {"![alt text](pic.png)", "p:alt text"},
        {"&amp; &copy; &#65; &#x1F600; &#0; &#xD800; &bogus;", "p:& © A 😀 \xEF\xBF\xBD \xEF\xBF\xBD &bogus;"},
        {"| a | b |\n|---|:-:|\n| 1 | 2 |\n| 3 | 4 |", "table(a|b / 1|2 / 3|4)"},
        {"| a | b |\n|---|---|\n| 1 |", "table(a|b / 1|)"},
        {"", ""},
    };
    // The source text is added to the message because the summary alone doesn't tell which case
    // failed. A failure doesn't stop the remaining cases.
    for (const Case& c : cases) EXPECT_EQ(summary(c.markdown), c.expected) << c.markdown;
}

// The style codes of the spans, by word.
TEST(Markdown, WordBoxesTakeTheInnermostStyle) {
    // The seven words are in the order a to g, so the indexes 0 to 6 below follow the source from
    // left to right.
    Element root = render_with_size("**a** *b* `c` [d](x) ~~e~~ f **[g](x)**", kTheme, kSize);
    const auto& row = kids(kids(root)[0]);
    // This has to stop the test on failure, since the lines below index up to 6.
    ASSERT_EQ(row.size(), 7u);
    const ui::TextStyle& strong = row[0].style().text;
    EXPECT_EQ(strong.weight, 700);
    EXPECT_EQ(strong.color, kTheme[Slot::TextStrong]);
    const ui::TextStyle& emphasis = row[1].style().text;
    EXPECT_EQ(emphasis.italic, true);
    EXPECT_EQ(emphasis.color, kTheme[Slot::Text]);
    // An unset weight differs from a normal one: the word box leaves it open rather than forcing a
    // value. The plain word and the link below are checked the same way.
    EXPECT_FALSE(emphasis.weight.has_value());
    const ui::Style& code = row[2].style();
    // Code is one pixel smaller than the text around it, here 12 against 13.
    EXPECT_EQ(code.text.size_px, kSize - 1);
    EXPECT_EQ(code.text.color, kTheme[Slot::TextStrong]);
    EXPECT_EQ(code.background, kTheme[Slot::Raised]);
    EXPECT_EQ(code.padding.left, 4);
    EXPECT_EQ(code.corner_radius, 3);
    // Only the presence of a font family is checked, so the test doesn't depend on which font is
    // chosen.
    EXPECT_TRUE(code.text.family.has_value());
    EXPECT_EQ(row[3].style().text.color, kTheme[Slot::Accent]);
    EXPECT_EQ(row[3].style().text.underline, true);
    EXPECT_EQ(row[4].style().text.color, kTheme[Slot::TextSecondary]);
    EXPECT_EQ(row[4].style().text.strikethrough, true);
    EXPECT_EQ(kids(row[4]).size(), 1u);  // the word alone: the font draws the line
    // The plain word follows a struck one, so this also shows that a style ends with its span.
    EXPECT_EQ(row[5].style().text.color, kTheme[Slot::Text]);
    EXPECT_FALSE(row[5].style().text.weight.has_value());
    // A link inside strong text is a link word: only the innermost style counts.
    EXPECT_EQ(row[6].style().text.color, kTheme[Slot::Accent]);
    EXPECT_FALSE(row[6].style().text.weight.has_value());
}

TEST(Markdown, HeadingsOfAnyLevelRenderAlike) {
    Element root = render_with_size("# big\n\n###### small", kTheme, kSize);
    for (const Element& heading : kids(root)) {
        // The path is heading, its line of words, then the first word. Levels 1 and 6 are the two
        // ends of the range, and both must give the plain text size.
        const Element& word = kids(kids(heading)[0])[0];
        EXPECT_EQ(word.style().text.color, kTheme[Slot::TextStrong]);
        EXPECT_EQ(word.style().text.size_px, kSize);
    }
}

TEST(Markdown, TableColumnsAlignAndBodyRowsAlternate) {
    Element root =
        render_with_size("| a | b | c |\n|:--|:-:|--:|\n| 1 | 2 | 3 |\n| 4 | 5 | 6 |\n| 7 | 8 | 9 |", kTheme, kSize);
    const Element& table = kids(root)[0];
    // One head row and three body rows. Three are needed to see the fill go off, on and off again.
    ASSERT_EQ(kids(table).size(), 4u);
    EXPECT_EQ(kids(table)[0].style().background, kTheme[Slot::Bar]);
    // Striping starts with an unfilled row: the first and third body rows have no background at
    // all, and only the second is Raised.
    EXPECT_FALSE(kids(table)[1].style().background.has_value());
    EXPECT_EQ(kids(table)[2].style().background, kTheme[Slot::Raised]);
    EXPECT_FALSE(kids(table)[3].style().background.has_value());
    for (std::size_t r = 0; r < kids(table).size(); ++r) {
        const auto& cells = kids(kids(table)[r]);
        ASSERT_EQ(cells.size(), 3u);
        // The alignment sits on the line of words inside the cell, not on the cell, and must be
        // the same in the head and in every body row.
        EXPECT_EQ(kids(cells[0])[0].style().justify, ui::Justify::Start);
        EXPECT_EQ(kids(cells[1])[0].style().justify, ui::Justify::Center);
        EXPECT_EQ(kids(cells[2])[0].style().justify, ui::Justify::End);
        const Element& word = kids(kids(cells[0])[0])[0];
        EXPECT_EQ(word.style().text.color, r == 0 ? kTheme[Slot::TextStrong] : kTheme[Slot::Text]);
        // Table text is smaller by half a unit: 13 - 13 / 26 = 12.5. The comparison allows for
        // float rounding in that division.
        EXPECT_FLOAT_EQ(*word.style().text.size_px, kSize - kSize / 26);
    }
}

TEST(Markdown, SizesScaleWithTheTextSize) {
    // At twice the base size every length below should be double its value at 13. The list's left
    // padding, for example, is 6 in `describe` and 12 here, and the code text is 12 there and 24
    // here.
    Element root = render_with_size("```py\nx\n```\n\n- a", kTheme, 26);  // u = 2
    EXPECT_EQ(root.style().gap, 12);
    const Element& code = kids(root)[0];
    EXPECT_EQ(code.style().corner_radius, 8);
    EXPECT_EQ(kids(code)[0].style().text.size_px, 20);
    EXPECT_EQ(kids(code)[0].style().padding.left, 16);
    EXPECT_EQ(kids(code)[1].style().text.size_px, 24);
    EXPECT_EQ(kids(code)[1].style().padding.top, 12);
    const Element& list = kids(root)[1];
    EXPECT_EQ(list.style().padding.left, 12);
    // The first child of an item is its marker, whose box has a fixed width of 16 units, so 32 px
    // at this size.
    EXPECT_EQ(kids(kids(list)[0])[0].style().width, ui::px(32));
}

TEST(Markdown, AdjacentSpansAreSeparateWordsThreePixelsApart) {
    // Unlike the tests above, this one needs positions, which come from laying out the tree in a
    // window. The application is set up before the window is made.
    ui_test::qt_app();
    ui::TestWindow window([](ui::Window&) {
        return ui::div().id("root").w(400).child(render_with_size("**bold**plain", kTheme, kSize));
    });
    const Element* root = window.find("root");
    ASSERT_NE(root, nullptr);
    // The steps down are the div, the rendered root, the paragraph and then its words.
    const auto& row = kids(kids(kids(*root)[0])[0]);
    ASSERT_EQ(row.size(), 2u);
    // The source has no space between the two spans, yet they are two boxes and get the same gap
    // as other neighbouring words.
    EXPECT_FLOAT_EQ(row[1].bounds().left() - row[0].bounds().right(), 3.0f);
    // Equal tops show that both words are on one line; without this the distance above would say
    // little.
    EXPECT_FLOAT_EQ(row[1].bounds().top(), row[0].bounds().top());
}

// Words wrap onto lines that start at the row's left edge, and in a right-aligned cell every
// line's last word ends at the cell's text edge: the 3 px are a gap between words only.
TEST(Markdown, WrappedWordsKeepTheRowEdges) {
    ui_test::qt_app();
    // This local name hides the helper function `words` for the rest of the test. The text is long
    // enough to wrap in both narrow boxes.
    const std::string words = "one two three four five six seven eight nine ten";
    ui::TestWindow window([&](ui::Window&) {
        return ui::div()
            .id("root")
            .items_start()
            .child(ui::div().id("para").w(90).child(render_with_size(words, kTheme, kSize)))
            .child(
                ui::div().id("table").w(120).child(render_with_size("| h |\n|--:|\n| " + words + " |", kTheme, kSize)));
    });
    window.draw();
    for (const char* id : {"para", "table"}) {
        const Element* box = window.find(id);
        ASSERT_NE(box, nullptr);
        // Following the last child leads through the rendered root to the paragraph. In the table
        // it leads to the last row and so past the head, whose single word could not wrap.
        const Element* row = box;
        while (!is_row(*row)) row = &kids(*row).back();
        const auto& line_words = kids(*row);
        std::size_t lines = 1;
        for (std::size_t i = 0; i < line_words.size(); ++i) {
            const ui::Bounds word = line_words[i].bounds();
            // A word ends its line if it is the last of all or if the next one lies lower. The
            // size test comes first, so the index stays in range.
            const bool line_end = i + 1 == line_words.size() || line_words[i + 1].bounds().top() > word.top();
            if (i > 0 && word.top() > line_words[i - 1].bounds().top()) {
                ++lines;
                // Only the paragraph starts its lines at the left edge; in the right-aligned cell
                // the free space is on the left.
                if (std::string(id) == "para") EXPECT_FLOAT_EQ(word.left(), row->bounds().left()) << i;
            } else if (i > 0) {
                // The gap is measured only between neighbours on one line, since across a line
                // break the difference has no meaning.
                EXPECT_FLOAT_EQ(word.left() - line_words[i - 1].bounds().right(), 3.0f) << i;
            }
            // If the 3 px were a margin after each word instead of a gap, the last word would stop
            // short of the edge and this would fail.
            if (std::string(id) == "table" && line_end) EXPECT_FLOAT_EQ(word.right(), row->bounds().right()) << i;
        }
        // At least three lines are required. If nothing wrapped, the checks on line starts would
        // be skipped and the test would prove little.
        EXPECT_GT(lines, 2u) << id;
    }
}

// Three outcomes are covered. A known name or a valid number gives its UTF-8 bytes, and one name
// gives two code points. A number past U+10FFFF, even one too large for 32 bits, gives U+FFFD. An
// unknown name or a number without digits comes back unchanged.
TEST(Markdown, DecodesEntityReferences) {
    const Case cases[] = {
        {"&amp;", "&"},
        {"&lt;", "<"},
        {"&nbsp;", "\xC2\xA0"},
        {"&NotEqualTilde;", "\xE2\x89\x82\xCC\xB8"},
        {"&#35;", "#"},
        {"&#X22;", "\""},
        {"&#x10FFFF;", "\xF4\x8F\xBF\xBF"},
        {"&#x110000;", "\xEF\xBF\xBD"},
        {"&#99999999999;", "\xEF\xBF\xBD"},
        {"&nosuch;", "&nosuch;"},
        {"&#;", "&#;"},
        {"&#xZ;", "&#xZ;"},
    };
    for (const Case& c : cases) EXPECT_EQ(decode_entity(c.markdown), c.expected) << c.markdown;
}

TEST(Markdown, SplitsWordsAtWhiteSpaceAndLineFeeds) {
    // The ideographic space U+3000 separates words just as a tab does, and white space at the ends
    // adds no empty words.
    EXPECT_EQ(split_words("  a\tb\u3000c "), (std::vector<std::string>{"a", "b", "c"}));
    // A line feed is kept as a word of its own, also at the end, because the renderer turns it
    // into a break.
    EXPECT_EQ(split_words("a\nb\n"), (std::vector<std::string>{"a", "\n", "b", "\n"}));
    EXPECT_TRUE(split_words(" \t ").empty());
}

// Lists nested past 32 levels add no more boxes; their words still show, in the deepest list kept.
TEST(Markdown, DeepListNestingKeepsTheWordsInAShallowTree) {
    std::string nested;
    // Each "- " on the same line opens one more list inside the last, so this asks for 40 levels,
    // 8 more than are kept.
    for (int i = 0; i < 40; ++i) nested += "- ";
    nested += "deep";
    std::string text = summary(nested);
    std::size_t lists = 0;
    // Each list puts "list(" into the summary once, so counting that text counts the boxes. The
    // search goes on one character after each match, or it would find the same one forever.
    for (std::size_t at = text.find("list("); at != std::string::npos; at = text.find("list(", at + 1)) ++lists;
    EXPECT_EQ(lists, 32u);
    EXPECT_NE(text.find("p:deep"), std::string::npos);
}

// Texts that stress the parser and the walker; each must give a tree that also lays out.
TEST(Markdown, HostileTextsRenderWithoutFailing) {
    ui_test::qt_app();
    // Quotes add no boxes, so ten thousand of them should still come down to the single paragraph
    // checked at the end.
    std::string quotes = std::string(10000, '>') + " deep";
    std::string dashes;
    for (int i = 0; i < 10000; ++i) dashes += "- ";
    dashes += "deep";
    std::string indented;
    // Each line is indented two spaces more than the one before, so the text grows with the square
    // of the line count: 2000 lines come to about 4 MB.
    for (int i = 0; i < 2000; ++i) indented += std::string(std::size_t(i) * 2, ' ') + "- level\n";
    std::string table = "|";
    for (int c = 0; c < 300; ++c) table += " h |";
    table += "\n|";
    for (int c = 0; c < 300; ++c) table += "---|";
    // The rows have three cells under a head of 300 columns, so most of the table consists of
    // cells that the text leaves out.
    for (int r = 0; r < 300; ++r) table += "\n| a | b | c |";
    std::string emphasis = std::string(5000, '*') + "x" + std::string(5000, '*');
    // The explicit length 3 keeps the zero byte in the string; built from the literal alone, it
    // would end after "a".
    const std::string texts[] = {
        quotes, dashes,         indented, table,    emphasis, "\xFF\xFE broken \xC3", std::string("a\0b", 3),
        "```",  "| a |\n|---|", "- [x]",  "1. \n2."};
    for (const std::string& text : texts) {
        // The tree is built once on its own and once inside the window, so a failure in building
        // can be told from one in layout or drawing.
        Element root = render_with_size(text, kTheme, kSize);
        ui::TestWindow window([&](ui::Window&) { return render_with_size(text, kTheme, kSize); }, {600, 400});
        window.draw();
        EXPECT_NE(window.window().root(), nullptr);
    }
    // Each of the two bad bytes at the start gives its own replacement character, and so does the
    // lead byte cut off at the end.
    EXPECT_EQ(summary("\xFF\xFE broken \xC3"), "p:\xEF\xBF\xBD\xEF\xBF\xBD broken \xEF\xBF\xBD");
    // The spaces in the expected text mean that the replaced zero byte stands as a separate word
    // between the other two.
    EXPECT_EQ(summary(std::string("a\0b", 3)), "p:a \xEF\xBF\xBD b");
    EXPECT_EQ(summary(quotes), "p:deep");
}

// ---- Code blocks in runs ----

// A code block or a table in runs of three lines or rows draws as the whole block does: with
// every run built, and with one run built between spaces as tall as the other runs measure.
TEST(BlockRuns, RunsDrawWhereTheWholeBlockDrawsThem) {
    ui_test::qt_app();
    // The 200 letters offer no place to break, which makes a line wider than the 400 px window.
    const std::string wide = std::string(200, 'w') + " tail";
    std::string table = "| name | **size** | note |\n|:--|--:|:-:|\n";
    for (int row = 0; row < 8; ++row)
        table += "| row " + std::to_string(row) + " | " + std::to_string(row * 7) + " | " +
                 (row == 3 ? "a note long enough to wrap over more than one line in its narrow column" : "`x`") +
                 " |\n";
    // The last field is the number of runs expected at three lines, rows or items each: seven
    // lines give 3 + 3 + 1, so 3 runs. Empty lines at the end of a block don't count: the second
    // case has ten lines, the last one empty, and nine of them make 3 runs.
    const struct {
        const char* name;
        std::string text;
        std::size_t runs;
    } cases[] = {
        {"lines", "```cpp\nint a;\nint b;\nint c;\nint d;\nint e;\nint f;\nint g;\n```\n", 3},
        {"empty lines at the ends of runs", "```\na\nb\n\n\nc\n\n\n\nd\n\n```", 3},
        {"lines wider than the box", "```txt\n" + wide + "\nx\ny\n" + wide + " " + wide + "\nz\n```", 2},
        {"tabs and blanks", "```\n\tone\n  two\n   \n\t\tthree\nfour  \n```", 2},
        {"an indented block", "    a\n    b\n\n    c\n    d\n", 2},
        {"an unclosed fence", "~~~\na\nb\nc\nd", 2},
        {"a table with a wrapped cell and striped rows", table, 3},
        {"a table with rows shorter than its head", "| a | b | c |\n|---|---|---|\n| 1 |\n| 2 | 3 |\n| 4 |\n| 5 |", 2},
        {"a list", "- a\n- b\n- c\n- d\n- e\n- f\n- g", 3},
        {"an ordered list of ones", "1. a\n1. b\n1. c\n1. d\n1. e", 2},
        {"an ordered list from 7 with parentheses", "7) a\n8) b\n9) c\n10) d\n11) e\n12) f\n13) g", 3},
        {"a loose list with nested blocks",
         "- first\n\n  more of first\n\n- second\n  - nested a\n  - nested b\n- " + wide +
             "\n- four\n\n  > quoted\n- five\n- **six**",
         2},
        {"a task list", "- [x] done\n- [ ] todo\n- [x] a\n- [ ] b", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::shared_ptr<const BlockRuns> runs = block_runs(c.text, 3);
        // A null result means the text can't be split, and the lines below use the pointer, so the
        // test stops here in that case.
        ASSERT_TRUE(runs);
        EXPECT_EQ(runs->size(), c.runs);

        ui::TestWindow whole([&](ui::Window&) { return render_with_size(c.text, kTheme, kSize); }, {400, 900});
        whole.draw();
        const QImage expected = whole.grab();
        // All runs are built and both spaces are zero, so the picture must equal the whole block's
        // pixel for pixel.
        ui::TestWindow built([&](ui::Window&) { return runs->box(0, runs->size(), 0, 0, kTheme, kSize); }, {400, 900});
        built.draw();
        EXPECT_TRUE(built.grab() == expected) << "every run built";

        // Run 1 alone: the spaces above and below it are the heights of the other runs' parts.
        const std::size_t shown = 1;
        // These live outside the callback because it fills them in while the window renders, and
        // the comparison after the drawing reads them.
        float above = 0, below = 0, head = 0, height = 0;
        ui::TestWindow spaced(
            [&](ui::Window& w) {
                const auto measure = [&](BoxPart part, std::size_t r) {
                    // The width of 400 has to equal the window's, since wrapped cells and items
                    // change height with the width.
                    return measured_height(w, runs->part(part, r, kTheme, kSize), 400, {});
                };
                // The callback may run more than once, and without this reset the sums would grow
                // with each pass.
                above = below = 0;
                // Each run left out adds its own height and one gap to the space on its side. With
                // three runs, the space above is run 0 plus a gap and the space below is run 2
                // plus a gap.
                for (std::size_t r = 0; r < runs->size(); ++r)
                    if (r != shown) (r < shown ? above : below) += measure(BoxPart::Sides, r) + runs->run_gap(kSize);
                head = measure(BoxPart::Top, 0);
                height = measure(BoxPart::Sides, shown);
                return runs->box(shown, shown + 1, above, below, kTheme, kSize);
            },
            {400, 900});
        spaced.draw();
        // The box's top, the run and what lies below the box draw as in the whole block.
        const QImage picture = spaced.grab();
        // The measured heights are fractions of pixels, while the pictures are compared in whole
        // rows, so each edge is rounded from the full sum rather than adding up rounded parts.
        const int run_top = int(std::lround(head + above));
        const int run_bottom = int(std::lround(head + above + height));
        const int box_end = int(std::lround(head + above + height + below));
        // An empty band would be skipped below, and the run itself would then go uncompared.
        EXPECT_LT(run_top, run_bottom);
        // The spaces standing in for the runs left out are not compared, as nothing is drawn
        // there. The last band, from the box's end to the window's bottom, shows whether the total
        // height is right.
        for (const auto& [from, to] :
             {std::pair{0, int(head)}, std::pair{run_top, run_bottom}, std::pair{box_end, 900}}) {
            if (from >= to) continue;  // a list's box has no top of its own
            // `QRect` takes a height as its last argument, not a bottom edge.
            const QRect band(0, from, 400, to - from);
            EXPECT_TRUE(picture.copy(band) == expected.copy(band)) << "rows " << from << " to " << to;
        }
    }

    // Texts that are not one long code block or table keep their one piece.
    const char* whole_pieces[] = {
        "a paragraph\nof\nmany\nlines\nand\nmore",
        "```\na\nb\nc\n```",                                // one run only
        "| a |\n|---|\n| 1 |\n| 2 |\n| 3 |",                // one run of rows only
        "intro\n```\na\nb\nc\nd\ne\nf\ng\n```",             // a paragraph above the block
        "- item\n\n  ```\n  a\n  b\n  c\n  d\n  e\n  ```",  // a block inside a list item
        "- [a]\n- b\n- c\n- d\n\n[a]: http://x",            // a link defined for all items
        "- a\n- b\n- c\n\n1. d\n2. e\n3. f",                // two lists
    };
    // The run length is 3 as above, so a block of exactly three lines or rows is one run and gives
    // null, where a fourth would make two.
    for (const char* text : whole_pieces) EXPECT_EQ(block_runs(text, 3), nullptr) << text;
}

// ---- The words of a paragraph that grows ----

// A paragraph read again only at its end reads as the whole text does, at every step of a text
// that grows a few bytes at a time: spans opened far back and closed later (a code span, an
// emphasis, a link's text), spans inside lines, breaks and entities, underscores inside and at
// the edge of words, and ends that make the text something other than one paragraph (a heading
// underline, a list, a blank line, a table).
TEST(Markdown, AGrowingParagraphReadAtItsEndReadsAsTheWholeText) {
    // The number in each line makes the lines differ, so a word taken from the wrong line doesn't
    // compare equal by chance.
    const auto lines = [](int count, const std::string& line) {
        std::string text;
        for (int n = 0; n < count; ++n) text += "Line " + std::to_string(n) + " " + line + "\n";
        return text;
    };
    const std::string styled = "has **strong words**, `code`, a [link](x) and snake_case in it.";
    const auto logged = [](int count) {
        std::string text;
        // The remainder keeps the number between 10 and 59, so it has two digits on every line.
        for (int n = 0; n < count; ++n) text += "2026-12-17T01:" + std::to_string(10 + n % 50) + " worker handled it\n";
        return text;
    };
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"styled lines", lines(400, styled)},
        {"a code span open across many lines", "``opened " + lines(200, styled) + " closed`` after"},
        {"an emphasis open across many lines", "*opened " + lines(200, "plain words") + " closed* after"},
        {"a link's text open across many lines", "[opened " + lines(200, "plain words") + " closed](x) after"},
        {"breaks and entities", lines(300, "a &amp; b &#65; c  ") + "end\\\nmore"},
        {"underscores", lines(200, "_lead and trail_ and in_side words") + "_open " + lines(50, "x")},
        {"a heading underline", lines(200, styled) + "===\nafter"},
        {"a list", lines(200, styled) + "- item\n1. one"},
        {"a blank line", lines(200, styled) + "\nnext paragraph"},
        {"a table", lines(200, styled) + "a | b\n--|--\n1 | 2"},
        {"lines of a log, and a list", logged(300) + "1. one\n2) two"},
    };
    const auto same = [](const std::optional<ParagraphWords>& a, const std::optional<ParagraphWords>& b) {
        // Both being empty counts as equal: once the text is no longer one paragraph, both ways of
        // reading must say so.
        if (a.has_value() != b.has_value()) return false;
        if (!a) return true;
        // The sizes are compared before the loop, which indexes both lists with one counter.
        if (a->chars != b->chars || a->size() != b->size()) return false;
        for (std::size_t i = 0; i < a->size(); ++i) {
            const auto &x = a->words[i], &y = b->words[i];
            // The place in the source is compared as well as the text and style, so a word that
            // reads right but points to the wrong bytes still fails.
            if (x.start != y.start || x.size != y.size || x.style != y.style || x.source != y.source) return false;
        }
        return true;
    };
    for (const auto& [name, text] : cases) {
        SCOPED_TRACE(name);
        std::string before;
        std::optional<ParagraphWords> words;
        // The limit lies one step past the end so that the last round shows the complete text. For
        // 100 bytes the rounds show 37, 74 and 100.
        for (std::size_t shown = 37; shown < text.size() + 37; shown += 37) {
            // The cut falls wherever the count lands, so a step may end inside an entity, a marker
            // or a word that the next step completes.
            const std::string now = text.substr(0, std::min(shown, text.size()));
            const std::optional<ParagraphWords> whole = paragraph_words(now);
            // Without words from the step before, there is nothing to continue from, and the full
            // reading is taken as it is.
            const std::optional<ParagraphWords> after = words ? paragraph_words_after(now, before, *words) : whole;
            ASSERT_TRUE(same(after, whole)) << "after " << now.size() << " bytes";
            // The text and its words move on together, because the next call takes the words as
            // those of exactly this earlier text.
            before = now;
            // The next step continues from this result and not from the full reading, so the steps
            // form a chain, as they do while a text grows.
            words = after;
            if (!words) words = paragraph_words(now);
        }
    }
}

}  // namespace
}  // namespace zanfold::views::markdown
