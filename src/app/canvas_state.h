// The canvas of a window: its blocks and id counter, the viewport, the selections, the pointer
// drag, the keys held, and what the render keeps per block (scroll offsets, laid-out rows).
#pragma once

#include "app/state.h"
#include "model/block.h"
#include "views/render_cache.h"
#include "views/text_layout.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace zanfold::app {

// The blocks' ids and rectangles in list order and the edges of the rectangle around them all
// (none without blocks), as of one revision of the blocks.
struct BlockRects {
    struct Entry {
        std::uint64_t id = 0;
        blocks::WorldRect rect;
    };
    struct Extent {
        float left = 0, top = 0, right = 0, bottom = 0;
    };
    std::uint64_t revision = 0;
    std::vector<Entry> entries;
    std::optional<Extent> extent;
};

class CanvasState {
public:
    // ---- Blocks and ids ----

    const std::vector<blocks::Block>& blocks() const { return *blocks_; }
    // The blocks as they are now, for reading on another thread (the canvas writer) without a
    // copy: while the snapshot lives the canvas no longer changes this list, its first change
    // makes a list of its own.
    std::shared_ptr<const std::vector<blocks::Block>> blocks_snapshot() const { return blocks_; }
    // The blocks for changing in place: the shared-change apply, block edits and the loaders that
    // replace the whole canvas write through this one accessor (each use counts as a change and moves
    // the revision).
    std::vector<blocks::Block>& mutable_blocks() {
        note_change();
        blocks_revision_ = fresh_revision();
        return own_blocks();
    }
    // A stamp of the blocks' state: it moves with every write access to them, and no two canvases
    // of the process ever hold the same one, so what is kept per revision needs no other key.
    std::uint64_t blocks_revision() const { return blocks_revision_; }
    // The blocks' rectangles and their extent, gathered once per revision.
    std::shared_ptr<const BlockRects> block_rects() const {
        if (!block_rects_ || block_rects_->revision != blocks_revision_) {
            auto rects = std::make_shared<BlockRects>();
            rects->revision = blocks_revision_;
            rects->entries.reserve(blocks_->size());
            for (const blocks::Block& block : *blocks_) {
                rects->entries.push_back({block.id, block.rect});
                const blocks::WorldRect& r = block.rect;
                const BlockRects::Extent own{r.origin.x, r.origin.y, r.origin.x + r.width, r.origin.y + r.height};
                if (!rects->extent) {
                    rects->extent = own;
                    continue;
                }
                BlockRects::Extent& e = *rects->extent;
                e = {std::min(e.left, own.left), std::min(e.top, own.top), std::max(e.right, own.right),
                     std::max(e.bottom, own.bottom)};
            }
            block_rects_ = std::move(rects);
        }
        return block_rects_;
    }
    // Draws the block over the others: it moves to the end of the list (nothing without it).
    void raise_block(std::uint64_t id) {
        note_change();
        blocks_revision_ = fresh_revision();
        std::vector<blocks::Block>& list = own_blocks();
        const auto found = std::find_if(list.begin(), list.end(), [id](const blocks::Block& b) { return b.id == id; });
        if (found != list.end()) std::rotate(found, found + 1, list.end());
    }
    std::uint64_t next_id() const { return next_id_; }
    // A fresh id for a block or comment: the counter raised by one.
    std::uint64_t fresh_id() { return ++next_id_; }
    // Sets the id counter (a loaded or joined canvas brings its own).
    void set_next_id(std::uint64_t id) { next_id_ = id; }
    // Raises the id counter to at least `id`, so ids handed out before are never reused.
    void raise_next_id(std::uint64_t id) { next_id_ = std::max(next_id_, id); }

    // ---- View and window ----

    const blocks::Viewport& viewport() const { return viewport_; }
    void set_viewport(const blocks::Viewport& view) {
        note_view_change();
        viewport_ = view;
    }
    void set_pan(blocks::WorldPoint pan) {
        note_view_change();
        viewport_.pan = pan;
    }
    void set_zoom(float zoom) {
        note_view_change();
        viewport_.zoom = zoom;
    }

    // ---- Changes ----

    // How many times what the canvas file holds (the blocks, their order, the viewport) was
    // changed: raised by every writer above, so that a save is needed exactly when it moved since
    // the state last written.
    std::uint64_t change_count() const { return change_count_; }
    // A change of the blocks or their order (the comments are in the blocks).
    void note_change() { content_changed_at_count_ = ++change_count_; }
    // The change count as of the last change of the blocks: a save that wrote that count or a
    // later one holds the blocks as they are, and what it lacks is at most the viewport.
    std::uint64_t content_changed_at_count() const { return content_changed_at_count_; }
    // When the viewport last changed (a pan, a zoom, a fitted view): the autosave loop writes a
    // change of the viewport alone only once the view has stood still for its period.
    std::chrono::steady_clock::time_point view_changed_at() const { return view_changed_at_; }
    // window pixels, stored by the render
    float canvas_width() const { return canvas_width_; }
    float canvas_height() const { return canvas_height_; }
    // The window's canvas size in pixels, stored by the render each frame.
    void resize_window(float width, float height) {
        canvas_width_ = width;
        canvas_height_ = height;
    }
    bool space_held() const { return space_held_; }
    void set_space_held(bool held) { space_held_ = held; }
    bool z_held() const { return z_held_; }
    void set_z_held(bool held) { z_held_ = held; }

    // ---- Selections and the pointer drag ----

    const std::optional<std::uint64_t>& selected_block() const { return selected_block_; }
    void select_block(std::optional<std::uint64_t> id) { selected_block_ = id; }
    void deselect_block() { selected_block_.reset(); }
    // Clears the block selection and returns what was selected.
    std::optional<std::uint64_t> take_selected_block() { return std::exchange(selected_block_, std::nullopt); }
    const std::optional<state::TextSelection>& text_sel() const { return text_sel_; }
    void set_text_sel(std::optional<state::TextSelection> selection) { text_sel_ = selection; }
    void clear_text_sel() { text_sel_.reset(); }
    // Clears the text selection and returns it.
    std::optional<state::TextSelection> take_text_sel() { return std::exchange(text_sel_, std::nullopt); }
    // Moves the cursor end of the text selection (nothing without one).
    void extend_text_sel(std::size_t line, std::size_t byte) {
        if (!text_sel_) return;
        text_sel_->cursor_line = line;
        text_sel_->cursor_byte = byte;
    }
    const state::Drag& drag() const { return drag_; }
    void set_drag(state::Drag drag) { drag_ = std::move(drag); }
    void end_drag() { drag_ = state::Drag{}; }
    // Ends the drag and returns it.
    state::Drag take_drag() { return std::exchange(drag_, state::Drag{}); }
    // The drag for updating in place while the pointer moves (its end point, its path).
    state::Drag& drag_in_progress() { return drag_; }
    // The block a first delete press armed, until the time runs out or another press deletes it.
    const std::optional<std::uint64_t>& delete_armed() const { return delete_armed_; }
    void arm_delete(std::uint64_t id) { delete_armed_ = id; }
    void disarm_delete() { delete_armed_.reset(); }

    // ---- What the render keeps per block ----

    const std::map<std::uint64_t, float>& block_scroll() const { return block_scroll_; }
    // The block's scroll offset, 0 when it has none.
    float scroll_of(std::uint64_t id) const {
        const auto found = block_scroll_.find(id);
        return found == block_scroll_.end() ? 0.0f : found->second;
    }
    void set_block_scroll(std::uint64_t id, float offset) { block_scroll_[id] = offset; }
    // Drops the scroll offsets of the blocks `gone` names.
    template <typename Pred>
    void forget_block_scrolls(Pred gone) {
        std::erase_if(block_scroll_, [&](const auto& entry) { return gone(entry.first); });
    }
    // where each block's rows were painted (the render fills the shared map while painting)
    const views::LayoutCache& layout_cache() const { return layout_cache_; }
    void reset_layout_cache(views::LayoutCache cache) { layout_cache_ = std::move(cache); }
    // each code or diff block's rows, runs and shaped lines (filled by the render likewise)
    const views::RenderCache& render_cache() const { return render_cache_; }
    void reset_render_cache(views::RenderCache cache) { render_cache_ = std::move(cache); }

private:
    static std::uint64_t fresh_revision() {
        static std::atomic<std::uint64_t> last{0};
        return ++last;
    }
    // The list for writing: a copy of it first while a snapshot still shares it.
    std::vector<blocks::Block>& own_blocks() {
        if (blocks_.use_count() > 1) blocks_ = std::make_shared<std::vector<blocks::Block>>(*blocks_);
        // A snapshot let go on another thread read the list before it let go: those reads come
        // before the writes that follow here.
        std::atomic_thread_fence(std::memory_order_acquire);
        return *blocks_;
    }

    // Never null; shared only with snapshots, which only read it.
    std::shared_ptr<std::vector<blocks::Block>> blocks_ = std::make_shared<std::vector<blocks::Block>>();
    std::uint64_t blocks_revision_ = fresh_revision();
    mutable std::shared_ptr<const BlockRects> block_rects_;
    blocks::Viewport viewport_{{-100.0f, -100.0f}, 1.0f};
    std::uint64_t next_id_ = 0;
    std::optional<std::uint64_t> selected_block_;
    std::optional<state::TextSelection> text_sel_;
    state::Drag drag_;
    float canvas_width_ = 1400.0f;
    float canvas_height_ = 900.0f;
    bool space_held_ = false;
    bool z_held_ = false;
    std::map<std::uint64_t, float> block_scroll_;
    views::LayoutCache layout_cache_;
    views::RenderCache render_cache_;
    std::optional<std::uint64_t> delete_armed_;
    void note_view_change() {
        ++change_count_;
        view_changed_at_ = std::chrono::steady_clock::now();
    }

    std::uint64_t change_count_ = 0;
    std::uint64_t content_changed_at_count_ = 0;
    std::chrono::steady_clock::time_point view_changed_at_{};
};

}  // namespace zanfold::app
