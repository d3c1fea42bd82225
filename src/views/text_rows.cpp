/*
 * Places rows of varying height and keeps what that takes from frame to frame. Placing uses a
 * cached height where there is one, measures the rows the view needs and puts estimates in for the
 * rest; long texts are drawn as the pieces in view between two spacers. Paragraphs are laid out in
 * chunks, resuming from the last line that still holds. One cache per owner keeps heights, pieces,
 * runs and anchors; begin_frame should come first in a frame, as it sets the frame number that
 * marks entries as used.
 */
#include "views/text_rows.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include "base/text.h"
#include "ui/layout.h"
#include "ui/window.h"

namespace zanfold::views {

namespace {

constexpr std::uint64_t kPruneEvery = 64;
// An entry goes once unused for more than 240 frames, but only when a sweep comes round: a height
// last used in frame 10 leaves in frame 256, the first multiple of 64 past 250.
constexpr std::uint64_t kKeepFrames = 240;

}  // namespace

// ---- Rows and their heights ----

std::optional<float> RowHeights::find(std::uint64_t key) {
    const auto found = heights_.find(key);
    if (found == heights_.end()) return std::nullopt;
    found->second.last_frame = frame_;
    return found->second.height;
}

void RowHeights::put(std::uint64_t key, float height) { heights_[key] = {height, frame_}; }

void RowHeights::end_frame() {
    ++frame_;
    if (frame_ % kPruneEvery != 0) return;
    std::erase_if(heights_, [&](const auto& entry) { return entry.second.last_frame + kKeepFrames < frame_; });
}

RowPlacement place_rows(RowHeights& heights, const std::vector<RowSpec>& rows, float view_top, float view_bottom,
                        const std::function<float(std::size_t)>& measure) {
    RowPlacement placed;
    placed.tops.resize(rows.size());
    placed.heights.resize(rows.size());
    placed.first = placed.last = rows.size();
    float y = 0;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        y += rows[i].gap;
        std::optional<float> height = heights.find(rows[i].key);
        // Unmeasured rows above the view are measured too, because their heights decide where the
        // visible rows fall. Rows with equal keys share one measurement.
        if (!height && y <= view_bottom) {
            height = measure(i);
            heights.put(rows[i].key, *height);
        }
        placed.tops[i] = y;
        placed.heights[i] = height.value_or(rows[i].estimate);
        // The row count stands for not found. With rows 50 high and a view from 100 to 200, first
        // is 1 (its bottom touches 100) and last is 5 (the first top past 200), so rows 1 to 4 are
        // in view.
        if (placed.first == rows.size() && y + placed.heights[i] >= view_top) placed.first = i;
        if (placed.last == rows.size() && y > view_bottom) placed.last = i;
        y += placed.heights[i];
    }
    if (placed.first > placed.last) placed.first = placed.last;
    placed.total = y;
    return placed;
}

RowPlacement place_scrolled_rows(RowHeights& heights, const std::vector<RowSpec>& rows, RowAnchor& anchor,
                                 const ScrolledView& view, const std::function<float(std::size_t)>& measure) {
    // Rows measured in one pass can move the view (rows above the anchor) and bring other rows into
    // it; a few passes settle it, and rows still unmeasured after them are measured in the next frame.
    constexpr int kPasses = 6;
    const std::size_t n = rows.size();
    RowPlacement placed;
    placed.tops.resize(n);
    placed.heights.resize(n);
    std::vector<bool> measured(n);
    for (std::size_t i = 0; i < n; ++i) {
        const std::optional<float> kept = heights.find(rows[i].key);
        placed.heights[i] = kept.value_or(rows[i].estimate);
        measured[i] = kept.has_value();
        if (!kept && rows[i].exact) {
            placed.heights[i] = measure(i);
            heights.put(rows[i].key, placed.heights[i]);
            measured[i] = true;
        }
    }
    const bool anchored = anchor.set && anchor.row < n;
    for (int pass = 0;; ++pass) {
        float y = 0;
        for (std::size_t i = 0; i < n; ++i) {
            y += rows[i].gap;
            placed.tops[i] = y;
            y += placed.heights[i];
        }
        placed.total = y;
        // Keeps the anchor row still on screen: if it sat at 500 under a scroll of 520 and rows
        // above it grew by 30, moved is 30 and the scroll becomes 550. Each pass adds to
        // view.scroll, not to placed.scroll, so shifts do not pile up.
        const float moved = anchored ? placed.tops[anchor.row] - anchor.top : 0.0f;
        const float max_scroll = std::max(0.0f, view.pad_top + placed.total + view.pad_bottom - view.height);
        placed.scroll = std::clamp(view.scroll + moved, 0.0f, max_scroll);
        // Row tops count from below the upper padding, so pad_top is taken off to bring the scroll
        // into their coordinates.
        const float top = placed.scroll - view.pad_top - view.margin;
        const float bottom = placed.scroll - view.pad_top + view.height + view.margin;
        placed.first = placed.last = n;
        for (std::size_t i = 0; i < n; ++i) {
            if (placed.first == n && placed.tops[i] + placed.heights[i] >= top) placed.first = i;
            if (placed.tops[i] > bottom) {
                placed.last = i;
                break;
            }
        }
        if (placed.first > placed.last) placed.first = placed.last;
        bool measured_any = false;
        for (std::size_t i = placed.first; i < placed.last; ++i) {
            if (measured[i]) continue;
            placed.heights[i] = measure(i);
            heights.put(rows[i].key, placed.heights[i]);
            measured[i] = true;
            measured_any = true;
        }
        // Measuring makes the tops and total summed before it out of date, so another pass
        // follows, up to the limit.
        if (!measured_any || pass + 1 == kPasses) break;
    }
    // The next anchor: the row at the view's top (the first whose bottom lies below it).
    const float view_top = placed.scroll - view.pad_top;
    std::size_t row = 0;
    while (row + 1 < n && placed.tops[row] + placed.heights[row] <= view_top) ++row;
    anchor = n == 0 ? RowAnchor{} : RowAnchor{row, placed.tops[row], true};
    return placed;
}

// ---- Measuring and hashing ----

ui::Element&& with_text_style(ui::Element&& element, const ui::TextStyle& style) {
    // Only the fields that are set are applied. Italic and wrapping work one way: italic false and
    // wrap true act like unset.
    if (style.color) element.text_color(*style.color);
    if (style.size_px) element.text_size(*style.size_px);
    if (style.line_height_px) element.line_height(*style.line_height_px);
    if (style.family) element.font_family(*style.family);
    if (style.weight) element.font_weight(*style.weight);
    if (style.italic.value_or(false)) element.italic();
    if (!style.wrap.value_or(true)) element.whitespace_nowrap();
    return std::move(element);
}

namespace {

// A box `width` wide under `style` (with the window's base text style below) holding `element`,
// laid out with the window's text system.
ui::Element laid_out(ui::Window& window, ui::Element element, float width, const ui::TextStyle& style) {
    ui::Element probe = with_text_style(ui::div().w(width), style).child(std::move(element));
    ui::layout_tree(probe, {width, 1e7f}, window.base_text_style(), window.text_system(),
                    [](std::uint64_t) -> ui::Point& {
                        // The callback returns a reference that must outlive the call, hence the
                        // static. It is zeroed each time, so nothing written for one id is seen by
                        // the next.
                        static thread_local ui::Point unused;
                        unused = {};
                        return unused;
                    });
    return probe;
}

}  // namespace

float measured_height(ui::Window& window, ui::Element element, float width, const ui::TextStyle& style) {
    return laid_out(window, std::move(element), width, style).child_elements().front().bounds().size.height;
}

// The order of mixing matters, so callers must chain the parts of a key in a fixed order. For one
// key, different values always give different results, since each step can be undone; unsigned
// overflow simply wraps.
std::uint64_t mix_key(std::uint64_t key, std::uint64_t value) {
    std::uint64_t z = key ^ (value + 0x9e3779b97f4a7c15ull + (key << 6) + (key >> 2));
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
}

std::uint64_t mix_key(std::uint64_t key, float value) {
    return mix_key(key, std::uint64_t(std::bit_cast<std::uint32_t>(value)));
}

std::uint64_t mix_key(std::uint64_t key, std::string_view text) { return mix_key(key, text::fnv1a_64(text)); }

// ---- Long plain texts ----

std::vector<TextPiece> text_pieces(std::string_view text) {
    std::vector<TextPiece> pieces;
    std::size_t line = 0;
    while (true) {
        const std::size_t feed = text.find('\n', line);
        const std::size_t line_end = feed == std::string_view::npos ? text.size() : feed;
        std::size_t start = line;
        // The body runs at least once per line, so an empty line, or an empty text, still gives
        // one empty piece.
        do {
            std::size_t end = line_end;
            if (end - start > kLongTextPieceBytes) {
                end = start + kLongTextPieceBytes;
                // A cut falls after the last blank, but only if that fills at least half a piece;
                // otherwise a long word after an early blank would leave a tiny piece. The blank
                // stays with the earlier piece, so the pieces of a line join up without loss.
                const std::size_t blank = text.substr(start, end - start).rfind(' ');
                if (blank != std::string_view::npos && blank >= kLongTextPieceBytes / 2) {
                    end = start + blank + 1;
                } else {
                    // Back to a character boundary: never inside a multi-byte sequence.
                    while (end > start + 1 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
                }
            }
            pieces.push_back({start, end, text::fnv1a_64(text.substr(start, end - start))});
            start = end;
        } while (start < line_end);
        // Line feeds belong to no piece, and a final one opens an empty last piece: "a\n" gives
        // [0, 1) and [2, 2).
        if (feed == std::string_view::npos) break;
        line = feed + 1;
    }
    return pieces;
}

ui::Element long_text(ui::Window& window, RowHeights& heights, std::string_view text,
                      const std::vector<TextPiece>& pieces, float width, const ui::TextStyle& style, float view_top,
                      float view_bottom) {
    const float size = style.size_px.value_or(ui::kDefaultTextSizePx);
    const float line = ui::default_line_height(size);
    std::uint64_t base = mix_key(mix_key(0x4c6f6e67ull, width), size);
    base = mix_key(base, std::string_view(style.family.value_or(std::string())));
    std::vector<RowSpec> rows;
    rows.reserve(pieces.size());
    for (const TextPiece& piece : pieces) {
        // Guesses 0.6 of the font size per byte: at width 600 and size 15 about 66.7 bytes fit a
        // line, so a piece of 250 bytes counts as 4 lines until it is measured.
        const float chars_per_line = std::max(1.0f, width / (0.6f * size));
        const float lines = std::max(1.0f, std::ceil(float(piece.end - piece.start) / chars_per_line));
        rows.push_back({mix_key(base, piece.hash), lines * line, 0});
    }
    const auto piece_text = [&](std::size_t i) {
        return std::string(text.substr(pieces[i].start, pieces[i].end - pieces[i].start));
    };
    const RowPlacement placed = place_rows(heights, rows, view_top, view_bottom, [&](std::size_t i) {
        return measured_height(window, ui::text(piece_text(i)), width, style);
    });
    ui::Element column = with_text_style(ui::div().flex_col(), style);
    // Spacers stand in for the pieces left out, so the column keeps its full height: with 1000 in
    // all and pieces shown from 300 to 500, a spacer of 300 goes above and one of 500 below.
    const float above = placed.first < rows.size() ? placed.tops[placed.first] : placed.total;
    if (above > 0) column.child(ui::div().h(above).flex_none());
    for (std::size_t i = placed.first; i < placed.last; ++i) column.child(ui::text(piece_text(i)));
    const float end =
        placed.last > placed.first ? placed.tops[placed.last - 1] + placed.heights[placed.last - 1] : above;
    if (placed.total > end) column.child(ui::div().h(placed.total - end).flex_none());
    return column;
}

// ---- Long paragraphs ----

markdown::ParagraphLines paragraph_lines(ui::Window& window, const markdown::ParagraphWords& words, float width,
                                         const ui::TextStyle& style, float size, markdown::ParagraphLines kept) {
    // The words are laid out a chunk at a time from the start of a line: a line holds the same
    // words wherever the row it stands in starts, as long as that row starts with the line.
    constexpr std::size_t kChunkWords = 512;
    markdown::ParagraphLines lines = std::move(kept);
    std::size_t from = 0;
    float top = 0;
    if (!lines.starts.empty() && lines.starts.size() == lines.tops.size()) {
        // The last kept line is laid out again because it may have room for new words. The min
        // covers a text that now has fewer words than before.
        from = std::min(lines.starts.back(), words.size());
        top = lines.tops.back();
        lines.starts.pop_back();
        lines.tops.pop_back();
    } else {
        lines = {};
    }
    lines.height = top;
    const Theme theme = Theme::dark();  // colours do not move words
    std::size_t chunk = kChunkWords;
    while (from < words.size()) {
        const std::size_t to = std::min(words.size(), from + chunk);
        const ui::Element probe = laid_out(window, markdown::paragraph_row(words, from, to, theme, size), width, style);
        const ui::Element& row = probe.child_elements().front();
        const std::vector<ui::Element>& boxes = row.child_elements();
        const float row_top = row.bounds().top();
        std::vector<std::pair<std::size_t, float>> found;  // (word in the chunk, line top in the row)
        for (std::size_t i = 0; i < boxes.size(); ++i) {
            const float box_top = boxes[i].bounds().top() - row_top;
            if (found.empty() || box_top > found.back().second) found.emplace_back(i, box_top);
        }
        if (to < words.size()) {
            // The chunk's last line may go on past it: it starts the next chunk.
            if (found.size() < 2) {
                // Doubling comes to an end: once the chunk reaches the last word, this branch is
                // no longer taken.
                chunk *= 2;  // one line of more words than a chunk
                continue;
            }
            // If 512 words from word 0 make lines at words 0, 200 and 410 with tops 0, 20 and 40,
            // the first two are kept and the next chunk starts at word 410 with top 40. Having two
            // lines makes next greater than 0, so the loop advances.
            const auto [next, next_top] = found.back();
            found.pop_back();
            for (const auto& [word, line_top] : found) {
                lines.starts.push_back(from + word);
                lines.tops.push_back(top + line_top);
            }
            from += next;
            top += next_top;
            continue;
        }
        for (const auto& [word, line_top] : found) {
            lines.starts.push_back(from + word);
            lines.tops.push_back(top + line_top);
        }
        lines.height = top + row.bounds().size.height;
        break;
    }
    return lines;
}

std::shared_ptr<const markdown::BlockRuns> TextRowsCache::paragraph_runs(
    ui::Window& window, std::uint64_t block_id, std::size_t message, std::size_t segment, const markdown::Piece& piece,
    std::string_view bytes, float width, const ui::TextStyle& style, float size, std::size_t run_lines) {
    // The key uses the piece's start, not its hash, so a paragraph growing at its end finds its
    // earlier words and lines again.
    Paragraph& kept = paragraphs_[std::to_string(block_id) + ":" + std::to_string(message) + ":" +
                                  std::to_string(segment) + ":" + std::to_string(piece.start)];
    kept.last_frame = frame_.value_or(0);
    std::uint64_t layout = mix_key(mix_key(mix_key(0, width), size), std::uint64_t(run_lines));
    layout = mix_key(mix_key(layout, style.size_px.value_or(0)), std::string_view(style.family.value_or("")));
    // A text that could not be read as a paragraph has no words; its null answer does not depend
    // on the width, so the layout is not compared.
    if (kept.hash == piece.hash && (!kept.words || kept.layout == layout)) return kept.runs;
    // A streamed paragraph grows at its end: only its last lines are read again.
    std::optional<markdown::ParagraphWords> read;
    if (kept.words && kept.hash == piece.hash) read = *kept.words;  // the same text at another width
    else if (kept.words) read = markdown::paragraph_words_after(bytes, kept.text, *kept.words);
    else read = markdown::paragraph_words(bytes);
    // Must follow the reading above, which still needs the old text.
    kept.text.assign(bytes);
    // The failure is remembered with its hash, so the same bytes are not read again; callers must
    // expect null.
    if (!read) {
        kept.hash = piece.hash;
        kept.layout = layout;
        kept.words.reset();
        kept.lines = {};
        kept.runs.reset();
        return nullptr;
    }
    auto words = std::make_shared<const markdown::ParagraphWords>(std::move(*read));
    // The lines laid out before at this width stay up to the first whose next line starts at a
    // changed word (the word that did not fit decides where a line ends).
    markdown::ParagraphLines lines;
    if (kept.words && kept.layout == layout && !kept.lines.starts.empty()) {
        const std::size_t common = std::min(words->size(), kept.words->size());
        std::size_t same = 0;
        while (same < common && words->same(same, *kept.words, same)) ++same;
        // With lines starting at words 0, 10, 20 and 30 and the first 25 words unchanged, line
        // stops at 2: word 20 still ends the line before it, but word 30 may differ. Starts 0, 10
        // and 20 are kept, and paragraph_lines lays out again from word 20.
        std::size_t line = 0;
        while (line + 1 < kept.lines.starts.size() && kept.lines.starts[line + 1] < same) ++line;
        lines.starts.assign(kept.lines.starts.begin(), kept.lines.starts.begin() + std::ptrdiff_t(line) + 1);
        lines.tops.assign(kept.lines.tops.begin(), kept.lines.tops.begin() + std::ptrdiff_t(line) + 1);
    }
    lines = paragraph_lines(window, *words, width, style, size, std::move(lines));
    kept.hash = piece.hash;
    kept.layout = layout;
    kept.runs = markdown::paragraph_runs(words, lines, run_lines);
    kept.words = std::move(words);
    kept.lines = std::move(lines);
    return kept.runs;
}

// ---- What a window keeps ----

void TextRowsCache::begin_frame(std::uint64_t frame) {
    // Several callers may announce the same frame; only the first advances the heights' own frame
    // count and sweeps.
    if (frame_ == frame) return;
    frame_ = frame;
    heights_.end_frame();
    if (frame % kPruneEvery != 0) return;
    std::erase_if(answers_, [&](const auto& entry) { return entry.second.last_frame + kKeepFrames < frame; });
    std::erase_if(comments_, [&](const auto& entry) { return entry.second.last_frame + kKeepFrames < frame; });
    std::erase_if(anchors_, [&](const auto& entry) { return entry.second.last_frame + kKeepFrames < frame; });
    std::erase_if(code_, [&](const auto& entry) { return entry.second.last_frame + kKeepFrames < frame; });
    std::erase_if(paragraphs_, [&](const auto& entry) { return entry.second.last_frame + kKeepFrames < frame; });
}

const std::vector<markdown::Piece>& TextRowsCache::answer_pieces(std::uint64_t block_id, std::size_t message,
                                                                 std::size_t segment, std::string_view text) {
    Answer& answer = answers_[std::to_string(block_id) + ":" + std::to_string(message) + ":" + std::to_string(segment)];
    answer.last_frame = frame_.value_or(0);
    return answer.pieces.update(text);
}

const std::vector<TextPiece>& TextRowsCache::comment_pieces(std::uint64_t comment_id, std::string_view body) {
    Comment& comment = comments_[comment_id];
    comment.last_frame = frame_.value_or(0);
    // The test for no pieces matters for an empty body, which equals the empty string of an entry
    // just added. text_pieces gives at least one piece, so the test holds only once per entry.
    if (comment.pieces.empty() || comment.body != body) {
        comment.body.assign(body);
        comment.pieces = text_pieces(body);
    }
    return comment.pieces;
}

TextRowsCache& text_rows_of(const std::shared_ptr<const void>& owner) {
    struct Kept {
        std::weak_ptr<const void> owner;
        std::unique_ptr<TextRowsCache> cache;
    };
    // Each thread has its own list. The weak pointers do not keep owners alive, and a dead owner's
    // cache goes at the next call; an empty owner pointer counts as dead at once.
    static thread_local std::vector<Kept> kept;
    std::erase_if(kept, [](const Kept& entry) { return entry.owner.expired(); });
    for (Kept& entry : kept)
        if (!entry.owner.owner_before(owner) && !owner.owner_before(entry.owner)) return *entry.cache;
    // The cache sits behind a unique_ptr, so references handed out stay valid when the vector
    // grows or closes up.
    kept.push_back({owner, std::make_unique<TextRowsCache>()});
    return *kept.back().cache;
}

RowAnchor& TextRowsCache::anchor(std::uint64_t block_id) {
    Anchor& kept = anchors_[block_id];
    kept.last_frame = frame_.value_or(0);
    return kept.anchor;
}

// The epoch rises when the block has gone untouched for at least `frames` frames: last used in 100
// with frames 2, a call at 101 changes nothing and one at 102 raises it. anchor() renews the same
// last_frame, so within a frame this has to be called before it to notice the gap.
std::uint64_t TextRowsCache::placing_epoch(std::uint64_t block_id, std::uint64_t now, std::uint64_t frames) {
    Anchor& kept = anchors_[block_id];
    if (kept.last_frame + frames <= now) {
        ++kept.epoch;
        kept.last_frame = now;
    }
    return kept.epoch;
}

// The hash alone finds the runs: the piece's text is not compared, and run_lines takes effect only
// when the entry is first built.
std::shared_ptr<const markdown::BlockRuns> TextRowsCache::block_runs(std::uint64_t piece_hash, std::string_view piece,
                                                                     std::size_t run_lines) {
    const auto found = code_.find(piece_hash);
    Code& code = found != code_.end() ? found->second : code_[piece_hash];
    if (found == code_.end()) code.runs = markdown::block_runs(piece, run_lines);
    code.last_frame = frame_.value_or(0);
    return code.runs;
}

// The anchors are left in place, so each block's anchor and epoch carry over.
void TextRowsCache::clear() {
    heights_.clear();
    code_.clear();
    paragraphs_.clear();
    answers_.clear();
    comments_.clear();
}

}  // namespace zanfold::views
