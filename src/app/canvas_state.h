// The canvas of a window: its blocks and id counter, the viewport, the selections, the pointer
// drag, the keys held, and what the render keeps per block (scroll offsets, laid-out rows).
#pragma once

#include "app/state.h"
#include "model/block.h"
#include "views/render_cache.h"
#include "views/text_layout.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace zanfold::app {

class CanvasState {
public:
    const std::vector<blocks::Block>& blocks() const { return blocks_; }
    std::vector<blocks::Block>& blocks() { return blocks_; }
    const blocks::Viewport& viewport() const { return viewport_; }
    blocks::Viewport& viewport() { return viewport_; }
    std::uint64_t next_id() const { return next_id_; }
    std::uint64_t& next_id() { return next_id_; }
    const std::optional<std::uint64_t>& selected_block() const { return selected_block_; }
    std::optional<std::uint64_t>& selected_block() { return selected_block_; }
    const std::optional<state::TextSelection>& text_sel() const { return text_sel_; }
    std::optional<state::TextSelection>& text_sel() { return text_sel_; }
    const state::Drag& drag() const { return drag_; }
    state::Drag& drag() { return drag_; }
    // window pixels, stored by the render
    float canvas_width() const { return canvas_width_; }
    float& canvas_width() { return canvas_width_; }
    // window pixels, stored by the render
    float canvas_height() const { return canvas_height_; }
    float& canvas_height() { return canvas_height_; }
    bool space_held() const { return space_held_; }
    bool& space_held() { return space_held_; }
    bool z_held() const { return z_held_; }
    bool& z_held() { return z_held_; }
    const std::map<std::uint64_t, float>& block_scroll() const { return block_scroll_; }
    std::map<std::uint64_t, float>& block_scroll() { return block_scroll_; }
    // where each block's rows were painted
    const blocks::LayoutCache& layout_cache() const { return layout_cache_; }
    blocks::LayoutCache& layout_cache() { return layout_cache_; }
    // each code or diff block's rows, runs and shaped lines
    const blocks::RenderCache& render_cache() const { return render_cache_; }
    blocks::RenderCache& render_cache() { return render_cache_; }
    // The block a first delete press armed, until the time runs out or another press deletes it.
    const std::optional<std::uint64_t>& delete_armed() const { return delete_armed_; }
    std::optional<std::uint64_t>& delete_armed() { return delete_armed_; }

private:
    std::vector<blocks::Block> blocks_;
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
    blocks::LayoutCache layout_cache_;
    blocks::RenderCache render_cache_;
    std::optional<std::uint64_t> delete_armed_;
};

}  // namespace zanfold::app
