#include "ui/banded.h"

#include <QColor>
#include <QPainter>
#include <QRectF>
#include <QTransform>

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

}  // namespace zanfold::ui
