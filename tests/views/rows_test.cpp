// Row splitting, diff classes, plain-text wrapping and the row window: pure functions over texts.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "views/code_view.h"
#include "views/diff_view.h"
#include "views/plain_text_view.h"
#include "views/render_cache.h"
#include "views_test_support.h"
#include "views/text_layout.h"

namespace zanfold::views {
namespace {

using RowList = std::vector<std::string>;

TEST(CodeRows, SplitAfterEveryLineFeedKeepingCarriageReturns) {
    struct Case {
        std::string text;
        RowList lines;
        std::vector<std::size_t> starts;
    };
    const Case cases[] = {
        {"", {""}, {0}},
        {"a", {"a"}, {0}},
        {"a\n", {"a"}, {0}},
        {"a\n\n", {"a", ""}, {0, 2}},
        {"\n", {""}, {0}},
        {"ab\r\ncd\r\n", {"ab\r", "cd\r"}, {0, 4}},
        {"a\rb\nc", {"a\rb", "c"}, {0, 4}},
        {"\t x\n\xff\xfe\n", {"\t x", "\xff\xfe"}, {0, 4}},
    };
    for (const Case& c : cases) {
        const views::Rows rows = split_code_rows(c.text);
        EXPECT_EQ(rows.texts(), c.lines) << testing::PrintToString(c.text);
        std::vector<std::size_t> starts;
        for (std::size_t row = 0; row < rows.size(); ++row) starts.push_back(rows.start(row));
        EXPECT_EQ(starts, c.starts) << testing::PrintToString(c.text);
    }
}

// The rows read from a text through its sparse index are the rows text::split_lines cuts, at every
// place of the index (first, within and last of a stride) and past the last row.
TEST(CodeRows, RowsOfALongTextAreTheLinesOfTheTextWhereverTheIndexFallsAndPastTheEnd) {
    std::string text;
    for (int line = 0; line < 1000; ++line)
        text += std::string(std::size_t(line % 7), 'x') + (line % 5 ? "\n" : "\r\n");
    const std::string ends[] = {"", "tail without a feed", "\r"};
    for (const std::string& end : ends) {
        const std::string whole = text + end;
        for (const auto mode : {text::CarriageReturn::Keep, text::CarriageReturn::Drop}) {
            SCOPED_TRACE(testing::PrintToString(end) + (mode == text::CarriageReturn::Keep ? " kept" : " dropped"));
            const std::vector<std::string_view> lines = text::split_lines(whole, mode);
            const views::Rows rows = views::Rows::of_text(SharedText(whole), mode, false);
            ASSERT_EQ(rows.size(), lines.size());
            for (std::size_t row = 0; row < lines.size(); ++row) {
                ASSERT_EQ(rows[row], lines[row]) << row;
                ASSERT_EQ(rows.start(row), std::size_t(lines[row].data() - whole.data())) << row;
            }
            EXPECT_EQ(rows[lines.size()], "");
            EXPECT_EQ(rows[lines.size() + 100], "");
        }
    }
    EXPECT_EQ(views::Rows::of_text(SharedText(""), text::CarriageReturn::Keep, false).size(), 0u);
    EXPECT_EQ(views::Rows::of_text(SharedText(""), text::CarriageReturn::Keep, true).size(), 1u);
}

TEST(CodeRows, RowRunsFillGapsInPlainAndFallBackWhenRunsDoNotCover) {
    const Rgba plain = rgba_hex("ffffff");
    const Rgba red = rgba_hex("ff0000");
    const Rgba blue = rgba_hex("0000ff");
    // "fn a\nb c": runs "fn" red [0,2), "a" blue [3,4), "c" red [7,8); row 1 is [5, 8).
    const std::vector<highlight::HighlightRun> runs = {
        {red, 0, 2}, {plain, 2, 3}, {blue, 3, 4}, {plain, 4, 7}, {red, 7, 8}};
    EXPECT_EQ(row_runs(runs, 0, 4, plain), (std::vector<ColorRun>{{2, red}, {1, plain}, {1, blue}}));
    EXPECT_EQ(row_runs(runs, 5, 8, plain), (std::vector<ColorRun>{{2, plain}, {1, red}}));
    // A run across the row boundary is cut to the row.
    const std::vector<highlight::HighlightRun> spanning = {{blue, 0, 10}};
    EXPECT_EQ(row_runs(spanning, 3, 6, plain), (std::vector<ColorRun>{{3, blue}}));
    // No runs (plain text, or a language without highlighting): one plain run.
    EXPECT_EQ(row_runs({}, 4, 9, plain), (std::vector<ColorRun>{{5, plain}}));
    EXPECT_TRUE(row_runs({}, 4, 4, plain).empty());
    // Overlapping runs do not add up to the row: one plain run instead.
    const std::vector<highlight::HighlightRun> overlapping = {{red, 0, 3}, {blue, 1, 4}};
    EXPECT_EQ(row_runs(overlapping, 0, 4, plain), (std::vector<ColorRun>{{4, plain}}));
}

TEST(DiffRows, SplitDropsLineBreaksAndTheFinalEmptyRow) {
    const std::pair<std::string, RowList> cases[] = {
        {"", {}},
        {"\n", {""}},
        {"a\nb", {"a", "b"}},
        {"a\nb\n", {"a", "b"}},
        {"a\r\n+b\r\n", {"a", "+b"}},
        {"a\n\n", {"a", ""}},
        {"a\rb\n", {"a\rb"}},
    };
    for (const auto& [text, rows] : cases) EXPECT_EQ(split_diff_rows(text), rows) << testing::PrintToString(text);
}

TEST(DiffRows, ClassesByFirstCharacters) {
    const std::pair<const char*, DiffLineKind> cases[] = {
        {"", DiffLineKind::Context},
        {"@@", DiffLineKind::Hunk},
        {"@@ -1,3 +1,4 @@ fn main", DiffLineKind::Hunk},
        {"@", DiffLineKind::Context},
        {"+", DiffLineKind::Added},
        {"++", DiffLineKind::Added},
        {"+++", DiffLineKind::FileHeader},
        {"+++ b/src/main.rs", DiffLineKind::FileHeader},
        {"-", DiffLineKind::Removed},
        {"--", DiffLineKind::Removed},
        {"---x", DiffLineKind::FileHeader},
        {"diff", DiffLineKind::Context},
        {"diffx", DiffLineKind::Context},
        {"diff a", DiffLineKind::FileHeader},
        {"diff --git a/x b/x", DiffLineKind::FileHeader},
        {" context", DiffLineKind::Context},
        {"index 1234..5678", DiffLineKind::Context},
    };
    for (const auto& [row, kind] : cases) EXPECT_EQ(classify_diff_row(row), kind) << row;
}

TEST(PlainText, WrapsWordsGreedily) {
    struct Case {
        std::string text;
        std::size_t columns;
        RowList rows;
    };
    const Case cases[] = {
        {"a  b", 12, {"a b"}},
        {"\n", 12, {"", ""}},
        {"   ", 12, {""}},
        {"", 12, {""}},
        {"aaaaaaaaaaaa b", 12, {"aaaaaaaaaaaa", "b"}},
        {"aaaaa bbbbbb", 12, {"aaaaa bbbbbb"}},
        {"aaaaa bbbbbbb", 12, {"aaaaa", "bbbbbbb"}},
        {"averyveryverylongword x", 12, {"averyveryverylongword", "x"}},
        {"  lead\ttab\r\n", 40, {"lead tab", ""}},
        {"a\n   \nb", 12, {"a", "b"}},
        // Characters, not bytes: twelve two-byte letters fill one row.
        {"éééééééééééé é", 12, {"éééééééééééé", "é"}},
    };
    for (const Case& c : cases) EXPECT_EQ(wrap_plain_text(c.text, c.columns), c.rows) << testing::PrintToString(c.text);
}

TEST(PlainText, ColumnsFollowTheWidthButNeverGoBelowTwelve) {
    const struct {
        float width, font_size;
        std::size_t columns;
    } cases[] = {
        {400, 12.5f, 57},  // (400 − 28) / 6.5 = 57.2
        {100, 10, 13},     // 72 / 5.2 = 13.8
        {30, 12.5f, 12},   // a very narrow view
        {0, 12.5f, 12},
        {-500, 12.5f, 12},
        {400, 0, 12},
        {1e30f, 12.5f, 1000000000},
        // Computed in floats and then cut: each of these holds a whole number of columns in floats and
        // falls just short of it in doubles (123.5 / 4.94 is 24.99… in doubles, 25.0000019 in floats).
        {151.5f, 9.5f, 25},
        {171, 11, 25},
        {223, 15, 25},
        {522, 9.5f, 100},
        {886, 11, 150},
    };
    for (const auto& c : cases)
        EXPECT_EQ(wrap_columns(c.width, c.font_size), c.columns) << c.width << " " << c.font_size;
}

TEST(RowWindow, VisibleRowsAndEightMoreEachSideClampedToTheRows) {
    const struct {
        std::size_t rows;
        float scroll, line_height, height;
        std::optional<RowSpan> window;
    } cases[] = {
        {1000, 0, 17, 300, RowSpan{0, 26}},       // ceil(294 / 17) + 8 = 26
        {1000, 1700, 17, 300, RowSpan{91, 126}},  // floor(1694 / 17) − 8 = 91
        {10, 0, 17, 300, RowSpan{0, 9}},
        {1000, 1e9f, 17, 300, RowSpan{999, 999}},  // scrolled past the text: the last row
        {1, 0, 17, 300, RowSpan{0, 0}},
        {0, 0, 17, 300, std::nullopt},
        {1000, 0, 0, 300, RowSpan{0, 302}},  // line height taken as at least 1
        {1000, 0, 17, -100, RowSpan{0, 2}},  // a body with a negative height
        {1000, std::nanf(""), 17, 300, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(row_window(c.rows, c.scroll, c.line_height, c.height), c.window)
            << c.rows << " rows, scroll " << c.scroll << ", h " << c.line_height << ", H " << c.height;
    }
}

TEST(RowWindow, OverlappingRowsTouchTheViewBand) {
    // Row r covers [6 + 17r − scroll, 23 + 17r − scroll] in a view [0, 100].
    EXPECT_EQ(overlapping_rows(100, 6, 17, 0, 100), (RowSpan{0, 5}));       // row 5 starts at 91
    EXPECT_EQ(overlapping_rows(100, 6 - 40, 17, 0, 100), (RowSpan{1, 7}));  // row 1 ends at 0, row 7 starts at 85
    EXPECT_EQ(overlapping_rows(3, 6, 17, 0, 100), (RowSpan{0, 2}));
    EXPECT_EQ(overlapping_rows(3, 6 - 1000, 17, 0, 100), std::nullopt);
    EXPECT_EQ(overlapping_rows(3, 200, 17, 0, 100), std::nullopt);
    EXPECT_EQ(overlapping_rows(0, 6, 17, 0, 100), std::nullopt);
}

}  // namespace
}  // namespace zanfold::views

namespace zanfold::views {
namespace {

// The rows of a window are looked at and shaped when they are not current, and looked at again
// only after the shaped rows changed: new colours, another key, another window, or a row put by
// rows shaped ahead.
TEST(ShapeRows, ShapesWhatIsNotCurrentAndLooksAgainOnlyAfterAChange) {
    views_test::app();
    CodeRenderCache entry;
    refresh_entry(entry, 1, 11, [](CodeRenderCache& e) {
        std::string text;
        for (int i = 0; i < 40; ++i) text += "row " + std::to_string(i) + "\n";
        e.lines = std::make_shared<const Rows>(split_code_rows(SharedText(text)));
    });
    const RowFont font = mono_font(12);
    std::size_t calls = 0;
    const auto shape = [&](std::size_t row) {
        ++calls;
        return std::make_shared<const ShapedRow>(std::string((*entry.lines)[row]), std::vector<ColorRun>{}, font);
    };
    struct Step {
        const char* name;
        std::function<void()> change;
        RowSpan window;
        std::size_t shaped;
    };
    const Step steps[] = {
        {"the first look", [] {}, {0, 9}, 10},
        {"the same window again", [] {}, {0, 9}, 0},
        {"a window inside it", [] {}, {2, 7}, 0},
        {"a window reaching past it", [] {}, {5, 14}, 5},
        {"new colours", [&] { entry.shaped.mark_stale(); }, {5, 14}, 10},
        {"a row dropped elsewhere",
         [&] {
             entry.shaped.trim({30, 30}, 0, 0);
         },
         {5, 14},
         10},
        {"another key", [&] { refresh_entry(entry, 1, 12, [](CodeRenderCache&) {}); }, {5, 14}, 10},
        {"back to the first key, its rows kept",
         [&] { refresh_entry(entry, 1, 11, [](CodeRenderCache&) {}); },
         {5, 14},
         0},
        {"a row put by rows shaped ahead", [&] { entry.shaped.put(20, nullptr); }, {5, 14}, 0},
    };
    for (const Step& step : steps) {
        step.change();
        calls = 0;
        EXPECT_EQ(shape_rows(entry, step.window, shape), step.shaped) << step.name;
        EXPECT_EQ(calls, step.shaped) << step.name;
        for (std::size_t row = step.window.first; row <= step.window.last; ++row)
            EXPECT_TRUE(entry.shaped.current(row)) << step.name << ": row " << row;
    }
}

}  // namespace
}  // namespace zanfold::views
