// The text field element: draws a `TextInput` (text or placeholder, masked bullets, selection,
// input-method composition, caret, both scroll offsets) and connects it to the field's sixteen
// actions, the pointer, the wheel of a multi-line field and the platform's text input. A field
// holding a long text shapes only the lines near its view (and of a very long line only the part
// near it), keeping its line index and shaped lines across frames.
//
//   TextField field{std::make_shared<TextInput>("Search…", theme), ui::FocusHandle::create(), 7};
//   div().child(render_text_input(field));
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "text_input.h"
#include "ui/element.h"
#include "ui/text_system.h"

namespace zanfold::ui {
class Window;
}

namespace zanfold::views {

// ---- The field as the window shows it ---------------------------------------------------------

// A field's model, the focus handle its element tracks and the entity id in its element id.
struct TextField {
    std::shared_ptr<TextInput> input;
    ui::FocusHandle focus;
    std::uint64_t entity_id = 0;
};

// The selection fill, the same in both themes.
inline constexpr ui::Color kTextSelectionFill = ui::rgba(0x4d8bff40);
// The placeholder's colour (grey at lightness 0.6, half transparent), the same in both themes.
inline constexpr ui::Color kTextPlaceholderColor{0.6f, 0.6f, 0.6f, 0.5f};
// The caret's width in pixels.
inline constexpr float kTextCaretWidthPx = 2.0f;

// ---- Rendering --------------------------------------------------------------------------------

// The field's element tree: the outer box ("text-input", entity id) with its key context, focus,
// handlers and decoration, the padded inner box, and the text element.
ui::Element render_text_input(const TextField& field);

// ---- The text element's frame (exposed for tests) ---------------------------------------------

// A filled rectangle in window coordinates.
struct TextQuad {
    ui::Bounds bounds;
    ui::Color color;
};

// A displayed line too long to shape whole (a line of a megabyte) is cut into pieces whose widths
// are measured once; only the part of it near the view is shaped. `start` is where that part
// begins in the line's displayed text and `x` where it is drawn; `pieces` holds the start and x
// of every piece, then the line's length and width. A line shaped whole has no pieces.
struct LinePart {
    std::size_t start = 0;
    float x = 0;
    std::shared_ptr<const std::vector<std::pair<std::size_t, float>>> pieces;
    // The x of display byte `byte` of the line, given the shaped part.
    float x_for_index(const ui::ShapedLine& shaped, std::size_t byte) const;
    // The display byte nearest to `x` on the line, given the shaped part.
    std::size_t index_for_x(const ui::ShapedLine& shaped, float x) const;
    // The line's width, given the shaped part.
    float width(const ui::ShapedLine& shaped) const;
};

// What the text element's prepaint hands to its paint. The displayed lines are lines
// [first_line, first_line + lines.size()) of the text: every line, or those near the view.
struct PrepaintState {
    std::vector<std::shared_ptr<const ui::ShapedLine>> lines;  // one per displayed line (or its part near the view)
    std::vector<LinePart> parts;                               // where each shaped line sits on its line
    std::vector<std::size_t> line_starts;                      // byte offset of each displayed line in the content
    std::vector<std::size_t> line_ends;                        // where each ends (before its line feed)
    std::size_t first_line = 0;                                // the text line of lines[0]
    std::size_t line_count = 1;                                // lines of the whole text
    // Lines laid out besides the displayed ones (not painted): the caret's line and its
    // neighbours while the caret is scrolled out of view.
    struct OffViewLine {
        std::size_t line = 0;
        std::size_t start = 0;
        std::size_t end = 0;
        std::shared_ptr<const ui::ShapedLine> shaped;
        LinePart part;
    };
    std::vector<OffViewLine> off_view_lines;
    std::vector<TextQuad> selection_quads;    // one per displayed line the selection covers
    std::vector<TextQuad> marked_underlines;  // where the font's underline of the composed text runs (not painted)
    std::optional<TextQuad> caret_quad;       // none while a selection shows
    float line_height = 0;
    ui::Color text_color;  // the text's or the placeholder's colour
    float scroll_x = 0;    // the offsets this frame is drawn with
    float scroll_y = 0;
};

// The text style of a field in a window: the window's base style at the field's size in `Slot::Text`.
ui::ResolvedTextStyle text_input_style(const TextInput& input, ui::Window& window);
// The same on top of the style the field inherits from its ancestors (what the rendered element uses).
ui::ResolvedTextStyle text_input_style(const TextInput& input, const ui::ResolvedTextStyle& inherited);

// Shapes every line of the field inside the text-area `bounds` and places selection, composition
// and caret, keeping nothing: what a frame of the field shows when laid out from nothing. (The
// element itself shapes only the lines near the view and keeps its line index and shaped lines.)
PrepaintState prepaint_text_element(const TextInput& input, ui::Bounds bounds, ui::Window& window);
// The same with the style the field inherits from its ancestors (what the rendered element uses).
PrepaintState prepaint_text_element(const TextInput& input, ui::Bounds bounds, ui::Window& window,
                                    const ui::ResolvedTextStyle& inherited);

// Hands a frame's lines back to the field (hit tests, caret placement, scrolling into view).
void apply_text_layout(TextInput& input, const PrepaintState& state, ui::Bounds bounds);

}  // namespace zanfold::views
