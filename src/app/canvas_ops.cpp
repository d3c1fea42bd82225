/*
 * Computes new viewports, scroll offsets, selections and selected text from values passed in, and
 * changes none of its inputs. Both zoom paths multiply the current zoom by a factor, clamp the
 * product and leave the pan to `zoomed_about`. The text half doesn't rely on a selection still
 * fitting its rows: line numbers are checked against the row count and byte offsets are cut to the
 * row.
 */
#include "app/canvas_ops.h"

#include "app/block_geometry.h"
#include "app/definitions.h"
#include "base/text.h"

#include <algorithm>
#include <string_view>
#include <utility>

namespace zanfold::app {

namespace {

// A byte offset into a row, cut to the row's length and to a character boundary (the row's text
// may have changed under a kept selection).
std::size_t cut_at(std::string_view row, std::uint64_t byte) {
    // The minimum is taken in 64 bits before the cast, so a huge offset can't be truncated to a
    // small one where `size_t` is narrower.
    const std::size_t offset = static_cast<std::size_t>(std::min<std::uint64_t>(byte, row.size()));
    return text::floor_char_boundary(row, offset);
}

}  // namespace

// ---- Wheel ----

ui::Point wheel_pixels(const ui::ScrollWheelEvent& event) { return event.delta.pixels(kWheelLinePixels); }

bool wheel_zooms(const ui::Modifiers& modifiers) { return modifiers.control || modifiers.platform; }

blocks::Viewport zoomed_by_wheel(const blocks::Viewport& view, ui::Point pointer, float dy) {
    // A dy of 30 gives 1.15; from 200 up the factor stays at 2, from -100 down at 0.5. Without the
    // lower bound a dy of -200 would give a zoom of 0.
    const float factor = std::clamp(1.0f + dy * 0.005f, 0.5f, 2.0f);
    return blocks::zoomed_about(view, {pointer.x, pointer.y}, clamp_zoom(view.zoom * factor));
}

blocks::Viewport panned_by_wheel(const blocks::Viewport& view, ui::Point delta) {
    blocks::Viewport out = view;
    // The delta is in window pixels and the pan in world units: at zoom 2 a delta of 30 moves the
    // pan by 15.
    out.pan.x = view.pan.x - delta.x / view.zoom;
    out.pan.y = view.pan.y - delta.y / view.zoom;
    return out;
}

float block_scroll_after(float offset, float dy, const views::TextLayout* layout) {
    float next = std::max(offset - dy, 0.0f);
    if (layout != nullptr) {
        const float rows_height = static_cast<float>(layout->row_count()) * layout->line_height;
        // 100 rows of 20 with an inset of 8 in a block 616 high can scroll by 2000 + 16 - 616 =
        // 1400. Rows that fit give a negative number, raised to 0.
        const float max = std::max(rows_height + 2 * layout->top_inset - layout->size.height, 0.0f);
        next = std::min(next, max);
    }
    return next;
}

// ---- Zoom steps ----

blocks::Viewport zoom_step(const blocks::Viewport& view, ui::Size canvas_size, bool zoom_in) {
    // The two factors multiply to about 1, so a step in and a step out cancel unless the clamp cut
    // one of them.
    const float next = clamp_zoom(view.zoom * (zoom_in ? kZoomInStep : kZoomOutStep));
    return blocks::zoomed_about(view, {canvas_size.width * 0.5f, canvas_size.height * 0.5f}, next);
}

// ---- Selections ----

std::string selected_text(const views::TextLayout* layout, const state::TextSelection& selection) {
    if (layout == nullptr || !layout->lines) return {};
    return selected_text(*layout->lines, selection);
}

std::string selected_text(const views::Rows& rows, const state::TextSelection& selection) {
    // Pairs compare by line, then by byte, so a selection dragged upwards from (5, 2) to (3, 7) is
    // read from (3, 7) to (5, 2).
    auto start = std::pair{selection.anchor_line, selection.anchor_byte};
    auto end = std::pair{selection.cursor_line, selection.cursor_byte};
    if (end < start) std::swap(start, end);

    if (start.first == end.first) {
        if (start.first >= rows.size()) return {};
        const std::string_view row = rows[start.first];
        const std::size_t from = cut_at(row, start.second);
        // Bytes 1 and 9 of the row "hello" give "ello", as 9 is cut to 5. The max keeps the
        // unsigned length from wrapping.
        return std::string(row.substr(from, std::max(cut_at(row, end.second), from) - from));
    }
    std::string out;
    // If the rows end before the selection does, the last row present is taken whole with its line
    // feed. A start past the rows gives an empty string.
    for (std::uint64_t line = start.first; line <= end.first && line < rows.size(); ++line) {
        const std::string_view row = rows[line];
        if (line == start.first) {
            out.append(row.substr(cut_at(row, start.second)));
            out.push_back('\n');
        } else if (line == end.first) {
            out.append(row.substr(0, cut_at(row, end.second)));
        } else {
            out.append(row);
            out.push_back('\n');
        }
    }
    return out;
}

std::optional<state::TextSelection> word_selection_at(const views::TextLayout* layout, std::uint64_t block_id,
                                                      std::uint64_t line, std::uint64_t byte) {
    // The line is checked in its full width first, which makes the narrowing cast below lossless.
    if (layout == nullptr || line >= layout->row_count()) return std::nullopt;
    const std::string_view row = layout->row_text(static_cast<std::size_t>(line));
    const auto bounds =
        definition_ops::identifier_bounds(row, static_cast<std::size_t>(std::min<std::uint64_t>(byte, row.size())));
    if (!bounds) return std::nullopt;
    state::TextSelection selection;
    selection.block_id = block_id;
    selection.anchor_line = line;
    selection.anchor_byte = bounds->first;
    selection.cursor_line = line;
    selection.cursor_byte = bounds->second;
    return selection;
}

}  // namespace zanfold::app
