/*
 * Cuts a view's text into rows, works out which rows a scrolled view needs, holds their shaped
 * lines, and maps a window point back to a row and byte. A row's text is found through a sparse
 * index of row starts: a lookup jumps to the nearest indexed row and scans line feeds from there.
 * Shaped rows live in a map that copies share until one of them changes, and each change takes a
 * fresh stamp.
 */
#include "views/text_layout.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace zanfold::views {

namespace {

// A row number computed in floating point, as a signed 64-bit integer clamped to [0, last]
// (NaN counts as 0, so no metric, however odd, indexes out of range).
std::size_t clamp_row(double value, std::size_t last) {
    if (!(value > 0)) return 0;
    if (value >= double(last)) return last;
    return std::size_t(std::int64_t(value));
}

}  // namespace

std::optional<RowSpan> row_window(std::size_t row_count, float scroll, float line_height, float height,
                                  float top_inset) {
    if (row_count == 0) return std::nullopt;
    const double h = std::max(double(line_height), 1.0);
    // Scroll 200, line height 20, height 100 and inset 6 give floor(194 / 20) - 8 = 1 and ceil(294
    // / 20) + 8 = 23, so rows 1 to 23 before clamping.
    const double first = std::floor((double(scroll) - top_inset) / h) - double(kRowWindowMargin);
    const double last = std::ceil((double(height) + double(scroll) - top_inset) / h) + double(kRowWindowMargin);
    // Written as a negation so that NaN from an odd metric also ends here, before the clamp would
    // turn it into row 0.
    if (!(last >= first)) return std::nullopt;
    const std::size_t last_row = row_count - 1;
    RowSpan span{clamp_row(first, last_row), clamp_row(last, last_row)};
    if (last < 0 || span.first > span.last) return std::nullopt;
    return span;
}

std::optional<RowSpan> overlapping_rows(std::size_t row_count, float top, float line_height, float view_top,
                                        float view_bottom) {
    if (row_count == 0) return std::nullopt;
    const double h = line_height;
    if (!(h > 0)) {
        // Degenerate metrics: every row sits at the same place.
        const bool overlaps = double(top) + h >= view_top && top <= view_bottom;
        return overlaps ? std::optional<RowSpan>(RowSpan{0, row_count - 1}) : std::nullopt;
    }
    // Row r overlaps when top + h·r + h >= view_top and top + h·r <= view_bottom.
    const double first = std::ceil((double(view_top) - top - h) / h);
    // With top 0, h 20 and a view from 40 to 100, first is 1 and last is 5: row 1 ends exactly at
    // 40 and row 5 starts exactly at 100, and touching counts.
    const double last = std::floor((double(view_bottom) - top) / h);
    if (!(last >= 0) || !(last >= first) || first > double(row_count - 1)) return std::nullopt;
    return RowSpan{clamp_row(first, row_count - 1), clamp_row(last, row_count - 1)};
}

// ---- Rows --------------------------------------------------------------------------------------

Rows::Rows(std::vector<std::string> rows) : own_(std::move(rows)), count_(own_.size()) {}

Rows Rows::of_text(SharedText text, text::CarriageReturn carriage_return, bool at_least_one) {
    Rows rows;
    rows.text_ = std::move(text);
    rows.drop_carriage_return_ = carriage_return == text::CarriageReturn::Drop;
    const std::string_view all = rows.text_.view();
    const char* const begin = all.data();
    const std::size_t size = all.size();
    // Each row starts at 0 or after a line feed; a line feed at the very end starts none. One
    // tight pass: rows are often a few bytes long, too short for a search per row to pay.
    std::size_t count = size > 0 || at_least_one ? 1 : 0;
    if (count > 0) rows.index_.push_back(0);
    // Stopping one byte short leaves out a final line feed: "a\nb\n" gives two rows, starting at 0
    // and 2.
    for (std::size_t at = 0; at + 1 < size; ++at) {
        if (begin[at] != '\n') continue;
        // Here count is still the number of the row about to start, so the start of row 32 lands
        // in index_[1], where start() looks for it.
        if (count % kRowIndexStride == 0) rows.index_.push_back(at + 1);
        ++count;
    }
    rows.count_ = count;
    rows.index_.shrink_to_fit();
    return rows;
}

std::size_t Rows::start(std::size_t row) const {
    const std::string_view all = text_.view();
    if (!own_.empty() || row >= count_ || all.empty()) return 0;
    std::size_t at = index_[row / kRowIndexStride];
    // Row 70 begins from index_[2], the start of row 64, and steps over six line feeds. memchr
    // finds one each time, since row < count_ means that many feeds come before the row.
    for (std::size_t skip = row % kRowIndexStride; skip > 0; --skip) {
        const void* feed = std::memchr(all.data() + at, '\n', all.size() - at);
        at = std::size_t(static_cast<const char*>(feed) - all.data()) + 1;
    }
    return at;
}

std::string_view Rows::operator[](std::size_t row) const {
    if (row >= count_) return {};
    if (!own_.empty()) return own_[row];
    const std::string_view all = text_.view();
    if (all.empty()) return {};
    const std::size_t from = start(row);
    const void* feed = std::memchr(all.data() + from, '\n', all.size() - from);
    const std::size_t to = feed == nullptr ? all.size() : std::size_t(static_cast<const char*>(feed) - all.data());
    std::string_view line = all.substr(from, to - from);
    // Only a row ended by a line feed loses its carriage return; one at the end of an unterminated
    // last row stays.
    if (feed != nullptr && drop_carriage_return_ && line.ends_with('\r')) line.remove_suffix(1);
    return line;
}

std::vector<std::string> Rows::texts() const {
    std::vector<std::string> out;
    out.reserve(count_);
    for (std::size_t row = 0; row < count_; ++row) out.emplace_back((*this)[row]);
    return out;
}

// ---- Shaped rows ---------------------------------------------------------------------------------

std::uint64_t ShapedRows::next_stamp() {
    static std::atomic<std::uint64_t> last{0};
    return last.fetch_add(1, std::memory_order_relaxed) + 1;
}

// Gives a map that may be written. Other copies keep the old stamp along with the old map; copying
// a shared map copies the pointers to the shaped lines, not the lines.
ShapedRows::Map& ShapedRows::own() {
    stamp_ = next_stamp();
    if (!rows_) rows_ = std::make_shared<Map>();
    else if (rows_.use_count() > 1) rows_ = std::make_shared<Map>(*rows_);
    return *rows_;
}

std::shared_ptr<const ShapedRow> ShapedRows::operator[](std::size_t row) const {
    if (!rows_) return nullptr;
    const auto found = rows_->find(row);
    return found == rows_->end() ? nullptr : found->second.shaped;
}

bool ShapedRows::current(std::size_t row) const {
    if (!rows_) return false;
    const auto found = rows_->find(row);
    return found != rows_->end() && found->second.current;
}

// An empty row is stored with a null line, so current() reports it done although operator[]
// returns null for it.
void ShapedRows::put(std::size_t row, std::shared_ptr<const ShapedRow> shaped) {
    own().insert_or_assign(row, Row{std::move(shaped), true});
}

void ShapedRows::mark_stale() {
    if (!rows_) return;
    for (auto& [row, held] : own()) held.current = false;
}

std::size_t ShapedRows::current_count() const {
    if (!rows_) return 0;
    return std::size_t(
        std::count_if(rows_->begin(), rows_->end(), [](const auto& held) { return held.second.current; }));
}

void ShapedRows::trim(RowSpan window, std::size_t margin, std::size_t limit) {
    if (size() <= limit) return;
    // The test keeps the unsigned subtraction from wrapping near row 0. A window of 100 to 140
    // with margin 50 keeps rows 50 to 190, even if that is more than limit.
    const std::size_t first = window.first > margin ? window.first - margin : 0;
    const std::size_t last = window.last + margin;
    std::erase_if(own(), [&](const auto& held) { return held.first < first || held.first > last; });
}

// ---- Layout --------------------------------------------------------------------------------------

std::string_view TextLayout::row_text(std::size_t row) const {
    return lines && row < lines->size() ? (*lines)[row] : std::string_view();
}

TextPosition TextLayout::hit_test(float x, float y) const {
    const std::size_t rows = row_count();
    if (rows == 0) return {0, 0};
    // Undoes the paint's placing: with origin 100, inset 6, scroll 40 and line height 20, y = 150
    // gives 84 / 20 = 4.2, hence row 4.
    const double offset = (double(y) - origin.y - top_inset + scroll) / std::max(double(line_height), 1.0);
    const std::size_t row = clamp_row(std::floor(offset), rows - 1);
    const float dx = x - text_x;
    const std::shared_ptr<const ShapedRow> line = shaped[row];
    if (!(dx > 0) || line == nullptr) return {row, 0};
    return {row, line->index_for_x(dx)};
}

void borrowed_twice() {
    std::fputs("zanfold: a view cache was borrowed while already borrowed\n", stderr);
    std::abort();
}

namespace layout_cache {
LayoutCache new_cache() { return std::make_shared<BlockMap<TextLayout>>(); }
}  // namespace layout_cache

}  // namespace zanfold::views
