/*
 * Keeps painted layers of elements between frames and works out when a kept image still matches
 * what would be painted. The key functions hash an element's box and the tree below it into one
 * number, or give nothing when a visible canvas has no paint key. layer_placement decides whether
 * an element qualifies and on which device pixels; outside_clip and clear_runs cut an image to the
 * clip's shape. LayerCache stamps entries and shapes with the frame of last use, and end_frame
 * evicts by those stamps and the byte total.
 */
#include "ui/layer_cache.h"

#include <QPainterPath>
#include <QRegion>

#include <algorithm>
#include <bit>
#include <cmath>
#include <vector>

#include "base/text.h"
#include "ui/banded.h"
#include "ui/element_data.h"

namespace zanfold::ui {

// ---- The cache ----------------------------------------------------------------------------------

std::size_t image_bytes(const QImage& image) { return image.isNull() ? 0 : std::size_t(image.sizeInBytes()); }

LayerCache::Entry& LayerCache::use(std::uint64_t element_key, std::uint64_t frame) {
    Entry& entry = entries_[element_key];
    entry.last_frame = frame;
    return entry;
}

// Call this after entry.image was replaced, with the byte count it had before; otherwise bytes_
// drifts from what the entries hold. The min keeps the unsigned total from wrapping below zero.
void LayerCache::resize_entry(Entry& entry, std::size_t old_bytes) {
    bytes_ = bytes_ - std::min(bytes_, old_bytes) + image_bytes(entry.image);
}

void LayerCache::end_frame(std::uint64_t frame) {
    // The idle span is added to last_frame rather than subtracted from frame, which would wrap in
    // the first frames. With a span of 3, a shape last used in frame 10 survives the end of frame
    // 13 and goes at the end of frame 14.
    std::erase_if(shapes_, [&](const auto& item) { return item.second.last_frame + kLayerIdleFrames < frame; });
    std::erase_if(entries_, [&](const auto& item) {
        if (item.second.last_frame + kLayerIdleFrames >= frame) return false;
        bytes_ -= std::min(bytes_, image_bytes(item.second.image));
        ++stats_.dropped;
        return true;
    });
    while (bytes_ > budget_ && !entries_.empty()) {
        auto oldest = std::min_element(entries_.begin(), entries_.end(), [](const auto& a, const auto& b) {
            return a.second.last_frame < b.second.last_frame;
        });
        bytes_ -= std::min(bytes_, image_bytes(oldest->second.image));
        ++stats_.dropped;
        entries_.erase(oldest);
    }
}

const std::vector<PixelRun>& LayerCache::outside_runs(std::uint64_t shape_key, std::uint64_t frame,
                                                      const std::function<std::vector<PixelRun>()>& compute) {
    auto found = shapes_.find(shape_key);
    if (found == shapes_.end()) {
        // A full table is emptied, not trimmed; shapes still in use are computed again on their
        // next call. The returned reference must therefore not be kept past a later call.
        if (shapes_.size() >= kLayerClipShapes) shapes_.clear();
        found = shapes_.emplace(shape_key, Shape{compute(), frame}).first;
    }
    found->second.last_frame = frame;
    return found->second.runs;
}

void LayerCache::clear() {
    stats_.dropped += entries_.size();
    entries_.clear();
    shapes_.clear();
    bytes_ = 0;
}

void LayerCache::set_enabled(bool enabled) { enabled_ = enabled; }

void LayerCache::set_environment(std::uint64_t environment_key) {
    if (environment_key == environment_) return;
    environment_ = environment_key;
    clear();
}

// ---- Keys ---------------------------------------------------------------------------------------

namespace {

// Hashes the bit pattern, so equality is exact: 0.0 and -0.0 give different keys, which at worst
// costs a needless repaint.
void add_float(text::SipHasher13& h, float value) { h.write_u32(std::bit_cast<std::uint32_t>(value)); }
void add_double(text::SipHasher13& h, double value) { h.write_u64(std::bit_cast<std::uint64_t>(value)); }

void add_color(text::SipHasher13& h, const Color& color) {
    for (float channel : {color.r, color.g, color.b, color.a}) add_float(h, channel);
}

void add_edges(text::SipHasher13& h, const Edges& edges) {
    for (float side : {edges.top, edges.right, edges.bottom, edges.left}) add_float(h, side);
}

// The box decoration of an element as it is painted.
void add_box(text::SipHasher13& h, const ElementData& e, const Style& style) {
    h.write_u8(style.background ? 1 : 0);
    if (style.background) add_color(h, *style.background);
    add_edges(h, style.border_widths);
    add_color(h, style.border_color);
    add_float(h, style.corner_radius);
    add_edges(h, style.padding);
    h.write_u8(std::uint8_t(e.style.overflow_x));
    h.write_u8(std::uint8_t(e.style.overflow_y));
}

void add_text_style(text::SipHasher13& h, const ResolvedTextStyle& t) {
    add_float(h, t.size_px);
    add_float(h, t.line_height_px);
    h.write_str(t.family);
    h.write_u32(std::uint32_t(t.weight));
    h.write_u8(std::uint8_t((t.italic ? 1 : 0) | (t.underline ? 2 : 0) | (t.wrap ? 4 : 0) | (t.strikethrough ? 8 : 0)));
}

// Whether a canvas without a paint key paints below `e`, looked for before anything is hashed: a
// block whose transcript holds thousands of words and whose composer comes last is then given up
// at the cost of a walk, not of hashing every word. An element whose hover may change its opacity
// counts as shown; if the hover fades such a canvas out, its layer is painted directly, which
// paints the same.
bool has_keyless_canvas(const ElementData& e, float parent_opacity) {
    const bool refined = e.interaction && (e.interaction->hover || !e.interaction->group_hover.empty());
    const float opacity = refined ? parent_opacity : parent_opacity * e.style.opacity;
    if (opacity <= 0.001f) return false;
    if (e.kind == ElementKind::Canvas && e.paint && !e.paint_key) return true;
    for (const Element& child : e.children)
        if (has_keyless_canvas(child.data(), opacity)) return true;
    return false;
}

bool hover_refined(const ElementData& e) {
    return e.interaction && (e.interaction->hover || !e.interaction->group_hover.empty());
}

// Adds what `e` and everything below it paint, positions relative to `origin`, as the window's
// painter paints them; false when a canvas below has no paint key. With `live`, the parts that
// can change while the layout stays (see `LayerKeyParts`) are listed there instead of hashed.
// Without a hasher the walk only lists them (a subtree whose content key stands for the rest).
bool add_element(text::SipHasher13* h, const ElementData& e, Point origin, float parent_opacity,
                 const StyleResolver& resolve, std::vector<LayerKeyParts::Part>* live = nullptr) {
    // With a live list, an element whose look depends on hover is set aside whole. Its parent's
    // opacity is stored, because layer_key_from_parts walks the element again and multiplies in
    // its own. The byte holds its place in the fixed hash, and the canvas check runs now so that a
    // keyless subtree is given up early.
    if (live && hover_refined(e)) {
        live->push_back({&e, LayerKeyParts::Live::Whole, parent_opacity});
        if (h) h->write_u8(0xA1);
        return !has_keyless_canvas(e, parent_opacity);
    }
    Style scratch;
    const Style& style = resolve(e, scratch);
    const float opacity = parent_opacity * style.opacity;
    if (h) {
        h->write_u8(std::uint8_t(e.kind));
        // Relative positions let a box move without a new key: a child at x 130 in a box at x 100
        // hashes as 30 wherever the pair goes.
        add_float(*h, e.bounds.origin.x - origin.x);
        add_float(*h, e.bounds.origin.y - origin.y);
        add_float(*h, e.bounds.size.width);
        add_float(*h, e.bounds.size.height);
        add_float(*h, opacity);
    }
    if (opacity <= 0.001f) return true;  // painted as nothing, children included
    if (h) add_box(*h, e, style);
    if (e.kind == ElementKind::Text) {
        if (h) {
            h->write_str(e.text);
            add_text_style(*h, e.text_style);
            add_color(*h, style.text.color.value_or(e.text_style.color));
            // Records which layout is painted: 0 for none, 1 when the shaped text is the unwrapped
            // one, 2 for another.
            h->write_u8(e.shaped == nullptr ? 0 : e.shaped == e.unwrapped ? 1 : 2);
            add_float(*h, e.last_width.value_or(-1.0f));
        }
    } else if (e.kind == ElementKind::Canvas && e.paint) {
        if (!e.paint_key) return false;
        // With a live list the key is asked for later, in layer_key_from_parts, so a canvas can
        // change its content without a new walk of the tree.
        if (live) live->push_back({&e, LayerKeyParts::Live::PaintKey, opacity});
        else if (h) h->write_u64(e.paint_key());
    }
    if (live && (e.scrolls_x() || e.scrolls_y())) live->push_back({&e, LayerKeyParts::Live::Scroll, opacity});
    // The count separates trees with the same elements nested differently: two siblings give 2, 0,
    // 0, while a chain gives 1, 1, 0.
    if (h) h->write_u64(e.children.size());
    for (const Element& child : e.children)
        if (!add_element(h, child.data(), origin, opacity, resolve, live)) return false;
    return true;
}

}  // namespace

// Starts at opacity 1 and hashes the element's size but not its position, so the key holds
// wherever the box is drawn. The cheap walk comes first; the hashing walk still checks for
// canvases, since it sees the resolved opacity.
std::optional<std::uint64_t> layer_content_key(const ElementData& e, const Style& style, const StyleResolver& resolve) {
    for (const Element& child : e.children)
        if (has_keyless_canvas(child.data(), 1.0f)) return std::nullopt;
    text::SipHasher13 h;
    add_float(h, e.bounds.size.width);
    add_float(h, e.bounds.size.height);
    add_box(h, e, style);
    h.write_u64(e.children.size());
    for (const Element& child : e.children)
        if (!add_element(&h, child.data(), e.bounds.origin, 1.0f, resolve)) return std::nullopt;
    return h.finish();
}

// Hashes the fixed part once and lists the rest for layer_key_from_parts to finish, which also
// adds the element's own size and box. The list holds plain pointers to elements, so the parts
// must not outlive them.
LayerKeyParts layer_key_parts(const ElementData& e, const StyleResolver& resolve) {
    LayerKeyParts parts;
    text::SipHasher13 h;
    h.write_u64(e.children.size());
    for (const Element& child : e.children) {
        if (!add_element(&h, child.data(), e.bounds.origin, 1.0f, resolve, &parts.live)) {
            parts.keyless = true;
            parts.live.clear();
            return parts;
        }
    }
    parts.fixed = h.finish();
    return parts;
}

// Here content_key stands for the children, so the walk has no hasher and only gathers live parts.
// The inherited text style is hashed beside it: the same content under another font or colour must
// give another key.
LayerKeyParts layer_key_parts(std::uint64_t content_key, const ResolvedTextStyle& inherited, const ElementData& e,
                              const StyleResolver& resolve) {
    LayerKeyParts parts;
    for (const Element& child : e.children) {
        if (!add_element(nullptr, child.data(), e.bounds.origin, 1.0f, resolve, &parts.live)) {
            parts.keyless = true;
            parts.live.clear();
            return parts;
        }
    }
    text::SipHasher13 h;
    h.write_u64(content_key);
    add_text_style(h, inherited);
    add_color(h, inherited.color);
    parts.fixed = h.finish();
    return parts;
}

std::optional<std::uint64_t> layer_key_from_parts(const LayerKeyParts& parts, const ElementData& e, const Style& style,
                                                  const StyleResolver& resolve) {
    if (parts.keyless) return std::nullopt;
    text::SipHasher13 h;
    h.write_u64(parts.fixed);
    add_float(h, e.bounds.size.width);
    add_float(h, e.bounds.size.height);
    add_box(h, e, style);
    for (const LayerKeyParts::Part& part : parts.live) {
        const ElementData& d = *part.element;
        switch (part.live) {
            case LayerKeyParts::Live::PaintKey: h.write_u64(d.paint_key()); break;
            case LayerKeyParts::Live::Scroll:
                add_float(h, d.scroll_offset.x);
                add_float(h, d.scroll_offset.y);
                break;
            case LayerKeyParts::Live::Whole:
                // No live list is passed, so the whole subtree is hashed as it resolves now, and a
                // visible canvas without a paint key still ends the attempt.
                if (!add_element(&h, d, e.bounds.origin, part.parent_opacity, resolve)) return std::nullopt;
                break;
        }
    }
    return h.finish();
}

// ---- Placement ----------------------------------------------------------------------------------

namespace {

// Whether the element's clip lets through only pixels that its own background covers fully: it
// clips both axes, its background is opaque and every side has a border of at least one pixel,
// none wider than a rounded corner's radius (a corner of the clip then lies inside the
// background's corner).
bool clip_lies_on_background(const ElementData& e, const Style& style) {
    if (e.style.overflow_x == Overflow::Visible || e.style.overflow_y == Overflow::Visible) return false;
    if (!style.background || style.background->a < 1.0f) return false;
    const Edges& b = style.border_widths;
    const float thinnest = std::min({b.top, b.right, b.bottom, b.left});
    const float widest = std::max({b.top, b.right, b.bottom, b.left});
    if (thinnest < 1.0f) return false;
    // With radius 8 a border of 1 passes and a border of 9 fails; square corners pass with any
    // border of at least 1.
    return style.corner_radius <= 0 || widest <= style.corner_radius;
}

bool whole(double value) { return std::abs(value - std::round(value)) < 1e-9; }

}  // namespace

std::optional<LayerPlacement> layer_placement(const ElementData& e, const Style& style, float opacity,
                                              const QPainter& painter, std::size_t budget_bytes) {
    if (e.kind != ElementKind::Div || e.children.empty() || opacity != 1.0f) return std::nullopt;
    if (!clip_lies_on_background(e, style)) return std::nullopt;
    const QTransform device = painter.deviceTransform();
    if (device.type() > QTransform::TxScale || device.m11() <= 0 || device.m22() <= 0) return std::nullopt;
    const QRectF area = device.mapRect(e.bounds.to_qt());
    // Rounded outwards so that partly covered pixels belong to the image: a span of 10.4 to 20.2
    // gives left 10 and width 21 - 10 = 11.
    const int left = int(std::floor(area.left()));
    const int top = int(std::floor(area.top()));
    const int width = int(std::ceil(area.right())) - left;
    const int height = int(std::ceil(area.bottom())) - top;
    if (width <= 0 || height <= 0 || width > kMaxLayerSidePx || height > kMaxLayerSidePx) return std::nullopt;
    if (std::size_t(width) * std::size_t(height) * 4 > budget_bytes / 4) return std::nullopt;
    LayerPlacement out;
    out.pixels = QRect(left, top, width, height);
    out.transform = device * QTransform::fromTranslate(-left, -top);
    out.whole_pixel_translation = device.type() <= QTransform::TxTranslate && whole(device.dx()) && whole(device.dy());
    // The clip's inside: the padding box less the corner radius on every side, less a pixel for
    // the antialiased edge.
    const Bounds inner = e.children_clip();
    // Must match the radius in clip_to_children, or inside could take in pixels that the rounded
    // clip cuts.
    const float r = std::min({style.corner_radius, inner.size.width / 2, inner.size.height / 2});
    const QRectF core = device.mapRect(inner.to_qt().adjusted(r, r, -r, -r)).adjusted(1, 1, -1, -1);
    if (core.width() > 0 && core.height() > 0) {
        // Only whole pixels within the core count, and QRect's second corner is inclusive, hence
        // the - 1: a core from 3.2 to 9.7 gives pixels 4 to 8.
        const int core_left = int(std::ceil(core.left()));
        const int core_top = int(std::ceil(core.top()));
        out.inside = QRect(QPoint(core_left, core_top),
                           QPoint(int(std::floor(core.right())) - 1, int(std::floor(core.bottom())) - 1));
    }
    // Only the scale and the fraction of a pixel enter the key, so a move by whole pixels keeps
    // it: left edges at 10.25 and 57.25 both give 0.25.
    text::SipHasher13 h;
    add_double(h, device.m11());
    add_double(h, device.m22());
    add_double(h, area.left() - left);
    add_double(h, area.top() - top);
    out.key = h.finish();
    return out;
}

// ---- Painting -----------------------------------------------------------------------------------

void clip_to_children(QPainter& painter, const ElementData& e, const Style& style) {
    const Bounds inner = e.children_clip();
    const bool both_axes = e.style.overflow_x != Overflow::Visible && e.style.overflow_y != Overflow::Visible;
    if (both_axes && style.corner_radius > 0) {
        // Children of a rounded box that clips stay inside its rounded corners.
        QPainterPath path;
        const float r = std::min({style.corner_radius, inner.size.width / 2, inner.size.height / 2});
        path.addRoundedRect(inner.to_qt(), r, r);
        painter.setClipPath(path, Qt::IntersectClip);
    } else {
        painter.setClipRect(inner.to_qt(), Qt::IntersectClip);
    }
}

namespace {

// The pieces of an image of `size` outside `inside` (image pixels), none taller than a band (ui/banded.h):
// the clip's edge lies in them.
std::vector<QRect> ring_pieces(QSize size, const QRect& inside) {
    // For a 100 by 60 image with inside at 5, 5 and 90 by 50 in size, the strips are rows 0 to 4
    // and 55 to 59 at full width, then columns 0 to 4 and 95 to 99 between them.
    std::vector<QRect> whole;
    if (inside.isEmpty()) {
        whole.push_back(QRect(QPoint(0, 0), size));
    } else {
        whole.push_back(QRect(0, 0, size.width(), inside.top()));
        whole.push_back(QRect(0, inside.bottom() + 1, size.width(), size.height() - inside.bottom() - 1));
        whole.push_back(QRect(0, inside.top(), inside.left(), inside.height()));
        whole.push_back(QRect(inside.right() + 1, inside.top(), size.width() - inside.right() - 1, inside.height()));
    }
    std::vector<QRect> pieces;
    for (const QRect& rect : whole) {
        for (int top = rect.top(); top <= rect.bottom() && !rect.isEmpty(); top += kMaxBandRows)
            pieces.push_back(QRect(rect.left(), top, rect.width(), std::min(kMaxBandRows, rect.bottom() + 1 - top)));
    }
    return pieces;
}

}  // namespace

// Leaves out the whole-pixel position, so equal boxes in different places can share runs. Overflow
// is not hashed either, as layer_placement accepts only elements that clip both axes.
std::uint64_t clip_shape_key(const ElementData& e, const Style& style, const LayerPlacement& placement) {
    text::SipHasher13 h;
    h.write_u64(placement.key);
    h.write_u32(std::uint32_t(placement.pixels.width()));
    h.write_u32(std::uint32_t(placement.pixels.height()));
    add_float(h, e.bounds.size.width);
    add_float(h, e.bounds.size.height);
    add_edges(h, style.border_widths);
    add_float(h, style.corner_radius);
    h.write_u64(std::bit_cast<std::uint64_t>(placement.transform.m11()));
    h.write_u64(std::bit_cast<std::uint64_t>(placement.transform.m22()));
    return h.finish();
}

// Finds the pixels that the clip leaves wholly uncovered by drawing it into an alpha mask. Only
// the ring around placement.inside is examined, since the pixels within it lie inside the clip.
std::vector<PixelRun> outside_clip(const ElementData& e, const Style& style, const LayerPlacement& placement,
                                   QPainter::RenderHints hints) {
    const QSize size = placement.pixels.size();
    const QRect inside = placement.inside.translated(-placement.pixels.topLeft()).intersected(QRect(QPoint(), size));
    const std::vector<QRect> pieces = ring_pieces(size, inside);
    // The clip's coverage in the pieces, rasterised as the clip itself is, filled piece by piece
    // (a pixel beyond each side, so the fill covers every pixel of a piece).
    QImage coverage(size, QImage::Format_Alpha8);
    coverage.fill(0);
    {
        // The painter lives in its own block so that it has finished before the pixels are read.
        QPainter mask(&coverage);
        mask.setRenderHints(hints);
        mask.setWorldTransform(placement.transform);
        clip_to_children(mask, e, style);
        const QTransform to_logical = placement.transform.inverted();
        for (const QRect& piece : pieces)
            mask.fillRect(to_logical.mapRect(QRectF(piece).adjusted(-1, -1, 1, 1)), Qt::white);
    }
    std::vector<PixelRun> runs;
    for (const QRect& piece : pieces) {
        for (int y = piece.top(); y <= piece.bottom(); ++y) {
            const uchar* alpha = coverage.constScanLine(y);
            for (int x = piece.left(); x <= piece.right(); ++x) {
                if (alpha[x] != 0) continue;
                // Extends the last run when the pixel follows it directly: columns 4, 5 and 6 of a
                // row become one run from 4 to 7, end excluded.
                if (!runs.empty() && runs.back().row == y && runs.back().to == x) ++runs.back().to;
                else runs.push_back({y, x, x + 1});
            }
        }
    }
    return runs;
}

// Needs an image of 32 bits per pixel and of the size the runs were computed for. Zero is fully
// transparent in ARGB, so what lies below shows through there.
void clear_runs(QImage& image, const std::vector<PixelRun>& runs) {
    for (const PixelRun& run : runs) {
        auto* pixels = reinterpret_cast<QRgb*>(image.scanLine(run.row));
        std::fill(pixels + run.from, pixels + run.to, QRgb(0));
    }
}

}  // namespace zanfold::ui
