// The element layer: every frame the window's root view builds a fresh tree of value elements,
// the window lays it out (a small flex solver), paints it with QPainter and keeps it until the
// next frame for hit tests and event dispatch.
//
//   using namespace zanfold::ui;
//   Element palette(const Theme& theme, const Palette& state) {
//       return div().id("palette").key_context("Palette").occlude()
//           .absolute().top(px(80)).left(px(100)).w(px(560))
//           .flex_col().gap(4).p(8).bg(theme[Slot::Sunken]).rounded(6).border(1, theme[Slot::Outline])
//           .on_action<PaletteUp>([](const PaletteUp&, EventContext& cx) { /* … */ cx.window().notify(); })
//           .child(div().id("palette-list").flex_col().max_h(px(380)).overflow_y_scroll()
//               .children(rows(state)))
//           .child(text("No matches").text_size(12).text_color(theme[Slot::TextDim]));
//   }
//
// - Builders return the element itself (`Element&&`), so chains build a value that `child` takes.
// - An id is a name plus an optional number or string: `.id("blk-hdr", 42)`. State that lives across
//   frames (scroll offsets) is kept per id path from the root and dropped when the id is gone.
// - Listeners run bubble-first from the topmost element under the pointer outwards (`capture_*`
//   run before, root first); `cx.stop_propagation()` stops the walk. `occlude()` marks an overlay
//   whose presses and wheel turns never reach elements below or around it (the canvas on the root);
//   `pointer_through()` marks a drawn-only layer that the pointer never hits.
// - Key contexts ("TextInput TextInputMultiline") and `track_focus` decide which key bindings apply;
//   `on_action<A>` handlers are looked up from the focused element outwards, then the application.
// - `canvas(prepaint, paint)` is a custom-painted element; `text("…")` is shaped with QTextLayout.
//   A prepaint step may also take the canvas's resolved inherited text style:
//   `canvas([](Bounds b, const ResolvedTextStyle& style, Window& w) { … }, paint)`.
// - Inside namespace zanfold write `ui::text(…)`: `zanfold::text` is the text-utilities namespace.
// - Hover effects: `.hover(fn)` restyles an element under the pointer; `.group("42")` names a hover
//   group and `.group_hover("42", fn)` restyles an element while its group is hovered. Only paint
//   properties (colours, opacity, borders) may change on hover.
#pragma once

#include <concepts>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeindex>
#include <variant>
#include <vector>

#include "ui/action.h"
#include "ui/events.h"
#include "ui/focus.h"
#include "ui/geometry.h"
#include "ui/style.h"

class QPainter;

namespace zanfold::ui {

class Window;
class ShapedText;
struct ElementData;

// ---- Element ids ------------------------------------------------------------------------------

// An element's id: a name and an optional number or string ("blk-hdr" 42, "party-dot" "p1").
struct ElementId {
    std::string name;
    std::variant<std::monostate, std::uint64_t, std::string> key;
    ElementId() = default;
    ElementId(const char* id_name) : name(id_name) {}
    ElementId(std::string id_name) : name(std::move(id_name)) {}
    ElementId(std::string id_name, std::uint64_t number) : name(std::move(id_name)), key(number) {}
    ElementId(std::string id_name, std::string label) : name(std::move(id_name)), key(std::move(label)) {}
    bool empty() const { return name.empty(); }
    // "name", "name#42" or "name#label".
    std::string to_string() const;
    friend bool operator==(const ElementId&, const ElementId&) = default;
};

// ---- Listener contexts ------------------------------------------------------------------------

// What a listener receives besides its event: the window, the element's bounds, propagation control.
class EventContext {
public:
    EventContext(Window& window, Bounds bounds) : window_(&window), bounds_(bounds) {}
    Window& window() const { return *window_; }
    // The listening element's bounds in the last frame.
    Bounds bounds() const { return bounds_; }
    // Ancestors (and, in the capture phase, descendants) do not see the event.
    void stop_propagation() { propagate_ = false; }
    // For actions: the next handler outwards runs too.
    void propagate() { propagate_ = true; }
    bool propagating() const { return propagate_; }
    void set_propagate(bool propagate) { propagate_ = propagate; }
    void set_bounds(Bounds bounds) { bounds_ = bounds; }

private:
    Window* window_;
    Bounds bounds_;
    bool propagate_ = true;
};

// What a canvas paint callback receives: the painter, the window (its text system, theme-free).
class PaintContext {
public:
    PaintContext(QPainter& painter, Window& window) : painter_(&painter), window_(&window) {}
    QPainter& painter() const { return *painter_; }
    Window& window() const { return *window_; }
    // Fills a rectangle, with rounded corners when `radius` > 0.
    void fill(Bounds bounds, Color color, float radius = 0) const;
    // Strokes a rectangle's outline of `width` pixels inside its bounds.
    void stroke(Bounds bounds, Color color, float width, float radius = 0) const;
    // Draws shaped text with its first line's top-left corner at `origin`.
    void draw_text(const ShapedText& text, Point origin, Color color) const;

private:
    QPainter* painter_;
    Window* window_;
};

template <typename E>
using Listener = std::function<void(const E&, EventContext&)>;
using StyleRefinement = std::function<void(Style&)>;

// ---- Elements ---------------------------------------------------------------------------------

class Element {
public:
    Element();
    Element(Element&&) noexcept;
    Element& operator=(Element&&) noexcept;
    ~Element();

    // Identity, focus and keys
    Element&& id(ElementId element_id);
    Element&& id(std::string name, std::uint64_t number) { return id(ElementId(std::move(name), number)); }
    // Key contexts separated by blanks ("TextInput TextInputMultiline").
    Element&& key_context(std::string_view contexts);
    // This element carries `handle`: a left press on it focuses the handle, and key dispatch starts here
    // while the handle is focused.
    Element&& track_focus(const FocusHandle& handle);
    // The input handler the window's text input reaches while this element's focus handle is focused.
    Element&& input_handler(std::shared_ptr<InputHandler> handler);

    // Flex container
    Element&& flex() { return flex_row(); }
    Element&& flex_row();
    Element&& flex_col();
    Element&& flex_wrap();
    // The gap between items in both directions (clears `gap_x` and `gap_y`).
    Element&& gap(float px_gap);
    // The horizontal gap only: between the items of a row, not between its wrapped lines.
    Element&& gap_x(float px_gap);
    // The vertical gap only: between the items of a column and between the wrapped lines of a row.
    Element&& gap_y(float px_gap);
    Element&& items_start();
    Element&& items_center();
    Element&& items_end();
    Element&& items_stretch();
    Element&& justify_start();
    Element&& justify_center();
    Element&& justify_end();
    Element&& justify_between();
    Element&& justify_around();
    // Flex item
    Element&& self_align(Align align);
    Element&& grow(float factor = 1);
    Element&& shrink(float factor = 1);
    Element&& basis(Length length);
    // grow 1, shrink 1, basis 0: takes the free space.
    Element&& flex_1() { return grow(1).shrink(1).basis(px(0)); }
    Element&& flex_none() { return grow(0).shrink(0); }

    // Sizes
    Element&& w(Length length);
    Element&& h(Length length);
    Element&& w(float px_width) { return w(px(px_width)); }
    Element&& h(float px_height) { return h(px(px_height)); }
    Element&& size(Length length) { return w(length).h(length); }
    Element&& size_full() { return w(full()).h(full()); }
    Element&& w_full() { return w(full()); }
    Element&& h_full() { return h(full()); }
    Element&& min_w(Length length);
    Element&& min_h(Length length);
    Element&& max_w(Length length);
    Element&& max_h(Length length);

    // Padding and margin, in pixels
    Element&& p(float all);
    Element&& p_x(float horizontal);
    Element&& p_y(float vertical);
    Element&& pt(float top);
    Element&& pr(float right);
    Element&& pb(float bottom);
    Element&& pl(float left);
    Element&& padding(Edges edges);
    Element&& m(float all);
    Element&& m_x(float horizontal);
    Element&& m_y(float vertical);
    Element&& mt(float top);
    Element&& mr(float right);
    Element&& mb(float bottom);
    Element&& ml(float left);

    // Positioning
    Element&& relative();
    Element&& absolute();
    Element&& top(Length length);
    Element&& right(Length length);
    Element&& bottom(Length length);
    Element&& left(Length length);
    Element&& top(float v) { return top(px(v)); }
    Element&& right(float v) { return right(px(v)); }
    Element&& bottom(float v) { return bottom(px(v)); }
    Element&& left(float v) { return left(px(v)); }
    // Absolute, all four insets 0.
    Element&& inset_0();

    // Overflow
    Element&& overflow_hidden();
    Element&& overflow_x_hidden();
    Element&& overflow_y_hidden();
    // Scrolls vertically (the wheel moves a retained offset; needs an id).
    Element&& overflow_y_scroll();
    // The nearest element above that scrolls vertically moves its offset, in this frame's layout,
    // as little as brings this element's whole height into its view (a list's selected row).
    Element&& scrolled_into_view();
    Element&& overflow_x_scroll();
    Element&& overflow_scroll();

    // Decoration
    Element&& bg(Color color);
    Element&& border(float width, Color color);
    Element&& border_t(float width);
    Element&& border_r(float width);
    Element&& border_b(float width);
    Element&& border_l(float width);
    Element&& border_color(Color color);
    Element&& rounded(float radius);
    Element&& rounded_full() { return rounded(1e6f); }
    Element&& opacity(float value);
    Element&& cursor(CursorStyle style);
    Element&& cursor_pointer() { return cursor(CursorStyle::PointingHand); }
    // Paints the children through a cached image, kept while everything they draw stays the same
    // (ui/layer_cache.h says which elements can; the others paint their children directly).
    Element&& cached_layer();
    // Canvases: a hash of everything the paint draws relative to the bounds, read after prepaint.
    // A cached layer around a canvas without one never keeps its image.
    Element&& paint_key(std::function<std::uint64_t()> key);
    // Canvases: a step run after layout and before the prepaint of any canvas of the frame, with
    // the element's bounds; it may hand work to the frame (`Window::add_frame_work`), which runs
    // before the prepaints too, so that the work of all canvases goes to the paint threads at once.
    Element&& prepare(std::function<void(Bounds, Window&)> step);

    // Text style (inherited by everything below)
    Element&& text_color(Color color);
    Element&& text_size(float px_size);
    Element&& line_height(float px_height);
    Element&& font_family(std::string family);
    Element&& font_weight(int weight);
    Element&& italic();
    Element&& underline();
    // A line through the middle of the glyphs.
    Element&& strikethrough();
    // Texts below keep to one line instead of wrapping to the available width.
    Element&& whitespace_nowrap();

    // Hover
    Element&& hover(StyleRefinement refine);
    Element&& group(std::string name);
    Element&& group_hover(std::string group_name, StyleRefinement refine);
    // A tooltip built when the pointer rests on this element (needs an id).
    Element&& tooltip(std::function<Element(Window&)> build);

    // Children
    Element&& child(Element element);
    Element&& child(std::string label);
    Element&& child(const char* label) { return child(std::string(label)); }
    Element&& children(std::vector<Element> elements);
    // Adds the element when it is present.
    Element&& child(std::optional<Element> element);

    // Events
    Element&& on_mouse_down(MouseButton button, Listener<MouseDownEvent> listener);
    Element&& capture_mouse_down(MouseButton button, Listener<MouseDownEvent> listener);
    Element&& on_mouse_up(MouseButton button, Listener<MouseUpEvent> listener);
    // A release of `button` anywhere outside this element.
    Element&& on_mouse_up_out(MouseButton button, Listener<MouseUpEvent> listener);
    Element&& on_mouse_move(Listener<MouseMoveEvent> listener);
    // A left press and release on this element (needs an id, so that the press survives a repaint).
    Element&& on_click(Listener<ClickEvent> listener);
    Element&& on_scroll_wheel(Listener<ScrollWheelEvent> listener);
    Element&& on_key_down(Listener<KeyDownEvent> listener);
    Element&& capture_key_down(Listener<KeyDownEvent> listener);
    Element&& on_key_up(Listener<KeyUpEvent> listener);
    Element&& on_drop(Listener<DropEvent> listener);
    // Handler of action type `A` while the focused element lies inside this element.
    template <typename A>
    Element&& on_action(std::function<void(const A&, EventContext&)> handler) {
        return on_action_erased(typeid(A), [handler = std::move(handler)](const Action& action, EventContext& cx) {
            handler(static_cast<const A&>(action), cx);
        });
    }
    Element&& on_action_erased(std::type_index type, std::function<void(const Action&, EventContext&)> handler);
    // Presses and wheel turns on this element stop here (overlays, modal backdrops).
    Element&& occlude();
    // The pointer passes through this element and everything inside it: none of them is ever hit,
    // so presses, moves, hovers and wheel turns reach what lies below (drawn-only layers).
    Element&& pointer_through();

    // Layout results of the last frame (valid after the window laid the tree out)
    Bounds bounds() const;
    const ElementId& element_id() const;
    const std::vector<Element>& child_elements() const;
    // The style the builders set (before hover effects), for tree checks in tests.
    const Style& style() const;
    // The key contexts this element carries.
    std::vector<std::string> key_contexts() const;
    // The element's own text (text elements), else empty.
    const std::string& own_text() const;
    // Every text below this element, joined in order.
    std::string text_content() const;

    ElementData& data() { return *data_; }
    const ElementData& data() const { return *data_; }

private:
    friend Element div();
    friend Element text(std::string content);
    friend Element canvas(std::function<void(Bounds, Window&)>, std::function<void(Bounds, PaintContext&)>);
    friend Element styled_canvas(std::function<void(Bounds, const ResolvedTextStyle&, Window&)>,
                                 std::function<void(Bounds, PaintContext&)>);
    Element&& self() { return std::move(*this); }
    std::unique_ptr<ElementData> data_;
};

// A box (a column with stretched children until `flex_row` or `flex_col` says otherwise).
Element div();
// A text, shaped with the inherited text style; wraps to the available width unless told not to.
Element text(std::string content);
// A custom-painted element: `prepaint` runs after layout with the element's bounds, then `paint`.
// A window may paint in bands, each on a thread of its own: `paint` then runs once a band, on
// several threads at once, and may only read what prepaint made (shaping and caching belong there).
Element canvas(std::function<void(Bounds, Window&)> prepaint, std::function<void(Bounds, PaintContext&)> paint);
// A custom-painted element whose prepaint step computes a value that paint receives.
template <typename T>
Element canvas(std::function<T(Bounds, Window&)> prepaint, std::function<void(Bounds, T&, PaintContext&)> paint) {
    auto state = std::make_shared<std::optional<T>>();
    return canvas([state, prepaint = std::move(prepaint)](Bounds b, Window& w) { state->emplace(prepaint(b, w)); },
                  [state, paint = std::move(paint)](Bounds b, PaintContext& cx) {
                      if (*state) paint(b, **state, cx);
                  });
}

// A prepaint step that reads the canvas's resolved inherited text style (family, size, colour…).
template <typename F, typename R = void>
concept StyledPrepaint = std::invocable<F&, Bounds, const ResolvedTextStyle&, Window&> &&
    (std::is_void_v<R> || std::convertible_to<std::invoke_result_t<F&, Bounds, const ResolvedTextStyle&, Window&>, R>);

// A custom-painted element whose prepaint step also receives the inherited text style.
Element styled_canvas(std::function<void(Bounds, const ResolvedTextStyle&, Window&)> prepaint,
                      std::function<void(Bounds, PaintContext&)> paint);
template <StyledPrepaint F>
Element canvas(F prepaint, std::function<void(Bounds, PaintContext&)> paint) {
    return styled_canvas(std::move(prepaint), std::move(paint));
}
// The same with a value from prepaint to paint: `canvas<State>([](Bounds, const ResolvedTextStyle&, Window&) { … }, …)`.
template <typename T, StyledPrepaint<T> F>
Element canvas(F prepaint, std::function<void(Bounds, T&, PaintContext&)> paint) {
    auto state = std::make_shared<std::optional<T>>();
    return styled_canvas(
        [state, prepaint = std::move(prepaint)](Bounds b, const ResolvedTextStyle& style, Window& w) mutable {
            state->emplace(prepaint(b, style, w));
        },
        [state, paint = std::move(paint)](Bounds b, PaintContext& cx) {
            if (*state) paint(b, **state, cx);
        });
}

}  // namespace zanfold::ui
