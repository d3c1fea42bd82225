#include "ui/rounded.h"

#include <QColor>
#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <QRectF>
#include <QTransform>

#include <cmath>
#include <optional>

#include "ui/banded.h"

namespace zanfold::ui {

namespace {

// Below this many rows between the corner bands the whole path is cheaper than three pieces.
constexpr double kMinMiddleRows = 8;

// The rows of a box whose corners reach `reach` into it from its top `top` and its bottom
// `bottom`, in the painter's coordinates, cut at whole device rows: [top band end, bottom band
// start]. The cut is made on the device, scale included (a screen of 1.5 or 2 device pixels per
// pixel), so that the bands meet on a row boundary and no row is painted half by each. Nothing when
// the painter does more than translate or the middle is too short.
struct Bands {
    double top_end = 0;
    double bottom_start = 0;
};

std::optional<Bands> bands_of(const QPainter& painter, double top, double bottom, double reach) {
    if (painter.transform().type() > QTransform::TxTranslate) return std::nullopt;
    const QTransform device = painter.deviceTransform();
    const double sy = device.m22(), dy = device.dy();
    if (device.type() > QTransform::TxScale || !(sy > 0) || !(device.m11() > 0)) return std::nullopt;
    const double top_end = std::ceil((top + reach) * sy + dy), bottom_start = std::floor((bottom - reach) * sy + dy);
    if (bottom_start - top_end < kMinMiddleRows) return std::nullopt;
    return Bands{(top_end - dy) / sy, (bottom_start - dy) / sy};
}

// Runs `draw` clipped to the rows [from, to) (whole device rows) across the width of `rect` and
// a pixel beyond it, so that its antialiased edges stay whole. The clip's sides lie on whole device
// columns too: a clip rectangle on whole pixels stays a plain rectangle, where a fractional one
// becomes a clip mask that costs as much as the fill.
template <typename Draw>
void in_rows(QPainter& painter, const QRectF& rect, double from, double to, Draw draw) {
    const QTransform device = painter.deviceTransform();
    const double sx = device.m11(), dx = device.dx();
    const double left = (std::floor(rect.left() * sx + dx) - 2 - dx) / sx;
    const double right = (std::ceil(rect.right() * sx + dx) + 2 - dx) / sx;
    painter.save();
    painter.setClipRect(QRectF(left, from, right - left, to - from), Qt::IntersectClip);
    draw();
    painter.restore();
}

// Qt's rounded-rectangle outline (the control points of its engine's, in their order) cut to the
// rows above `end` or below `start`: the sides, the two arcs and the edge between them, closed
// along the cut, which lies on a whole device row. Filled, it gives the whole outline's pixels in
// those rows, and the rasterizer only walks those rows.
constexpr double kKappa = 0.5522847498;

QPainterPath top_band(const QRectF& rect, double radius, double end) {
    const double x1 = rect.left(), x2 = rect.right(), y1 = rect.top();
    QPainterPath path;
    path.moveTo(x1, end);
    path.lineTo(x1, y1 + radius);
    path.cubicTo(x1, y1 + (1 - kKappa) * radius, x1 + (1 - kKappa) * radius, y1, x1 + radius, y1);
    path.lineTo(x2 - radius, y1);
    path.cubicTo(x2 - (1 - kKappa) * radius, y1, x2, y1 + (1 - kKappa) * radius, x2, y1 + radius);
    path.lineTo(x2, end);
    path.closeSubpath();
    return path;
}

QPainterPath bottom_band(const QRectF& rect, double radius, double start) {
    const double x1 = rect.left(), x2 = rect.right(), y2 = rect.bottom();
    QPainterPath path;
    path.moveTo(x2, start);
    path.lineTo(x2, y2 - radius);
    path.cubicTo(x2, y2 - (1 - kKappa) * radius, x2 - (1 - kKappa) * radius, y2, x2 - radius, y2);
    path.lineTo(x1 + radius, y2);
    path.cubicTo(x1 + (1 - kKappa) * radius, y2, x1, y2 - (1 - kKappa) * radius, x1, y2 - radius);
    path.lineTo(x1, start);
    path.closeSubpath();
    return path;
}

}  // namespace

void fill_rounded_rect(QPainter& painter, const QRectF& rect, double radius, const QColor& color) {
    const auto whole = [&] {
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        painter.drawRoundedRect(rect, radius, radius);
    };
    const auto bands = radius > 0 ? bands_of(painter, rect.top(), rect.bottom(), radius) : std::nullopt;
    if (!bands) {
        whole();
        return;
    }
    painter.fillPath(top_band(rect, radius, bands->top_end), color);
    fill_rect_banded(painter, QRectF(rect.left(), bands->top_end, rect.width(), bands->bottom_start - bands->top_end),
                     color);
    painter.fillPath(bottom_band(rect, radius, bands->bottom_start), color);
}

void stroke_rounded_rect(QPainter& painter, const QRectF& rect, double radius, const QPen& pen) {
    const auto whole = [&] {
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(rect, radius, radius);
    };
    const double half = pen.widthF() / 2;
    const auto bands = radius > 0 && pen.style() == Qt::SolidLine && pen.brush().style() == Qt::SolidPattern
                           ? bands_of(painter, rect.top(), rect.bottom(), radius)
                           : std::nullopt;
    if (!bands) {
        whole();
        return;
    }
    const double top = std::floor(rect.top() - half) - 1, bottom = std::ceil(rect.bottom() + half) + 1;
    in_rows(painter, rect, top, bands->top_end, whole);
    // Between the bands the stroke is its two sides: rectangles one pen wide about the centre line.
    const double height = bands->bottom_start - bands->top_end;
    const QColor color = pen.color();
    fill_rect_banded(painter, QRectF(rect.left() - half, bands->top_end, 2 * half, height), color);
    fill_rect_banded(painter, QRectF(rect.right() - half, bands->top_end, 2 * half, height), color);
    in_rows(painter, rect, bands->bottom_start, bottom, whole);
}

}  // namespace zanfold::ui
