// Solid fills in bands of device rows. Qt's raster engine hands a blend of 96 spans or more to its
// thread pool and waits for it, and waking the pool costs more than the fill itself. A fill gives
// up to three spans per device row (its antialiased left and right pixels and the run between
// them), more under a rounded clip, so a tall fill is painted as bands of at most `kMaxBandRows`
// device rows, cut at whole device rows, which gives the same pixels as the fill in one piece.
#pragma once

class QColor;
class QImage;
class QPainter;
class QPointF;
class QRectF;

namespace zanfold::ui {

// The most device rows one band of a fill covers: three spans a row stay well under 96.
inline constexpr int kMaxBandRows = 24;

// Fills `rect` with `color` as `QPainter::fillRect` does, in bands when it is tall.
void fill_rect_banded(QPainter& painter, const QRectF& rect, const QColor& color);

// Draws `image` with its top-left corner at `at` as `QPainter::drawImage` does, in bands of image
// rows when it is tall (the same pixels wherever its rows land on whole device rows).
void draw_image_banded(QPainter& painter, const QPointF& at, const QImage& image);

}  // namespace zanfold::ui
