/*
 * Builds the element tree and gives painters their basic fill, stroke and text calls. An element
 * owns a data block holding its kind, style, children and callbacks; the factories start one, and
 * each chained setter writes into that block and returns the same element. Setters only record: no
 * listener, builder or paint callback runs while the tree is being built. Interaction settings and
 * listeners sit in separate parts of the block, reached through `ensure_interaction` and
 * `ensure_listeners`. The paint helpers are independent of the tree and draw straight onto the
 * context's painter.
 */
#include "ui/element.h"

#include <QColor>
#include <QPainter>
#include <QPainterPath>
#include <QRectF>

#include <algorithm>

#include "ui/banded.h"
#include "ui/element_data.h"
#include "ui/rounded.h"
#include "ui/text_system.h"

namespace zanfold::ui {

// ---- Element ids ------------------------------------------------------------------------------

std::string ElementId::to_string() const {
    // With the name "row", the number 3 gives "row#3", the label "a" gives "row#a" and no key
    // gives "row". The number 3 and the label "3" give the same text, so the text alone does not
    // tell the two kinds of key apart.
    if (auto* number = std::get_if<std::uint64_t>(&key)) return name + "#" + std::to_string(*number);
    if (auto* label = std::get_if<std::string>(&key)) return name + "#" + *label;
    return name;
}

// ---- Paint helpers ----------------------------------------------------------------------------

void PaintContext::fill(Bounds bounds, Color color, float radius) const {
    if (color.a <= 0) return;
    if (radius > 0) {
        // The radius is capped at half the shorter side, so that opposite corners cannot overlap:
        // a 100 by 20 box with radius 50 is drawn with radius 10.
        float r = std::min({radius, bounds.size.width / 2, bounds.size.height / 2});
        painter_->save();
        fill_rounded_rect(*painter_, bounds.to_qt(), r, to_qcolor(color));
        painter_->restore();
    } else {
        // Square corners need no path, so the fill can go out in bands of device rows when it is
        // tall.
        fill_rect_banded(*painter_, bounds.to_qt(), to_qcolor(color));
    }
}

// Draws a border that lies wholly inside `bounds`. Qt centres a pen on its outline, so the outline
// is first moved inwards by half the width; without that, half the border would fall outside the
// box.
void PaintContext::stroke(Bounds bounds, Color color, float width, float radius) const {
    if (color.a <= 0 || width <= 0) return;
    QPen pen(to_qcolor(color));
    pen.setWidthF(width);
    painter_->save();
    QRectF rect = bounds.to_qt().adjusted(width / 2, width / 2, -width / 2, -width / 2);
    // The outline's radius shrinks by the same half width, which keeps the outer edge at the
    // requested radius. A 100 by 40 box with width 2 and radius 8 has a 98 by 38 outline with
    // radius 7. With radius 0 the result would be -1, so it is raised to 0 and the plain rectangle
    // is drawn.
    float r = std::max(0.0f, std::min({radius - width / 2, float(rect.width()) / 2, float(rect.height()) / 2}));
    if (r > 0) {
        stroke_rounded_rect(*painter_, rect, r, pen);
    } else {
        painter_->setPen(pen);
        // `drawRect` also fills with the painter's current brush, so the brush is cleared to leave
        // the inside untouched.
        painter_->setBrush(Qt::NoBrush);
        painter_->drawRect(rect);
    }
    painter_->restore();
}

void PaintContext::draw_text(const ShapedText& text, Point origin, Color color) const {
    text.paint(*painter_, origin, color);
}

// ---- Elements ---------------------------------------------------------------------------------

Element::Element() : data_(std::make_unique<ElementData>()) {}
// The moves and the destructor are defaulted here, where `ElementData` is a complete type. A
// moved-from element has given up its data block, so its setters and accessors must not be called
// until it is assigned again.
Element::Element(Element&&) noexcept = default;
Element& Element::operator=(Element&&) noexcept = default;
Element::~Element() = default;

Element div() { return Element(); }

Element text(std::string content) {
    Element e;
    e.data_->kind = ElementKind::Text;
    e.data_->text = std::move(content);
    return e;
}

// Adapts a prepaint step that has no use for the resolved text style to the form `styled_canvas`
// stores.
Element canvas(std::function<void(Bounds, Window&)> prepaint, std::function<void(Bounds, PaintContext&)> paint) {
    // An empty step is passed on as empty. Wrapping it would make a callable that looks set but
    // throws when called.
    if (!prepaint) return styled_canvas(nullptr, std::move(paint));
    return styled_canvas(
        [prepaint = std::move(prepaint)](Bounds b, const ResolvedTextStyle&, Window& w) { prepaint(b, w); },
        std::move(paint));
}

Element styled_canvas(std::function<void(Bounds, const ResolvedTextStyle&, Window&)> prepaint,
                      std::function<void(Bounds, PaintContext&)> paint) {
    Element e;
    e.data_->kind = ElementKind::Canvas;
    e.data_->prepaint = std::move(prepaint);
    e.data_->paint = std::move(paint);
    return e;
}

// clang-format off
#define STYLE_SETTER(signature, ...) \
    Element&& Element::signature {    \
        Style& s = data_->style;      \
        __VA_ARGS__;                  \
        return self();                \
    }
// clang-format on

Element&& Element::id(ElementId element_id) {
    // The returned reference is to this same element, not a new one. A chain begun on a temporary
    // must therefore be moved into an `Element` or a parent before the full expression ends, or
    // the reference dangles.
    data_->id = std::move(element_id);
    return self();
}

// Adds the space-separated names to those already set; a second call does not replace the first.
Element&& Element::key_context(std::string_view contexts) {
    auto& list = data_->ensure_interaction().key_contexts;
    std::size_t start = 0;
    while (start < contexts.size()) {
        std::size_t end = contexts.find(' ', start);
        if (end == std::string_view::npos) end = contexts.size();
        // Empty pieces from leading or doubled spaces are skipped. "a  b" gives "a" from 0 to 1,
        // nothing at 2, then "b" from 3 to 4; the next start is 5, past the end, and the loop
        // stops.
        if (end > start) list.emplace_back(contexts.substr(start, end - start));
        start = end + 1;
    }
    return self();
}

Element&& Element::track_focus(const FocusHandle& handle) {
    data_->ensure_interaction().focus = handle;
    return self();
}

Element&& Element::input_handler(std::shared_ptr<InputHandler> handler) {
    data_->ensure_interaction().input_handler = std::move(handler);
    return self();
}

// Each setter below overwrites its fields, so the order of calls matters: `p(8)` then `pt(2)`
// leaves 2 at the top, while the reverse leaves 8. `gap` also clears both per-axis gaps, so
// `gap_x` has to follow it to count. The single-side border setters change only a width, and the
// colour is set separately. Of the inset setters only `inset_0` also makes the position absolute.
// The macro's variadic part lets a body contain commas, as in the braced edge lists.
STYLE_SETTER(flex_row(), s.direction = Direction::Row)
STYLE_SETTER(flex_col(), s.direction = Direction::Column)
STYLE_SETTER(flex_wrap(), s.wrap = true)
STYLE_SETTER(gap(float px_gap), s.gap = px_gap; s.gap_x.reset(); s.gap_y.reset())
STYLE_SETTER(gap_x(float px_gap), s.gap_x = px_gap)
STYLE_SETTER(gap_y(float px_gap), s.gap_y = px_gap)
STYLE_SETTER(items_start(), s.align_items = Align::Start)
STYLE_SETTER(items_center(), s.align_items = Align::Center)
STYLE_SETTER(items_end(), s.align_items = Align::End)
STYLE_SETTER(items_stretch(), s.align_items = Align::Stretch)
STYLE_SETTER(justify_start(), s.justify = Justify::Start)
STYLE_SETTER(justify_center(), s.justify = Justify::Center)
STYLE_SETTER(justify_end(), s.justify = Justify::End)
STYLE_SETTER(justify_between(), s.justify = Justify::SpaceBetween)
STYLE_SETTER(justify_around(), s.justify = Justify::SpaceAround)
STYLE_SETTER(self_align(Align align), s.align_self = align)
STYLE_SETTER(grow(float factor), s.grow = factor)
STYLE_SETTER(shrink(float factor), s.shrink = factor)
STYLE_SETTER(basis(Length length), s.basis = length)
STYLE_SETTER(w(Length length), s.width = length)
STYLE_SETTER(h(Length length), s.height = length)
STYLE_SETTER(min_w(Length length), s.min_width = length)
STYLE_SETTER(min_h(Length length), s.min_height = length)
STYLE_SETTER(max_w(Length length), s.max_width = length)
STYLE_SETTER(max_h(Length length), s.max_height = length)
STYLE_SETTER(p(float all), s.padding = {all, all, all, all})
STYLE_SETTER(p_x(float horizontal), s.padding.left = s.padding.right = horizontal)
STYLE_SETTER(p_y(float vertical), s.padding.top = s.padding.bottom = vertical)
STYLE_SETTER(pt(float top), s.padding.top = top)
STYLE_SETTER(pr(float right), s.padding.right = right)
STYLE_SETTER(pb(float bottom), s.padding.bottom = bottom)
STYLE_SETTER(pl(float left), s.padding.left = left)
STYLE_SETTER(padding(Edges edges), s.padding = edges)
STYLE_SETTER(m(float all), s.margin = {all, all, all, all})
STYLE_SETTER(m_x(float horizontal), s.margin.left = s.margin.right = horizontal)
STYLE_SETTER(m_y(float vertical), s.margin.top = s.margin.bottom = vertical)
STYLE_SETTER(mt(float top), s.margin.top = top)
STYLE_SETTER(mr(float right), s.margin.right = right)
STYLE_SETTER(mb(float bottom), s.margin.bottom = bottom)
STYLE_SETTER(ml(float left), s.margin.left = left)
STYLE_SETTER(relative(), s.position = Position::Relative)
STYLE_SETTER(absolute(), s.position = Position::Absolute)
STYLE_SETTER(top(Length length), s.inset_top = length)
STYLE_SETTER(right(Length length), s.inset_right = length)
STYLE_SETTER(bottom(Length length), s.inset_bottom = length)
STYLE_SETTER(left(Length length), s.inset_left = length)
STYLE_SETTER(inset_0(), s.position = Position::Absolute;
             s.inset_top = s.inset_right = s.inset_bottom = s.inset_left = px(0))
STYLE_SETTER(overflow_hidden(), s.overflow_x = s.overflow_y = Overflow::Hidden)
STYLE_SETTER(overflow_x_hidden(), s.overflow_x = Overflow::Hidden)
STYLE_SETTER(overflow_y_hidden(), s.overflow_y = Overflow::Hidden)
STYLE_SETTER(overflow_y_scroll(), s.overflow_y = Overflow::Scroll)
STYLE_SETTER(overflow_x_scroll(), s.overflow_x = Overflow::Scroll)
STYLE_SETTER(overflow_scroll(), s.overflow_x = s.overflow_y = Overflow::Scroll)
STYLE_SETTER(bg(Color color), s.background = color)
STYLE_SETTER(border(float width, Color color), s.border_widths = {width, width, width, width}; s.border_color = color)
STYLE_SETTER(border_t(float width), s.border_widths.top = width)
STYLE_SETTER(border_r(float width), s.border_widths.right = width)
STYLE_SETTER(border_b(float width), s.border_widths.bottom = width)
STYLE_SETTER(border_l(float width), s.border_widths.left = width)
STYLE_SETTER(border_color(Color color), s.border_color = color)
STYLE_SETTER(rounded(float radius), s.corner_radius = radius)
STYLE_SETTER(opacity(float value), s.opacity = value)
STYLE_SETTER(cursor(CursorStyle style), s.cursor = style)
STYLE_SETTER(text_color(Color color), s.text.color = color)
STYLE_SETTER(text_size(float px_size), s.text.size_px = px_size)
STYLE_SETTER(line_height(float px_height), s.text.line_height_px = px_height)
STYLE_SETTER(font_family(std::string family), s.text.family = std::move(family))
STYLE_SETTER(font_weight(int weight), s.text.weight = weight)
STYLE_SETTER(italic(), s.text.italic = true)
STYLE_SETTER(underline(), s.text.underline = true)
STYLE_SETTER(strikethrough(), s.text.strikethrough = true)
STYLE_SETTER(whitespace_nowrap(), s.text.wrap = false)

#undef STYLE_SETTER

Element&& Element::hover(StyleRefinement refine) {
    // A second call replaces the refinement, unlike `group_hover`, which collects them.
    data_->ensure_interaction().hover = std::move(refine);
    return self();
}

Element&& Element::group(std::string name) {
    data_->ensure_interaction().group = std::move(name);
    return self();
}

Element&& Element::group_hover(std::string group_name, StyleRefinement refine) {
    // Kept as a list of pairs, so one element can respond to several groups, each with its own
    // refinement.
    data_->ensure_interaction().group_hover.emplace_back(std::move(group_name), std::move(refine));
    return self();
}

Element&& Element::tooltip(std::function<Element(Window&)> build) {
    // Only the builder is kept, so the tooltip's elements are not made along with this tree.
    data_->ensure_interaction().tooltip = std::move(build);
    return self();
}

Element&& Element::scrolled_into_view() {
    data_->into_view = true;
    return self();
}

Element&& Element::cached_layer() {
    data_->cached_layer = true;
    return self();
}

Element&& Element::paint_key(std::function<std::uint64_t()> key) {
    // The function is stored rather than its result, so the key can be computed afresh whenever it
    // is asked for.
    data_->paint_key = std::move(key);
    return self();
}

Element&& Element::prepare(std::function<void(Bounds, Window&)> step) {
    // Held apart from a canvas's `prepaint`, so setting one leaves the other in place.
    data_->prepare = std::move(step);
    return self();
}

Element&& Element::occlude() {
    data_->ensure_interaction().occlude = true;
    return self();
}

Element&& Element::pointer_through() {
    // Independent of `occlude`: neither call clears the other's flag.
    data_->ensure_interaction().pointer_through = true;
    return self();
}

Element&& Element::child(Element element) {
    // Children keep the order of the calls, which is also the order `text_content` reads them in.
    data_->children.push_back(std::move(element));
    return self();
}

Element&& Element::child(std::string label) { return child(text(std::move(label))); }

Element&& Element::child(std::optional<Element> element) {
    // An empty optional adds nothing, not even a placeholder, so a conditional child can stay
    // inside a chain.
    if (element) data_->children.push_back(std::move(*element));
    return self();
}

Element&& Element::children(std::vector<Element> elements) {
    auto& list = data_->children;
    // Room for the whole batch is made once, so the moves below cause no further reallocation.
    // Children added earlier stay in front.
    list.reserve(list.size() + elements.size());
    for (Element& e : elements) list.push_back(std::move(e));
    return self();
}

// Listeners add up: registering another for the same button keeps the earlier ones, in call order.
// The button is stored beside the listener rather than checked here.
Element&& Element::on_mouse_down(MouseButton button, Listener<MouseDownEvent> listener) {
    data_->ensure_listeners().mouse_down.push_back({button, std::move(listener)});
    return self();
}
// Goes into a list of its own, so capturing listeners stay distinct from the ordinary ones for the
// same button.
Element&& Element::capture_mouse_down(MouseButton button, Listener<MouseDownEvent> listener) {
    data_->ensure_listeners().capture_mouse_down.push_back({button, std::move(listener)});
    return self();
}
Element&& Element::on_mouse_up(MouseButton button, Listener<MouseUpEvent> listener) {
    data_->ensure_listeners().mouse_up.push_back({button, std::move(listener)});
    return self();
}
Element&& Element::on_mouse_up_out(MouseButton button, Listener<MouseUpEvent> listener) {
    data_->ensure_listeners().mouse_up_out.push_back({button, std::move(listener)});
    return self();
}
Element&& Element::on_mouse_move(Listener<MouseMoveEvent> listener) {
    data_->ensure_listeners().mouse_move.push_back(std::move(listener));
    return self();
}
// No button is stored with a click listener, unlike the press and release ones.
Element&& Element::on_click(Listener<ClickEvent> listener) {
    data_->ensure_listeners().click.push_back(std::move(listener));
    return self();
}
Element&& Element::on_scroll_wheel(Listener<ScrollWheelEvent> listener) {
    data_->ensure_listeners().scroll_wheel.push_back(std::move(listener));
    return self();
}
Element&& Element::on_key_down(Listener<KeyDownEvent> listener) {
    data_->ensure_listeners().key_down.push_back(std::move(listener));
    return self();
}
Element&& Element::capture_key_down(Listener<KeyDownEvent> listener) {
    data_->ensure_listeners().capture_key_down.push_back(std::move(listener));
    return self();
}
Element&& Element::on_key_up(Listener<KeyUpEvent> listener) {
    data_->ensure_listeners().key_up.push_back(std::move(listener));
    return self();
}
Element&& Element::on_drop(Listener<DropEvent> listener) {
    data_->ensure_listeners().drop.push_back(std::move(listener));
    return self();
}
// The type is stored beside a handler that takes the base `Action`. It must be the type the
// handler expects, since nothing here compares the two.
Element&& Element::on_action_erased(std::type_index type, std::function<void(const Action&, EventContext&)> handler) {
    data_->ensure_listeners().actions.emplace_back(type, std::move(handler));
    return self();
}

// None of the setters above write the bounds, so a newly built element reports the default ones.
Bounds Element::bounds() const { return data_->bounds; }
// This and the next three return references into the element's data block, so they must not be
// kept beyond its life.
const ElementId& Element::element_id() const { return data_->id; }
const std::vector<Element>& Element::child_elements() const { return data_->children; }
const std::string& Element::own_text() const { return data_->text; }
const Style& Element::style() const { return data_->style; }
std::vector<std::string> Element::key_contexts() const {
    // An element without interaction data gives an empty list; reading does not create that data.
    return data_->interaction ? data_->interaction->key_contexts : std::vector<std::string>{};
}

// Walks the tree depth first, an element's own text before its children's, and puts no separator
// between them: "Save" with a child "as" gives "Saveas". Elements without text add nothing
// themselves, but their children still count.
std::string Element::text_content() const {
    std::string out = data_->text;
    for (const Element& child : data_->children) out += child.text_content();
    return out;
}

}  // namespace zanfold::ui
