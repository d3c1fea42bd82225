#include "ui/layer.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

#include "ui/banded.h"

namespace zanfold::ui {

bool PaintLayer::fits(const QPainter& painter) {
    const QTransform device = painter.deviceTransform();
    return device.type() <= QTransform::TxScale && device.m11() > 0 && device.m22() > 0 && painter.opacity() >= 1.0 &&
           painter.compositionMode() == QPainter::CompositionMode_SourceOver;
}

bool PaintLayer::holds(const QPainter& painter, const QRectF& area) const {
    return !image_.isNull() && area == area_ && painter.deviceTransform() == device_;
}

void PaintLayer::record(const QPainter& painter, const QRectF& area, const std::function<void(QPainter&)>& paint) {
    device_ = painter.deviceTransform();
    area_ = area;
    const QRectF covered = device_.mapRect(area);
    const int left = int(std::floor(covered.left())), top = int(std::floor(covered.top()));
    origin_ = {left, top};
    image_ = QImage(std::max(1, int(std::ceil(covered.right())) - left),
                    std::max(1, int(std::ceil(covered.bottom())) - top), QImage::Format_ARGB32_Premultiplied);
    image_.fill(Qt::transparent);
    QPainter recorder(&image_);
    recorder.setRenderHints(painter.renderHints());
    recorder.setTransform(device_ * QTransform::fromTranslate(-left, -top));
    paint(recorder);
}

void PaintLayer::draw(QPainter& painter) const {
    if (!image_.isNull()) blit_layer(painter, image_, origin_);
}

void blit_layer(QPainter& painter, const QImage& image, QPoint device_origin) {
    painter.save();
    // What maps the painter's coordinates to device pixels besides its own transform: the device's
    // pixel ratio and, for a widget painted into its window's backing store, the widget's offset
    // in the window (a canvas below a menu bar). The world transform is set to the inverse of that,
    // so that the painter's coordinates are the device pixels that `device_origin` counts in and
    // the image lands pixel for pixel, unscaled.
    painter.resetTransform();
    painter.setWorldTransform(painter.deviceTransform().inverted());
    painter.setOpacity(1.0);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    draw_image_banded(painter, QPointF(device_origin), image);
    painter.restore();
}

}  // namespace zanfold::ui
