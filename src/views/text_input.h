// The text field model: one editable UTF-8 text with a selection, caret movement by grapheme
// cluster, word and line, editing, the clipboard, the input-method side in UTF-16 ranges, mouse
// selection and the scrolling that keeps the caret in view.
//
// Positions are byte offsets into `content` and lie on character boundaries. The model knows no
// window: the element that paints it hands back the laid-out lines after each paint
// (`apply_layout`), reaches the clipboard through `Clipboard`, and learns of changes that need a
// repaint through `on_render`.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "theme.h"
#include "ui/focus.h"

namespace zanfold::views {

// ---- Supporting types -----------------------------------------------------------------------------

// A range of byte offsets [start, end).
struct ByteRange {
    std::size_t start = 0;
    std::size_t end = 0;
    bool empty() const { return start == end; }
    friend bool operator==(const ByteRange&, const ByteRange&) = default;
};

// A range of UTF-16 code units [start, end), as input methods count.
struct Utf16Range {
    std::size_t start = 0;
    std::size_t end = 0;
    friend bool operator==(const Utf16Range&, const Utf16Range&) = default;
};

// One line as the last paint laid it out; columns are byte offsets within the line's text.
class LaidOutLine {
public:
    virtual ~LaidOutLine() = default;
    // The x of the first glyph whose byte index is at or after `column`, else the line's width.
    virtual float x_for_index(std::size_t column) const = 0;
    // The column whose caret position is closest to `x`.
    virtual std::size_t closest_index_for_x(float x) const = 0;
    // The line's width in pixels.
    virtual float width() const = 0;
};

// The system clipboard as the field uses it (a fake in tests).
class Clipboard {
public:
    virtual ~Clipboard() = default;
    // Puts a text item on the clipboard.
    virtual void write_text(const std::string& text) = 0;
    // The clipboard's text, or nothing when it holds no item or one without text.
    virtual std::optional<std::string> read_text() = 0;
};

// What the element that paints a field keeps between frames (defined with the element).
class TextInputLines;

// ---- The field ------------------------------------------------------------------------------------

class TextInput {
public:
    // A rectangle in window pixels.
    struct Rect {
        float x = 0;
        float y = 0;
        float width = 0;
        float height = 0;
        friend bool operator==(const Rect&, const Rect&) = default;
    };
    // A point in window pixels.
    struct Point {
        float x = 0;
        float y = 0;
    };

    // A new empty field showing `placeholder` while empty, with its own copy of `theme`.
    TextInput(std::string placeholder, const Theme& theme);

    // -- State (owners may set `multiline`, `bare` and `masked` right after creation, and set
    //    `content` and `selected_range` together without further effects) --
    std::string content;
    std::string placeholder;
    std::optional<ByteRange> marked_range;                       // the input method's composition
    std::vector<std::shared_ptr<const LaidOutLine>> last_lines;  // lines of the last paint (from `first_line`)
    std::vector<std::size_t> line_starts{0};                     // byte offset of each of them
    std::size_t first_line = 0;                                  // the text line of last_lines[0]
    std::size_t line_count = 1;                                  // lines of the text in the last paint
    // Lines the last paint laid out besides those (the caret's line and its neighbours, by line).
    std::vector<std::pair<std::size_t, std::shared_ptr<const LaidOutLine>>> off_view_lines;
    std::optional<float> sticky_x;  // remembered x for up and down
    ByteRange selected_range;
    Theme theme;
    std::optional<Rect> last_bounds;  // the text area of the last paint
    float line_height = 0.0f;
    float scroll_y = 0.0f;
    float scroll_x = 0.0f;
    float font_size = 13.0f;
    bool selection_reversed = false;  // the caret is at the selection's start
    bool reveal_pending = false;      // scroll the caret into view once the next layout is known
    bool is_selecting = false;        // a mouse drag selection is in progress
    bool multiline = false;
    bool bare = false;                                         // drawn without background, border and rounded corners
    bool masked = false;                                       // shown as bullets; copy and cut are refused
    std::function<void()> on_render;                           // asks for a repaint of the field
    ui::FocusHandle focus_handle = ui::FocusHandle::create();  // the field's own keyboard focus
    std::shared_ptr<TextInputLines> kept_lines;                // the painting element's line index and shapes

    // -- Owner operations --
    // Replaces the text (invalid UTF-8 becomes U+FFFD) and puts the caret at the end.
    void set_text(std::string_view text);
    // Changes the text size when it differs by at least the float epsilon (no repaint).
    void set_font_size(float size);
    // Returns the text and leaves the field empty, unscrolled, with the caret at 0.
    std::string take();

    // -- Caret helpers --
    // The caret: the selection's start when reversed, else its end.
    std::size_t cursor_offset() const;
    // Collapses the selection to `offset` and forgets the remembered x.
    void move_to(std::size_t offset);
    // Moves the caret end of the selection to `offset`, keeping the other end.
    void select_to(std::size_t offset);
    // The start of the last grapheme cluster that starts before `offset`, or 0.
    std::size_t previous_boundary(std::size_t offset) const;
    // The start of the first grapheme cluster that starts after `offset`, or the text length.
    std::size_t next_boundary(std::size_t offset) const;
    // The start of the word before `offset` (white space separates words).
    std::size_t previous_word_boundary(std::size_t offset) const;

    // -- Actions --
    void left();                       // InputLeft
    void right();                      // InputRight
    void word_left();                  // InputWordLeft
    void word_right();                 // InputWordRight
    void up();                         // InputUp (multi-line only)
    void down();                       // InputDown (multi-line only)
    void home();                       // InputHome
    void end();                        // InputEnd
    void select_all();                 // InputSelectAll
    void backspace();                  // InputBackspace
    void delete_forward();             // InputDelete: the selection, else the grapheme after the caret
    void delete_word_left();           // InputDeleteWordLeft
    void delete_to_line_start();       // InputDeleteToLineStart (from offset 0, not the caret's line)
    void insert_newline();             // InsertNewline (multi-line only)
    void copy(Clipboard& clipboard);   // InputCopy
    void cut(Clipboard& clipboard);    // InputCut
    void paste(Clipboard& clipboard);  // InputPaste (single-line: line feeds become spaces)

    // -- Input method (UTF-16 ranges of `content`) --
    // The text of a range and the range actually used (whole characters); a masked field gives
    // the empty text at the range's start.
    std::pair<std::string, Utf16Range> text_for_range(Utf16Range range) const;
    // The selection in UTF-16 units and whether it is reversed.
    std::pair<Utf16Range, bool> selected_text_range() const;
    // The composition in UTF-16 units.
    std::optional<Utf16Range> marked_text_range() const;
    // Ends the composition, keeping its text (no repaint).
    void unmark_text();
    // Replaces the range (else the composition, else the selection) and puts the caret after it.
    void replace_text_in_range(std::optional<Utf16Range> range, std::string_view text);
    // As above, and marks the inserted text as the composition; `selected` counts UTF-16 units
    // within the inserted text.
    void replace_and_mark_text_in_range(std::optional<Utf16Range> range, std::string_view text,
                                        std::optional<Utf16Range> selected);
    // Where a range is on screen, given the text area's rectangle; nothing before a layout.
    std::optional<Rect> bounds_for_range(Utf16Range range, Rect element) const;
    // The UTF-16 index under a window point; nothing before the first paint.
    std::optional<std::size_t> character_index_for_point(Point point) const;

    // -- UTF-16 mapping --
    Utf16Range range_to_utf16(ByteRange range) const;
    ByteRange range_from_utf16(Utf16Range range) const;

    // -- Mouse --
    // Left-button press: places the caret, or extends the selection with shift held.
    void mouse_down(Point point, bool shift);
    // Pointer move: extends the selection while a drag is in progress.
    void mouse_move(Point point);
    // Left-button release anywhere: ends the drag (no repaint).
    void mouse_up();
    // Wheel over a multi-line field: scrolls by the vertical delta, in lines (30 px) or pixels.
    void scroll_wheel(float delta_y, bool delta_in_lines);
    // The text offset under a window point.
    std::size_t index_for_mouse_position(Point point) const;

    // -- Layout feedback and scrolling --
    // Takes the lines, line starts, line height and text area of the paint just made (every line
    // of the text).
    void apply_layout(std::vector<std::shared_ptr<const LaidOutLine>> lines, std::vector<std::size_t> starts,
                      float painted_line_height, Rect bounds);
    // The same for a paint that laid out only the lines from `first` of a text of `count` lines
    // (those near the view) and the lines `off_view`; the others count with the line height alone.
    void apply_layout(std::vector<std::shared_ptr<const LaidOutLine>> lines, std::vector<std::size_t> starts,
                      std::size_t first, std::size_t count, float painted_line_height, Rect bounds,
                      std::vector<std::pair<std::size_t, std::shared_ptr<const LaidOutLine>>> off_view = {});
    // Scrolls so the caret is inside the text area (8 px from the sides), then clamps.
    void recompute_scroll();
    // Keeps both scroll offsets within the content.
    void clamp_scroll();

private:
    void request_render();
    void reveal();
    void move_line(bool downwards);
    void replace_bytes(ByteRange range, std::string_view text);
    ByteRange replacement_target(std::optional<Utf16Range> range) const;
    void delete_back_to(std::size_t offset);
    float caret_x_on_line(std::size_t line, std::size_t column) const;
    // Line `line` of the text as the last paint laid it out; none when that paint left it out.
    const LaidOutLine* laid_out(std::size_t line) const;
    float max_scroll_y() const;
};

// ---- Masked display -------------------------------------------------------------------------------

// The bullet shown for each character of a masked field (U+2022).
inline constexpr std::string_view kMaskBullet = "\xE2\x80\xA2";
// The text a masked field shows: one bullet per character of `content`.
std::string masked_display(std::string_view content);
// The offset in the masked display of a character boundary `byte` of `content`.
std::size_t masked_offset(std::string_view content, std::size_t byte);
// The offset in `content` of an offset in the masked display (rounded down to a bullet).
std::size_t unmasked_offset(std::string_view content, std::size_t display_byte);

}  // namespace zanfold::views
