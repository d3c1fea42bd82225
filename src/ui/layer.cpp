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
    if (image_.isNull()) return;
    painter.save();
    // The painter's own scale to device pixels (a high-density screen's), which the world
    // transform does not hold: undone, so that the image lands one pixel per device pixel.
    const QTransform to_device = painter.worldTransform().inverted() * painter.deviceTransform();
    painter.setWorldTransform(QTransform::fromTranslate(origin_.x(), origin_.y()) * to_device.inverted());
    draw_image_banded(painter, QPointF(0, 0), image_);
    painter.restore();
}

}  // namespace zanfold::ui
