#include "ui/banded.h"

#include <QColor>
#include <QImage>
#include <QPainter>
#include <QRectF>
#include <QTransform>

#include <algorithm>
#include <cmath>

namespace zanfold::ui {

void fill_rect_banded(QPainter& painter, const QRectF& rect, const QColor& color) {
    // Bands need rows that map to rows: a painter that only moves and scales, the right way up.
    const QTransform transform = painter.deviceTransform();
    const double scale = transform.m22(), dy = transform.dy();
    const QRectF box = rect.normalized();
    const double top = box.top() * scale + dy, bottom = box.bottom() * scale + dy;
    if (transform.type() > QTransform::TxScale || !(scale > 0) || !(bottom - top > kMaxBandRows) ||
        !std::isfinite(top) || !std::isfinite(bottom)) {
        painter.fillRect(rect, color);
        return;
    }
    // Cuts at whole device rows, so that every pixel row lies in exactly one band.
    double from = box.top();
    for (double cut = std::floor(top) + kMaxBandRows; cut < bottom; cut += kMaxBandRows) {
        const double to = (cut - dy) / scale;
        painter.fillRect(QRectF(box.left(), from, box.width(), to - from), color);
        from = to;
    }
    painter.fillRect(QRectF(box.left(), from, box.width(), box.bottom() - from), color);
}

void draw_image_banded(QPainter& painter, const QPointF& at, const QImage& image) {
    // Image rows, counted in device rows of the painter the image is drawn 1:1 on.
    const int rows = image.height();
    const qreal ratio = image.devicePixelRatio();
    for (int row = 0; row < rows; row += kMaxBandRows) {
        const int band = std::min(kMaxBandRows, rows - row);
        painter.drawImage(QPointF(at.x(), at.y() + row / ratio), image, QRectF(0, row, image.width(), band));
    }
}

}  // namespace zanfold::ui
