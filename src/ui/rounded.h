// Rounded rectangles painted quickly. The antialiased path fill of a large rounded box costs as
// much as its whole area in spans (split over worker threads for tall ones); only its corner rows
// need the path. A tall box is filled as the outlines of its two corner bands (Qt's own outline
// cut at whole device rows) and banded rectangles between them, and stroked as the whole outline
// under a clip to each corner band and rectangles for its sides between: the same pixels there.
#pragma once

class QColor;
class QPainter;
class QPen;
class QRectF;

namespace zanfold::ui {

// Fills `rect` with corners of `radius` (already at most half the shorter side) in `color`.
void fill_rounded_rect(QPainter& painter, const QRectF& rect, double radius, const QColor& color);

// Strokes the rounded rectangle whose pen centre line is `rect` with `pen` (solid, of one width).
void stroke_rounded_rect(QPainter& painter, const QRectF& rect, double radius, const QPen& pen);

}  // namespace zanfold::ui
