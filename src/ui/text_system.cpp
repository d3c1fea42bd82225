/*
 * Shapes text into laid-out lines, maps between byte offsets and positions in them, and paints the
 * result. TextSystem::shape() looks a text up by its content and style and builds a ShapedText
 * only on a miss; end_frame() counts frames and drops texts that have gone unused once the cache
 * is over its budget. Plain text keeps ready glyph runs, which are painted directly or gathered
 * into a GlyphBatch that joins runs of one font and colour; decorated text is painted through its
 * layout. Callers count in UTF-8 bytes and Qt in UTF-16 units, so offsets_ converts at each
 * crossing.
 */
#include "ui/text_system.h"

#include <QFont>
#include <QGlyphRun>
#include <QGuiApplication>
#include <QPainter>
#include <QRawFont>
#include <QScreen>
#include <QTextLayout>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <mutex>
#include <vector>

#include "ui/paint_bands.h"

namespace zanfold::ui {

namespace {

// Pixel sizes may be fractional (11.5 px); QFont takes those only as points.
void set_pixel_size(QFont& font, float size_px) {
    if (std::floor(size_px) == size_px && size_px >= 1) {
        font.setPixelSize(int(size_px));
        return;
    }
    // Stands in for the screen's resolution when there is no primary screen.
    qreal dpi = 96;
    if (auto* screen = QGuiApplication::primaryScreen()) dpi = screen->logicalDotsPerInchY();
    // 11.5 px at 96 dpi is 11.5 × 72 / 96 = 8.625 points. The lower limit keeps out zero and
    // negative sizes, which QFont rejects.
    font.setPointSizeF(std::max(0.5, double(size_px) * 72.0 / dpi));
}

}  // namespace

// Picks the cheapest way to draw that fits the calling thread: directly when no band threads are
// running beside it, with the thread's own font on a band thread, and otherwise under the shared
// text lock.
void draw_glyph_run(QPainter& painter, const QPointF& at, const QGlyphRun& run) {
    if (!PaintPool::on_band_thread()) {
        // Beside the band threads, under the lock they draw the fonts they share with this thread.
        if (PaintPool::beside_band_threads()) {
            std::lock_guard lock(PaintPool::text_mutex());
            painter.drawGlyphRun(at, run);
            return;
        }
        painter.drawGlyphRun(at, run);
        return;
    }
    // A band thread with a font of its own needs no lock; without one it falls back to the shared
    // font and waits its turn.
    const QRawFont* font = PaintPool::band_font(run.rawFont());
    if (!font) {
        std::lock_guard lock(PaintPool::text_mutex());
        painter.drawGlyphRun(at, run);
        return;
    }
    // The run is shared and const, so the font is swapped in a copy; glyph indexes and positions
    // stay the same.
    QGlyphRun own = run;
    own.setRawFont(*font);
    painter.drawGlyphRun(at, own);
}

void draw_layout(const QTextLayout& layout, QPainter& painter, const QPointF& at) {
    if (!PaintPool::on_band_thread()) {
        layout.draw(&painter, at);
        return;
    }
    // The layout draws with its own fonts, with no per-thread font put in their place, so band
    // threads take turns here.
    std::lock_guard lock(PaintPool::text_mutex());
    layout.draw(&painter, at);
}

void use_glyph_pen(QPainter& painter, const QColor& color) {
    const QPen& pen = painter.pen();
    // The style is compared as well as the colour: after setPen(Qt::NoPen) the pen's colour is
    // still black, and black text would otherwise be drawn without a pen.
    if (pen.style() == Qt::SolidLine && pen.isSolid() && pen.color() == color) return;
    painter.setPen(color);
}

QFont font_for(const ResolvedTextStyle& style) {
    QFont font = style.family.empty() ? QGuiApplication::font() : QFont(QString::fromStdString(style.family));
    set_pixel_size(font, style.size_px);
    // Weights outside the range are pulled in: 950 becomes 900.
    font.setWeight(QFont::Weight(std::clamp(style.weight, 100, 900)));
    font.setItalic(style.italic);
    font.setUnderline(style.underline);
    font.setStrikeOut(style.strikethrough);
    return font;
}

ShapedText::ShapedText(std::string content, const ResolvedTextStyle& style, std::optional<float> wrap_width)
    : ShapedText(std::move(content), style, wrap_width, {}) {}

// Lays the text out once; the other methods only read the result. `content` is moved into text_
// first, so everything below reads text_. Formats and the wrap option are set before
// beginLayout(), since they decide how the lines come out.
ShapedText::ShapedText(std::string content, const ResolvedTextStyle& style, std::optional<float> wrap_width,
                       std::span<const TextRange> underlines)
    : text_(std::move(content)), offsets_(text_) {
    // The layout's string must agree unit for unit with offsets_, or cursor positions and
    // underlines would shift.
    QString qtext = text::utf16_for_offsets(text_);
    // QTextLayout breaks lines only at U+2028; a "\n" maps to it one unit for one unit.
    qtext.replace(QChar('\n'), QChar::LineSeparator);
    layout_ = std::make_unique<QTextLayout>(qtext, font_for(style));
    layout_->setCacheEnabled(true);
    QList<QTextLayout::FormatRange> formats;
    for (TextRange range : underlines) {
        // Ends past the text are cut to its size: 3..99 in a 5-byte text becomes 3..5.
        std::size_t start = offsets_.to_utf16(std::min(range.start, text_.size()));
        std::size_t end = offsets_.to_utf16(std::min(range.end, text_.size()));
        // Drops empty and reversed ranges, and those starting at or past the end of the text.
        if (start >= end) continue;
        // Stored after the round trip through UTF-16, so the kept ranges match what is underlined
        // on screen.
        underlines_.push_back({offsets_.to_byte(start), offsets_.to_byte(end)});
        QTextLayout::FormatRange format;
        format.start = int(start);
        format.length = int(end - start);
        format.format.setFontUnderline(true);
        formats.push_back(format);
    }
    if (!formats.isEmpty()) layout_->setFormats(formats);
    QTextOption option;
    option.setWrapMode(wrap_width ? QTextOption::WrapAtWordBoundaryOrAnywhere : QTextOption::NoWrap);
    layout_->setTextOption(option);
    line_height_ = style.line_height();
    float width = 0;
    layout_->beginLayout();
    for (int index = 0;; ++index) {
        QTextLine line = layout_->createLine();
        if (!line.isValid()) break;
        // A zero or negative wrap width is raised to 1 px. Without wrapping, a column count above
        // the text's length leaves the forced breaks as the only line ends.
        if (wrap_width) line.setLineWidth(std::max(1.0f, *wrap_width));
        else line.setNumColumns(qtext.size() + 1);
        line.setPosition(QPointF(0, index * line_height_));
        width = std::max(width, float(line.naturalTextWidth()));
    }
    layout_->endLayout();
    if (layout_->lineCount() > 0) {
        QTextLine first = layout_->lineAt(0);
        // Centres the glyphs in the line height: 20 px with ascent plus descent of 16 shifts them
        // down by 2. A font taller than the line gives a negative shift. The first line's value
        // serves all lines.
        glyph_top_ = std::round((line_height_ - float(first.ascent() + first.descent())) / 2);
    }
    // Empty text still takes up one line's height.
    size_ = {std::ceil(width), line_height_ * float(std::max(1, layout_->lineCount()))};
    // A GlyphBatch takes only glyphs, font and colour from a run, so underlines and strike-outs
    // would be lost there; such text goes through the layout.
    paints_glyph_runs_ = formats.isEmpty() && !style.underline && !style.strikethrough;
    if (paints_glyph_runs_) {
        for (int index = 0; index < layout_->lineCount(); ++index)
            for (QGlyphRun& run : layout_->lineAt(index).glyphRuns()) {
                // Noted here, on the thread that shaped it, for the band threads that draw it.
                PaintPool::prepare_font(run.rawFont());
                // Moved only after its font has been read.
                glyph_runs_.push_back(std::move(run));
            }
    }
}

ShapedText::~ShapedText() = default;

std::size_t ShapedText::line_count() const { return std::size_t(std::max(1, layout_->lineCount())); }

// A line past the end gives the last one. The range of a line that ends in a forced break includes
// the "\n".
std::pair<std::size_t, std::size_t> ShapedText::line_range(std::size_t line) const {
    if (layout_->lineCount() == 0) return {0, text_.size()};
    QTextLine l = layout_->lineAt(int(std::min<std::size_t>(line, layout_->lineCount() - 1)));
    return {offsets_.to_byte(std::size_t(l.textStart())),
            offsets_.to_byte(std::size_t(l.textStart() + l.textLength()))};
}

std::size_t ShapedText::line_of(std::size_t byte) const {
    if (layout_->lineCount() == 0) return 0;
    QTextLine l = layout_->lineForTextPosition(int(offsets_.to_utf16(byte)));
    // An offset that belongs to no line counts as being on the last.
    return l.isValid() ? std::size_t(l.lineNumber()) : std::size_t(layout_->lineCount() - 1);
}

float ShapedText::x_for_index(std::size_t byte) const { return position_for_index(byte).x; }

// The y is the top of the line; glyph_top_, which paint() adds, is not part of it.
Point ShapedText::position_for_index(std::size_t byte) const {
    if (layout_->lineCount() == 0) return {};
    int unit = int(offsets_.to_utf16(byte));
    QTextLine l = layout_->lineForTextPosition(unit);
    if (!l.isValid()) l = layout_->lineAt(layout_->lineCount() - 1);
    return {float(l.cursorToX(unit)), float(l.y())};
}

std::size_t ShapedText::index_for_x(float x, std::size_t line) const {
    if (layout_->lineCount() == 0) return 0;
    QTextLine l = layout_->lineAt(int(std::min<std::size_t>(line, layout_->lineCount() - 1)));
    // Picks the gap between characters nearest to x, so the right half of a glyph gives the offset
    // after it.
    int unit = l.xToCursor(x, QTextLine::CursorBetweenCharacters);
    // A position after a line's forced break belongs to the next line: stay before the break.
    int line_end = l.textStart() + l.textLength();
    if (unit == line_end && line_end > l.textStart() && layout_->text().at(line_end - 1) == QChar::LineSeparator)
        --unit;
    return offsets_.to_byte(std::size_t(std::max(0, unit)));
}

std::size_t ShapedText::index_for_position(Point point) const {
    // Handled first, since converting a negative float to an unsigned index is undefined.
    if (point.y < 0) return index_for_x(point.x, 0);
    return index_for_x(point.x, std::size_t(point.y / std::max(1.0f, line_height_)));
}

void ShapedText::paint(QPainter& painter, Point origin, Color color) const {
    use_glyph_pen(painter, to_qcolor(color));
    const QPointF at(origin.x, origin.y + glyph_top_);
    if (!paints_glyph_runs_) {
        draw_layout(*layout_, painter, at);
        return;
    }
    for (const QGlyphRun& run : glyph_runs_) draw_glyph_run(painter, at, run);
}

// On false nothing has been added to the batch, and the caller has to paint this text itself.
bool ShapedText::gather(GlyphBatch& batch, Point origin, const QColor& color) const {
    if (!paints_glyph_runs_) return false;
    const QPointF at(origin.x, origin.y + glyph_top_);
    for (const QGlyphRun& run : glyph_runs_) batch.add(run, at, color);
    return true;
}

// ---- Batches of glyphs ----

struct GlyphBatch::Group {
    QColor color;
    // A position in the batch's fonts_.
    int font = 0;
    // Grows in step with positions: glyph i belongs at position i, and paint() passes both arrays
    // with a single count.
    std::vector<quint32> indexes;
    std::vector<QPointF> positions;
};

// Group is complete only in this source file, so construction and destruction are defined here.
GlyphBatch::GlyphBatch() = default;
GlyphBatch::~GlyphBatch() = default;

// An id is a position in fonts_, so removing or reordering fonts would break the groups that refer
// to them. Equal fonts share one id.
int GlyphBatch::font_id(const QRawFont& font) {
    const auto found = std::find(fonts_.begin(), fonts_.end(), font);
    if (found != fonts_.end()) return int(found - fonts_.begin());
    fonts_.push_back(font);
    return int(fonts_.size()) - 1;
}

void GlyphBatch::add(const QGlyphRun& run, QPointF offset, const QColor& color) {
    const QList<quint32> indexes = run.glyphIndexes();
    const QList<QPointF> positions = run.positions();
    // The two lists above keep the arrays alive during the call, and the smaller size prevents
    // reading past the shorter one.
    add(font_id(run.rawFont()), indexes.constData(), positions.constData(),
        std::size_t(std::min(indexes.size(), positions.size())), offset, color);
}

// A run joins an existing group of its font and colour wherever that stands, so painting order is
// not the order of adding: with red, blue, red, the second red is painted before the blue. `font`
// must come from font_id().
void GlyphBatch::add(int font, const quint32* indexes, const QPointF* positions, std::size_t count, QPointF offset,
                     const QColor& color) {
    if (count == 0) return;
    // Most views have a handful of colours; the last group used is the likeliest next one.
    auto group = std::find_if(groups_.rbegin(), groups_.rend(),
                              [&](const Group& g) { return g.font == font && g.color == color; });
    // The pointer is used only before groups_ can grow again, which could move the groups.
    Group* target = group == groups_.rend() ? &groups_.emplace_back(Group{color, font, {}, {}}) : &*group;
    target->indexes.insert(target->indexes.end(), indexes, indexes + count);
    // The offset is worked into each position, so runs from different places can share a group and
    // paint() needs only one origin.
    for (std::size_t i = 0; i < count; ++i) target->positions.push_back(positions[i] + offset);
}

void GlyphBatch::paint(QPainter& painter, QPointF origin) const {
    for (const Group& group : groups_) {
        QGlyphRun run;
        run.setRawFont(fonts_[std::size_t(group.font)]);
        // The raw arrays are not copied, so the group must stay unchanged while the run is in use.
        run.setRawData(group.indexes.data(), group.positions.data(), int(group.indexes.size()));
        use_glyph_pen(painter, group.color);
        draw_glyph_run(painter, origin, run);
    }
}

std::size_t GlyphBatch::glyph_count() const {
    std::size_t count = 0;
    for (const Group& group : groups_) count += std::size_t(group.indexes.size());
    return count;
}

std::shared_ptr<const ShapedText> TextSystem::shape(std::string_view content, const ResolvedTextStyle& style,
                                                    std::optional<float> wrap_width) {
    return shape(content, style, wrap_width, {});
}

// Returns the cached text for an equal key or shapes it now. The caller's shared pointer keeps the
// text alive even after end_frame() drops its entry.
std::shared_ptr<const ShapedText> TextSystem::shape(std::string_view content, const ResolvedTextStyle& style,
                                                    std::optional<float> wrap_width,
                                                    std::span<const TextRange> underlines) {
    // The key: the style's numbers as raw bytes, the family, the underlined ranges, then the text.
    struct Numbers {
        // The fields are all four bytes wide, which leaves no padding whose stray bytes could make
        // equal keys differ. The line height is the resolved one, so an unset height and the same
        // height given outright share an entry.
        float size_px, line_height, wrap;
        // One bit for each switch: italic with strike-out is 1 + 4 = 5.
        int weight, flags;
        // The lengths keep the joined parts apart: family "ab" with text "c" must not match family
        // "a" with text "bc".
        std::uint32_t family_length, underline_count;
    } numbers{style.size_px,
              style.line_height(),
              wrap_width ? *wrap_width : -1.0f,
              style.weight,
              int(style.italic) + 2 * int(style.underline) + 4 * int(style.strikethrough),
              std::uint32_t(style.family.size()),
              std::uint32_t(underlines.size())};
    std::string key;
    key.reserve(sizeof numbers + style.family.size() + underlines.size_bytes() + content.size());
    key.append(reinterpret_cast<const char*>(&numbers), sizeof numbers);
    key.append(style.family);
    key.append(reinterpret_cast<const char*>(underlines.data()), underlines.size_bytes());
    key.append(content);
    // Held through the shaping too, so two threads asking for the same new text do not both build
    // it.
    std::lock_guard lock(mutex_);
    auto found = cache_.find(key);
    if (found != cache_.end()) {
        // Marks the entry as used in this frame, which keeps end_frame() from treating it as idle.
        found->second.last_frame = frame_;
        return found->second.shaped;
    }
    auto shaped = std::make_shared<const ShapedText>(std::string(content), style, wrap_width, underlines);
    const std::size_t cost = shaped_cost(content.size());
    cache_.emplace(std::move(key), Entry{shaped, frame_, cost});
    // cached_bytes_ must stay the sum of the entries' costs; end_frame() subtracts the same stored
    // cost.
    cached_bytes_ += cost;
    return shaped;
}

// An estimate rather than a measurement: a 100-byte text counts as 1024 + 6400 = 7424 bytes.
std::size_t shaped_cost(std::size_t text_bytes) {
    // The layout's and the glyph runs' arrays per character, and the objects around them.
    return 1024 + 64 * text_bytes;
}

// Call once per frame: the count it advances is the clock by which entries age.
void TextSystem::end_frame(int keep_frames) {
    std::lock_guard lock(mutex_);
    ++frame_;
    if (cached_bytes_ <= budget_bytes_) return;
    // After a scan, later frames skip the next one until enough frames have passed or enough new
    // text has come in.
    if (frame_ < next_look_frame_ && cached_bytes_ <= next_look_bytes_) return;
    // Least recently used first, among the entries not used in the last `keep_frames` frames.
    std::vector<std::pair<std::uint64_t, decltype(cache_)::iterator>> idle;
    // With keep_frames 2, an entry last used in frame 10 becomes idle in frame 13, as 10 + 2 < 13.
    for (auto it = cache_.begin(); it != cache_.end(); ++it)
        if (it->second.last_frame + std::uint64_t(keep_frames) < frame_) idle.emplace_back(it->second.last_frame, it);
    std::sort(idle.begin(), idle.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    // Down to three quarters of the budget, so that the next few new texts do not scan again.
    const std::size_t target = budget_bytes_ / 4 * 3;
    // The saved iterators must survive the erasing of other entries, so cache_ needs a container
    // that guarantees this, as std::unordered_map does.
    for (const auto& [last_frame, it] : idle) {
        if (cached_bytes_ <= target) break;
        // Subtracted first, because erasing destroys the entry that holds the cost.
        cached_bytes_ -= it->second.cost;
        cache_.erase(it);
    }
    // Still past the budget: what is left was used lately. Look again once it can have gone
    // unused, or sooner when new texts come.
    next_look_bytes_ = cached_bytes_ + budget_bytes_ / 4;
    // From frame 50 with keep_frames 2 this is frame 53, the first in which a text used in frame
    // 50 counts as idle.
    next_look_frame_ = frame_ + std::uint64_t(keep_frames) + 1;
}

}  // namespace zanfold::ui
