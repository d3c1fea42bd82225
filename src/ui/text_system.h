// Text shaping for the element layer: texts (UTF-8, byte offsets) shaped with QTextLayout into
// lines that answer "x of a byte offset" and "byte offset at an x", and a per-window cache keyed by
// (text, font, size, wrap width) that keeps texts unused for a while within a budget.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <QRawFont>
#include <QtGlobal>

#include "base/text.h"
#include "ui/geometry.h"
#include "ui/style.h"

class QColor;
class QFont;
class QGlyphRun;
class QPainter;
class QPointF;
class QTextLayout;

namespace zanfold::ui {

// ---- Shaped text ------------------------------------------------------------------------------

class GlyphBatch;

// A byte range [start, end) of a text.
struct TextRange {
    std::size_t start = 0;
    std::size_t end = 0;
    friend bool operator==(const TextRange&, const TextRange&) = default;
};

// A text shaped into one or more lines (wrapped at a width, broken at "\n"). Line i's top is
// i × line height; glyphs sit centred on the line height.
class ShapedText {
public:
    ShapedText(std::string text, const ResolvedTextStyle& style, std::optional<float> wrap_width);
    // The same, with the font's own underline under the byte ranges `underlines` (clamped to the
    // text, moved to character boundaries) besides the style's decorations.
    ShapedText(std::string text, const ResolvedTextStyle& style, std::optional<float> wrap_width,
               std::span<const TextRange> underlines);
    ~ShapedText();
    const std::string& text() const { return text_; }
    // The underlined byte ranges it was shaped with (not the style's whole-text underline).
    const std::vector<TextRange>& underlines() const { return underlines_; }
    // Widest line by line count × line height.
    Size size() const { return size_; }
    float line_height() const { return line_height_; }
    std::size_t line_count() const;
    // The byte range [start, end) of line `line` (a line break belongs to the line it ends).
    std::pair<std::size_t, std::size_t> line_range(std::size_t line) const;
    // The line holding byte offset `byte`.
    std::size_t line_of(std::size_t byte) const;
    // The x of byte offset `byte` within its line (the cursor position before that byte).
    float x_for_index(std::size_t byte) const;
    // The position (x, line top) of byte offset `byte`, relative to the text's top-left corner.
    Point position_for_index(std::size_t byte) const;
    // The byte offset nearest to x on line `line` (a character boundary; the line end past its right edge).
    std::size_t index_for_x(float x, std::size_t line = 0) const;
    // The byte offset nearest to a point relative to the text's top-left corner.
    std::size_t index_for_position(Point point) const;
    // Paints the text with its top-left corner at `origin`.
    void paint(QPainter& painter, Point origin, Color color) const;
    // Adds the text's glyphs to `batch` with its top-left corner at `origin` (relative to the
    // batch's origin); false, adding nothing, for a text with decorations, which only `paint` draws.
    bool gather(GlyphBatch& batch, Point origin, const QColor& color) const;
    // Whether it paints as glyph runs; a text with decorations (underlines, strike-through) paints
    // through its layout instead, which only the UI thread may draw.
    bool paints_glyph_runs() const { return paints_glyph_runs_; }

private:
    std::string text_;
    std::vector<TextRange> underlines_;
    text::OffsetMap offsets_;
    std::unique_ptr<QTextLayout> layout_;
    // The glyphs taken once from the layout, painted as they are; none for a text with decorations
    // (underlines, strike-through), which the layout paints itself.
    std::vector<QGlyphRun> glyph_runs_;
    bool paints_glyph_runs_ = false;
    Size size_;
    float line_height_ = 0;
    float glyph_top_ = 0;  // the offset of the glyphs inside each line
};

// A single-line shaping result (the code and diff views shape one line at a time).
using ShapedLine = ShapedText;

// The Qt font of a resolved text style.
QFont font_for(const ResolvedTextStyle& style);
// Sets a solid pen of `color` for drawing glyphs, unless the painter has one already (a pen change
// makes the paint engine rebuild its pen state on the next draw).
void use_glyph_pen(QPainter& painter, const QColor& color);
// Draws a glyph run. Qt keeps the rasterised glyphs of a font in the font itself, unguarded: on a
// band thread the run is drawn in that thread's own copy of its font, so that no two threads fill
// one glyph cache at once.
void draw_glyph_run(QPainter& painter, const QPointF& at, const QGlyphRun& run);
// Draws a laid-out text (one with decorations, which glyph runs leave out). A layout's engine
// caches its fonts as it draws: on band threads, one draws at a time.
void draw_layout(const QTextLayout& layout, QPainter& painter, const QPointF& at);

// ---- Batches of glyphs ----------------------------------------------------------------------

// Glyphs of many texts gathered into one glyph run per colour and font, so that a view of many
// rows paints them with one drawGlyphRun per colour instead of one per coloured piece of each row
// (each call costs a pen change and the engine's per-run setup). Glyphs keep their order within
// a colour; colours paint in the order they first came.
class GlyphBatch {
public:
    GlyphBatch();
    ~GlyphBatch();
    GlyphBatch(const GlyphBatch&) = delete;
    GlyphBatch& operator=(const GlyphBatch&) = delete;
    // Adds the glyphs of `run` moved by `offset` from the batch's origin, in `color`.
    void add(const QGlyphRun& run, QPointF offset, const QColor& color);
    // The batch's number for `font` (fonts are compared only here: callers that add many runs in
    // one font ask once and add by number).
    int font_id(const QRawFont& font);
    // Adds `count` glyph indexes and their positions in the font numbered `font`.
    void add(int font, const quint32* indexes, const QPointF* positions, std::size_t count, QPointF offset,
             const QColor& color);
    // Paints the glyphs with the batch's origin at `origin`.
    void paint(QPainter& painter, QPointF origin) const;
    std::size_t glyph_count() const;

private:
    struct Group;
    std::vector<Group> groups_;
    std::vector<QRawFont> fonts_;
};

// ---- The cache --------------------------------------------------------------------------------

// How much (by `shaped_cost`) the texts a window shaped may hold while they are not shown: a
// title, a label or a row seen a while ago is shaped once, not again each time it comes back
// (each zoom level elides a block's title anew).
inline constexpr std::size_t kShapedIdleBudgetBytes = 2 * 1024 * 1024;

// About the memory a shaping of `text_bytes` bytes holds (its layout, glyphs and positions).
std::size_t shaped_cost(std::size_t text_bytes);

class TextSystem {
public:
    explicit TextSystem(std::size_t budget_bytes = kShapedIdleBudgetBytes) : budget_bytes_(budget_bytes) {}
    // Shapes a text, or returns the cached shaping of the same text, style and wrap width.
    std::shared_ptr<const ShapedText> shape(std::string_view text, const ResolvedTextStyle& style,
                                            std::optional<float> wrap_width = std::nullopt);
    // The same with the font's underline under the byte ranges `underlines` (cached by them too).
    std::shared_ptr<const ShapedText> shape(std::string_view text, const ResolvedTextStyle& style,
                                            std::optional<float> wrap_width, std::span<const TextRange> underlines);
    // Ends a frame. Entries used during the last `keep_frames` frames stay; older ones stay while
    // all entries together cost at most the budget, and past it the least recently used go first.
    void end_frame(int keep_frames = 3);
    std::size_t cached_count() const { return cache_.size(); }
    // What the entries cost together, by `shaped_cost`.
    std::size_t cached_bytes() const { return cached_bytes_; }

private:
    struct Entry {
        std::shared_ptr<const ShapedText> shaped;
        std::uint64_t last_frame = 0;
        std::size_t cost = 0;
    };
    // Canvases that shape as they paint (line numbers, labels) may do so from band threads.
    std::mutex mutex_;
    std::unordered_map<std::string, Entry> cache_;
    std::uint64_t frame_ = 0;
    std::size_t budget_bytes_ = 0;
    std::size_t cached_bytes_ = 0;
    // Past the budget with only texts used lately left, the next look waits until they can have
    // gone unused or the entries grew by a quarter budget (not a scan in every frame).
    std::size_t next_look_bytes_ = 0;
    std::uint64_t next_look_frame_ = 0;
};

}  // namespace zanfold::ui
