#include "ui/layout.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <utility>

#include "ui/element_data.h"

namespace zanfold::ui {

namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();

struct Solver {
    TextSystem& text;
    const ScrollOffsetOf& scroll_offset_of;
};

std::optional<float> px_or_none(const Length& length) {
    if (length.kind == Length::Kind::Px) return length.value;
    return std::nullopt;
}

float clamp_size(float value, std::optional<float> min, std::optional<float> max) {
    if (max) value = std::min(value, *max);
    if (min) value = std::max(value, *min);
    return std::max(value, 0.0f);
}

float clamp_width(const ElementData& e, float value, std::optional<float> parent) {
    return clamp_size(value, e.style.min_width.resolve(parent), e.style.max_width.resolve(parent));
}
float clamp_height(const ElementData& e, float value, std::optional<float> parent) {
    return clamp_size(value, e.style.min_height.resolve(parent), e.style.max_height.resolve(parent));
}

Edges border_and_padding(const Style& s) {
    return {s.padding.top + s.border_widths.top, s.padding.right + s.border_widths.right,
            s.padding.bottom + s.border_widths.bottom, s.padding.left + s.border_widths.left};
}

// ---- Pass 1: ids, text styles ----------------------------------------------------------------

std::uint64_t mix(std::uint64_t a, std::uint64_t b) {
    std::uint64_t z = a ^ (b + 0x9e3779b97f4a7c15ull + (a << 6) + (a >> 2));
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
}

std::uint64_t id_hash(const ElementId& id) {
    std::uint64_t h = std::hash<std::string>()(id.name);
    if (auto* number = std::get_if<std::uint64_t>(&id.key)) h = mix(h, *number);
    if (auto* label = std::get_if<std::string>(&id.key)) h = mix(h ^ 0x5bd1e995u, std::hash<std::string>()(*label));
    return h;
}

bool same_text_style(const ResolvedTextStyle& a, const ResolvedTextStyle& b) {
    return a.color == b.color && a.size_px == b.size_px && a.line_height_px == b.line_height_px &&
           a.family == b.family && a.weight == b.weight && a.italic == b.italic && a.underline == b.underline &&
           a.wrap == b.wrap && a.strikethrough == b.strikethrough;
}

// An element with an id is keyed by its parent's key and the id; one without by the child index.
void assign(ElementData& e, std::uint64_t parent_key, std::size_t index, const ResolvedTextStyle& parent) {
    const std::uint64_t key =
        e.id.empty() ? mix(parent_key, index) : mix(parent_key ^ 0x2545f4914f6cdd1dull, id_hash(e.id));
    if (RetainedMark* kept = e.retained.get()) {
        // A subtree kept from the frame before, at the same id path under the same text style, keeps
        // its ids, styles, shaped texts and layout: only its place is computed again.
        kept->kept_layout =
            kept->reused && kept->assigned && e.global_key == key && same_text_style(kept->inherited, parent);
        kept->inherited = parent;
        kept->assigned = true;
        if (kept->kept_layout) return;
    }
    e.global_key = key;
    ResolvedTextStyle& t = e.text_style;
    t = parent;
    const TextStyle& own = e.style.text;
    if (own.color) t.color = *own.color;
    if (own.size_px) {
        t.size_px = *own.size_px;
        if (!own.line_height_px) t.line_height_px = 0;  // a new size brings its own default line height
    }
    if (own.line_height_px) t.line_height_px = *own.line_height_px;
    if (own.family) t.family = *own.family;
    if (own.weight) t.weight = *own.weight;
    if (own.italic) t.italic = *own.italic;
    if (own.underline) t.underline = *own.underline;
    if (own.wrap) t.wrap = *own.wrap;
    if (own.strikethrough) t.strikethrough = *own.strikethrough;
    e.laid_out = false;
    std::size_t child_index = 0;
    for (Element& child : e.children) assign(child.data(), e.global_key, child_index++, t);
}

// ---- Pass 2: intrinsic (max-content and min-content) sizes -------------------------------------

float widest_word(const ShapedText& shaped) {
    const std::string& s = shaped.text();
    if (s.find_first_of(" \t\n") == std::string::npos) return shaped.size().width;
    float widest = 0;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= s.size(); ++i) {
        if (i == s.size() || s[i] == ' ' || s[i] == '\t' || s[i] == '\n') {
            if (i > start) widest = std::max(widest, shaped.x_for_index(i) - shaped.x_for_index(start));
            start = i + 1;
        }
    }
    return std::ceil(widest);
}

void intrinsic(ElementData& e, Solver& solver) {
    if (e.retained && e.retained->kept_layout) return;
    for (Element& child : e.children) intrinsic(child.data(), solver);
    const Style& s = e.style;
    Edges bp = border_and_padding(s);
    Size content;
    float min_content = 0;
    if (e.kind == ElementKind::Text) {
        e.shaped = e.unwrapped = solver.text.shape(e.text, e.text_style);
        content = e.shaped->size();
        min_content = e.text_style.wrap ? widest_word(*e.shaped) : content.width;
    } else if (e.kind == ElementKind::Div) {
        bool row = s.direction == Direction::Row;
        std::size_t count = 0;
        for (const Element& child : e.children) {
            const ElementData& c = child.data();
            if (c.style.position == Position::Absolute) continue;
            float w = c.intrinsic_max.width + c.style.margin.horizontal();
            float h = c.intrinsic_max.height + c.style.margin.vertical();
            float min_w = c.intrinsic_min_width + c.style.margin.horizontal();
            if (row) {
                content.width += w;
                content.height = std::max(content.height, h);
                min_content = s.wrap ? std::max(min_content, min_w) : min_content + min_w;
            } else {
                content.width = std::max(content.width, w);
                content.height += h;
                min_content = std::max(min_content, min_w);
            }
            ++count;
        }
        if (count > 1) {
            float gaps = (row ? s.column_gap() : s.row_gap()) * float(count - 1);
            if (row) {
                content.width += gaps;
                if (!s.wrap) min_content += gaps;
            } else {
                content.height += gaps;
            }
        }
    }
    Size outer{content.width + bp.horizontal(), content.height + bp.vertical()};
    float min_outer = min_content + bp.horizontal();
    if (auto w = px_or_none(s.width)) outer.width = min_outer = *w;
    if (auto h = px_or_none(s.height)) outer.height = *h;
    outer.width = clamp_size(outer.width, px_or_none(s.min_width), px_or_none(s.max_width));
    outer.height = clamp_size(outer.height, px_or_none(s.min_height), px_or_none(s.max_height));
    e.intrinsic_max = outer;
    e.intrinsic_min_width =
        std::min(clamp_size(min_outer, px_or_none(s.min_width), px_or_none(s.max_width)), outer.width);
}

// ---- Pass 3: top-down layout -------------------------------------------------------------------

Size layout_node(ElementData& e, float width, std::optional<float> height, Solver& solver);

// Lays out a child whose height may be automatic, then clamps an automatic height by the child's
// min and max height and lays it out again at the clamped height when that differs.
Size layout_child(ElementData& c, float width, std::optional<float> height, std::optional<float> parent_height,
                  Solver& solver) {
    Size size = layout_node(c, width, height, solver);
    if (!height) {
        float clamped = clamp_height(c, size.height, parent_height);
        if (clamped != size.height) size = layout_node(c, width, clamped, solver);
    }
    return size;
}

struct FlexItem {
    ElementData* e = nullptr;
    float hypothetical = 0;  // main size before flexing (clamped)
    float base = 0;          // flex basis (unclamped), weights shrinking
    float min_main = 0;
    float max_main = kInf;
    float main = 0;         // resolved main size
    float cross = 0;        // resolved cross size
    float margin_main = 0;  // margins along the main axis (both sides)
    bool frozen = false;
};

// Distributes `available` main space over a line's items by grow and shrink factors, freezing items
// that hit their min or max and distributing again (the CSS resolution loop, bounded).
void resolve_flexible(std::vector<FlexItem>& items, float available, float gaps) {
    float used = gaps;
    for (FlexItem& item : items) {
        item.main = item.hypothetical;
        item.frozen = false;
        used += item.hypothetical + item.margin_main;
    }
    bool growing = available - used > 0;
    for (FlexItem& item : items) {
        float factor = growing ? item.e->style.grow : item.e->style.shrink;
        if (factor == 0) item.frozen = true;
    }
    for (int round = 0; round < 8; ++round) {
        float free = available - gaps;
        float weights = 0;
        for (FlexItem& item : items) {
            free -= item.margin_main + (item.frozen ? item.main : item.base);
            if (!item.frozen) weights += growing ? item.e->style.grow : item.e->style.shrink * item.base;
        }
        if (weights <= 0) break;
        if (growing && free < 0) free = 0;
        if (!growing && free > 0) free = 0;
        float violation = 0;
        for (FlexItem& item : items) {
            if (item.frozen) continue;
            float weight = growing ? item.e->style.grow : item.e->style.shrink * item.base;
            float target = item.base + free * weight / weights;
            float clamped = std::clamp(target, item.min_main, std::max(item.min_main, item.max_main));
            violation += clamped - target;
            item.main = clamped;
        }
        bool any_frozen = false;
        for (FlexItem& item : items) {
            if (item.frozen) continue;
            float weight = growing ? item.e->style.grow : item.e->style.shrink * item.base;
            float target = item.base + free * weight / weights;
            bool at_min = item.main > target, at_max = item.main < target;
            if (violation == 0 || (violation > 0 && at_min) || (violation < 0 && at_max)) {
                item.frozen = true;
                any_frozen = true;
            }
        }
        if (violation == 0 || !any_frozen) break;
    }
}

float justify_start_offset(Justify justify, float free, std::size_t count) {
    if (free <= 0) return 0;
    switch (justify) {
        case Justify::Center: return free / 2;
        case Justify::End: return free;
        case Justify::SpaceAround: return count ? free / float(count) / 2 : 0;
        default: return 0;
    }
}
float justify_extra_gap(Justify justify, float free, std::size_t count) {
    if (free <= 0) return 0;
    if (justify == Justify::SpaceBetween && count > 1) return free / float(count - 1);
    if (justify == Justify::SpaceAround && count > 0) return free / float(count);
    return 0;
}
float align_offset(Align align, float free) {
    switch (align) {
        case Align::Center: return free / 2;
        case Align::End: return free;
        default: return 0;
    }
}

// The two axes of a flex container: which of x and y the items follow (the main axis) and which
// their lines stack along (the cross axis). The line routine reads every size, length, margin and
// gap through these accessors, so a row and a column run the same code.
struct Axis {
    bool main_is_x;  // a row

    float main(Size size) const { return main_is_x ? size.width : size.height; }
    float cross(Size size) const { return main_is_x ? size.height : size.width; }
    Size size(float main, float cross) const { return main_is_x ? Size{main, cross} : Size{cross, main}; }
    Point point(float main, float cross) const { return main_is_x ? Point{main, cross} : Point{cross, main}; }

    const Length& main_length(const Style& s) const { return main_is_x ? s.width : s.height; }
    const Length& cross_length(const Style& s) const { return main_is_x ? s.height : s.width; }
    const Length& min_main(const Style& s) const { return main_is_x ? s.min_width : s.min_height; }
    const Length& max_main(const Style& s) const { return main_is_x ? s.max_width : s.max_height; }
    const Length& min_cross(const Style& s) const { return main_is_x ? s.min_height : s.min_width; }
    const Length& max_cross(const Style& s) const { return main_is_x ? s.max_height : s.max_width; }
    Overflow main_overflow(const Style& s) const { return main_is_x ? s.overflow_x : s.overflow_y; }

    // The leading edge (left or top) and both edges together along each axis.
    float main_start(const Edges& e) const { return main_is_x ? e.left : e.top; }
    float cross_start(const Edges& e) const { return main_is_x ? e.top : e.left; }
    float main_sum(const Edges& e) const { return main_is_x ? e.horizontal() : e.vertical(); }
    float cross_sum(const Edges& e) const { return main_is_x ? e.vertical() : e.horizontal(); }

    // The gap between the items of a line, and between the lines of a wrapping container.
    float item_gap(const Style& s) const { return main_is_x ? s.column_gap() : s.row_gap(); }
    float line_gap(const Style& s) const { return main_is_x ? s.row_gap() : s.column_gap(); }
};

// One flex container being laid out: its axes and inner sizes. A row always has a definite main
// size (its width); a column has one only when its height is known.
struct FlexContainer {
    const Axis axis;
    const Style& style;
    std::optional<float> inner_main;
    std::optional<float> inner_cross;
    // One line in a container of known cross size: the line takes that size, and stretched items
    // know their cross size before their main size is measured.
    bool single_definite;
    Solver& solver;

    float clamp_cross(const ElementData& c, float value) const {
        return clamp_size(value, axis.min_cross(c.style).resolve(inner_cross),
                          axis.max_cross(c.style).resolve(inner_cross));
    }

    // The item's content size along the cross axis once its main size is known. A row lays the item
    // out at its width for its automatic height; a column fits the item's max-content width into the
    // space left (a width never depends on a height here).
    float content_cross(ElementData& c, float main) const {
        if (axis.main_is_x) return layout_child(c, main, std::nullopt, inner_cross, solver).height;
        return std::min(c.intrinsic_max.width, std::max(0.0f, *inner_cross - c.style.margin.horizontal()));
    }

    // The item's cross size before a wrapping line stretches it: the set size, the container's when
    // stretched in a single line of known size, otherwise the content's.
    float cross_size(ElementData& c, float main) const {
        const Edges& m = c.style.margin;
        Align align = c.style.align_self.value_or(style.align_items);
        if (auto set = axis.cross_length(c.style).resolve(inner_cross)) return clamp_cross(c, *set);
        if (align == Align::Stretch && single_definite) return clamp_cross(c, *inner_cross - axis.cross_sum(m));
        return clamp_cross(c, content_cross(c, main));
    }

    // The item's max-content and min-content sizes along the main axis. A row reads the intrinsic
    // widths; a column lays the item out at its cross size (its width) for its automatic height. A
    // column's cross size never depends on the main size, so none is passed.
    float content_main(ElementData& c) const {
        if (axis.main_is_x) return c.intrinsic_max.width;
        return layout_node(c, cross_size(c, 0), std::nullopt, solver).height;
    }
    float min_content_main(ElementData& c) const { return axis.main_is_x ? c.intrinsic_min_width : content_main(c); }

    FlexItem item(ElementData& c) const {
        FlexItem item;
        item.e = &c;
        item.margin_main = axis.main_sum(c.style.margin);
        std::optional<float> basis = c.style.basis.resolve(inner_main);
        std::optional<float> set_main = axis.main_length(c.style).resolve(inner_main);
        item.base = basis ? *basis : set_main ? *set_main : content_main(c);
        item.max_main = axis.max_main(c.style).resolve(inner_main).value_or(kInf);
        if (auto min = axis.min_main(c.style).resolve(inner_main)) item.min_main = *min;
        else if (axis.main_overflow(c.style) == Overflow::Visible && inner_main) {
            // The automatic minimum: the min-content size (capped by a set size and the maximum).
            float content = min_content_main(c);
            item.min_main = std::min(set_main ? std::min(*set_main, content) : content, item.max_main);
        }
        item.hypothetical = std::clamp(item.base, item.min_main, std::max(item.min_main, item.max_main));
        return item;
    }
};

// Lays out a flex container's children: breaks them into lines along the main axis (only when it
// wraps and its main size is known), flexes each line, sizes and aligns the items across it and
// stacks the lines along the cross axis. Returns the extent of the children (the scroll range).
Size layout_flex(ElementData& e, float inner_w, std::optional<float> inner_h, Edges bp, Solver& solver) {
    const Style& s = e.style;
    const Axis axis{s.direction == Direction::Row};
    const std::optional<float> width = inner_w;
    const std::optional<float> inner_main = axis.main_is_x ? width : inner_h;
    const std::optional<float> inner_cross = axis.main_is_x ? inner_h : width;
    const FlexContainer flex{axis, s, inner_main, inner_cross, !s.wrap && inner_cross.has_value(), solver};
    const float gap = axis.item_gap(s), line_gap = axis.line_gap(s);

    // Break into lines: items `gap` apart, lines `line_gap` apart.
    std::vector<std::vector<FlexItem>> lines(1);
    float line_used = 0;
    bool wraps = s.wrap && flex.inner_main;
    for (Element& child : e.children) {
        ElementData& c = child.data();
        if (c.style.position == Position::Absolute) continue;
        FlexItem item = flex.item(c);
        float outer = item.hypothetical + item.margin_main;
        if (wraps && !lines.back().empty() && line_used + gap + outer > *flex.inner_main + 0.01f) {
            lines.emplace_back();
            line_used = 0;
        }
        line_used += (lines.back().empty() ? 0 : gap) + outer;
        lines.back().push_back(item);
    }

    float line_start = axis.cross_start(bp);
    float content_main = 0, content_cross = 0;
    for (std::size_t li = 0; li < lines.size(); ++li) {
        std::vector<FlexItem>& line = lines[li];
        float gaps = line.size() > 1 ? gap * float(line.size() - 1) : 0;
        if (flex.inner_main) resolve_flexible(line, *flex.inner_main, gaps);
        else
            for (FlexItem& item : line) item.main = item.hypothetical;
        // Cross sizes: the line is as thick as its thickest item, or the container in a single line.
        float line_cross = 0;
        for (FlexItem& item : line) {
            item.cross = flex.cross_size(*item.e, item.main);
            line_cross = std::max(line_cross, item.cross + axis.cross_sum(item.e->style.margin));
        }
        float extent_cross = line_cross;  // the scroll range counts the items, not the space a line is given
        if (flex.single_definite) line_cross = *flex.inner_cross;
        float total = gaps;
        for (FlexItem& item : line) {
            ElementData& c = *item.e;
            Align align = c.style.align_self.value_or(s.align_items);
            if (align == Align::Stretch && axis.cross_length(c.style).is_auto() && !flex.single_definite)
                item.cross = flex.clamp_cross(c, line_cross - axis.cross_sum(c.style.margin));
            Size size = axis.size(item.main, item.cross);
            layout_node(c, size.width, size.height, solver);
            total += item.main + item.margin_main;
        }
        float free = flex.inner_main ? *flex.inner_main - total : 0;
        float main = axis.main_start(bp) + justify_start_offset(s.justify, free, line.size());
        float extra = justify_extra_gap(s.justify, free, line.size());
        for (FlexItem& item : line) {
            ElementData& c = *item.e;
            const Edges& m = c.style.margin;
            Align align = c.style.align_self.value_or(s.align_items);
            float cross =
                line_start + axis.cross_start(m) + align_offset(align, line_cross - axis.cross_sum(m) - item.cross);
            c.offset = axis.point(main + axis.main_start(m), cross);
            main += item.main + item.margin_main + gap + extra;
        }
        content_main = std::max(content_main, total);
        content_cross += extent_cross + (li > 0 ? line_gap : 0);
        line_start += line_cross + line_gap;
    }
    return axis.size(content_main, content_cross);
}

void layout_absolute(ElementData& e, ElementData& c, Solver& solver) {
    const Edges& bw = e.style.border_widths;
    float pb_w = std::max(0.0f, e.size.width - bw.horizontal());
    float pb_h = std::max(0.0f, e.size.height - bw.vertical());
    const Style& cs = c.style;
    const Edges& m = cs.margin;
    auto inset = [](const std::optional<Length>& l, float parent) -> std::optional<float> {
        return l ? l->resolve(parent) : std::nullopt;
    };
    std::optional<float> left = inset(cs.inset_left, pb_w), right = inset(cs.inset_right, pb_w);
    std::optional<float> top = inset(cs.inset_top, pb_h), bottom = inset(cs.inset_bottom, pb_h);
    float width;
    if (auto w = cs.width.resolve(pb_w)) width = *w;
    else if (left && right) width = pb_w - *left - *right - m.horizontal();
    else
        width = std::min(c.intrinsic_max.width,
                         std::max(0.0f, pb_w - left.value_or(0) - right.value_or(0) - m.horizontal()));
    width = clamp_width(c, width, pb_w);
    std::optional<float> height = cs.height.resolve(pb_h);
    if (!height && top && bottom) height = pb_h - *top - *bottom - m.vertical();
    if (height) height = clamp_height(c, *height, pb_h);
    Size size = layout_child(c, width, height, pb_h, solver);
    float x = left    ? bw.left + *left + m.left
              : right ? e.size.width - bw.right - *right - m.right - size.width
                      : bw.left + e.style.padding.left + m.left;
    float y = top      ? bw.top + *top + m.top
              : bottom ? e.size.height - bw.bottom - *bottom - m.bottom - size.height
                       : bw.top + e.style.padding.top + m.top;
    c.offset = {x, y};
}

Size layout_node(ElementData& e, float width, std::optional<float> height, Solver& solver) {
    width = std::max(0.0f, width);
    if (e.laid_out && e.last_width == width) {
        if (e.last_height == height) return e.size;
        // A definite height equal to the automatic height of the same width lays out the same way.
        if (!e.last_height && height && *height == e.size.height) {
            e.last_height = height;
            return e.size;
        }
    }
    const Style& s = e.style;
    Edges bp = border_and_padding(s);
    float inner_w = std::max(0.0f, width - bp.horizontal());
    std::optional<float> inner_h;
    if (height) inner_h = std::max(0.0f, *height - bp.vertical());
    Size content;
    if (e.kind == ElementKind::Text) {
        bool wrap = e.text_style.wrap && inner_w + 0.5f < e.unwrapped->size().width;
        if (!wrap) e.shaped = e.unwrapped;
        else if (e.shaped == e.unwrapped || e.last_width != width)  // not yet wrapped, or wrapped at another width
            e.shaped = solver.text.shape(e.text, e.text_style, inner_w);
        content = e.shaped->size();
    } else if (e.kind == ElementKind::Div) {
        content = layout_flex(e, inner_w, inner_h, bp, solver);
    }
    e.size = {width, height ? *height : content.height + bp.vertical()};
    e.content_size = {content.width + bp.horizontal(), content.height + bp.vertical()};
    for (Element& child : e.children)
        if (child.data().style.position == Position::Absolute) layout_absolute(e, child.data(), solver);
    e.laid_out = true;
    e.last_width = width;
    e.last_height = height;
    return e.size;
}

// ---- Pass 4: window bounds, clips and scroll offsets --------------------------------------------

// The top and height, in `e`'s border box, of the first element below `e` asked to be in view,
// not looking into elements that scroll vertically themselves.
std::optional<std::pair<float, float>> into_view_span(const ElementData& e, float top = 0) {
    for (const Element& child : e.children) {
        const ElementData& c = child.data();
        const float at = top + c.offset.y;
        if (c.into_view) return std::pair{at, c.size.height};
        if (c.scrolls_y()) continue;
        if (auto found = into_view_span(c, at)) return found;
    }
    return std::nullopt;
}

void place(ElementData& e, Point origin, const std::optional<Bounds>& clip, Solver& solver) {
    e.bounds = {origin, e.size};
    e.clip = clip;
    e.scroll_offset = {};
    if (e.scrolls_x() || e.scrolls_y()) {
        Point& retained = solver.scroll_offset_of(e.global_key);
        float max_x = e.scrolls_x()
                          ? std::max(0.0f, e.content_size.width - e.size.width + e.style.border_widths.horizontal())
                          : 0;
        float max_y = e.scrolls_y()
                          ? std::max(0.0f, e.content_size.height - e.size.height + e.style.border_widths.vertical())
                          : 0;
        if (e.scrolls_y()) {
            if (const auto span = into_view_span(e)) {
                const auto [top, height] = *span;
                const float first = top - e.style.border_widths.top;
                const float last = top + height - e.size.height + e.style.border_widths.bottom;
                if (retained.y > first) retained.y = first;
                else if (retained.y < last) retained.y = last;
            }
        }
        retained.x = std::clamp(retained.x, 0.0f, max_x);
        retained.y = std::clamp(retained.y, 0.0f, max_y);
        e.scroll_offset = retained;
    }
    std::optional<Bounds> child_clip = clip;
    if (e.clips()) {
        Bounds inner = e.children_clip();
        child_clip = clip ? clip->intersect(inner) : inner;
    }
    for (Element& child : e.children) {
        ElementData& c = child.data();
        place(c, origin + c.offset - e.scroll_offset, child_clip, solver);
    }
}

}  // namespace

void layout_tree(Element& root, Size window_size, const ResolvedTextStyle& base, TextSystem& text,
                 const ScrollOffsetOf& scroll_offset_of) {
    Solver solver{text, scroll_offset_of};
    ElementData& e = root.data();
    assign(e, 0, 0, base);
    intrinsic(e, solver);
    float width =
        clamp_width(e, e.style.width.resolve(window_size.width).value_or(window_size.width), window_size.width);
    float height =
        clamp_height(e, e.style.height.resolve(window_size.height).value_or(window_size.height), window_size.height);
    layout_node(e, width, height, solver);
    e.offset = {e.style.margin.left, e.style.margin.top};
    place(e, e.offset, std::nullopt, solver);
}

}  // namespace zanfold::ui
