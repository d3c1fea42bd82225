#include "ui/banded.h"

#include <QColor>
#include <QImage>
#include <QPaintDevice>
#include <QPaintEngine>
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
    QRectF box = rect.normalized();
    double top = box.top() * scale + dy, bottom = box.bottom() * scale + dy;
    // Rows beyond the device's are never painted: a box far taller than the device (a long card
    // in a scrolled list) is cut down to them, at whole device rows. The device is the one the
    // engine paints on, whose rows the device transform maps to: a widget's paint goes to its
    // window's backing image, below whatever lies above the widget (a menu bar), and the widget's
    // own height would cut off that many rows at its bottom.
    const bool rows_map = transform.type() <= QTransform::TxScale && scale > 0;
    const QPaintEngine* engine = painter.paintEngine();
    const QPaintDevice* device = engine && engine->paintDevice() ? engine->paintDevice() : painter.device();
    if (rows_map && device && std::isfinite(top) && std::isfinite(bottom)) {
        const double device_rows = double(device->height()) * std::max(1.0, device->devicePixelRatio());
        const double first = -1.0, last = std::ceil(device_rows) + 1.0;
        if (bottom <= first || top >= last) return;
        if (top < first || bottom > last) {
            top = std::max(top, first);
            bottom = std::min(bottom, last);
            box = QRectF(QPointF(box.left(), (top - dy) / scale), QPointF(box.right(), (bottom - dy) / scale));
        }
    }
    if (!rows_map || !(bottom - top > kMaxBandRows) || !std::isfinite(top) || !std::isfinite(bottom)) {
        painter.fillRect(box, color);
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
