// Where a block view painted its rows, kept per window so that pointer input can map a window
// point to a text position; the row window (which rows are worth shaping); and the shared,
// single-threaded per-window maps from block id that hold the views' caches.
#pragma once

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/shared_text.h"
#include "base/text.h"
#include "views/shaped_row.h"
#include "theme.h"
#include "ui/geometry.h"

namespace zanfold::views {

// ---- Text positions and selections ----------------------------------------------------------------

// A position in a block's laid-out text: a row (from 0) and a byte offset within the row's text.
struct TextPosition {
    std::uint64_t row = 0;
    std::uint64_t byte = 0;
    friend auto operator<=>(const TextPosition&, const TextPosition&) = default;
};

// A text range as the user made it: where it began (anchor) and where it ends (cursor).
struct TextSpan {
    TextPosition anchor;
    TextPosition cursor;
    // Anchor and cursor coincide: nothing to paint.
    bool empty() const { return anchor == cursor; }
    // The smaller end (row first, then byte) and the larger one.
    TextPosition start() const { return std::min(anchor, cursor); }
    TextPosition end() const { return std::max(anchor, cursor); }
    // From a stored (row, byte, row, byte) range such as a code block's `highlight_text`.
    static TextSpan from_array(const std::array<std::uint64_t, 4>& range) {
        return {{range[0], range[1]}, {range[2], range[3]}};
    }
    friend bool operator==(const TextSpan&, const TextSpan&) = default;
};

// A party peer's selection in a block, painted in the peer's colour.
struct PeerSelection {
    TextSpan span;
    Rgba color;
};

// ---- Rows ---------------------------------------------------------------------------------------

// An inclusive range of rows.
struct RowSpan {
    std::size_t first = 0;
    std::size_t last = 0;
    friend bool operator==(const RowSpan&, const RowSpan&) = default;
};

// The rows of a view's text. Either each row's own string (texts made row by row, such as wrapped
// transcripts), or one shared text read through an index of every `kRowIndexStride`-th row start: a
// text of millions of rows then costs a few bytes per stride beside its own bytes, and a row's text
// is found when it is asked for.
class Rows {
public:
    static constexpr std::size_t kRowIndexStride = 32;
    // No rows.
    Rows() = default;
    // The rows as given.
    explicit Rows(std::vector<std::string> rows);
    // The rows of `text` as text::split_lines cuts them (a "\r" before a "\n" kept or dropped);
    // with `at_least_one` an empty text has one empty row. One pass over the text.
    static Rows of_text(SharedText text, text::CarriageReturn carriage_return, bool at_least_one);

    std::size_t size() const { return count_; }
    bool empty() const { return count_ == 0; }
    // The text of row `row`; "" past the last row.
    std::string_view operator[](std::size_t row) const;
    // Where row `row` starts in the text (rows of a text; for rows given one by one, 0).
    std::size_t start(std::size_t row) const;
    // Every row's text (for small texts and tests).
    std::vector<std::string> texts() const;

private:
    std::vector<std::string> own_;
    SharedText text_;
    std::vector<std::size_t> index_;  // the start of rows 0, stride, 2·stride, …
    std::size_t count_ = 0;
    bool drop_carriage_return_ = false;
};

// The rows' texts of a view, shared between the caches and one frame's paint (never changed once made).
using RowTexts = std::shared_ptr<const Rows>;

// Per row, its shaped line: only the rows shaped so far, so that a view of millions of rows holds
// about what it has shown. A row shaped is either current (for the entry's key and colours) or
// stale (painted until it is shaped again).
class ShapedRows {
public:
    // The row's shaped line; none when it was not shaped or is empty.
    std::shared_ptr<const ShapedRow> operator[](std::size_t row) const;
    // Whether the row was shaped for the current key and colours.
    bool current(std::size_t row) const;
    // Sets the row's shaped line (none for an empty row) as current.
    void put(std::size_t row, std::shared_ptr<const ShapedRow> shaped);
    // Marks every row stale (new colours): each is painted as it was until it is shaped again.
    void mark_stale();
    // How many rows are current.
    std::size_t current_count() const;
    // How many rows are held.
    std::size_t size() const { return rows_ ? rows_->size() : 0; }
    // Drops the rows farther than `margin` from `window` when more than `limit` are held.
    void trim(RowSpan window, std::size_t margin, std::size_t limit);
    // A number for what the rows hold, new (in the whole process) with every change and every new
    // set of rows: two sets with one stamp hold the same rows, current or not alike.
    std::uint64_t stamp() const { return stamp_; }

private:
    struct Row {
        std::shared_ptr<const ShapedRow> shaped;
        bool current = false;
    };
    using Map = std::unordered_map<std::size_t, Row>;
    // Copies share one map (a frame hands the rows to its prepaint and to the layout cache); a
    // change to a shared map copies it first.
    Map& own();
    static std::uint64_t next_stamp();
    std::shared_ptr<Map> rows_;
    std::uint64_t stamp_ = next_stamp();
};

// The rows shaped ahead of time above and below the visible part.
inline constexpr std::int64_t kRowWindowMargin = 8;
// Space above row 0 in the code and diff views, and in the plain-text view.
inline constexpr float kCodeTopInset = 6.0f;
inline constexpr float kPlainTopInset = 12.0f;

// The rows worth shaping for `row_count` rows scrolled by `scroll` in a view `height` high:
// the visible ones and 8 more on each side, clamped to the rows; none without rows or when the
// view shows nothing.
std::optional<RowSpan> row_window(std::size_t row_count, float scroll, float line_height, float height,
                                  float top_inset = kCodeTopInset);

// The rows whose band [top + h·r, top + h·r + h] touches [view_top, view_bottom] (`top` is row
// 0's top); none when no row does.
std::optional<RowSpan> overlapping_rows(std::size_t row_count, float top, float line_height, float view_top,
                                        float view_bottom);

// ---- The layout of one paint ----------------------------------------------------------------------

// Where a code, diff or plain-text view painted its rows in the last frame.
struct TextLayout {
    ShapedRows shaped;
    RowTexts lines;
    ui::Point origin;  // left and top of the view's bounds
    ui::Size size;     // the view's width and height
    float line_height = 0;
    float top_inset = 0;  // space above row 0
    float text_x = 0;     // left edge of the row texts
    float scroll = 0;     // the scroll offset of that paint

    // Number of rows.
    std::size_t row_count() const { return lines ? lines->size() : 0; }
    // The text of row `row` (empty past the last row).
    std::string_view row_text(std::size_t row) const;
    // The (row, byte) under a window point: the row clamped to the rows, byte 0 left of the text
    // or on a row without a shaped line, else the character boundary nearest to x; (0, 0) without rows.
    TextPosition hit_test(float x, float y) const;
};

// ---- Per-window caches keyed by block id ------------------------------------------------------------

// Reports a second borrow of a view cache and aborts.
[[noreturn]] void borrowed_twice();

// A map from block id to a view's cached state, used on the UI thread only. A view takes it
// exclusively for one phase (`borrow`); borrowing it again meanwhile is a programming error and
// aborts the program.
template <typename T>
class BlockMap {
public:
    // Exclusive use of the map until the guard goes.
    class Borrow {
    public:
        explicit Borrow(BlockMap& map) : map_(&map) {
            if (map.borrowed_) borrowed_twice();
            map.borrowed_ = true;
        }
        ~Borrow() { map_->borrowed_ = false; }
        Borrow(const Borrow&) = delete;
        Borrow& operator=(const Borrow&) = delete;
        // The block's entry, added empty when missing.
        T& entry(std::uint64_t block_id) { return map_->entries_[block_id]; }
        // The block's entry, or nothing (never added).
        T* find(std::uint64_t block_id) {
            auto found = map_->entries_.find(block_id);
            return found == map_->entries_.end() ? nullptr : &found->second;
        }
        // Puts the block's entry in place of the old one.
        void put(std::uint64_t block_id, T value) { map_->entries_.insert_or_assign(block_id, std::move(value)); }

    private:
        BlockMap* map_;
    };

    Borrow borrow() { return Borrow(*this); }
    // The block's entry, or nothing (for readers outside the views, such as pointer input).
    const T* find(std::uint64_t block_id) const {
        auto found = entries_.find(block_id);
        return found == entries_.end() ? nullptr : &found->second;
    }
    // Forgets a deleted block.
    void remove(std::uint64_t block_id) { entries_.erase(block_id); }
    void clear() { entries_.clear(); }
    std::size_t size() const { return entries_.size(); }

private:
    std::unordered_map<std::uint64_t, T> entries_;
    bool borrowed_ = false;
};

// The window's layout cache: block id to the `TextLayout` of its last paint.
using LayoutCache = std::shared_ptr<BlockMap<TextLayout>>;

namespace layout_cache {
// An empty layout cache.
LayoutCache new_cache();
}  // namespace layout_cache

}  // namespace zanfold::views
