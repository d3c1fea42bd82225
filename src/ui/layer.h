// A paint kept for later frames as an image of device pixels: recorded for one painter's mapping
// and area, drawn back pixel for pixel where it was recorded. What the paint shows is the
// caller's to key: a layer only knows the mapping and the area it was made for.
#pragma once

#include <QImage>
#include <QPoint>
#include <QRectF>
#include <QTransform>

#include <functional>

class QPainter;

namespace zanfold::ui {

class PaintLayer {
public:
    // Whether a paint on `painter` can go through a layer: the painter only moves and scales
    // (the right way up), at full opacity, drawing over what is there.
    static bool fits(const QPainter& painter);

    // Whether the layer holds a paint of `area` recorded for a painter mapped as `painter` is.
    bool holds(const QPainter& painter, const QRectF& area) const;
    // Records `paint` into a new transparent image of the device pixels that `area` covers;
    // `paint` draws in `painter`'s coordinates, with its render hints. `painter` must fit.
    void record(const QPainter& painter, const QRectF& area, const std::function<void(QPainter&)>& paint);
    // Draws the recorded image where it was recorded (in bands: see ui/banded.h).
    void draw(QPainter& painter) const;

private:
    QTransform device_;  // the logical-to-device mapping it was recorded for
    QRectF area_;
    QPoint origin_;  // the device pixel of the image's top-left corner
    QImage image_;
};

// Blits `image` with its top-left corner on device pixel `device_origin` of the painter's device,
// in bands (ui/banded.h), source-over under the painter's clip. Device pixels are counted as
// `deviceTransform()` maps to them: a widget's paint into its window's backing store counts
// from the window's corner, not the widget's.
void blit_layer(QPainter& painter, const QImage& image, QPoint device_origin);

}  // namespace zanfold::ui
