// The inside of an element: what the builders recorded and what layout, paint and dispatch compute.
// Only the element layer's own files include this.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <typeindex>
#include <utility>
#include <vector>

#include "ui/element.h"

namespace zanfold::ui {

class ShapedText;

enum class ElementKind { Div, Text, Canvas };

template <typename E>
struct ButtonListener {
    MouseButton button;
    Listener<E> listener;
};

// Listeners of one element, allocated only for elements that have any.
struct Listeners {
    std::vector<ButtonListener<MouseDownEvent>> mouse_down, capture_mouse_down;
    std::vector<ButtonListener<MouseUpEvent>> mouse_up, mouse_up_out;
    std::vector<Listener<MouseMoveEvent>> mouse_move;
    std::vector<Listener<ClickEvent>> click;
    std::vector<Listener<ScrollWheelEvent>> scroll_wheel;
    std::vector<Listener<KeyDownEvent>> key_down, capture_key_down;
    std::vector<Listener<KeyUpEvent>> key_up;
    std::vector<Listener<DropEvent>> drop;
    std::vector<std::pair<std::type_index, std::function<void(const Action&, EventContext&)>>> actions;
};

// Interaction attributes that few elements have.
struct Interaction {
    std::vector<std::string> key_contexts;
    FocusHandle focus;
    std::shared_ptr<InputHandler> input_handler;
    StyleRefinement hover;
    std::string group;
    std::vector<std::pair<std::string, StyleRefinement>> group_hover;
    std::function<Element(Window&)> tooltip;
    bool occlude = false;
    bool pointer_through = false;  // never hit, nor is anything inside it
};

struct ElementData;

// The content key of a cached layer split for a subtree laid out as in the frame before: `fixed`
// hashes all that cannot change while it stays so laid out, and `live` lists the elements whose
// part can (a canvas's paint key, an element whose hover refines its style, a scroll offset),
// hashed again in each frame. `keyless`: a canvas below has no paint key, so there is no key.
struct LayerKeyParts {
    enum class Live : std::uint8_t { PaintKey, Whole, Scroll };
    struct Part {
        const ElementData* element = nullptr;
        Live live = Live::Whole;
        float parent_opacity = 1.0f;  // Whole: the opacity its ancestors inside the layer give it
    };
    bool keyless = false;
    std::uint64_t fixed = 0;
    std::vector<Part> live;
};

// The root of a subtree a window keeps from frame to frame (`Window::retained`): its slot, what it
// shows, and what the last layout of it read from outside it.
struct RetainedMark {
    std::uint64_t slot = 0;
    std::uint64_t content_key = 0;
    bool reused = false;       // taken over from the frame before
    bool kept_layout = false;  // this frame keeps the subtree's ids, text styles and layout
    bool assigned = false;     // `inherited` and the root's id path hold the last layout's
    ResolvedTextStyle inherited;
    // The root's layer key split up, made by the first paint after the subtree was laid out anew
    // and used while its layout is kept.
    std::unique_ptr<LayerKeyParts> layer_key;
    // What a frame looks for below the root, found when the subtree was laid out anew and used
    // while its layout is kept (the window's `scan_tree`): the canvases with a prepare step or a
    // prepaint in tree order, the texts (whose shaping a new width may change) and whether an
    // element has hover styles or a tooltip. The elements move with the subtree from frame to
    // frame, so the pointers stay good as long as the mark does.
    struct Scan {
        std::vector<ElementData*> canvases;
        std::vector<ElementData*> texts;
        bool hover_styles = false;
    };
    std::unique_ptr<Scan> scan;
};

struct ElementData {
    ElementKind kind = ElementKind::Div;
    ElementId id;
    Style style;
    std::vector<Element> children;
    std::string text;
    std::function<void(Bounds, const ResolvedTextStyle&, Window&)> prepaint;  // canvases
    std::function<void(Bounds, Window&)> prepare;  // canvases: before any prepaint (Element::prepare)
    std::function<void(Bounds, PaintContext&)> paint;
    std::function<std::uint64_t()> paint_key;  // canvases: what paint draws (see Element::paint_key)
    bool cached_layer = false;                 // children painted through a cached image
    bool into_view = false;                    // scrolled into its scrolling ancestor's view
    std::unique_ptr<Listeners> listeners;
    std::unique_ptr<Interaction> interaction;
    std::unique_ptr<RetainedMark> retained;  // roots of retained subtrees only

    // ---- Filled by layout ----
    ResolvedTextStyle text_style;
    std::shared_ptr<const ShapedText> shaped;     // text elements: as laid out
    std::shared_ptr<const ShapedText> unwrapped;  // text elements: on one line
    Size intrinsic_max;                           // max-content border-box size
    float intrinsic_min_width = 0;                // min-content border-box width
    Size size;                                    // border-box size
    Point offset;                                 // border-box origin within the parent's border box
    Size content_size;                            // extent of the children (scroll range)
    Bounds bounds;                                // window coordinates, scroll offsets applied
    std::optional<Bounds> clip;                   // the clip that applies to this element (window coordinates)
    std::uint64_t global_key = 0;                 // a hash of the id path from the root (child index where no id)
    Point scroll_offset;                          // the retained offset applied to the children
    // layout memo: the inputs of the last layout pass
    bool laid_out = false;
    std::optional<float> last_width, last_height;

    Listeners& ensure_listeners() {
        if (!listeners) listeners = std::make_unique<Listeners>();
        return *listeners;
    }
    Interaction& ensure_interaction() {
        if (!interaction) interaction = std::make_unique<Interaction>();
        return *interaction;
    }
    bool scrolls_x() const { return style.overflow_x == Overflow::Scroll; }
    bool scrolls_y() const { return style.overflow_y == Overflow::Scroll; }
    // The rectangle that clips the children of an element that clips (the padding box; an axis left
    // visible is unbounded).
    Bounds children_clip() const {
        const Edges& bw = style.border_widths;
        Bounds inner{{bounds.left() + bw.left, bounds.top() + bw.top},
                     {std::max(0.0f, size.width - bw.horizontal()), std::max(0.0f, size.height - bw.vertical())}};
        if (style.overflow_x == Overflow::Visible) {
            inner.origin.x = -1e7f;
            inner.size.width = 2e7f;
        }
        if (style.overflow_y == Overflow::Visible) {
            inner.origin.y = -1e7f;
            inner.size.height = 2e7f;
        }
        return inner;
    }
    bool clips() const { return style.overflow_x != Overflow::Visible || style.overflow_y != Overflow::Visible; }
};

}  // namespace zanfold::ui
