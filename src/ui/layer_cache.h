// Cached layers: the children of an element marked `cached_layer()` are painted once into an image
// and that image is blitted in later frames for as long as everything they draw stays the same.
// The key of a layer is what it draws: the bounds, paint styles and texts of every element below
// it (hover effects applied), each canvas's own paint key, the element's clip shape and
// background, the device scale and the layer's offset from the device pixel grid. A canvas
// without a paint key keeps its layer from caching: that layer is painted directly.
//
// A layer whose content changed since its last paint is painted directly, and painted into its
// image only once the next frame shows the same again: frames of a zoom or a drag that change it
// every time cost no more than before (also when a zoom passes a level it showed a while ago), and
// a still one costs a blit.
//
// A cached layer gives the pixels of a direct paint: the image is painted with the same
// transform (moved by whole device pixels), the same clip and the element's background beneath,
// and holds only the pixels that the element's clip lets through, so the blit leaves the rest as
// it was. That needs an element that clips both axes, with an opaque background and a border of at
// least one pixel on every side no wider than its corner radius (so that everything its clip lets
// through lies on its background); any other element is painted directly.
#pragma once

#include <QImage>
#include <QPainter>
#include <QPoint>
#include <QRect>
#include <QTransform>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <unordered_map>
#include <vector>

#include "ui/element_data.h"
#include "ui/layer.h"

namespace zanfold::ui {

// ---- Limits -------------------------------------------------------------------------------------

// The bytes a window's layer images may take together.
inline constexpr std::size_t kLayerBudgetBytes = std::size_t(96) << 20;
// Frames a layer may go undrawn before its image is dropped.
inline constexpr std::uint64_t kLayerIdleFrames = 120;
// The widest and tallest layer image in device pixels; a larger element is painted directly.
inline constexpr int kMaxLayerSidePx = 4096;
// Layer images painted in one paint of a window at most: the rest are painted directly and wait
// for the next paint, so that the frame after a zoom costs little more than a direct one. A pan
// across a zoomed-out canvas brings a row of a dozen new blocks into view every few frames: fewer
// images a paint than that leave a queue of blocks painted directly frame after frame.
inline constexpr int kLayerRastersPerPaint = 16;

// ---- The cache ----------------------------------------------------------------------------------

// What a window's layer cache did since it was made.
struct LayerStats {
    std::uint64_t hits = 0;      // layers blitted from their image
    std::uint64_t rasters = 0;   // layers painted into their image (new, or changed)
    std::uint64_t direct = 0;    // layers painted directly (not cacheable this frame)
    std::uint64_t changing = 0;  // layers painted directly because they changed since their last paint
    std::uint64_t deferred = 0;  // layers painted directly because the paint had painted enough images
    std::uint64_t dropped = 0;   // images dropped (idle, over budget, or cleared)
};

// Pixels of a layer image on one row, [from, to), that its element's clip leaves out.
struct PixelRun {
    int row = 0;
    int from = 0;
    int to = 0;
};

// The most clip shapes whose left-out pixels a cache keeps.
inline constexpr std::size_t kLayerClipShapes = 64;

// One window's layer images, one per layer element (by its id path), least recently drawn dropped
// first when over budget; and the pixels each clip shape leaves out, so that an image painted
// again with the same shape (a selection, a hover, an edit) is cut without the clip's raster.
class LayerCache {
public:
    struct Entry {
        QImage image;                   // premultiplied, device pixels; transparent outside the clip
        std::uint64_t content_key = 0;  // what the image shows
        std::uint64_t seen_key = 0;     // what the last paint showed (painted directly when it was new)
        std::uint64_t seen_frame = 0;   // the frame of that paint
        std::uint64_t last_frame = 0;   // the last frame that drew it
    };

    // The entry of a layer element, made empty when new; marks it drawn in `frame`.
    Entry& use(std::uint64_t element_key, std::uint64_t frame);
    // Records that an entry's image now takes `bytes` (its old size given back).
    void resize_entry(Entry& entry, std::size_t old_bytes);
    // Drops the entries not drawn for `kLayerIdleFrames` frames, then the least recently drawn
    // while the images take more than the budget (the entries of frame `frame` last).
    void end_frame(std::uint64_t frame);
    // Drops every image.
    void clear();
    // Starts a paint of the window: `kLayerRastersPerPaint` images may be painted.
    void begin_paint() { rasters_left_ = kLayerRastersPerPaint; }
    // Takes the right to paint one more image in this paint; false when none is left.
    bool take_raster() { return rasters_left_ > 0 && rasters_left_-- > 0; }
    // The pixels that clip shape `shape_key` leaves out, from `compute` the first time it is asked for.
    const std::vector<PixelRun>& outside_runs(std::uint64_t shape_key, std::uint64_t frame,
                                              const std::function<std::vector<PixelRun>()>& compute);

    // Off: every layer is painted directly, the images kept as they are (tests compare the two).
    void set_enabled(bool enabled);
    bool enabled() const { return enabled_; }
    void set_budget_bytes(std::size_t bytes) { budget_ = bytes; }
    std::size_t budget_bytes() const { return budget_; }
    // The bytes the images take now.
    std::size_t bytes() const { return bytes_; }
    std::size_t entry_count() const { return entries_.size(); }
    LayerStats& stats() { return stats_; }
    const LayerStats& stats() const { return stats_; }

    // The device scale and the font set the images were painted with; a change drops them all.
    void set_environment(std::uint64_t environment_key);

private:
    struct Shape {
        std::vector<PixelRun> runs;
        std::uint64_t last_frame = 0;
    };
    std::unordered_map<std::uint64_t, Entry> entries_;
    std::unordered_map<std::uint64_t, Shape> shapes_;
    std::size_t bytes_ = 0;
    std::size_t budget_ = kLayerBudgetBytes;
    std::uint64_t environment_ = 0;
    bool enabled_ = true;
    int rasters_left_ = kLayerRastersPerPaint;
    LayerStats stats_;
};

// The bytes of an image's pixels.
std::size_t image_bytes(const QImage& image);

// ---- For the window's painter -------------------------------------------------------------------

struct ElementData;
struct Style;

// An element's style as painted (its hover effects applied), in `scratch` when refined.
using StyleResolver = std::function<const Style&(const ElementData&, Style& scratch)>;

// Where a layer's image lies on the device and how it is painted.
struct LayerPlacement {
    QRect pixels;          // the device pixels the image covers
    QTransform transform;  // logical coordinates to image pixels: the device transform moved by whole pixels
    QRect inside;          // device pixels surely inside the element's clip (the image is opaque there); may be empty
    bool whole_pixel_translation = false;  // the device transform only moves by whole pixels
    std::uint64_t key = 0;                 // the device scale and the offset from the pixel grid
};

// The placement of the layer of `e` (painted with `style` at `opacity`) under the painter's
// transform, or nothing when it must be painted directly (see the top of this file).
std::optional<LayerPlacement> layer_placement(const ElementData& e, const Style& style, float opacity,
                                              const QPainter& painter, std::size_t budget_bytes);

// A hash of everything the children of `e` draw relative to its corner, with its size, clip shape
// and background; nothing when a canvas among them has no paint key.
std::optional<std::uint64_t> layer_content_key(const ElementData& e, const Style& style, const StyleResolver& resolve);

// The same key in parts (see `LayerKeyParts`), for a subtree whose layout stays as it is for a
// while, and the key those parts give in a frame. Two frames' keys are equal when all the layer
// shows is; a key from parts is never compared with one from `layer_content_key`.
LayerKeyParts layer_key_parts(const ElementData& e, const StyleResolver& resolve);
// The same for a retained subtree, whose children follow wholly from its content key and the text
// style it inherits: only the live parts are looked for, the rest is not hashed.
LayerKeyParts layer_key_parts(std::uint64_t content_key, const ResolvedTextStyle& inherited, const ElementData& e,
                              const StyleResolver& resolve);
std::optional<std::uint64_t> layer_key_from_parts(const LayerKeyParts& parts, const ElementData& e, const Style& style,
                                                  const StyleResolver& resolve);

// Clips the painter to the rectangle, or the rounded rectangle, in which `e` paints its children.
void clip_to_children(QPainter& painter, const ElementData& e, const Style& style);

// A key of the clip shape of a layer: the element's size, borders and corner radius, with the
// placement's scale and offset from the pixel grid.
std::uint64_t clip_shape_key(const ElementData& e, const Style& style, const LayerPlacement& placement);
// The pixels of a layer image that the element's clip does not reach (rasterised as the clip is).
std::vector<PixelRun> outside_clip(const ElementData& e, const Style& style, const LayerPlacement& placement,
                                   QPainter::RenderHints hints);
// Makes the pixels of the runs transparent.
void clear_runs(QImage& image, const std::vector<PixelRun>& runs);

}  // namespace zanfold::ui
