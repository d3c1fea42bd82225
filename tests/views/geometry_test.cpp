// Geometry of what the views paint: the highlighted band, comment markers (an empty diff's stand
// on row 0), selection quads, and hit tests from a window point to (row, byte).
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include <limits>
#include <memory>
#include <thread>

#include "views/render_cache.h"
#include "views/view_paint.h"
#include "views_test_support.h"

namespace zanfold::views {
namespace {

using ui::Bounds;

TEST(Band, CountsFromStartingLineButNeverBelowLineOne) {
    const struct {
        std::array<std::uint32_t, 2> range;
        std::uint32_t starting_line;
        std::size_t rows;
        std::optional<RowSpan> band;
    } cases[] = {
        {{1, 1}, 1, 5, RowSpan{0, 0}},    {{12, 14}, 10, 20, RowSpan{2, 4}},
        {{2, 3}, 0, 5, RowSpan{1, 2}},     // starting line 0 still counts the band from line 1
        {{1, 4}, 5, 10, std::nullopt},     // ends before the first line
        {{3, 7}, 5, 10, RowSpan{0, 2}},    // starts before it: from row 0
        {{8, 100}, 1, 10, RowSpan{7, 9}},  // cut at the last row
        {{50, 60}, 1, 10, RowSpan{9, 9}}, {{9, 3}, 1, 10, std::nullopt},  // reversed
    };
    for (const auto& c : cases)
        EXPECT_EQ(band_rows(c.range, c.starting_line, c.rows), c.band) << c.range[0] << "-" << c.range[1];
}

TEST(Markers, OpenCommentsMarkTheirRowsCutAtTheLastRow) {
    const auto comment = [](std::uint64_t start, std::uint64_t end, bool resolved = false) {
        blocks::Comment c;
        c.start_line = start;
        c.end_line = end;
        c.resolved = resolved;
        return c;
    };
    const struct {
        blocks::Comment comment;
        std::size_t rows;
        std::optional<RowSpan> marked;
    } cases[] = {
        {comment(2, 4), 10, RowSpan{2, 4}},
        {comment(2, 4, true), 10, std::nullopt},
        {comment(8, 30), 10, RowSpan{8, 9}},
        {comment(20, 30), 10, RowSpan{9, 9}},  // past the end: on the last row only when it reaches it
        {comment(20, 5), 10, std::nullopt},
        {comment(0, 0), 0, RowSpan{0, 0}},  // an empty diff: on row 0's place
        {comment(3, 9), 0, RowSpan{0, 0}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(marker_rows(c.comment, c.rows), c.marked) << c.comment.start_line << "-" << c.comment.end_line;

    const auto [bar, fill] = marker_quads({2, 4}, 100, 400, 6, 17);
    EXPECT_EQ(bar, (Bounds{{100, 40}, {3, 51}}));
    EXPECT_EQ(fill, (Bounds{{103, 40}, {397, 51}}));
    EXPECT_EQ(marker_fill_color(Theme::dark()), rgba_hex("e5c07b14"));
    EXPECT_EQ(marker_fill_color(Theme::light()), rgba_hex("e5c07b22"));
}

// Rows "hello", "" and "world", shaped as a view shapes them.
struct ShapedFixture : testing::Test {
    void SetUp() override {
        views_test::app();
        const RowFont font(mono_style(12.5f, 17, rgba_hex("ffffff")));
        lines = std::make_shared<const Rows>(std::vector<std::string>{"hello", "", "world"});
        for (std::size_t row = 0; row < lines->size(); ++row) {
            const std::string line((*lines)[row]);
            shaped.put(row, line.empty()
                                ? nullptr
                                : std::make_shared<const ShapedRow>(line, single_run(line, rgba_hex("ffffff")), font));
        }
    }
    float x(std::size_t row, std::size_t byte) const { return shaped[row]->x_for_index(byte); }
    RowTexts lines;
    ShapedRows shaped;
};

TEST_F(ShapedFixture, SelectionQuadsRunToTheLineEndPlusSixAndStopAtTheLastRow) {
    const SelectionFrame frame{100, 10, 17, 1000};
    // Within one row: from byte 1 to byte 4.
    auto one = selection_quads(shaped, 3, {0, 1}, {0, 4}, frame);
    ASSERT_EQ(one.size(), 1u);
    EXPECT_FLOAT_EQ(one[0].left(), 100 + x(0, 1));
    EXPECT_FLOAT_EQ(one[0].size.width, x(0, 4) - x(0, 1));
    EXPECT_EQ(one[0].top(), 10);
    EXPECT_EQ(one[0].size.height, 17);
    // Over three rows to a cursor far past the last row: the empty row gets the 6 px gap only.
    auto many = selection_quads(shaped, 3, {0, 2}, {9, 3}, frame);
    ASSERT_EQ(many.size(), 3u);
    EXPECT_FLOAT_EQ(many[0].size.width, x(0, 5) + 6 - x(0, 2));
    EXPECT_EQ(many[1], (Bounds{{100, 27}, {6, 17}}));
    EXPECT_FLOAT_EQ(many[2].size.width, x(2, 5) + 6);
    EXPECT_EQ(many[2].top(), 44);
    // The right edge cuts the quad.
    auto cut = selection_quads(shaped, 3, {0, 0}, {1, 0}, {100, 10, 17, 100 + x(0, 2)});
    ASSERT_FALSE(cut.empty());
    EXPECT_FLOAT_EQ(cut[0].size.width, x(0, 2));
    // Nothing for a reversed range, a range past the rows, or rows without shaping.
    EXPECT_TRUE(selection_quads(shaped, 3, {2, 0}, {1, 0}, frame).empty());
    EXPECT_TRUE(selection_quads(shaped, 3, {5, 0}, {6, 0}, frame).empty());
    EXPECT_TRUE(selection_quads(shaped, 0, {0, 0}, {0, 3}, frame).empty());
    // A span is ordered before painting, and an empty one is not a selection.
    TextSpan span{{2, 1}, {0, 3}};
    EXPECT_EQ(span.start(), (TextPosition{0, 3}));
    EXPECT_EQ(span.end(), (TextPosition{2, 1}));
    EXPECT_TRUE((TextSpan{{1, 2}, {1, 2}}).empty());
}

TEST_F(ShapedFixture, SelectionQuadsCoverOnlyTheRowsInTheBand) {
    // Ten million rows selected whole, rows 17 apart from y 10; the band shows rows 1000 to 1003.
    constexpr std::size_t kRows = 10'000'000;
    const float band_top = 10 + 17 * 1000 + 3;
    const SelectionFrame frame{100, 10, 17, 1000, band_top, band_top + 17 * 3};
    const struct {
        const char* name;
        TextPosition start, end;
        std::vector<float> tops;  // the quads' tops, in order
    } cases[] = {
        {"all rows", {0, 0}, {kRows - 1, 0}, {10 + 17 * 1000, 10 + 17 * 1001, 10 + 17 * 1002, 10 + 17 * 1003}},
        {"from inside the band", {1002, 0}, {kRows + 5, 0}, {10 + 17 * 1002, 10 + 17 * 1003}},
        {"to inside the band", {3, 0}, {1001, 4}, {10 + 17 * 1000}},  // the last row ends at byte 4 of none: 0 wide
        {"wholly above the band", {0, 0}, {999, 0}, {}},
        {"wholly below the band", {1004, 0}, {kRows - 1, 0}, {}},
    };
    for (const auto& c : cases) {
        std::vector<float> tops;
        for (const Bounds& quad : selection_quads(shaped, kRows, c.start, c.end, frame)) tops.push_back(quad.top());
        EXPECT_EQ(tops, c.tops) << c.name;
    }
    // The rows in the band keep the widths they have without a band.
    const SelectionFrame open{100, 10, 17, 1000};
    EXPECT_EQ(selection_quads(shaped, 3, {0, 2}, {2, 3}, {100, 10, 17, 1000, 10, 10 + 17 * 3}),
              selection_quads(shaped, 3, {0, 2}, {2, 3}, open));
    EXPECT_EQ(selection_quads(shaped, 3, {0, 2}, {2, 3}, {100, 10, 17, 1000, 28, 30}).size(), 1u) << "row 1 only";
}

TEST_F(ShapedFixture, HitTestMapsPointsToRowAndByte) {
    TextLayout layout{shaped, lines, {50, 20}, {400, 300}, 17, 6, 110, 0};
    const float row_y = 20 + 6 + 8;  // the middle of row 0
    const struct {
        float x, y;
        TextPosition at;
    } cases[] = {
        {10, row_y, {0, 0}},                    // left of the text area
        {110, row_y, {0, 0}},                   // the text's left edge
        {110 + x(0, 2) + 0.3f, row_y, {0, 2}},  // just right of byte 2
        {110 + x(0, 5) + 200, row_y, {0, 5}},   // past the line's end
        {200, row_y + 17, {1, 0}},              // an empty row
        {110 + x(2, 3) - 0.3f, row_y + 34, {2, 3}},
        {110 + x(2, 1), 5000, {2, 1}},  // below the last row: the last row
        {110 + x(0, 1), -500, {0, 1}},  // above the first row: row 0
    };
    for (const auto& c : cases) EXPECT_EQ(layout.hit_test(c.x, c.y), c.at) << c.x << ", " << c.y;
    // Scrolling moves the rows up.
    layout.scroll = 34;
    EXPECT_EQ(layout.hit_test(110, row_y).row, 2u);
    // Without rows every point is (0, 0); a row outside the shaped window answers byte 0.
    EXPECT_EQ(TextLayout{}.hit_test(300, 300), (TextPosition{0, 0}));
    layout.shaped.put(2, nullptr);
    EXPECT_EQ(layout.hit_test(300, row_y), (TextPosition{2, 0}));
}

TEST_F(ShapedFixture, ByteOffsetsStayInTheRowForMultiByteAndInvalidText) {
    // "é" (2 bytes), an emoji (4 bytes, two UTF-16 units), a stray byte and a truncated sequence.
    const std::string row =
        "a\xc3\xa9"
        "b\xf0\x9f\x98\x80"
        "c\xff"
        "d\xe2\x82";
    ShapedRow line(row, single_run(row, rgba_hex("ffffff")), mono_font(12.5f));
    std::vector<std::size_t> hits;
    for (float px = -5; px < line.width() + 20; px += 0.5f) {
        const std::size_t byte = line.index_for_x(px);
        ASSERT_LE(byte, row.size());
        ASSERT_TRUE(text::is_char_boundary(row, byte)) << byte;
        if (hits.empty() || hits.back() != byte) hits.push_back(byte);
    }
    EXPECT_EQ(hits.front(), 0u);
    EXPECT_EQ(hits.back(), row.size());
    // x grows with the byte offset and ends at the width.
    for (std::size_t byte = 1; byte <= row.size(); ++byte)
        EXPECT_GE(line.x_for_index(byte), line.x_for_index(byte - 1));
    EXPECT_EQ(line.x_for_index(row.size()), line.width());
}

// A row shaped at one size and moved to another is the row shaped there: the same pixels, width
// and cursor places, for each family and the sizes a zoom passes. A row that only shaping can
// place (a fallback font, combining marks) is not moved.
TEST(RowsResized, AMovedRowPaintsAndMapsAsTheRowShapedAtItsSize) {
    views_test::app();
    const std::vector<std::string> movable = {
        "    pub fn item_42(x: u32) -> u32 { x.wrapping_mul(7) + 7 } // a != b, c >= d, e === f",
        "\tint x = 1;\t\t// tabs stop every four cells",
        "trailing blanks   ",
        "caf\xc3\xa9 na\xc3\xafve",
    };
    const std::vector<std::string> unmovable = {
        "\xe4\xb8\xad\xe6\x96\x87\xe5\xad\x97 wide characters",
        "\xf0\x9f\x98\x80 an emoji",
    };
    const std::vector<ColorRun> colours = {
        {4, rgba_hex("ff0000ff")}, {6, rgba_hex("00ff00ff")}, {200, rgba_hex("ffffffff")}};
    const auto runs_of = [&](const std::string& text) {
        std::vector<ColorRun> out;
        std::size_t left = text.size();
        for (ColorRun run : colours) {
            run.length = std::min(run.length, left);
            left -= run.length;
            if (run.length) out.push_back(run);
        }
        return out;
    };
    const auto picture = [](const ShapedRow& row) {
        QImage image(900, 40, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::black);
        QPainter painter(&image);
        row.paint(painter, {3, 2}, 30);
        return image;
    };
    const std::pair<float, float> steps[] = {
        {12.5f, 10.4167f}, {10.4167f, 8.6806f}, {8.6806f, 8.0f}, {8.0f, 22.0f}, {12.5f, 15.0f}};
    for (const char* family : {"Ioskeley Mono", "Lilex"}) {
        const auto font_at = [&](float size) {
            ui::ResolvedTextStyle style = mono_style(size, 0, Rgba{});
            style.family = family;
            return std::make_unique<RowFont>(style);
        };
        for (const auto& [from, to] : steps) {
            const auto before = font_at(from), after = font_at(to);
            for (const std::string& text : movable) {
                const auto earlier = std::make_shared<const ShapedRow>(text, runs_of(text), *before);
                const ShapedRow fresh(text, runs_of(text), *after);
                const auto moved = ShapedRow::resized(earlier, *after);
                ASSERT_TRUE(moved) << family << " " << from << " -> " << to << ": " << text;
                EXPECT_EQ(picture(*moved), picture(fresh)) << family << " " << from << " -> " << to << ": " << text;
                EXPECT_NE(picture(fresh), picture(ShapedRow("", {}, *after))) << text;
                EXPECT_EQ(moved->width(), fresh.width()) << text;
                for (std::size_t byte = 0; byte <= text.size(); ++byte)
                    EXPECT_EQ(moved->x_for_index(byte), fresh.x_for_index(byte)) << text << " byte " << byte;
                for (float x = -2; x < fresh.width() + 10; x += 1.3f)
                    EXPECT_EQ(moved->index_for_x(x), fresh.index_for_x(x)) << text << " x " << x;
                // A moved row moves again, and maps as the row shaped at that size too.
                const auto back = ShapedRow::resized(moved, *before);
                ASSERT_TRUE(back);
                EXPECT_EQ(picture(*back), picture(*earlier)) << text;
                for (std::size_t byte = 0; byte <= text.size(); ++byte)
                    EXPECT_EQ(back->x_for_index(byte), earlier->x_for_index(byte)) << text << " byte " << byte;
            }
            for (const std::string& text : unmovable) {
                EXPECT_FALSE(
                    ShapedRow::resized(std::make_shared<const ShapedRow>(text, runs_of(text), *before), *after))
                    << text;
                const auto cells = ShapedRow::shape_cells(text, runs_of(text), *before);
                EXPECT_FALSE(cells && ShapedRow::from_cells(*cells, *after)) << text;
            }
        }
        // Rows shaped as cells on another thread, in the one size rows are shaped ahead in, come
        // back at each size as the rows shaped there.
        std::vector<std::shared_ptr<const RowCells>> shaped_apart(movable.size());
        std::thread([&] {
            const auto ahead = font_at(kAheadFontSize);
            for (std::size_t i = 0; i < movable.size(); ++i)
                shaped_apart[i] = ShapedRow::shape_cells(movable[i], runs_of(movable[i]), *ahead);
        }).join();
        for (const float size : {8.0f, 8.6806f, 12.5f, 16.0f, 22.0f}) {
            const auto at = font_at(size);
            for (std::size_t i = 0; i < movable.size(); ++i) {
                const std::string& text = movable[i];
                ASSERT_TRUE(shaped_apart[i]) << family << ": " << text;
                const auto row = ShapedRow::from_cells(*shaped_apart[i], *at);
                ASSERT_TRUE(row) << family << " " << size << ": " << text;
                const ShapedRow fresh(text, runs_of(text), *at);
                EXPECT_EQ(picture(*row), picture(fresh)) << family << " " << size << ": " << text;
                EXPECT_EQ(row->width(), fresh.width()) << text;
                for (std::size_t byte = 0; byte <= text.size(); ++byte)
                    EXPECT_EQ(row->x_for_index(byte), fresh.x_for_index(byte)) << text << " byte " << byte;
                for (float x = -2; x < fresh.width() + 10; x += 1.3f)
                    EXPECT_EQ(row->index_for_x(x), fresh.index_for_x(x)) << text << " x " << x;
            }
        }
        // Another family is shaped anew.
        ui::ResolvedTextStyle other = mono_style(10, 0, Rgba{});
        other.family = std::string(family) == "Lilex" ? "Ioskeley Mono" : "Lilex";
        EXPECT_FALSE(ShapedRow::resized(
            std::make_shared<const ShapedRow>(movable[0], runs_of(movable[0]), *font_at(12.5f)), RowFont(other)));
        EXPECT_FALSE(ShapedRow::from_cells(*ShapedRow::shape_cells(movable[0], runs_of(movable[0]), *font_at(12.5f)),
                                           RowFont(other)));
    }
}

// A narrow view leaves out the glyphs past its right edge, and paints what it painted with them:
// long code, a right-to-left row, combining marks and wide characters, cut at many places.
TEST(RowsCut, GlyphsPastTheClipAreLeftOutAndThePixelsStay) {
    views_test::app();
    const RowFont font(mono_style(12.5f, 17, rgba_hex("ffffff")));
    const std::vector<std::string> texts = {
        std::string(60, 'x') + " pub fn item_42(x: u32) -> u32 { x.wrapping_mul(7) + 7 }",
        "\xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d \xd7\xa2\xd7\x95\xd7\x9c\xd7\x9d then latin text after it, long enough",
        "e\xcc\x81"
        "e\xcc\x81"
        "e\xcc\x81 \xe4\xb8\xad\xe6\x96\x87\xe5\xad\x97 \xf0\x9f\x98\x80 \tand a tab",
    };
    ShapedRows shaped;
    for (std::size_t row = 0; row < texts.size(); ++row)
        shaped.put(row,
                   std::make_shared<const ShapedRow>(texts[row], single_run(texts[row], rgba_hex("ffffff")), font));
    const RowSpan rows{0, texts.size() - 1};
    const auto picture = [&](float clip_right, float cut_at) {
        QImage image(700, 60, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::black);
        QPainter painter(&image);
        painter.setClipRect(QRectF(0, 0, clip_right, 60));
        paint_rows(painter, shaped, rows, 3.5f, 2.25f, 17, cut_at);
        return image;
    };
    for (const float right : {0.5f, 20.0f, 47.3f, 101.0f, 333.3f}) {
        EXPECT_EQ(picture(right, right), picture(right, std::numeric_limits<float>::infinity())) << right;
        ui::GlyphBatch cut, whole;
        gather_rows(cut, shaped, rows, 3.5f, 2.25f, 17, right);
        gather_rows(whole, shaped, rows, 3.5f, 2.25f, 17);
        EXPECT_LT(cut.glyph_count(), whole.glyph_count()) << right;
    }
}

}  // namespace
}  // namespace zanfold::views
