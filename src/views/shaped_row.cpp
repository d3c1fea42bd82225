#include "views/shaped_row.h"

#include <QFont>
#include <QFontMetricsF>
#include <QGlyphRun>
#include <QPainter>
#include <QRawFont>
#include <QString>
#include <QTextLayout>

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <mutex>

#include "fonts.h"
#include "base/text.h"
#include "ui/paint_bands.h"
#include "ui/text_system.h"

namespace zanfold::views {

namespace {

// Tabs advance to the next multiple of this many blanks.
constexpr int kTabWidthChars = 4;

}  // namespace

struct ShapedRow::GlyphPiece {
    QColor color;
    QGlyphRun glyphs;
    // The run's glyphs and positions for batching (the run's own lists, shared with it, not
    // copies), how many of them pair up, and its font's place in the row's `fonts_`.
    std::size_t font = 0;
    QList<quint32> indexes;
    QList<QPointF> positions;
    std::size_t count = 0;

    GlyphPiece(QColor piece_color, QGlyphRun run, std::vector<QRawFont>& fonts)
        : color(piece_color), glyphs(std::move(run)) {
        const QRawFont raw = glyphs.rawFont();
        const auto known = std::find(fonts.begin(), fonts.end(), raw);
        font = std::size_t(known - fonts.begin());
        if (known == fonts.end()) {
            // Noted on the thread that shaped the row, for the band threads that draw it.
            ui::PaintPool::prepare_font(raw);
            fonts.push_back(raw);
        }
        indexes = glyphs.glyphIndexes();
        positions = glyphs.positions();
        count = std::size_t(std::min(indexes.size(), positions.size()));
    }
    // Glyphs `glyph_indexes` of `raw` at `moved` positions (as many of each).
    GlyphPiece(QColor piece_color, const QRawFont& raw, QList<quint32> glyph_indexes, QList<QPointF> moved)
        : color(piece_color),
          indexes(std::move(glyph_indexes)),
          positions(std::move(moved)),
          count(std::size_t(std::min(indexes.size(), positions.size()))) {
        glyphs.setRawFont(raw);
        glyphs.setGlyphIndexes(indexes);
        glyphs.setPositions(positions);
    }
    // The same glyphs in `raw`, at `moved` positions.
    GlyphPiece(const GlyphPiece& piece, const QRawFont& raw, QList<QPointF> moved)
        : GlyphPiece(piece.color, raw, piece.indexes, std::move(moved)) {}
};

struct RowCells {
    struct Piece {
        QColor color;
        QList<quint32> indexes;
        std::vector<double> cells;  // the cell each glyph starts at
    };
    std::string text;
    // The face it was shaped in.
    QString family;
    QFont::Style style = QFont::StyleNormal;
    int weight = 0;
    std::vector<Piece> pieces;
    double width_cells = 0;
    std::optional<double> tab_cells;  // the tab stop, for a row with tabs
};

RowFont::RowFont(const ui::ResolvedTextStyle& style)
    : font_(std::make_unique<QFont>(ui::font_for(style))),
      tab_stop_(std::max(1.0, QFontMetricsF(*font_).horizontalAdvance(QChar(' ')) * kTabWidthChars)) {}

RowFont::~RowFont() = default;

const QRawFont& RowFont::raw() const {
    if (!raw_) {
        raw_ = std::make_unique<QRawFont>(QRawFont::fromFont(*font_));
        // The rows moved into this font are drawn with it by the band threads too.
        ui::PaintPool::prepare_font(*raw_);
    }
    return *raw_;
}

namespace {

// The one width every glyph of `indexes` has in `raw`, or none when they differ.
std::optional<double> cell_width(const QRawFont& raw, const QList<quint32>& indexes) {
    const QList<QPointF> advances = raw.advancesForGlyphIndexes(indexes);
    if (advances.isEmpty() || advances.size() != indexes.size()) return std::nullopt;
    const double cell = advances.front().x();
    if (!(cell > 0)) return std::nullopt;
    for (const QPointF& advance : advances)
        if (advance.x() != cell) return std::nullopt;
    return cell;
}

// How many cells of `cell` pixels `x` is, when it is a whole number of them.
std::optional<double> cells_of(double x, double cell) {
    const double cells = std::round(x / cell);
    if (std::abs(cells * cell - x) > 1.0 / 256) return std::nullopt;
    return cells;
}

}  // namespace

std::shared_ptr<const ShapedRow> ShapedRow::resized(const std::shared_ptr<const ShapedRow>& shared,
                                                    const RowFont& font) {
    const ShapedRow& row = *shared;
    if (row.fonts_.size() != 1) return nullptr;
    const QRawFont& to = font.raw();
    const QRawFont& from = row.fonts_.front();
    if (!to.isValid() || to.familyName() != from.familyName() || to.style() != from.style() ||
        to.weight() != from.weight())
        return nullptr;
    // One glyph width in both sizes, and every glyph on its cell; tabs stop every four cells.
    std::optional<double> old_cell, new_cell;
    for (const GlyphPiece& piece : row.pieces_) {
        const auto before = cell_width(from, piece.indexes), after = cell_width(to, piece.indexes);
        if (!before || !after || (old_cell && (*before != *old_cell || *after != *new_cell))) return nullptr;
        old_cell = before;
        new_cell = after;
        for (std::size_t i = 0; i < piece.count; ++i)
            if (!cells_of(piece.positions[qsizetype(i)].x(), *old_cell)) return nullptr;
    }
    if (!old_cell) return nullptr;
    if (row.text_.find('\t') != std::string::npos &&
        (!cells_of(row.tab_stop_, *old_cell) || !cells_of(font.tab_stop(), *new_cell) ||
         *cells_of(row.tab_stop_, *old_cell) != *cells_of(font.tab_stop(), *new_cell)))
        return nullptr;
    if (!cells_of(row.width_, *old_cell)) return nullptr;
    return std::shared_ptr<const ShapedRow>(new ShapedRow(shared, font, *old_cell, *new_cell));
}

ShapedRow::ShapedRow(const std::shared_ptr<const ShapedRow>& from, const RowFont& font, double old_cell,
                     double new_cell)
    : text_(from->text_), offsets_(from->offsets_), tab_stop_(float(font.tab_stop())) {
    const ShapedRow& row = *from;
    // A resized row asks the row that was shaped, never another resized one.
    shaped_ = row.shaped_ ? row.shaped_ : from;
    shaped_cell_ = row.shaped_ ? row.shaped_cell_ : old_cell;
    cell_ = new_cell;
    const QRawFont& to = font.raw();
    const double baseline = to.ascent();
    fonts_.push_back(to);
    for (const GlyphPiece& piece : row.pieces_) {
        QList<QPointF> moved;
        moved.reserve(qsizetype(piece.count));
        for (std::size_t i = 0; i < piece.count; ++i)
            moved.append(QPointF(*cells_of(piece.positions[qsizetype(i)].x(), old_cell) * cell_, baseline));
        pieces_.emplace_back(piece, to, std::move(moved));
    }
    width_ = float(*cells_of(row.width_, old_cell) * cell_);
    glyph_height_ = float(to.ascent() + to.descent());
}

std::shared_ptr<const RowCells> ShapedRow::shape_cells(std::string text, const std::vector<ColorRun>& runs,
                                                       const RowFont& font) {
    ShapedRow row(std::move(text), runs, font);
    if (row.fonts_.size() != 1) return nullptr;
    const QRawFont& from = row.fonts_.front();
    auto out = std::make_shared<RowCells>();
    std::optional<double> cell;
    for (const GlyphPiece& piece : row.pieces_) {
        const auto width = cell_width(from, piece.indexes);
        if (!width || (cell && *width != *cell)) return nullptr;
        cell = width;
        RowCells::Piece cells{piece.color, piece.indexes, {}};
        cells.cells.reserve(piece.count);
        for (std::size_t i = 0; i < piece.count; ++i) {
            const auto at = cells_of(piece.positions[qsizetype(i)].x(), *cell);
            if (!at) return nullptr;
            cells.cells.push_back(*at);
        }
        out->pieces.push_back(std::move(cells));
    }
    if (!cell) return nullptr;
    if (row.text_.find('\t') != std::string::npos) {
        out->tab_cells = cells_of(row.tab_stop_, *cell);
        if (!out->tab_cells) return nullptr;
    }
    const auto width = cells_of(row.width_, *cell);
    if (!width) return nullptr;
    out->width_cells = *width;
    out->family = from.familyName();
    out->style = from.style();
    out->weight = from.weight();
    out->text = std::move(row.text_);
    return out;
}

std::shared_ptr<const ShapedRow> ShapedRow::from_cells(const RowCells& cells, const RowFont& font) {
    const QRawFont& to = font.raw();
    if (!to.isValid() || to.familyName() != cells.family || to.style() != cells.style || to.weight() != cells.weight)
        return nullptr;
    std::optional<double> cell;
    for (const RowCells::Piece& piece : cells.pieces) {
        const auto width = cell_width(to, piece.indexes);
        if (!width || (cell && *width != *cell)) return nullptr;
        cell = width;
    }
    if (!cell) return nullptr;
    if (cells.tab_cells && cells_of(font.tab_stop(), *cell) != cells.tab_cells) return nullptr;
    return std::shared_ptr<const ShapedRow>(new ShapedRow(cells, font, *cell));
}

ShapedRow::ShapedRow(const RowCells& cells, const RowFont& font, double cell)
    : text_(cells.text),
      offsets_(text_),
      layout_font_(std::make_unique<QFont>(font.font())),
      layout_tab_stop_(font.tab_stop()),
      cell_(cell),
      tab_stop_(float(font.tab_stop())) {
    const QRawFont& to = font.raw();
    const double baseline = to.ascent();
    fonts_.push_back(to);
    for (const RowCells::Piece& piece : cells.pieces) {
        QList<QPointF> positions;
        positions.reserve(qsizetype(piece.cells.size()));
        for (double at : piece.cells) positions.append(QPointF(at * cell, baseline));
        pieces_.emplace_back(piece.color, to, piece.indexes, std::move(positions));
    }
    width_ = float(cells.width_cells * cell);
    glyph_height_ = float(to.ascent() + to.descent());
}

namespace {

// A layout of `units` on one line, unwrapped, with tabs every `tab_stop` pixels.
std::unique_ptr<QTextLayout> line_layout(const QString& units, const QFont& font, double tab_stop) {
    auto layout = std::make_unique<QTextLayout>(units, font);
    // It keeps only its line once laid out, and shapes again for a cursor's x, which few rows are
    // ever asked.
    layout->setCacheEnabled(false);
    QTextOption option;
    option.setWrapMode(QTextOption::NoWrap);
    option.setTabStopDistance(tab_stop);
    layout->setTextOption(option);
    return layout;
}

}  // namespace

const QTextLayout& ShapedRow::layout() const {
    if (!layout_) {
        layout_ = line_layout(text::utf16_for_offsets(text_), *layout_font_, layout_tab_stop_);
        layout_->beginLayout();
        QTextLine line = layout_->createLine();
        if (line.isValid()) {
            line.setNumColumns(int(layout_->text().size()) + 1);
            line.setPosition(QPointF(0, 0));
        }
        layout_->endLayout();
    }
    return *layout_;
}

ShapedRow::ShapedRow(std::string content, const std::vector<ColorRun>& runs, const RowFont& font)
    : text_(std::move(content)), offsets_(text_) {
    const QString units = text::utf16_for_offsets(text_);
    // The glyphs are taken out below, before the layout ends.
    layout_ = line_layout(units, font.font(), font.tab_stop());

    QList<QTextLayout::FormatRange> formats;
    std::vector<QColor> colors;
    std::size_t byte = 0;
    for (const ColorRun& run : runs) {
        const std::size_t end = std::min(text_.size(), byte + run.length);
        const std::size_t first = offsets_.to_utf16(byte);
        const std::size_t last = offsets_.to_utf16(end);
        if (last > first) {
            QTextLayout::FormatRange range;
            range.start = int(first);
            range.length = int(last - first);
            range.format.setForeground(ui::to_qcolor(run.color));
            formats.append(range);
            colors.push_back(ui::to_qcolor(run.color));
        }
        byte = end;
    }
    layout_->setFormats(formats);

    tab_stop_ = float(font.tab_stop());
    layout_->beginLayout();
    QTextLine line = layout_->createLine();
    if (line.isValid()) {
        line.setNumColumns(int(units.size()) + 1);
        line.setPosition(QPointF(0, 0));
        width_ = float(line.naturalTextWidth());
        glyph_height_ = float(line.ascent() + line.descent());
        // The glyphs of each colour run, taken once: painting then draws them as they are.
        for (qsizetype i = 0; i < formats.size(); ++i) {
            for (QGlyphRun& run : line.glyphRuns(formats[i].start, formats[i].length))
                pieces_.emplace_back(colors[std::size_t(i)], std::move(run), fonts_);
        }
    }
    layout_->endLayout();
}

ShapedRow::~ShapedRow() = default;

float ShapedRow::x_for_index(std::size_t byte) const {
    if (byte >= text_.size()) return width_;
    // Every cursor place of a resized row is on a cell, as in the row it was moved from.
    if (shaped_) {
        const float x = shaped_->x_for_index(byte);
        return float(std::round(double(x) / shaped_cell_) * cell_);
    }
    // A layout shapes again for a cursor's x: one caller at a time, whichever thread asks.
    std::lock_guard lock(ui::PaintPool::text_mutex());
    const QTextLayout& shaped = layout();
    if (shaped.lineCount() == 0) return width_;
    return float(shaped.lineAt(0).cursorToX(int(offsets_.to_utf16(byte))));
}

std::size_t ShapedRow::index_for_x(float x) const {
    if (!(x > 0)) return 0;
    if (shaped_) return shaped_->index_for_x(float(double(x) / cell_ * shaped_cell_));
    std::lock_guard lock(ui::PaintPool::text_mutex());
    const QTextLayout& shaped = layout();
    if (shaped.lineCount() == 0) return 0;
    const int unit = shaped.lineAt(0).xToCursor(x, QTextLine::CursorBetweenCharacters);
    return std::min(text_.size(), offsets_.to_byte(std::size_t(std::max(0, unit))));
}

void ShapedRow::paint(QPainter& painter, ui::Point origin, float line_height) const {
    const float glyph_top = std::round((line_height - glyph_height_) / 2);
    const QPointF at(origin.x, origin.y + glyph_top);
    for (const GlyphPiece& piece : pieces_) {
        ui::use_glyph_pen(painter, piece.color);
        ui::draw_glyph_run(painter, at, piece.glyphs);
    }
}

void ShapedRow::gather(ui::GlyphBatch& batch, ui::Point origin, float line_height, float right) const {
    const QPointF at(origin.x, origin.y + std::round((line_height - glyph_height_) / 2));
    // Glyphs stand in visual order, left to right: a long row in a narrow view stops at its edge.
    const double limit = double(right) - at.x();
    // The fonts are matched once per row, not once per piece.
    std::array<int, 4> ids{};
    const std::size_t known = std::min(fonts_.size(), ids.size());
    for (std::size_t i = 0; i < known; ++i) ids[i] = batch.font_id(fonts_[i]);
    for (const GlyphPiece& piece : pieces_) {
        const QPointF* positions = piece.positions.constData();
        const std::size_t shown =
            std::size_t(std::partition_point(positions, positions + piece.count,
                                             [&](const QPointF& position) { return position.x() <= limit; }) -
                        positions);
        if (shown == 0) continue;
        const int id = piece.font < known ? ids[piece.font] : batch.font_id(fonts_[piece.font]);
        batch.add(id, piece.indexes.constData(), positions, shown, at, piece.color);
    }
}

std::vector<ColorRun> single_run(std::string_view text, Rgba color) {
    if (text.empty()) return {};
    return {ColorRun{text.size(), color}};
}

ui::ResolvedTextStyle mono_style(float font_size, float line_height, Rgba color) {
    ui::ResolvedTextStyle style;
    style.color = color;
    style.size_px = font_size;
    style.line_height_px = line_height;
    style.family = fonts::mono_family();
    style.weight = 400;
    style.italic = false;
    style.underline = false;
    style.wrap = false;
    return style;
}

}  // namespace zanfold::views
