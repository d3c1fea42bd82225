/*
 * Turns key, mouse and input-method events into changes to one byte string and one byte-offset
 * selection, and keeps the scroll offsets in step. Caret moves run through move_to and select_to,
 * edits through replace_text_in_range or its composing twin; a deletion without a selection first
 * stretches one, then replaces it with nothing. These paths end in reveal, which scrolls by the
 * previous paint's layout, asks for a repaint and leaves reveal_pending set. The painter answers
 * with apply_layout, which scrolls again by the new layout. Between an edit and that call the
 * stored lines describe older text, so offsets derived from them are clamped to the current
 * content.
 */
#include "text_input.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/text.h"

namespace zanfold::views {

namespace {

// Horizontal room kept between the caret and either side of the text area.
constexpr float kCaretMarginPx = 8.0f;
// Pixels scrolled per wheel line.
constexpr float wheel_line_px = 30.0f;

// Where an offset sits in the text's lines (lines end at line feeds).
struct LinePosition {
    std::size_t line = 0;        // line feeds before the offset
    std::size_t line_start = 0;  // the byte after the last of them
    std::size_t column = 0;      // offset − line_start
};

LinePosition line_position(std::string_view text, std::size_t offset) {
    offset = std::min(offset, text.size());
    LinePosition position;
    position.line = static_cast<std::size_t>(std::count(text.begin(), text.begin() + offset, '\n'));
    // The search starts one byte before the offset, so a feed at the offset itself is not taken
    // for the start of its line. Offset 0 needs its own case because 0 - 1 would wrap and search
    // the whole text.
    const std::size_t feed = offset == 0 ? std::string_view::npos : text.rfind('\n', offset - 1);
    position.line_start = feed == std::string_view::npos ? 0 : feed + 1;
    position.column = offset - position.line_start;
    return position;
}

// The first byte of line `line` (the text length when the text has fewer lines).
std::size_t line_start_of(std::string_view text, std::size_t line) {
    std::size_t start = 0;
    for (std::size_t i = 0; i < line; ++i) {
        const std::size_t feed = text.find('\n', start);
        if (feed == std::string_view::npos) return text.size();
        start = feed + 1;
    }
    return start;
}

// The end of the line starting at `start` (its line feed, or the text's end).
std::size_t line_end_from(std::string_view text, std::size_t start) {
    const std::size_t feed = text.find('\n', start);
    return feed == std::string_view::npos ? text.size() : feed;
}

// Text entering through set_text and the two replacement methods passes here, because the later
// stepping by decoded characters and grapheme clusters works on UTF-8. The result is a fresh copy
// whose length can differ from the input's, so callers must measure the result.
std::string valid_text(std::string_view text) {
    return text::is_valid_utf8(text) ? std::string(text) : text::from_utf8_lossy(text);
}

}  // namespace

TextInput::TextInput(std::string placeholder_text, const Theme& field_theme)
    : placeholder(std::move(placeholder_text)), theme(field_theme) {}

// ---- Owner operations -----------------------------------------------------------------------------

void TextInput::set_text(std::string_view text) {
    content = valid_text(text);
    selected_range = {content.size(), content.size()};
    marked_range.reset();
    reveal();
}

void TextInput::set_font_size(float size) {
    // Written as a negated >= so that a NaN size, for which the comparison is false, is ignored
    // like an unchanged one.
    if (!(std::fabs(size - font_size) >= std::numeric_limits<float>::epsilon())) return;
    font_size = size;
    // The stored lines still have the old size's widths, so the scroll computed now is
    // provisional; the flag has the next apply_layout repeat it.
    reveal_pending = true;
    recompute_scroll();
}

std::string TextInput::take() {
    std::string taken = std::move(content);
    // A moved-from string is valid but its value is unspecified, so it must be cleared explicitly
    // to leave the field empty.
    content.clear();
    marked_range.reset();
    scroll_x = 0.0f;
    scroll_y = 0.0f;
    selected_range = {0, 0};
    request_render();
    return taken;
}

// ---- Caret helpers --------------------------------------------------------------------------------

std::size_t TextInput::cursor_offset() const { return selection_reversed ? selected_range.start : selected_range.end; }

void TextInput::move_to(std::size_t offset) {
    offset = text::floor_char_boundary(content, offset);  // an owner's offset may be stale
    // selection_reversed can stay as it is: with both ends equal, cursor_offset answers the same
    // either way, and select_to settles the direction at the next extension.
    selected_range = {offset, offset};
    sticky_x.reset();
    reveal();
}

void TextInput::select_to(std::size_t offset) {
    offset = text::floor_char_boundary(content, offset);
    if (selection_reversed) selected_range.start = offset;
    else selected_range.end = offset;
    // The caret has crossed the fixed end, so the ends are swapped and the direction flips. With 2
    // to 5 selected and the caret at 5, moving to 1 first gives 2 to 1, then 1 to 2 reversed: the
    // caret is at 1 and the fixed end still at 2.
    if (selected_range.start > selected_range.end) {
        std::swap(selected_range.start, selected_range.end);
        selection_reversed = !selection_reversed;
    }
    reveal();
}

std::size_t TextInput::previous_boundary(std::size_t offset) const {
    return text::previous_grapheme_boundary(content, offset);
}

std::size_t TextInput::next_boundary(std::size_t offset) const { return text::next_grapheme_boundary(content, offset); }

// Steps back over white space first and then over the word, so the result is a word's first byte
// or 0. In "foo bar  " offset 9 goes to 7 after the spaces and to 4 after the word.
std::size_t TextInput::previous_word_boundary(std::size_t offset) const {
    std::size_t at = std::min(offset, content.size());
    while (at > 0) {
        const text::DecodedChar c = text::decode_before(content, at);
        if (!text::is_white_space(c.code_point)) break;
        at -= c.length;
    }
    while (at > 0) {
        const text::DecodedChar c = text::decode_before(content, at);
        if (text::is_white_space(c.code_point)) break;
        at -= c.length;
    }
    return at;
}

// ---- Actions --------------------------------------------------------------------------------------

void TextInput::left() {
    // With a selection, the key only drops it and does not step a further grapheme.
    if (selected_range.empty()) move_to(previous_boundary(cursor_offset()));
    else move_to(selected_range.start);  // collapse to the selection's start
}

void TextInput::right() {
    if (selected_range.empty()) move_to(next_boundary(cursor_offset()));
    else move_to(selected_range.end);
}

void TextInput::word_left() { move_to(previous_word_boundary(cursor_offset())); }

// Mirrors previous_word_boundary: white space is skipped before the word, so the caret lands at a
// word's end, not at the next word's start. In "foo bar" offset 3 goes to 4 and then to 7.
void TextInput::word_right() {
    std::size_t at = std::min(cursor_offset(), content.size());
    while (at < content.size()) {
        const text::DecodedChar c = text::decode_at(content, at);
        if (!text::is_white_space(c.code_point)) break;
        at += c.length;
    }
    while (at < content.size()) {
        const text::DecodedChar c = text::decode_at(content, at);
        if (text::is_white_space(c.code_point)) break;
        at += c.length;
    }
    move_to(at);
}

const LaidOutLine* TextInput::laid_out(std::size_t line) const {
    // The first test must come before the subtraction, which would wrap for a line above
    // first_line. Lines outside this run are looked up in off_view_lines, a plain search.
    if (line >= first_line && line - first_line < last_lines.size()) return last_lines[line - first_line].get();
    for (const auto& [off_view_line, laid] : off_view_lines)
        if (off_view_line == line) return laid.get();
    return nullptr;
}

// Gives 0 for a line the last paint left out. Scrolling by that value is provisional, since the
// callers that reach it between paints leave reveal_pending set for the next layout.
float TextInput::caret_x_on_line(std::size_t line, std::size_t column) const {
    const LaidOutLine* laid = laid_out(line);
    return laid ? laid->x_for_index(column) : 0.0f;
}

void TextInput::up() { move_line(false); }

void TextInput::down() { move_line(true); }

void TextInput::move_line(bool downwards) {
    if (!multiline) return;
    const std::size_t caret = std::min(cursor_offset(), content.size());
    const LinePosition here = line_position(content, caret);
    // The remembered x wins over the caret's actual x, so passing a short line does not lose the
    // column. Starting at x 120 and crossing a line that ends at 40, the caret returns to about
    // 120 on the next long line.
    const float wanted_x = sticky_x ? *sticky_x : caret_x_on_line(here.line, here.column);
    // Up from the first line goes to the start of the text. Returning here also keeps the later
    // here.line - 1 from wrapping below zero.
    if (!downwards && (here.line == 0 || caret == 0)) {
        sticky_x.reset();
        selected_range = {0, 0};
        reveal();
        return;
    }
    // Down from the last line goes to the end of the text, and move_to forgets the remembered x.
    // The line count used is the one from the last paint.
    if (downwards && here.line + 1 >= line_count) {
        move_to(content.size());
        return;
    }
    const std::size_t target = downwards ? here.line + 1 : here.line - 1;
    const std::size_t target_start = line_start_of(content, target);
    // Without a layout for the target line there is no x to match, so the caret goes to the line's
    // start.
    std::size_t offset = target_start;
    if (const LaidOutLine* laid = laid_out(target)) {
        const std::size_t target_end = line_end_from(content, target_start);
        // A stale layout may answer past the line: stay inside it and on a character boundary.
        offset = std::min(target_start + laid->closest_index_for_x(wanted_x), target_end);
        offset = text::floor_char_boundary(content, offset);
    }
    move_to(offset);
    // Must follow move_to, which clears the remembered x; set earlier, it would be lost and the
    // next step would start from the caret's new position.
    sticky_x = wanted_x;
    reveal_pending = true;
    recompute_scroll();
}

void TextInput::home() { move_to(0); }

void TextInput::end() { move_to(content.size()); }

void TextInput::select_all() {
    // Puts the fixed end at 0, so the extension that follows leaves the caret at the end of the
    // text whatever the direction was before.
    move_to(0);
    select_to(content.size());
}

// Works in both directions despite its name, since select_to accepts an offset on either side of
// the caret; delete_forward passes the next boundary. An offset equal to the caret, as at either
// end of the text, does nothing and asks for no repaint.
void TextInput::delete_back_to(std::size_t offset) {
    if (selected_range.empty()) {
        if (offset == cursor_offset()) return;
        select_to(offset);
    }
    replace_text_in_range(std::nullopt, "");
}

void TextInput::backspace() {
    if (selected_range.empty()) delete_back_to(previous_boundary(cursor_offset()));
    else replace_text_in_range(std::nullopt, "");
}

void TextInput::delete_forward() {
    if (selected_range.empty()) delete_back_to(next_boundary(cursor_offset()));
    else replace_text_in_range(std::nullopt, "");
}

void TextInput::delete_word_left() {
    if (selected_range.empty()) delete_back_to(previous_word_boundary(cursor_offset()));
    else replace_text_in_range(std::nullopt, "");
}

void TextInput::delete_to_line_start() {
    if (selected_range.empty()) delete_back_to(0);
    else replace_text_in_range(std::nullopt, "");
}

void TextInput::insert_newline() {
    if (multiline) replace_text_in_range(std::nullopt, "\n");
}

void TextInput::copy(Clipboard& clipboard) {
    // A masked field holds a secret: it never leaves through the clipboard.
    if (masked || selected_range.empty()) return;
    // Owners may set content and selected_range directly, so the ends are clamped; substr throws
    // when its start lies past the text.
    const std::size_t start = std::min(selected_range.start, content.size());
    const std::size_t end = std::min(selected_range.end, content.size());
    clipboard.write_text(content.substr(start, end - start));
}

void TextInput::cut(Clipboard& clipboard) {
    // Repeats the test in copy on purpose: copy refuses silently, and without this line the text
    // of a masked field would be deleted without having reached the clipboard.
    if (masked || selected_range.empty()) return;
    copy(clipboard);
    replace_text_in_range(std::nullopt, "");
}

void TextInput::paste(Clipboard& clipboard) {
    std::optional<std::string> pasted = clipboard.read_text();
    if (!pasted) return;
    // Swaps one byte for another, so a single-line field keeps one line and the pasted length does
    // not change: "a\nb" becomes "a b".
    if (!multiline) std::replace(pasted->begin(), pasted->end(), '\n', ' ');
    replace_text_in_range(std::nullopt, *pasted);
}

// ---- Input method ---------------------------------------------------------------------------------

Utf16Range TextInput::range_to_utf16(ByteRange range) const {
    return {text::utf16_offset_of(content, range.start), text::utf16_offset_of(content, range.end)};
}

ByteRange TextInput::range_from_utf16(Utf16Range range) const {
    return {text::byte_offset_of(content, range.start), text::byte_offset_of(content, range.end)};
}

std::pair<std::string, Utf16Range> TextInput::text_for_range(Utf16Range range) const {
    // A masked field holds a secret: the input method (another process, which may learn from
    // what it reads) gets no text from it.
    if (masked || range.end < range.start) {
        const std::size_t at = text::byte_offset_of(content, range.start);
        return {std::string(), range_to_utf16({at, at})};
    }
    const ByteRange bytes = range_from_utf16(range);
    // The byte range is converted back instead of returning the requested range, so the caller
    // learns which units the text really covers.
    return {content.substr(bytes.start, bytes.end - bytes.start), range_to_utf16(bytes)};
}

std::pair<Utf16Range, bool> TextInput::selected_text_range() const {
    return {range_to_utf16(selected_range), selection_reversed};
}

std::optional<Utf16Range> TextInput::marked_text_range() const {
    if (!marked_range) return std::nullopt;
    return range_to_utf16(*marked_range);
}

void TextInput::unmark_text() { marked_range.reset(); }

ByteRange TextInput::replacement_target(std::optional<Utf16Range> range) const {
    // An explicit range wins, then the composition, then the selection. This is how each new
    // composition step replaces the one before when the input method names no range.
    ByteRange target = range ? range_from_utf16(*range) : marked_range ? *marked_range : selected_range;
    target.start = std::min(target.start, content.size());
    target.end = std::min(target.end, content.size());
    if (target.start > target.end) std::swap(target.start, target.end);
    // The ends are rounded outwards, so a replacement removes whole characters and cannot leave
    // half of one behind. In "aéb", where é takes bytes 1 and 2, a range of 0 to 2 becomes 0 to 3.
    return {text::floor_char_boundary(content, target.start), text::ceil_char_boundary(content, target.end)};
}

void TextInput::replace_bytes(ByteRange range, std::string_view text) {
    // The range must be ordered and inside content, as replacement_target returns it;
    // std::string::replace throws if the start is past the end, and a reversed range would wrap
    // the length.
    content.replace(range.start, range.end - range.start, text);
}

void TextInput::replace_text_in_range(std::optional<Utf16Range> range, std::string_view text) {
    const std::string inserted = valid_text(text);
    const ByteRange target = replacement_target(range);
    replace_bytes(target, inserted);
    // Counted from the repaired copy, not from the argument: a single invalid byte becomes U+FFFD,
    // which takes three bytes in UTF-8.
    const std::size_t caret = target.start + inserted.size();
    selected_range = {caret, caret};
    marked_range.reset();
    reveal();
}

void TextInput::replace_and_mark_text_in_range(std::optional<Utf16Range> range, std::string_view text,
                                               std::optional<Utf16Range> selected) {
    const std::string inserted = valid_text(text);
    const ByteRange target = replacement_target(range);
    replace_bytes(target, inserted);
    // Empty text ends the composition, so no empty marked range is stored here; one would take
    // precedence over the selection in the next replacement_target.
    if (inserted.empty()) marked_range.reset();
    else marked_range = ByteRange{target.start, target.start + inserted.size()};
    if (selected) {
        // The selection is given relative to the inserted text, so it is converted within that
        // text and then shifted. With "éa" inserted at byte 4, units 1 to 2 are bytes 2 to 3 and
        // select 6 to 7.
        std::size_t start = target.start + text::byte_offset_of(inserted, selected->start);
        std::size_t end = target.start + text::byte_offset_of(inserted, selected->end);
        if (start > end) std::swap(start, end);
        selected_range = {start, end};
    } else {
        const std::size_t caret = target.start + inserted.size();
        selected_range = {caret, caret};
    }
    reveal();
}

std::optional<TextInput::Rect> TextInput::bounds_for_range(Utf16Range range, Rect element) const {
    if (last_lines.empty()) return std::nullopt;
    const std::size_t start = std::min(text::byte_offset_of(content, range.start), content.size());
    const LinePosition position = line_position(content, start);
    const LaidOutLine* laid = laid_out(position.line);
    if (!laid) return std::nullopt;
    const LaidOutLine& line = *laid;
    const float height = line_height > 0.0f ? line_height : element.height;
    // The rectangle covers only the line where the range starts: an end on a later line is cut to
    // this line's length, so a range over two lines reports the part on its first.
    const std::size_t line_length = line_end_from(content, position.line_start) - position.line_start;
    const std::size_t range_end = text::byte_offset_of(content, range.end);
    const std::size_t end_column =
        range_end > position.line_start ? std::min(line_length, range_end - position.line_start) : 0;
    const float x0 = line.x_for_index(position.column);
    const float x1 = line.x_for_index(end_column);
    return Rect{element.x + x0 - scroll_x, element.y + height * static_cast<float>(position.line) - scroll_y, x1 - x0,
                height};
}

std::optional<std::size_t> TextInput::character_index_for_point(Point point) const {
    if (!last_bounds) return std::nullopt;
    return text::utf16_offset_of(content, index_for_mouse_position(point));
}

// ---- Mouse ----------------------------------------------------------------------------------------

std::size_t TextInput::index_for_mouse_position(Point point) const {
    if (content.empty() || !last_bounds || last_lines.empty()) return 0;
    const Rect& area = *last_bounds;
    // A drag above the area reaches the start of the text and one below it the end, whatever the
    // horizontal position.
    if (point.y < area.y) return 0;
    if (point.y > area.y + area.height) return content.size();
    const float lh = line_height > 0.0f ? line_height : 1.0f;
    const float row = std::floor((point.y - area.y + scroll_y) / lh);
    std::size_t line = row > 0.0f ? static_cast<std::size_t>(row) : 0;
    line = std::min(line, std::max<std::size_t>(line_count, 1) - 1);
    // The lines under the text area are laid out; a layout older than the text may miss one.
    const LaidOutLine* laid = laid_out(line);
    // line_starts covers only the lines from first_line on. For an off-view line above that run
    // the subtraction wraps to a huge value, the size test fails, and the start is found by
    // scanning the text.
    const std::size_t start =
        laid && line - first_line < line_starts.size() ? line_starts[line - first_line] : line_start_of(content, line);
    const std::size_t column = laid ? laid->closest_index_for_x(point.x - area.x + scroll_x) : 0;
    // A layout older than the text may point past it or into a character.
    return text::floor_char_boundary(content, start + column);
}

void TextInput::mouse_down(Point point, bool shift) {
    // Set for a shift press as well, so a drag after it goes on extending the same selection.
    is_selecting = true;
    const std::size_t offset = index_for_mouse_position(point);
    if (shift) {
        select_to(offset);
        return;
    }
    selected_range = {offset, offset};
    sticky_x.reset();
    reveal();
}

void TextInput::mouse_move(Point point) {
    if (is_selecting) select_to(index_for_mouse_position(point));
}

void TextInput::mouse_up() { is_selecting = false; }

void TextInput::scroll_wheel(float delta_y, bool delta_in_lines) {
    if (!multiline) return;
    // A positive delta moves towards the top: 2 lines take 60 pixels off scroll_y. The caret is
    // not revealed and reveal_pending is not set, so the wheel itself does not make the next paint
    // jump back to the caret.
    scroll_y -= delta_in_lines ? delta_y * wheel_line_px : delta_y;
    scroll_y = std::min(std::max(scroll_y, 0.0f), max_scroll_y());
    request_render();
}

// ---- Layout feedback and scrolling ----------------------------------------------------------------

void TextInput::apply_layout(std::vector<std::shared_ptr<const LaidOutLine>> lines, std::vector<std::size_t> starts,
                             float painted_line_height, Rect bounds) {
    // Must be read before the call: the vector is moved in the same argument list, and the order
    // in which arguments are evaluated is not fixed.
    const std::size_t count = lines.size();
    apply_layout(std::move(lines), std::move(starts), 0, count, painted_line_height, bounds);
}

void TextInput::apply_layout(std::vector<std::shared_ptr<const LaidOutLine>> lines, std::vector<std::size_t> starts,
                             std::size_t first, std::size_t count, float painted_line_height, Rect bounds,
                             std::vector<std::pair<std::size_t, std::shared_ptr<const LaidOutLine>>> off_view) {
    last_lines = std::move(lines);
    off_view_lines = std::move(off_view);
    line_starts = std::move(starts);
    first_line = first;
    line_count = count;
    line_height = painted_line_height;
    last_bounds = bounds;
    if (reveal_pending) {
        // Another paint is requested only when this second scroll moved the view, because the
        // paint just made used the old offsets. Clearing the flag first lets the cycle end: the
        // next layout only clamps unless something asks for a reveal again.
        reveal_pending = false;
        const float old_x = scroll_x;
        const float old_y = scroll_y;
        recompute_scroll();
        if (scroll_x != old_x || scroll_y != old_y) request_render();
    } else {
        clamp_scroll();
    }
}

void TextInput::recompute_scroll() {
    // Before the first paint there is no area to scroll in; a reveal asked for now is carried out
    // by apply_layout through reveal_pending.
    if (!last_bounds) {
        if (!multiline) scroll_y = 0.0f;
        return;
    }
    const LinePosition caret = line_position(content, cursor_offset());
    if (multiline) {
        const float lh = std::max(line_height, 1.0f);
        const float view_height = std::max(last_bounds->height, 1.0f);
        const float top = lh * static_cast<float>(caret.line);
        if (top + lh > scroll_y + view_height) scroll_y = top + lh - view_height;
        else if (top < scroll_y) scroll_y = top;
    } else {
        scroll_y = 0.0f;
    }
    const float view_width = std::max(last_bounds->width, 1.0f);
    const float caret_x = caret_x_on_line(caret.line, caret.column);
    // With a view 200 wide and the caret at x 250, scroll_x becomes 58 and the caret shows at 192,
    // the margin short of the right side. On the left the margin gives way near the line's start,
    // since scroll_x does not go below 0.
    if (caret_x - scroll_x > view_width - kCaretMarginPx) scroll_x = caret_x - view_width + kCaretMarginPx;
    else if (caret_x - scroll_x < kCaretMarginPx) scroll_x = std::max(caret_x - kCaretMarginPx, 0.0f);
    clamp_scroll();
}

float TextInput::max_scroll_y() const {
    if (!multiline || !last_bounds) return 0.0f;
    // Counts the current text and not line_count, so the limit is right straight after an edit.
    // Ten lines of 20 in a view of 100 allow 100 pixels; text shorter than the view allows none.
    const float lines = static_cast<float>(std::count(content.begin(), content.end(), '\n') + 1);
    return std::max(std::max(line_height, 1.0f) * lines - std::max(last_bounds->height, 1.0f), 0.0f);
}

void TextInput::clamp_scroll() {
    scroll_y = std::min(std::max(scroll_y, 0.0f), max_scroll_y());
    scroll_x = std::max(scroll_x, 0.0f);
    if (last_bounds) {
        float widest = 0.0f;
        for (const auto& line : last_lines) {
            if (line) widest = std::max(widest, line->width());
        }
        // The margin is included so that clamping keeps the offset chosen for a caret at the end
        // of the widest line: 250 - 200 + 8 is again 58.
        const float max_x = std::max(widest - std::max(last_bounds->width, 1.0f) + kCaretMarginPx, 0.0f);
        scroll_x = std::min(scroll_x, max_x);
    }
}

void TextInput::request_render() {
    // Calling an empty std::function throws, so a field without a listener must be skipped.
    if (on_render) on_render();
}

void TextInput::reveal() {
    // Scrolls twice by design: at once with the lines already known, and again when the layout of
    // the changed text arrives.
    reveal_pending = true;
    recompute_scroll();
    request_render();
}

// ---- Masked display -------------------------------------------------------------------------------

std::string masked_display(std::string_view content) {
    // Advances by the decoded length of each character, so the number of bullets follows
    // characters and not bytes: "aé" is three bytes and shows two bullets. Line feeds become
    // bullets too.
    std::string shown;
    for (std::size_t offset = 0; offset < content.size(); offset += text::decode_at(content, offset).length)
        shown.append(kMaskBullet);
    return shown;
}

// Counts the characters that start before the byte and multiplies by the bullet's three bytes. In
// "aé" byte 3 gives 2 characters and offset 6.
std::size_t masked_offset(std::string_view content, std::size_t byte) {
    std::size_t characters = 0;
    for (std::size_t offset = 0; offset < std::min(byte, content.size());
         offset += text::decode_at(content, offset).length)
        ++characters;
    return characters * kMaskBullet.size();
}

std::size_t unmasked_offset(std::string_view content, std::size_t display_byte) {
    // Integer division drops a partial bullet, so an offset inside a bullet maps to the character
    // it stands for. In "aé" display offset 5 gives 1 character and byte 1; an offset past the
    // last bullet gives the end of content.
    std::size_t characters = display_byte / kMaskBullet.size();
    std::size_t offset = 0;
    while (characters > 0 && offset < content.size()) {
        offset += text::decode_at(content, offset).length;
        --characters;
    }
    return offset;
}

}  // namespace zanfold::views
