// A minimal text-editing input handler for the element-layer tests: UTF-8 content, byte
// selection, a marked range, every call in UTF-16 units.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "base/text.h"
#include "ui/focus.h"

namespace zanfold::ui_test {

// Offsets are stored in bytes and converted at the interface, so a test can set `content` and the
// selection directly. Edits leave the selection collapsed to a caret.
struct FakeField final : ui::InputHandler {
    std::string content;
    std::size_t selection_start = 0, selection_end = 0;
    std::optional<std::pair<std::size_t, std::size_t>> marked;

    std::size_t to16(std::size_t byte) const { return text::utf16_offset_of(content, byte); }
    std::size_t to8(std::size_t unit) const { return text::byte_offset_of(content, unit); }
    // Picks the bytes an edit applies to: the given range, else the marked text, else the
    // selection. The middle step is what lets a commit without a range replace the composition's
    // text.
    std::pair<std::size_t, std::size_t> bytes_of(std::optional<ui::Utf16Range> range) const {
        if (range) return {to8(range->start), to8(range->end)};
        if (marked) return *marked;
        return {selection_start, selection_end};
    }

    std::optional<ui::Utf16Selection> selected_text_range() override {
        return ui::Utf16Selection{{to16(selection_start), to16(selection_end)}, false};
    }
    std::optional<ui::Utf16Range> marked_text_range() override {
        if (!marked) return std::nullopt;
        return ui::Utf16Range{to16(marked->first), to16(marked->second)};
    }
    void unmark_text() override { marked.reset(); }
    std::optional<std::pair<std::string, ui::Utf16Range>> text_for_range(ui::Utf16Range range) override {
        auto [start, end] = bytes_of(range);
        // The range handed back is converted from the bytes read, so it describes the text
        // returned with it.
        return std::make_pair(content.substr(start, end - start), ui::Utf16Range{to16(start), to16(end)});
    }
    void replace_text_in_range(std::optional<ui::Utf16Range> range, std::string_view replacement) override {
        auto [start, end] = bytes_of(range);
        content.replace(start, end - start, replacement);
        // The caret lands after the inserted text, and the mark goes, which ends a composition.
        selection_start = selection_end = start + replacement.size();
        marked.reset();
    }
    void replace_and_mark_text_in_range(std::optional<ui::Utf16Range> range, std::string_view replacement,
                                        std::optional<ui::Utf16Range> selected) override {
        auto [start, end] = bytes_of(range);
        content.replace(start, end - start, replacement);
        // The mark covers just the new text: "ni" inserted at byte 5 is marked as 5 to 7.
        marked = std::make_pair(start, start + replacement.size());
        // `selected` counts from the start of the inserted text, so it is converted against that
        // text and not against `content`. The view is taken after the replacement, which may move
        // the string's buffer.
        std::string_view inserted(content.data() + start, replacement.size());
        std::size_t cursor = selected ? text::byte_offset_of(inserted, selected->end) : replacement.size();
        selection_start = selection_end = start + cursor;
    }
    // Layout is of no interest here: the whole element stands for the bounds of a range, and a
    // point maps to index 0.
    std::optional<ui::Bounds> bounds_for_range(ui::Utf16Range, ui::Bounds element) override { return element; }
    std::optional<std::size_t> character_index_for_point(ui::Point) override { return 0; }
};

}  // namespace zanfold::ui_test
