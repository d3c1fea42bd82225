#include "text_input_element.h"

#include <QFontMetricsF>

#include <algorithm>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "actions/actions.h"
#include "ui/app.h"
#include "ui/window.h"
#include "views/text_layout.h"
#include "views/text_rows.h"

namespace zanfold::views {

// ---- What the element keeps between frames ----------------------------------------------------

// The start of every line of the text the field last showed, brought up to a changed text from
// its first changed byte on, and the lines shaped in the last frame with the style and width
// they were shaped in: a frame of a long text shapes only the lines it shows that are new.
class TextInputLines {
public:
    // Brings the index up to `text`: the lines before the first byte that differs keep their start.
    void update(std::string_view text) {
        if (text.size() == text_.size() && text == text_) return;
        const std::size_t same = common_prefix(text_, text);
        // A line starting at or before `same` has its line feed inside the common part.
        starts_.erase(std::upper_bound(starts_.begin() + 1, starts_.end(), same), starts_.end());
        for (std::size_t feed = text.find('\n', same); feed != std::string_view::npos; feed = text.find('\n', feed + 1))
            starts_.push_back(feed + 1);
        text_.assign(text);
    }
    std::size_t count() const { return starts_.size(); }
    // The byte range [start, end) of line `line` without its line feed.
    std::pair<std::size_t, std::size_t> range(std::size_t line, std::size_t text_size) const {
        const std::size_t end = line + 1 < starts_.size() ? starts_[line + 1] - 1 : text_size;
        return {starts_[line], std::max(starts_[line], end)};
    }
    // The line holding byte offset `offset` (a line's end, before its feed, belongs to it).
    std::size_t line_of(std::size_t offset) const {
        return std::size_t(std::upper_bound(starts_.begin(), starts_.end(), offset) - starts_.begin()) - 1;
    }
    // Starts a frame: a change of style or width forgets the shaped lines.
    void begin_frame(const ui::ResolvedTextStyle& style, float width) {
        std::uint64_t key = mix_key(mix_key(mix_key(0x4669656cull, width), style.size_px), style.line_height());
        key = mix_key(mix_key(key, std::string_view(style.family)), std::uint64_t(style.weight));
        key = mix_key(mix_key(key, std::uint64_t(style.italic)), style.color.r);
        key = mix_key(mix_key(mix_key(key, style.color.g), style.color.b), style.color.a);
        if (key != style_key_) {
            shaped_.clear();
            long_.clear();
            piece_widths_.clear();
        }
        style_key_ = key;
    }
    // Line `line` shaped as `shown`: the one kept from the last frame when it shows that text,
    // else `shape()`. Kept for the next frame.
    template <typename Shape>
    std::shared_ptr<const ui::ShapedLine> shaped(std::size_t line, std::string_view shown, Shape&& shape) {
        std::shared_ptr<const ui::ShapedLine> found;
        if (auto it = shaped_.find(line); it != shaped_.end() && it->second->text() == shown) found = it->second;
        else found = shape();
        next_.emplace(line, found);
        return found;
    }
    // Ends a frame: the lines it did not show are forgotten.
    void end_frame() {
        shaped_.swap(next_);
        next_.clear();
        for (auto at = long_.begin(); at != long_.end();) {
            if (!std::exchange(at->second.used, false)) at = long_.erase(at);
            else ++at;
        }
    }

    // A line too long to shape whole: its pieces, and the start and x of each followed by the
    // line's length and width.
    struct LongLine {
        std::string text;
        std::vector<TextPiece> pieces;
        std::shared_ptr<std::vector<std::pair<std::size_t, float>>> xs;
        bool used = false;
    };
    // Line `line` showing `shown`, cut into pieces: kept while it shows the same text; a piece
    // seen before (by its hash) keeps its width, a new one is measured by `measure(piece)`.
    template <typename Measure>
    const LongLine& long_line(std::size_t line, std::string_view shown, Measure&& measure) {
        auto found = long_.find(line);
        if (found == long_.end() || found->second.text != shown) {
            LongLine made{std::string(shown), text_pieces(shown), {}, false};
            made.xs = std::make_shared<std::vector<std::pair<std::size_t, float>>>();
            float x = 0;
            for (const TextPiece& piece : made.pieces) {
                auto [width, fresh] = piece_widths_.try_emplace(mix_key(style_key_, piece.hash), 0.0f);
                if (fresh) width->second = measure(shown.substr(piece.start, piece.end - piece.start));
                made.xs->emplace_back(piece.start, x);
                x += width->second;
            }
            made.xs->emplace_back(shown.size(), x);
            found = long_.insert_or_assign(line, std::move(made)).first;
            forget_unused_widths();
        }
        found->second.used = true;
        return found->second;
    }

private:
    // The length of the longest common start of two texts.
    static std::size_t common_prefix(std::string_view a, std::string_view b) {
        constexpr std::size_t kBlock = 4096;
        const std::size_t n = std::min(a.size(), b.size());
        std::size_t at = 0;
        while (at + kBlock <= n && std::memcmp(a.data() + at, b.data() + at, kBlock) == 0) at += kBlock;
        while (at < n && a[at] == b[at]) ++at;
        return at;
    }

    // Keeps the widths of the long lines' pieces alone once many others have gathered.
    void forget_unused_widths() {
        std::size_t pieces = 0;
        for (const auto& [line, long_line] : long_) pieces += long_line.pieces.size();
        if (piece_widths_.size() <= 2 * pieces + 1024) return;
        std::unordered_map<std::uint64_t, float> kept;
        for (const auto& [line, long_line] : long_)
            for (const TextPiece& piece : long_line.pieces) {
                const std::uint64_t key = mix_key(style_key_, piece.hash);
                kept.emplace(key, piece_widths_[key]);
            }
        piece_widths_.swap(kept);
    }

    std::string text_;
    std::vector<std::size_t> starts_{0};
    std::uint64_t style_key_ = 0;
    std::unordered_map<std::size_t, std::shared_ptr<const ui::ShapedLine>> shaped_, next_;
    std::unordered_map<std::size_t, LongLine> long_;
    std::unordered_map<std::uint64_t, float> piece_widths_;
};

// ---- Lines too long to shape whole ----

float LinePart::x_for_index(const ui::ShapedLine& shaped, std::size_t byte) const {
    const std::size_t size = shaped.text().size();
    if (!pieces) return shaped.x_for_index(std::min(byte, size));
    if (byte >= start && byte <= start + size) return x + shaped.x_for_index(byte - start);
    // Outside the shaped part: where the piece holding the byte starts (the caret is off screen).
    auto after = std::upper_bound(pieces->begin(), pieces->end(), byte,
                                  [](std::size_t b, const auto& piece) { return b < piece.first; });
    return after == pieces->begin() ? 0 : std::prev(after)->second;
}

std::size_t LinePart::index_for_x(const ui::ShapedLine& shaped, float at) const {
    if (!pieces) return shaped.index_for_x(at, 0);
    if (at >= x && at <= x + shaped.size().width) return start + shaped.index_for_x(at - x, 0);
    // Outside the shaped part: the nearest start of a piece.
    auto after = std::lower_bound(pieces->begin(), pieces->end(), at,
                                  [](const auto& piece, float v) { return piece.second < v; });
    if (after == pieces->end()) return pieces->back().first;
    if (after != pieces->begin() && at - std::prev(after)->second < after->second - at) --after;
    return after->first;
}

float LinePart::width(const ui::ShapedLine& shaped) const {
    return pieces ? pieces->back().second : shaped.size().width;
}

namespace {

// The corner radius of a decorated field: 0.375 rem.
constexpr float kFieldRadiusPx = 0.375f * ui::kRemPx;
// A line longer than this is cut into pieces of which only those near the view are shaped.
constexpr std::size_t kLongLineBytes = 2 * kLongTextPieceBytes;

// A shaped display line as the model reads it: columns are byte offsets of the content's line,
// mapped onto the bullets when the field is masked.
class ShapedLineView final : public LaidOutLine {
public:
    ShapedLineView(std::shared_ptr<const ui::ShapedLine> shaped, LinePart part, std::string content_line, bool masked)
        : shaped_(std::move(shaped)), part_(std::move(part)), content_line_(std::move(content_line)), masked_(masked) {}
    float x_for_index(std::size_t column) const override {
        return part_.x_for_index(*shaped_, masked_ ? masked_offset(content_line_, column) : column);
    }
    std::size_t closest_index_for_x(float x) const override {
        std::size_t display = part_.index_for_x(*shaped_, x);
        return masked_ ? unmasked_offset(content_line_, display) : display;
    }
    float width() const override { return part_.width(*shaped_); }

private:
    std::shared_ptr<const ui::ShapedLine> shaped_;
    LinePart part_;
    std::string content_line_;
    bool masked_;
};

// The window's clipboard as the model's clipboard.
class WindowClipboard final : public Clipboard {
public:
    explicit WindowClipboard(ui::Clipboard& clipboard) : clipboard_(clipboard) {}
    void write_text(const std::string& text) override { clipboard_.write_text(text); }
    std::optional<std::string> read_text() override { return clipboard_.read_text(); }

private:
    ui::Clipboard& clipboard_;
};

zanfold::views::Utf16Range to_model(ui::Utf16Range range) { return {range.start, range.end}; }
ui::Utf16Range to_ui(zanfold::views::Utf16Range range) { return {range.start, range.end}; }
TextInput::Rect to_rect(ui::Bounds b) { return {b.left(), b.top(), b.size.width, b.size.height}; }
ui::Bounds to_bounds(TextInput::Rect r) { return {{r.x, r.y}, {r.width, r.height}}; }

// The platform's text input for one field. It lives with the frame that registered it; the
// text element tells it, every frame, its window and the text area.
class FieldInputHandler final : public ui::InputHandler {
public:
    explicit FieldInputHandler(std::weak_ptr<TextInput> input) : input_(std::move(input)) {}
    void attach(ui::Window& window, ui::Bounds text_area) {
        window_ = &window;
        text_area_ = text_area;
    }

    std::optional<ui::Utf16Selection> selected_text_range() override {
        auto input = input_.lock();
        if (!input) return std::nullopt;
        auto [range, reversed] = input->selected_text_range();
        return ui::Utf16Selection{to_ui(range), reversed};
    }
    std::optional<ui::Utf16Range> marked_text_range() override {
        auto input = input_.lock();
        if (!input) return std::nullopt;
        auto marked = input->marked_text_range();
        if (!marked) return std::nullopt;
        return to_ui(*marked);
    }
    void unmark_text() override {
        if (auto input = input_.lock()) input->unmark_text();
    }
    std::optional<std::pair<std::string, ui::Utf16Range>> text_for_range(ui::Utf16Range range) override {
        auto input = input_.lock();
        if (!input) return std::nullopt;
        auto [text, used] = input->text_for_range(to_model(range));
        return std::make_pair(std::move(text), to_ui(used));
    }
    void replace_text_in_range(std::optional<ui::Utf16Range> range, std::string_view text) override {
        auto input = input_.lock();
        if (!input) return;
        input->replace_text_in_range(range ? std::optional(to_model(*range)) : std::nullopt, text);
        redraw();
    }
    void replace_and_mark_text_in_range(std::optional<ui::Utf16Range> range, std::string_view text,
                                        std::optional<ui::Utf16Range> selected) override {
        auto input = input_.lock();
        if (!input) return;
        input->replace_and_mark_text_in_range(range ? std::optional(to_model(*range)) : std::nullopt, text,
                                              selected ? std::optional(to_model(*selected)) : std::nullopt);
        redraw();
    }
    std::optional<ui::Bounds> bounds_for_range(ui::Utf16Range range, ui::Bounds element_bounds) override {
        auto input = input_.lock();
        if (!input) return std::nullopt;
        // The platform knows the focused element's outer box; the text sits in the text area.
        auto rect = input->bounds_for_range(to_model(range), to_rect(text_area_.value_or(element_bounds)));
        if (!rect) return std::nullopt;
        return to_bounds(*rect);
    }
    std::optional<std::size_t> character_index_for_point(ui::Point point) override {
        auto input = input_.lock();
        if (!input) return std::nullopt;
        return input->character_index_for_point({point.x, point.y});
    }

private:
    void redraw() {
        if (window_) window_->notify();
    }
    std::weak_ptr<TextInput> input_;
    ui::Window* window_ = nullptr;
    std::optional<ui::Bounds> text_area_;
};

// The byte range [start, end) of displayed line `i` without its line feed.
std::pair<std::size_t, std::size_t> line_range(const PrepaintState& state, std::size_t i) {
    return {state.line_starts[i], std::max(state.line_starts[i], state.line_ends[i])};
}

float line_top(ui::Bounds bounds, float line_height, std::size_t line, float scroll_y) {
    return bounds.top() + line_height * float(line) - scroll_y;
}

// The display byte of a content column on displayed line `i`: the column itself, or its place
// among the bullets of a masked field.
std::size_t display_column(const TextInput& input, const PrepaintState& state, std::size_t i, std::size_t column) {
    if (!input.masked || input.content.empty()) return column;
    auto [start, end] = line_range(state, i);
    return masked_offset(std::string_view(input.content).substr(start, end - start), column);
}

// The x of a content column on displayed line `i`, through the masked mapping when needed.
float column_x(const TextInput& input, const PrepaintState& state, std::size_t i, std::size_t column) {
    if (i >= state.lines.size() || !state.lines[i]) return 0;
    return state.parts[i].x_for_index(*state.lines[i], display_column(input, state, i, column));
}

// The content columns [from, to) of displayed line `i` that the composition covers (empty when none).
std::pair<std::size_t, std::size_t> marked_columns(const TextInput& input, const PrepaintState& state, std::size_t i) {
    if (!input.marked_range || input.content.empty()) return {0, 0};
    auto [s, e] = line_range(state, i);
    std::size_t from = std::clamp(input.marked_range->start, s, e);
    std::size_t to = std::clamp(input.marked_range->end, s, e);
    return from < to ? std::pair{from - s, to - s} : std::pair<std::size_t, std::size_t>{0, 0};
}

// Where the underline of a text style sits below a line's top (glyphs are centred on the line).
float underline_offset(const ui::ResolvedTextStyle& style, float line_height) {
    QFontMetricsF metrics(ui::font_for(style));
    float glyph_top = (line_height - float(metrics.height())) / 2.0f;
    return glyph_top + float(metrics.ascent() + metrics.underlinePos());
}

// The field's text style on top of an inherited one (family, weight, slant follow the ancestors).
ui::ResolvedTextStyle field_style(const TextInput& input, const ui::ResolvedTextStyle& inherited) {
    ui::ResolvedTextStyle style = inherited;
    style.color = input.theme[Slot::Text];
    style.size_px = input.font_size;
    style.line_height_px = 0;  // the line height of the field's size, as the element's height
    style.wrap = false;
    style.underline = false;
    style.strikethrough = false;
    return style;
}

PrepaintState prepaint_with_style(const TextInput& input, ui::Bounds bounds, ui::Window& window,
                                  const ui::ResolvedTextStyle& inherited, TextInputLines* kept);

template <typename A, typename Op>
ui::Element&& handle(ui::Element&& element, const std::weak_ptr<TextInput>& weak, Op op) {
    return std::move(element).on_action<A>([weak, op](const A&, ui::EventContext& cx) {
        auto input = weak.lock();
        if (!input) return;
        op(*input, cx);
        cx.window().notify();
    });
}

ui::Element&& with_actions(ui::Element&& e, const std::weak_ptr<TextInput>& w) {
    using Cx = ui::EventContext;
    auto action = [](void (TextInput::*op)()) { return [op](TextInput& t, Cx&) { (t.*op)(); }; };
    // Copy, cut and paste reach the window's clipboard through the model's interface.
    auto clipboard_op = [](void (TextInput::*op)(Clipboard&)) {
        return [op](TextInput& t, Cx& cx) {
            WindowClipboard clipboard(cx.window().app().clipboard());
            (t.*op)(clipboard);
        };
    };
    handle<actions::InputBackspace>(std::move(e), w, action(&TextInput::backspace));
    handle<actions::InputDelete>(std::move(e), w, action(&TextInput::delete_forward));
    handle<actions::InputDeleteWordLeft>(std::move(e), w, action(&TextInput::delete_word_left));
    handle<actions::InputDeleteToLineStart>(std::move(e), w, action(&TextInput::delete_to_line_start));
    handle<actions::InputLeft>(std::move(e), w, action(&TextInput::left));
    handle<actions::InputRight>(std::move(e), w, action(&TextInput::right));
    handle<actions::InputWordLeft>(std::move(e), w, action(&TextInput::word_left));
    handle<actions::InputWordRight>(std::move(e), w, action(&TextInput::word_right));
    handle<actions::InputUp>(std::move(e), w, action(&TextInput::up));
    handle<actions::InputDown>(std::move(e), w, action(&TextInput::down));
    handle<actions::InputHome>(std::move(e), w, action(&TextInput::home));
    handle<actions::InputEnd>(std::move(e), w, action(&TextInput::end));
    handle<actions::InputSelectAll>(std::move(e), w, action(&TextInput::select_all));
    handle<actions::InputCopy>(std::move(e), w, clipboard_op(&TextInput::copy));
    handle<actions::InputCut>(std::move(e), w, clipboard_op(&TextInput::cut));
    handle<actions::InputPaste>(std::move(e), w, clipboard_op(&TextInput::paste));
    return handle<actions::InsertNewline>(std::move(e), w, action(&TextInput::insert_newline));
}

ui::Element&& with_pointer(ui::Element&& e, const std::weak_ptr<TextInput>& weak, bool multiline) {
    e.on_mouse_down(ui::MouseButton::Left, [weak](const ui::MouseDownEvent& event, ui::EventContext& cx) {
        auto input = weak.lock();
        if (!input) return;
        input->mouse_down({event.position.x, event.position.y}, event.modifiers.shift);
        cx.window().notify();
    });
    e.on_mouse_move([weak](const ui::MouseMoveEvent& event, ui::EventContext& cx) {
        auto input = weak.lock();
        if (!input || !input->is_selecting) return;
        input->mouse_move({event.position.x, event.position.y});
        cx.window().notify();
    });
    auto release = [weak](const ui::MouseUpEvent&, ui::EventContext&) {
        if (auto input = weak.lock()) input->mouse_up();
    };
    e.on_mouse_up(ui::MouseButton::Left, release);
    e.on_mouse_up_out(ui::MouseButton::Left, release);
    if (multiline) {
        e.on_scroll_wheel([weak](const ui::ScrollWheelEvent& event, ui::EventContext& cx) {
            // The canvas under the field never pans or zooms from a wheel turn over it.
            cx.stop_propagation();
            auto input = weak.lock();
            if (!input) return;
            input->scroll_wheel(event.delta.delta.y, event.delta.in_lines);
            cx.window().notify();
        });
    }
    return std::move(e);
}

}  // namespace

ui::ResolvedTextStyle text_input_style(const TextInput& input, ui::Window& window) {
    return field_style(input, window.base_text_style());
}

ui::ResolvedTextStyle text_input_style(const TextInput& input, const ui::ResolvedTextStyle& inherited) {
    return field_style(input, inherited);
}

PrepaintState prepaint_text_element(const TextInput& input, ui::Bounds bounds, ui::Window& window) {
    return prepaint_with_style(input, bounds, window, window.base_text_style(), nullptr);
}

PrepaintState prepaint_text_element(const TextInput& input, ui::Bounds bounds, ui::Window& window,
                                    const ui::ResolvedTextStyle& inherited) {
    return prepaint_with_style(input, bounds, window, inherited, nullptr);
}

namespace {

PrepaintState prepaint_with_style(const TextInput& input, ui::Bounds bounds, ui::Window& window,
                                  const ui::ResolvedTextStyle& inherited, TextInputLines* kept) {
    PrepaintState state;
    const std::string& content = input.content;
    ui::ResolvedTextStyle style = field_style(input, inherited);
    state.line_height = style.line_height();
    state.scroll_x = input.scroll_x;
    state.scroll_y = input.scroll_y;
    const bool show_placeholder = content.empty();
    if (show_placeholder) style.color = kTextPlaceholderColor;
    state.text_color = style.color;

    // The lines: of the text through the line index, or the one line of a single-line field or
    // of the placeholder.
    TextInputLines fresh;
    TextInputLines& lines = kept ? *kept : fresh;
    const bool indexed = !show_placeholder && input.multiline;
    if (indexed) lines.update(content);
    state.line_count = indexed ? lines.count() : 1;
    const std::string_view text = show_placeholder ? std::string_view(input.placeholder) : std::string_view(content);
    // A kept frame shapes the lines near the view; a fresh one every line.
    std::size_t first = 0, last = state.line_count - 1;
    if (kept && state.line_count > 1) {
        const auto span = row_window(state.line_count, state.scroll_y, state.line_height, bounds.size.height, 0);
        if (span) first = span->first, last = span->last;
        else first = last = 0;
    }
    state.first_line = first;
    lines.begin_frame(style, bounds.size.width);
    // Shapes line `line`, bytes [start, end) of the shown text: whole, or the part near the view
    // of a long line; the composition carries the font's underline where it meets the line.
    const bool masked = input.masked && !show_placeholder;
    auto shape_line = [&](std::size_t line, std::size_t start, std::size_t end) {
        std::string_view shown_text = text.substr(start, end - start);
        std::size_t from = 0, to = 0;
        if (input.marked_range && !show_placeholder) {
            from = std::clamp(input.marked_range->start, start, end) - start;
            to = std::clamp(input.marked_range->end, start, end) - start;
        }
        LinePart part;
        if (shown_text.size() > kLongLineBytes && !masked) {
            // Only the pieces near the view (a view's width on either side) are shaped.
            const auto& long_line = lines.long_line(line, shown_text, [&](std::string_view piece) {
                return window.text_system().shape(piece, style)->size().width;
            });
            const auto& xs = *long_line.xs;
            const float view = bounds.size.width;
            auto by_x = [](const auto& piece, float v) { return piece.second < v; };
            auto a = std::lower_bound(xs.begin(), xs.end() - 1, state.scroll_x - view, by_x);
            if (a != xs.begin()) --a;
            auto b = std::lower_bound(a, xs.end() - 1, state.scroll_x + 2 * view, by_x);
            if (b == a) ++b;
            part = {a->first, a->second, long_line.xs};
            shown_text = shown_text.substr(a->first, b->first - a->first);
            from = std::clamp(from, part.start, part.start + shown_text.size()) - part.start;
            to = std::clamp(to, part.start, part.start + shown_text.size()) - part.start;
        }
        std::shared_ptr<const ui::ShapedLine> shaped;
        if (masked) {
            const std::string shown = masked_display(shown_text);
            const ui::TextRange marked{masked_offset(shown_text, from), masked_offset(shown_text, to)};
            shaped = from < to ? window.text_system().shape(shown, style, std::nullopt, std::span(&marked, 1))
                               : window.text_system().shape(shown, style);
        } else if (from < to) {
            const ui::TextRange marked{from, to};
            shaped = window.text_system().shape(shown_text, style, std::nullopt, std::span(&marked, 1));
        } else {
            shaped = lines.shaped(line, shown_text, [&] { return window.text_system().shape(shown_text, style); });
        }
        return std::pair{std::move(shaped), std::move(part)};
    };
    for (std::size_t line = first; line <= last; ++line) {
        const auto [start, end] = indexed ? lines.range(line, content.size()) : std::pair{std::size_t(0), text.size()};
        state.line_starts.push_back(start);
        state.line_ends.push_back(end);
        auto [shaped, part] = shape_line(line, start, end);
        state.lines.push_back(std::move(shaped));
        state.parts.push_back(std::move(part));
    }
    // The caret's line and its neighbours when they lie outside: a move by line starts from them.
    if (indexed) {
        const std::size_t caret = lines.line_of(input.cursor_offset());
        for (std::size_t line = caret > 0 ? caret - 1 : 0; line <= caret + 1 && line < state.line_count; ++line) {
            if (line >= first && line <= last) continue;
            const auto [start, end] = lines.range(line, content.size());
            auto [shaped, part] = shape_line(line, start, end);
            state.off_view_lines.push_back({line, start, end, std::move(shaped), std::move(part)});
        }
    }
    lines.end_frame();
    // Where that underline runs, line by line.
    if (input.marked_range && !show_placeholder) {
        const float offset = underline_offset(style, state.line_height);
        for (std::size_t i = 0; i < state.lines.size(); ++i) {
            auto [from, to] = marked_columns(input, state, i);
            if (from >= to) continue;
            float x0 = column_x(input, state, i, from), x1 = column_x(input, state, i, to);
            float top = line_top(bounds, state.line_height, first + i, state.scroll_y) + offset;
            state.marked_underlines.push_back(
                {{{bounds.left() + x0 - state.scroll_x, top}, {x1 - x0, 1}}, style.color});
        }
    }

    const ByteRange& selected = input.selected_range;
    if (selected.empty()) {
        const std::size_t cursor = input.cursor_offset();
        std::size_t line = 0;
        float x = 0;
        if (!content.empty()) {
            line = indexed ? lines.line_of(cursor) : 0;
            // The caret's line is among the displayed ones whenever the caret is in view.
            if (line >= first && line <= last) {
                const std::size_t i = line - first;
                x = column_x(input, state, i, std::min(cursor, state.line_ends[i]) - state.line_starts[i]);
            }
        }
        state.caret_quad =
            TextQuad{{{bounds.left() + x - state.scroll_x, line_top(bounds, state.line_height, line, state.scroll_y)},
                      {kTextCaretWidthPx, state.line_height}},
                     input.theme[Slot::Accent]};
    } else if (!content.empty()) {
        for (std::size_t i = 0; i < state.lines.size(); ++i) {
            auto [s, e] = line_range(state, i);
            std::size_t from = std::clamp(selected.start, s, e);
            std::size_t to = std::clamp(selected.end, s, e);
            if (from >= to) continue;
            float x0 = column_x(input, state, i, from - s), x1 = column_x(input, state, i, to - s);
            state.selection_quads.push_back(
                {{{bounds.left() + x0 - state.scroll_x, line_top(bounds, state.line_height, first + i, state.scroll_y)},
                  {x1 - x0, state.line_height}},
                 kTextSelectionFill});
        }
    }
    return state;
}

}  // namespace

void apply_text_layout(TextInput& input, const PrepaintState& state, ui::Bounds bounds) {
    const bool masked = input.masked && !input.content.empty();
    auto laid_out = [&](const std::shared_ptr<const ui::ShapedLine>& shaped, const LinePart& part, std::size_t start,
                        std::size_t end) -> std::shared_ptr<const LaidOutLine> {
        return std::make_shared<ShapedLineView>(shaped, part, masked ? input.content.substr(start, end - start) : "",
                                                masked);
    };
    std::vector<std::shared_ptr<const LaidOutLine>> lines;
    lines.reserve(state.lines.size());
    for (std::size_t i = 0; i < state.lines.size(); ++i)
        lines.push_back(laid_out(state.lines[i], state.parts[i], state.line_starts[i], state.line_ends[i]));
    std::vector<std::pair<std::size_t, std::shared_ptr<const LaidOutLine>>> off_view;
    for (const PrepaintState::OffViewLine& line : state.off_view_lines)
        off_view.emplace_back(line.line, laid_out(line.shaped, line.part, line.start, line.end));
    input.apply_layout(std::move(lines), state.line_starts, state.first_line, state.line_count, state.line_height,
                       to_rect(bounds), std::move(off_view));
}

ui::Element render_text_input(const TextField& field) {
    const TextInput& input = *field.input;
    std::weak_ptr<TextInput> weak = field.input;
    auto handler = std::make_shared<FieldInputHandler>(weak);
    const bool multiline = input.multiline;

    ui::Element text_element = ui::canvas<PrepaintState>(
        [weak, handler](ui::Bounds bounds, const ui::ResolvedTextStyle& inherited, ui::Window& window) {
            handler->attach(window, bounds);
            auto input = weak.lock();
            if (!input) return PrepaintState{};
            if (!input->kept_lines) input->kept_lines = std::make_shared<TextInputLines>();
            PrepaintState state = prepaint_with_style(*input, bounds, window, inherited, input->kept_lines.get());
            // The layout feedback: a scroll change it makes shows on the next frame.
            const float old_x = input->scroll_x, old_y = input->scroll_y;
            apply_text_layout(*input, state, bounds);
            if (input->scroll_x != old_x || input->scroll_y != old_y) window.notify();
            // A composition's underline is drawn by its layout, which only the UI thread may do.
            for (const auto& line : state.lines)
                if (line && !line->paints_glyph_runs()) window.draws_laid_out_text();
            return state;
        },
        [focus = field.focus](ui::Bounds bounds, PrepaintState& state, ui::PaintContext& cx) {
            for (const TextQuad& quad : state.selection_quads) cx.fill(quad.bounds, quad.color);
            for (std::size_t i = 0; i < state.lines.size(); ++i) {
                if (!state.lines[i]) continue;
                const float top = line_top(bounds, state.line_height, state.first_line + i, state.scroll_y);
                cx.draw_text(*state.lines[i], {bounds.left() - state.scroll_x + state.parts[i].x, top},
                             state.text_color);
            }
            if (state.caret_quad && cx.window().is_focused(focus))
                cx.fill(state.caret_quad->bounds, state.caret_quad->color);
        });
    text_element.w(ui::full());
    if (multiline) text_element.h(ui::full());
    else text_element.h(ui::default_line_height(input.font_size));

    ui::Element inner = ui::div().w_full().pt(6).pb(6).pl(8).pr(8).overflow_hidden().child(std::move(text_element));
    if (multiline) inner.h_full();

    ui::Element outer = ui::div()
                            .id(ui::ElementId("text-input", field.entity_id))
                            .key_context(multiline ? "TextInput TextInputMultiline" : "TextInput")
                            .track_focus(field.focus)
                            .input_handler(handler)
                            .cursor(ui::CursorStyle::IBeam)
                            .flex_row()
                            .w_full()
                            .overflow_hidden()
                            .text_color(input.theme[Slot::Text])
                            .text_size(input.font_size);
    if (multiline) outer.h_full();
    if (!input.bare)
        outer.bg(input.theme[Slot::Sunken]).border(1, input.theme[Slot::FieldBorder]).rounded(kFieldRadiusPx);
    with_actions(std::move(outer), weak);
    with_pointer(std::move(outer), weak, multiline);
    return std::move(outer).child(std::move(inner));
}

}  // namespace zanfold::views
