#include "ui/window.h"

#include <QFont>
#include <QGuiApplication>
#include <QPaintDevice>
#include <QPainter>
#include <QPainterPath>
#include <QRegion>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <functional>

#include "base/text.h"
#include "ui/banded.h"
#include "ui/element_data.h"
#include "ui/layer_cache.h"
#include "ui/paint_bands.h"
#include "ui/layout.h"
#include "ui/rounded.h"

namespace zanfold::ui {

namespace {

// ---- Traversal helpers ------------------------------------------------------------------------

// Calls fn(element, ancestors-with-element) depth-first in child (paint) order; stops when fn returns true.
bool visit(ElementData& e, std::vector<ElementData*>& stack,
           const std::function<bool(ElementData&, std::vector<ElementData*>&)>& fn) {
    stack.push_back(&e);
    if (fn(e, stack)) return true;
    for (Element& child : e.children)
        if (visit(child.data(), stack, fn)) return true;
    stack.pop_back();
    return false;
}

bool hit(ElementData& e, Point p, std::vector<ElementData*>& chain) {
    if (e.interaction && e.interaction->pointer_through) return false;
    // Below an element that clips, only what lies in its clip is hit: a point well outside it
    // (a pixel's margin against rounding in the clips below) hits none of its children, and a
    // zoomed-out canvas is not searched block by block.
    const bool children_clipped_away = e.clips() && !e.children_clip().contains(p, 1.0f);
    // Children first, topmost (last painted) first.
    for (auto it = e.children.rbegin(); it != e.children.rend() && !children_clipped_away; ++it) {
        if (hit(it->data(), p, chain)) {
            chain.push_back(&e);
            return true;
        }
    }
    if (e.clip && !e.clip->contains(p)) return false;
    if (!e.bounds.contains(p)) return false;
    chain.push_back(&e);
    return true;
}

bool occludes(const ElementData& e) { return e.interaction && e.interaction->occlude; }

template <typename E>
bool run_listener(const Listener<E>& listener, const E& event, EventContext& cx) {
    listener(event, cx);
    return true;
}
template <typename E>
bool run_listener(const ButtonListener<E>& listener, const E& event, EventContext& cx) {
    if (listener.button != event.button) return false;
    listener.listener(event, cx);
    return true;
}

// Runs the listeners that `pick` selects on each element of `chain` in order until one stops the
// event; `after` runs for each element reached, after its listeners (also when one of them stopped
// the event: stopping keeps the event from the ancestors only), and ends the walk by returning
// false. Returns whether any listener ran.
template <typename E, typename Pick, typename After>
bool walk_listeners(const std::vector<ElementData*>& chain, EventContext& cx, const E& event, Pick pick, After after) {
    bool ran = false;
    for (ElementData* e : chain) {
        if (!cx.propagating()) break;
        cx.set_bounds(e->bounds);
        if (e->listeners)
            for (auto& listener : pick(*e->listeners))
                if (cx.propagating()) ran |= run_listener(listener, event, cx);
        bool go_on = after(*e);
        if (!cx.propagating() || !go_on) break;
    }
    return ran;
}

// Ends the walk of presses and wheel turns at an occluding element.
bool until_occluding(const ElementData& e) { return !occludes(e); }
bool all_elements(const ElementData&) { return true; }

// ---- Painting ---------------------------------------------------------------------------------

void paint_border(QPainter& painter, const Bounds& b, const Style& s) {
    const Edges& w = s.border_widths;
    if (s.border_color.a <= 0 || (w.top <= 0 && w.right <= 0 && w.bottom <= 0 && w.left <= 0)) return;
    if (w.top == w.right && w.top == w.bottom && w.top == w.left) {
        QPen pen(to_qcolor(s.border_color));
        pen.setWidthF(w.top);
        QRectF rect = b.to_qt().adjusted(w.top / 2, w.top / 2, -w.top / 2, -w.top / 2);
        float r =
            std::max(0.0f, std::min({s.corner_radius - w.top / 2, float(rect.width()) / 2, float(rect.height()) / 2}));
        if (r > 0) {
            stroke_rounded_rect(painter, rect, r, pen);
        } else {
            painter.setPen(pen);
            painter.setBrush(Qt::NoBrush);
            painter.drawRect(rect);
        }
        return;
    }
    QColor color = to_qcolor(s.border_color);
    if (w.top > 0) fill_rect_banded(painter, QRectF(b.left(), b.top(), b.size.width, w.top), color);
    if (w.bottom > 0) fill_rect_banded(painter, QRectF(b.left(), b.bottom() - w.bottom, b.size.width, w.bottom), color);
    if (w.left > 0) fill_rect_banded(painter, QRectF(b.left(), b.top(), w.left, b.size.height), color);
    if (w.right > 0) fill_rect_banded(painter, QRectF(b.right() - w.right, b.top(), w.right, b.size.height), color);
}

// What every layer image depends on besides its own content: the device's pixel ratio and the
// application font (the texts that name no family).
std::uint64_t paint_environment(const QPainter& painter) {
    text::SipHasher13 h;
    const QPaintDevice* device = painter.device();
    h.write_u64(std::bit_cast<std::uint64_t>(device ? device->devicePixelRatio() : 1.0));
    h.write_str(QGuiApplication::font().key().toStdString());
    return h.finish();
}

void paint_background(QPainter& painter, const Bounds& b, const Style& style) {
    if (!style.background || style.background->a <= 0) return;
    QColor color = to_qcolor(*style.background);
    if (style.corner_radius > 0) {
        float r = std::min({style.corner_radius, b.size.width / 2, b.size.height / 2});
        fill_rounded_rect(painter, b.to_qt(), r, color);
    } else {
        fill_rect_banded(painter, b.to_qt(), color);
    }
}

// The largest inside (device pixels) of a cached layer whose background is painted whole beneath
// its image rather than clipped to the ring around it.
constexpr std::int64_t kWholeBackgroundPixels = 160 * 160;

// How far outside the visible area an element may lie and still be painted (logical pixels).
constexpr float kCullMarginPx = 2.0f;

// A layer that a paint in bands paints from its image, and where (in the whole device).
struct DecidedLayer {
    QImage image;
    LayerPlacement placement;
};

// A layer image that a paint in bands paints on a band thread before the bands: the layer
// element, its style as painted, where its image lies, the image and the pixels its clip leaves out
// (a copy: the cache may drop its clip shapes while later layers are decided).
struct PendingRaster {
    ElementData* element = nullptr;
    Style style;
    LayerPlacement placement;
    QImage* image = nullptr;
    std::vector<PixelRun> outside;
};

struct Painter {
    QPainter& painter;
    Window& window;
    const std::vector<std::uint64_t>& hovered_keys;
    const std::vector<std::string>& hovered_groups;
    LayerCache* layers = nullptr;  // none while painting into a layer's image
    std::uint64_t frame = 0;
    // What the clips of the elements being painted leave visible, in the elements' coordinates.
    Bounds visible{{-1e7f, -1e7f}, {2e7f, 2e7f}};
    // Band painting: the layers `decide` chose to paint from their images (bands only read them).
    const std::unordered_map<const ElementData*, DecidedLayer>* decided = nullptr;
    std::unordered_map<const ElementData*, DecidedLayer>* deciding = nullptr;
    // While deciding: the layer images to paint on the band threads (the images are made and
    // sized here, painted there).
    std::vector<PendingRaster>* pending = nullptr;
    // Where `layer_image` put the last layer it was asked about.
    std::optional<LayerPlacement> last_placement;

    // Whether `e` certainly paints nothing: a text, a box without children or a box that clips its
    // children, wholly outside what the clips leave visible (a long chat scrolled inside its block
    // holds thousands of such words). The margin keeps glyphs that reach past their line box, and
    // clip edges that fall inside a device pixel, painted as before.
    bool hidden_by_clips(const ElementData& e) const {
        if (e.kind == ElementKind::Canvas) return false;  // a canvas may paint where it likes
        if (e.kind != ElementKind::Text && !e.children.empty() && !e.clips()) return false;
        float margin = kCullMarginPx;
        if (e.kind == ElementKind::Text) margin += e.text_style.line_height();
        const Bounds& b = e.bounds;
        return b.right() + margin <= visible.left() || visible.right() <= b.left() - margin ||
               b.bottom() + margin <= visible.top() || visible.bottom() <= b.top() - margin;
    }

    bool hovered(const ElementData& e) const {
        return std::find(hovered_keys.begin(), hovered_keys.end(), e.global_key) != hovered_keys.end();
    }

    // The style an element paints with: its own, or `refined` with its hover effects applied.
    const Style& resolve(const ElementData& e, Style& refined) const {
        if (!e.interaction || (!e.interaction->hover && e.interaction->group_hover.empty())) return e.style;
        refined = e.style;
        if (e.interaction->hover && hovered(e)) e.interaction->hover(refined);
        for (auto& [group, refine] : e.interaction->group_hover)
            if (std::find(hovered_groups.begin(), hovered_groups.end(), group) != hovered_groups.end()) refine(refined);
        return refined;
    }

    void paint(ElementData& e, float parent_opacity) {
        if (hidden_by_clips(e)) return;
        Style refined;
        const Style& style = resolve(e, refined);
        float opacity = parent_opacity * style.opacity;
        if (opacity <= 0.001f) return;
        const Bounds& b = e.bounds;
        painter.setOpacity(opacity);
        if (e.cached_layer && layers && paint_layer(e, style, opacity)) {
            paint_border(painter, b, style);
            return;
        }
        paint_background(painter, b, style);
        const Edges& bw = style.border_widths;
        Point content{b.left() + bw.left + style.padding.left, b.top() + bw.top + style.padding.top};
        if (e.kind == ElementKind::Text && e.shaped) {
            Color color = style.text.color.value_or(e.text_style.color);
            e.shaped->paint(painter, content, color);
        } else if (e.kind == ElementKind::Canvas && e.paint) {
            painter.save();
            PaintContext cx(painter, window);
            e.paint(b, cx);
            painter.restore();
            painter.setOpacity(opacity);
        }
        paint_children(e, style, opacity);
        paint_border(painter, b, style);
    }

    void paint_children(ElementData& e, const Style& style, float opacity) {
        if (e.children.empty()) return;
        const bool clip = clips_children(e, style);
        const Bounds outer = visible;
        if (clip) {
            painter.save();
            clip_to_children(painter, e, style);
            visible = visible.intersect(e.children_clip());
        }
        for (Element& child : e.children) paint(child.data(), opacity);
        if (clip) painter.restore();
        visible = outer;
        painter.setOpacity(opacity);
    }

    // Whether `e` clips its children's paint. A rectangle clip that everything below lies inside
    // changes no pixel a child paints within its bounds, and inside a rounded clip each clip costs
    // a mask of its own.
    static bool clips_children(const ElementData& e, const Style& style) {
        return e.clips() && !(style.corner_radius <= 0 && lies_inside(e, e.children_clip()));
    }

    // Whether every element below `e` (texts and boxes, no canvas, which may paint anywhere) lies
    // inside `clip`; a box that clips its own children is looked into no further.
    static bool lies_inside(const ElementData& e, const Bounds& clip) {
        for (const Element& child : e.children) {
            const ElementData& d = child.data();
            if (d.kind == ElementKind::Canvas) return false;
            const Bounds& b = d.bounds;
            if (b.left() < clip.left() || b.top() < clip.top() || b.right() > clip.right() ||
                b.bottom() > clip.bottom())
                return false;
            if (!d.clips() && !lies_inside(d, clip)) return false;
        }
        return true;
    }

    // The layer key of `e`: a subtree kept with its layout from the frame before hashes again only
    // what can change while it stays so (see `LayerKeyParts`); any other is hashed whole.
    static std::optional<std::uint64_t> content_key(ElementData& e, const Style& style, const StyleResolver& resolver) {
        RetainedMark* mark = e.retained.get();
        if (!mark) return layer_content_key(e, style, resolver);
        // A content key stands for everything the subtree shows; without one (every retained
        // subtree built anew) the subtree is hashed.
        if (!mark->kept_layout || !mark->layer_key)
            mark->layer_key = std::make_unique<LayerKeyParts>(
                mark->content_key != 0 ? layer_key_parts(mark->content_key, mark->inherited, e, resolver)
                                       : layer_key_parts(e, resolver));
        return layer_key_from_parts(*mark->layer_key, e, style, resolver);
    }

    // Paints the background and children of a layer element through its cached image; false,
    // painting nothing, when it cannot (the caller paints them directly).
    bool paint_layer(ElementData& e, const Style& style, float opacity) {
        const QImage* image = nullptr;
        LayerPlacement placement;
        if (decided) {
            const auto found = decided->find(&e);
            if (found == decided->end()) return false;
            image = &found->second.image;
            placement = found->second.placement;
        } else {
            image = layer_image(e, style, opacity);
            if (!image || !last_placement) return false;
            placement = *last_placement;
        }
        paint_layer_background(e, style, placement);
        blit_layer(painter, *image, placement.pixels.topLeft());
        painter.setOpacity(opacity);
        return true;
    }

    // The image a layer element is painted from in this paint, painted into first when it shows
    // something new for the second frame running; null when it is painted directly.
    const QImage* layer_image(ElementData& e, const Style& style, float opacity) {
        LayerCache& cache = *layers;
        if (!cache.enabled()) return nullptr;
        last_placement = layer_placement(e, style, opacity, painter, cache.budget_bytes());
        const std::optional<LayerPlacement>& placement = last_placement;
        const StyleResolver resolver = [this](const ElementData& d, Style& scratch) -> const Style& {
            return resolve(d, scratch);
        };
        const std::optional<std::uint64_t> content = placement ? content_key(e, style, resolver) : std::nullopt;
        if (!content) {
            ++cache.stats().direct;
            return nullptr;
        }
        const std::uint64_t key = *content ^ (placement->key * 0x9E3779B97F4A7C15ull);
        LayerCache::Entry& entry = cache.use(e.global_key, frame);
        const bool cached =
            !entry.image.isNull() && entry.image.size() == placement->pixels.size() && entry.content_key == key;
        if (!cached) {
            // Still since the frame before (or painted again in the same frame): worth an image.
            const bool still = entry.seen_key == key && entry.seen_frame + 1 >= frame;
            entry.seen_key = key;
            entry.seen_frame = frame;
            if (!still) {
                ++cache.stats().changing;
                return nullptr;
            }
        }
        if (!cached && !cache.take_raster()) {
            ++cache.stats().deferred;
            return nullptr;
        }
        if (!cached) {
            const std::size_t old_bytes = image_bytes(entry.image);
            if (entry.image.size() != placement->pixels.size())
                entry.image = QImage(placement->pixels.size(), QImage::Format_ARGB32_Premultiplied);
            cache.resize_entry(entry, old_bytes);
            if (entry.image.isNull()) return nullptr;
            if (pending) {
                pending->push_back({&e, style, *placement, &entry.image, outside_of(e, style, *placement)});
            } else {
                raster_layer(entry.image, e, style, *placement);
            }
            entry.content_key = key;
            ++cache.stats().rasters;
        } else {
            ++cache.stats().hits;
        }
        return &entry.image;
    }

    // Settles, before bands paint, which layer elements come from their images (painting the
    // images that need it): the walk of `paint`, drawing nothing else.
    void decide(ElementData& e, float parent_opacity) {
        if (hidden_by_clips(e)) return;
        Style refined;
        const Style& style = resolve(e, refined);
        const float opacity = parent_opacity * style.opacity;
        if (opacity <= 0.001f) return;
        if (e.cached_layer && layers) {
            if (const QImage* image = layer_image(e, style, opacity)) {
                // An image still to be painted is taken once it is (a copy now would be painted past).
                const bool waits = pending && !pending->empty() && pending->back().element == &e;
                deciding->emplace(&e, DecidedLayer{waits ? QImage() : *image, *last_placement});
                return;
            }
        }
        if (e.children.empty()) return;
        const Bounds outer = visible;
        if (clips_children(e, style)) visible = visible.intersect(e.children_clip());
        for (Element& child : e.children) decide(child.data(), opacity);
        visible = outer;
    }

    // The children over the element's background, as a direct paint leaves them inside its clip.
    void raster_layer(QImage& image, ElementData& e, const Style& style, const LayerPlacement& placement) {
        paint_layer_image(image, e, style, placement, painter.renderHints());
        clear_runs(image, outside_of(e, style, placement));
    }

    // The pixels of the layer image of `e` that its clip leaves out (kept by the cache per shape).
    const std::vector<PixelRun>& outside_of(const ElementData& e, const Style& style, const LayerPlacement& placement) {
        const QPainter::RenderHints hints = painter.renderHints();
        return layers->outside_runs(clip_shape_key(e, style, placement), frame,
                                    [&] { return outside_clip(e, style, placement, hints); });
    }

    // The background and children of `e` into its layer image (any thread: it reads the tree only).
    void paint_layer_image(QImage& image, ElementData& e, const Style& style, const LayerPlacement& placement,
                           QPainter::RenderHints hints) const {
        image.fill(to_qcolor(*style.background));
        QPainter layer(&image);
        layer.setRenderHints(hints);
        layer.setWorldTransform(placement.transform);
        Painter inner{layer, window, hovered_keys, hovered_groups, nullptr, frame};
        inner.paint_children(e, style, 1.0f);
    }

    // The element's background where the layer's image does not cover it for sure: under a
    // transform of whole pixels only the ring around the clip's inside.
    void paint_layer_background(const ElementData& e, const Style& style, const LayerPlacement& placement) {
        // The image is opaque inside, so painting the background there too changes no pixel; for a
        // small element that is cheaper than clipping the fill to the ring.
        const QRect& inside = placement.inside;
        if (!placement.whole_pixel_translation || inside.isEmpty() ||
            std::int64_t(inside.width()) * inside.height() <= kWholeBackgroundPixels) {
            paint_background(painter, e.bounds, style);
            return;
        }
        const QTransform device = painter.deviceTransform();
        const QRegion ring = QRegion(placement.pixels.adjusted(-1, -1, 1, 1)).subtracted(QRegion(placement.inside));
        painter.save();
        painter.setClipRegion(ring.translated(-int(std::lround(device.dx())), -int(std::lround(device.dy()))),
                              Qt::IntersectClip);
        paint_background(painter, e.bounds, style);
        painter.restore();
    }
};

}  // namespace

// ---- Frames -----------------------------------------------------------------------------------

Window::Window(App& app, RenderFn render) : app_(app), render_(std::move(render)) {}
Window::~Window() = default;

void Window::notify() {
    bool was_dirty = dirty_;
    dirty_ = true;
    if (!was_dirty && request_frame_) request_frame_();
}

namespace {

void add_scan(RetainedMark::Scan& into, const RetainedMark::Scan& found) {
    into.canvases.insert(into.canvases.end(), found.canvases.begin(), found.canvases.end());
    into.texts.insert(into.texts.end(), found.texts.begin(), found.texts.end());
    into.hover_styles = into.hover_styles || found.hover_styles;
}

// Adds what a frame looks for in its tree (`RetainedMark::Scan`) at and below `e` to `into`, in
// tree order. A retained subtree whose layout is kept adds what was found in it when it was laid
// out; one laid out anew is looked through and what is found kept with it.
void scan_tree(ElementData& e, RetainedMark::Scan& into) {
    RetainedMark* mark = e.retained.get();
    if (mark && mark->kept_layout && mark->scan) {
        add_scan(into, *mark->scan);
        return;
    }
    RetainedMark::Scan* own = &into;
    if (mark) {
        mark->scan = std::make_unique<RetainedMark::Scan>();
        own = mark->scan.get();
    }
    if (e.prepaint || e.prepare) own->canvases.push_back(&e);
    if (e.kind == ElementKind::Text) own->texts.push_back(&e);
    if (e.interaction && (e.interaction->hover || !e.interaction->group_hover.empty() || e.interaction->tooltip))
        own->hover_styles = true;
    for (Element& child : e.children) scan_tree(child.data(), *own);
    if (mark) add_scan(into, *own);
}

// Records the retained subtrees of a frame by slot (not looking inside them).
void collect_retained(Element& e, std::unordered_map<std::uint64_t, Element*>& out) {
    if (const RetainedMark* mark = e.data().retained.get()) {
        out[mark->slot] = &e;
        return;
    }
    for (Element& child : e.data().children) collect_retained(child, out);
}

}  // namespace

Element Window::retained(std::uint64_t slot, std::uint64_t content_key, const std::function<Element()>& build) {
    const auto found = kept_subtrees_.find(slot);
    if (found != kept_subtrees_.end()) {
        Element* kept = found->second;
        kept_subtrees_.erase(found);
        RetainedMark* mark = kept->data().retained.get();
        if (retain_subtrees_ && mark && mark->content_key == content_key) {
            // The last frame's tree keeps an empty box in its place until it is dropped.
            Element out = std::move(*kept);
            *kept = div();
            out.data().retained->reused = true;
            ++retained_reused_;
            return out;
        }
    }
    Element built = build();
    built.data().retained = std::make_unique<RetainedMark>();
    built.data().retained->slot = slot;
    // Off, no subtree is taken over and its layer is keyed by what it paints, as a frame's built anew.
    built.data().retained->content_key = retain_subtrees_ ? content_key : 0;
    ++retained_built_;
    return built;
}

void Window::build_frame(Size size) {
    size_ = size;
    dirty_ = false;
    ++frame_count_;
    if (has_frame_) collect_retained(root_, kept_subtrees_);
    Element next = render_(*this);
    kept_subtrees_.clear();
    last_root_ = std::move(root_);
    root_ = std::move(next);
    layout_tree(root_, size, base_text_, text_, [this](std::uint64_t key) -> Point& {
        Retained& r = retained_[key];
        r.last_frame = frame_count_;
        return r.scroll;
    });
    std::erase_if(retained_, [this](const auto& item) { return item.second.last_frame != frame_count_; });
    has_frame_ = true;
    frame_has_hover_styles_ = false;
    frame_draws_layouts_ = false;
    RetainedMark::Scan scan;
    scan_tree(root_.data(), scan);
    frame_has_hover_styles_ = scan.hover_styles;
    for (const ElementData* text : scan.texts)
        if (text->shaped && !text->shaped->paints_glyph_runs()) frame_draws_layouts_ = true;
    const std::vector<ElementData*>& canvases = scan.canvases;
    for (ElementData* e : canvases)
        if (e->prepare) e->prepare(e->bounds, *this);
    run_frame_work();
    for (ElementData* e : canvases)
        if (e->prepaint) e->prepaint(e->bounds, e->text_style, *this);
    update_hover();
    layout_tooltip();
    text_.end_frame();
}

void Window::add_frame_work(int count, std::function<void(int)> work, std::function<void()> done) {
    if (count > 0 || done) frame_work_.push_back({std::max(0, count), std::move(work), std::move(done)});
}

void Window::run_frame_work() {
    if (frame_work_.empty()) return;
    const std::vector<FrameWork> work = std::move(frame_work_);
    frame_work_.clear();
    std::vector<std::pair<std::size_t, int>> items;
    for (std::size_t i = 0; i < work.size(); ++i)
        for (int k = 0; k < work[i].count; ++k) items.emplace_back(i, k);
    PaintPool& pool = app_.paint_pool();
    if (band_painting_ && pool.threads() > 1 && items.size() >= kParallelFrameWork) {
        // The UI thread takes pieces too: it would only wait for them.
        pool.run(
            int(items.size()),
            [&](int index) {
                const auto [job, k] = items[std::size_t(index)];
                work[job].work(k);
            },
            {}, true);
    } else {
        for (const auto& [job, k] : items) work[job].work(k);
    }
    for (const FrameWork& item : work)
        if (item.done) item.done();
}

void Window::paint(QPainter& painter) {
    if (!has_frame_) return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    layers_.set_environment(paint_environment(painter));
    layers_.begin_paint();
    Painter p{painter, *this, hovered_keys_, hovered_groups_, &layers_, frame_count_};
    if (!paint_in_bands(painter)) {
        const auto start = std::chrono::steady_clock::now();
        p.paint(root_.data(), 1.0f);
        if (band_painting_ && !frame_draws_layouts_)
            band_choice_.painted(
                false,
                std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count());
    }
    if (tooltip_visible_) p.paint(tooltip_root_.data(), 1.0f);
    painter.restore();
    layers_.end_frame(frame_count_);
    release_last_tree();
}

void Window::release_last_tree() {
    if (last_root_.data().children.empty() && !last_root_.data().retained) return;
    last_root_ = Element();
}

bool Window::wants_bands() const {
    return band_painting_ && !frame_draws_layouts_ && (bands_always_ || band_choice_.wants_bands());
}

bool Window::paints_in_bands(int device_height, qreal ratio) {
    if (!wants_bands() || ratio < 1 || std::floor(ratio) != ratio) return false;
    return paint_bands(device_height, app_.paint_pool().bands(), int(ratio)).size() > 1;
}

bool Window::paint_in_bands(QPainter& painter) {
    if (!wants_bands()) return false;
    QImage* target = band_target(painter);
    if (!target) return false;
    PaintPool& pool = app_.paint_pool();
    const int ratio = int(target->devicePixelRatio());
    const std::vector<Band> bands = paint_bands(target->height(), pool.bands(), ratio);
    if (bands.size() < 2) return false;
    const QTransform world = painter.worldTransform();
    const std::optional<QTransform> to_logical =
        world.isInvertible() ? std::optional<QTransform>(world.inverted()) : std::nullopt;
    if (!to_logical) return false;
    ++band_paints_;
    // The paint's time on the clock, without the last tree's release (which the UI thread does
    // meanwhile; painting alone, it does it after the paint).
    const auto start = std::chrono::steady_clock::now();
    std::chrono::steady_clock::duration released{};
    const auto release = [this, &released] {
        const auto from = std::chrono::steady_clock::now();
        release_last_tree();
        released += std::chrono::steady_clock::now() - from;
    };
    // Which layers come from their images, and those images, are settled here on the UI thread.
    // The images painted anew are painted on the band threads first, then taken by the bands.
    std::unordered_map<const ElementData*, DecidedLayer> layer_images;
    std::vector<PendingRaster> pending;
    const QPainter::RenderHints hints = painter.renderHints();
    {
        Painter decider{painter, *this, hovered_keys_, hovered_groups_, &layers_, frame_count_};
        decider.deciding = &layer_images;
        decider.pending = &pending;
        decider.decide(root_.data(), 1.0f);
        pool.run(
            int(pending.size()),
            [&](int index) {
                PendingRaster& job = pending[std::size_t(index)];
                decider.paint_layer_image(*job.image, *job.element, job.style, job.placement, hints);
                clear_runs(*job.image, job.outside);
            },
            // With no layer image to paint, the last tree goes while the bands paint instead.
            pending.empty() ? std::function<void()>() : std::function<void()>(release));
    }
    // The decided layers took their images before those were painted: they take them again.
    for (const PendingRaster& job : pending) layer_images[job.element].image = *job.image;
    pool.run(
        int(bands.size()),
        [&](int index) {
            const Band band = bands[std::size_t(index)];
            QImage view = band_view(*target);
            QPainter band_painter(&view);
            band_painter.setRenderHints(hints);
            const QRectF rows = band_rect(band, target->width(), ratio);
            band_painter.setClipRect(rows);
            band_painter.setWorldTransform(world);
            Painter p{band_painter, *this, hovered_keys_, hovered_groups_, &layers_, frame_count_};
            p.decided = &layer_images;
            const QRectF shown = to_logical->mapRect(rows);
            p.visible =
                Bounds{{float(shown.left()), float(shown.top())}, {float(shown.width()), float(shown.height())}};
            p.paint(root_.data(), 1.0f);
        },
        release, pool.caller_paints());
    const auto wall = std::chrono::steady_clock::now() - start - released;
    band_choice_.painted(true, std::chrono::duration_cast<std::chrono::nanoseconds>(wall).count());
    return true;
}

const Element* Window::find(const ElementId& id) const {
    if (!has_frame_) return nullptr;
    const Element* found = nullptr;
    std::function<bool(const Element&)> walk = [&](const Element& e) {
        if (e.element_id() == id) {
            found = &e;
            return true;
        }
        for (const Element& child : e.child_elements())
            if (walk(child)) return true;
        return false;
    };
    walk(root_);
    if (!found && tooltip_visible_) walk(tooltip_root_);
    return found;
}

Point Window::scroll_offset(const ElementId& id) const {
    const Element* e = find(id);
    if (!e) return {};
    auto found = retained_.find(e->data().global_key);
    return found == retained_.end() ? Point{} : found->second.scroll;
}

void Window::set_scroll_offset(const ElementId& id, Point offset) {
    const Element* e = find(id);
    if (!e) return;
    auto found = retained_.find(e->data().global_key);
    if (found != retained_.end()) found->second.scroll = offset;
}

// ---- Focus ------------------------------------------------------------------------------------

void Window::focus(const FocusHandle& handle) {
    if (is_focused(handle)) return;
    focused_ = handle.downgrade();
    notify();
}

void Window::blur() {
    if (focused_.expired()) return;
    focused_.reset();
    notify();
}

bool Window::is_focused(const FocusHandle& handle) const {
    auto focused = focused_.lock();
    return focused && handle.valid() && *focused == handle.id();
}

Window::Chain Window::focus_path(bool* starts_at_focus) const {
    *starts_at_focus = false;
    Chain path;
    if (!has_frame_) return path;
    auto focused = focused_.lock();
    if (focused) {
        std::vector<ElementData*> stack;
        std::uint64_t id = *focused;
        visit(const_cast<ElementData&>(root_.data()), stack, [&](ElementData& e, std::vector<ElementData*>& ancestors) {
            if (e.interaction && e.interaction->focus.valid() && e.interaction->focus.id() == id) {
                path.assign(ancestors.rbegin(), ancestors.rend());
                return true;
            }
            return false;
        });
        if (!path.empty()) {
            *starts_at_focus = true;
            return path;
        }
    }
    path.push_back(const_cast<ElementData*>(&root_.data()));
    return path;
}

std::optional<std::pair<InputHandler*, Bounds>> Window::focused_input() const {
    bool at_focus = false;
    Chain path = focus_path(&at_focus);
    if (!at_focus || path.empty()) return std::nullopt;
    ElementData& e = *path.front();
    if (!e.interaction || !e.interaction->input_handler) return std::nullopt;
    return std::make_pair(e.interaction->input_handler.get(), e.bounds);
}

// ---- Pointer ----------------------------------------------------------------------------------

Window::Chain Window::hit_chain(Point point) const {
    Chain chain;
    if (has_frame_) hit(const_cast<ElementData&>(root_.data()), point, chain);
    return chain;
}

bool Window::is_hovered(const ElementId& id) const {
    const Element* e = find(id);
    if (!e) return false;
    std::uint64_t key = e->data().global_key;
    return std::find(hovered_keys_.begin(), hovered_keys_.end(), key) != hovered_keys_.end();
}

void Window::update_hover() {
    Chain chain = hit_chain(mouse_);
    std::vector<std::uint64_t> keys;
    std::vector<std::string> groups;
    CursorStyle cursor = CursorStyle::Arrow;
    bool cursor_set = false;
    std::uint64_t tooltip_key = 0;
    for (ElementData* e : chain) {
        keys.push_back(e->global_key);
        if (!cursor_set && e->style.cursor) {
            cursor = *e->style.cursor;
            cursor_set = true;
        }
        if (e->interaction) {
            if (!e->interaction->group.empty()) groups.push_back(e->interaction->group);
            if (tooltip_key == 0 && e->interaction->tooltip) tooltip_key = e->global_key;
        }
    }
    bool changed = keys != hovered_keys_ || groups != hovered_groups_;
    hovered_keys_ = std::move(keys);
    hovered_groups_ = std::move(groups);
    if (cursor != cursor_) {
        cursor_ = cursor;
        if (cursor_observer_) cursor_observer_(cursor_);
    }
    if (tooltip_key != tooltip_key_) {
        hide_tooltip();
        tooltip_key_ = tooltip_key;
        if (tooltip_key_ != 0) schedule_tooltip();
    }
    if (changed && frame_has_hover_styles_) notify();
}

void Window::schedule_tooltip() {
    std::weak_ptr<int> alive = alive_;
    std::uint64_t key = tooltip_key_;
    tooltip_timer_ = app_.timers().after(kTooltipDelayMs, [this, alive, key] {
        if (!alive.lock()) return;
        tooltip_timer_.reset();
        if (key != tooltip_key_) return;
        tooltip_visible_ = true;
        tooltip_position_ = {mouse_.x, mouse_.y + 18};
        notify();
    });
}

void Window::hide_tooltip() {
    if (tooltip_timer_) app_.timers().cancel(*tooltip_timer_);
    tooltip_timer_.reset();
    if (tooltip_visible_) {
        tooltip_visible_ = false;
        notify();
    }
}

void Window::layout_tooltip() {
    if (!tooltip_visible_) return;
    ElementData* owner = nullptr;
    std::vector<ElementData*> stack;
    visit(root_.data(), stack, [&](ElementData& e, auto&) {
        if (e.global_key == tooltip_key_ && e.interaction && e.interaction->tooltip) {
            owner = &e;
            return true;
        }
        return false;
    });
    if (!owner) {
        tooltip_visible_ = false;
        tooltip_key_ = 0;
        return;
    }
    tooltip_root_ = div()
                        .id("tooltip-layer")
                        .size_full()
                        .child(div()
                                   .absolute()
                                   .left(tooltip_position_.x)
                                   .top(tooltip_position_.y)
                                   .child(owner->interaction->tooltip(*this)));
    layout_tree(tooltip_root_, size_, base_text_, text_, [](std::uint64_t) -> Point& {
        static thread_local Point unused;
        unused = {};
        return unused;
    });
}

void Window::pointer_left() {
    mouse_ = {-1e6f, -1e6f};
    update_hover();
}

bool Window::dispatch_mouse_down(const MouseDownEvent& event) {
    mouse_ = event.position;
    modifiers_ = event.modifiers;
    hide_tooltip();
    Chain chain = hit_chain(event.position);
    EventContext cx(*this, {});
    Chain capture(chain.rbegin(), chain.rend());
    bool handled = walk_listeners(
        capture, cx, event, [](Listeners & l) -> auto& { return l.capture_mouse_down; }, all_elements);
    bool focus_taken = false;
    handled |= walk_listeners(
        chain, cx, event, [](Listeners & l) -> auto& { return l.mouse_down; },
        [&](ElementData& e) {
            if (!focus_taken && event.button == MouseButton::Left && e.interaction && e.interaction->focus.valid()) {
                focus(e.interaction->focus);
                focus_taken = true;
            }
            if (occludes(e)) handled = true;
            return !occludes(e);
        });
    if (event.button == MouseButton::Left) {
        pressed_keys_.clear();
        for (ElementData* e : chain) pressed_keys_.push_back(e->global_key);
        pressed_event_ = event;
    }
    return handled;
}

bool Window::dispatch_mouse_up(const MouseUpEvent& event) {
    mouse_ = event.position;
    modifiers_ = event.modifiers;
    Chain chain = hit_chain(event.position);
    EventContext cx(*this, {});
    bool handled = walk_listeners(
        chain, cx, event, [](Listeners & l) -> auto& { return l.mouse_up; }, until_occluding);
    // Releases outside an element reach its "mouse up outside" listeners.
    std::vector<ElementData*> stack;
    std::vector<ElementData*> outside;
    visit(root_.data(), stack, [&](ElementData& e, auto&) {
        if (e.listeners && !e.listeners->mouse_up_out.empty() &&
            !(e.bounds.contains(event.position) && (!e.clip || e.clip->contains(event.position))))
            outside.push_back(&e);
        return false;
    });
    for (ElementData* e : outside) {
        EventContext out_cx(*this, e->bounds);
        for (auto& l : e->listeners->mouse_up_out)
            if (l.button == event.button) {
                l.listener(event, out_cx);
                handled = true;
            }
    }
    // A click: the left button pressed and released on the same element.
    if (event.button == MouseButton::Left && pressed_event_) {
        ClickEvent click{*pressed_event_, event};
        std::vector<std::uint64_t> pressed = std::move(pressed_keys_);
        pressed_event_.reset();
        EventContext click_cx(*this, {});
        for (ElementData* e : chain) {
            if (!click_cx.propagating()) break;
            if (e->listeners && !e->listeners->click.empty() &&
                std::find(pressed.begin(), pressed.end(), e->global_key) != pressed.end()) {
                click_cx.set_bounds(e->bounds);
                for (auto& l : e->listeners->click)
                    if (click_cx.propagating()) {
                        l(click, click_cx);
                        handled = true;
                    }
            }
            if (occludes(*e)) break;
        }
    }
    return handled;
}

bool Window::dispatch_mouse_move(const MouseMoveEvent& event) {
    mouse_ = event.position;
    modifiers_ = event.modifiers;
    Chain chain = hit_chain(event.position);
    EventContext cx(*this, {});
    bool handled = walk_listeners(
        chain, cx, event, [](Listeners & l) -> auto& { return l.mouse_move; }, all_elements);
    update_hover();
    return handled;
}

bool Window::scroll_element(ElementData& e, const ScrollDelta& delta) {
    if (!e.scrolls_x() && !e.scrolls_y()) return false;
    auto found = retained_.find(e.global_key);
    if (found == retained_.end()) return false;
    Point pixels = delta.pixels(kScrollLinePx);
    float max_x = std::max(0.0f, e.content_size.width - e.size.width + e.style.border_widths.horizontal());
    float max_y = std::max(0.0f, e.content_size.height - e.size.height + e.style.border_widths.vertical());
    Point& offset = found->second.scroll;
    Point before = offset;
    if (e.scrolls_x()) offset.x = std::clamp(offset.x - pixels.x, 0.0f, max_x);
    if (e.scrolls_y()) offset.y = std::clamp(offset.y - pixels.y, 0.0f, max_y);
    if (offset == before) return false;
    notify();
    return true;
}

bool Window::dispatch_scroll_wheel(const ScrollWheelEvent& event) {
    mouse_ = event.position;
    modifiers_ = event.modifiers;
    hide_tooltip();
    EventContext cx(*this, {});
    bool absorbed = false;
    // A scroll container moves its retained offset (also when its own listener stopped the event);
    // a turn it absorbs, or an occluding element, goes no further.
    bool handled = walk_listeners(
        hit_chain(event.position), cx, event, [](Listeners & l) -> auto& { return l.scroll_wheel; },
        [&](ElementData& e) {
            absorbed = scroll_element(e, event.delta) || occludes(e);
            return !absorbed;
        });
    return handled || absorbed;
}

bool Window::dispatch_drop(const DropEvent& event) {
    EventContext cx(*this, {});
    return walk_listeners(
        hit_chain(event.position), cx, event, [](Listeners & l) -> auto& { return l.drop; }, all_elements);
}

// ---- Keys and actions ---------------------------------------------------------------------------

bool Window::dispatch_action_on(const Chain& path, const Action& action) {
    EventContext cx(*this, {});
    for (ElementData* e : path) {
        if (!e->listeners) continue;
        for (auto& [type, handler] : e->listeners->actions) {
            if (type != action.type()) continue;
            cx.set_bounds(e->bounds);
            cx.set_propagate(false);
            handler(action, cx);
            if (!cx.propagating()) return true;
        }
    }
    return app_.dispatch_global(action);
}

bool Window::dispatch_action(const Action& action) {
    bool at_focus = false;
    return dispatch_action_on(focus_path(&at_focus), action);
}

bool Window::can_dispatch_action(const Action& action) const {
    bool at_focus = false;
    for (const ElementData* e : focus_path(&at_focus)) {
        if (!e->listeners) continue;
        for (const auto& entry : e->listeners->actions)
            if (entry.first == action.type()) return true;
    }
    return app_.has_global_handler(action.type());
}

bool Window::dispatch_key_down(const KeyDownEvent& event) {
    modifiers_ = event.keystroke.modifiers;
    hide_tooltip();
    bool at_focus = false;
    Chain path = focus_path(&at_focus);
    EventContext cx(*this, {});
    Chain capture(path.rbegin(), path.rend());
    walk_listeners(
        capture, cx, event, [](Listeners & l) -> auto& { return l.capture_key_down; }, all_elements);
    walk_listeners(
        path, cx, event, [](Listeners & l) -> auto& { return l.key_down; }, all_elements);
    if (!cx.propagating()) return true;
    // The frame may have changed under the listeners only through notify; the path stays valid.
    std::vector<ContextNode> contexts;
    contexts.reserve(path.size());
    for (ElementData* e : path)
        contexts.push_back({e->interaction ? e->interaction->key_contexts : std::vector<std::string>{}});
    for (const KeyBinding* binding : app_.keymap().matches(event.keystroke, contexts, at_focus)) {
        std::shared_ptr<const Action> action = binding->action;  // the handler may rebind keys
        if (dispatch_action_on(path, *action)) return true;
    }
    const Keystroke& k = event.keystroke;
    // Typed text: a key that types a character, without Ctrl or Alt (AltGr is not Alt here).
    if (!k.key_char.empty() && !k.modifiers.control && !k.modifiers.platform && !k.modifiers.alt && at_focus) {
        if (auto input = focused_input()) {
            input->first->replace_text_in_range(std::nullopt, k.key_char);
            notify();
            return true;
        }
    }
    return false;
}

bool Window::dispatch_key_up(const KeyUpEvent& event) {
    modifiers_ = event.keystroke.modifiers;
    bool at_focus = false;
    Chain path = focus_path(&at_focus);
    EventContext cx(*this, {});
    return walk_listeners(
        path, cx, event, [](Listeners & l) -> auto& { return l.key_up; }, all_elements);
}

}  // namespace zanfold::ui
