/*
 * Computes the overlap of rectangles and converts rectangles and colours to Qt's types.
 */
#include "ui/geometry.h"

#include <QColor>
#include <QRectF>

#include <algorithm>

namespace zanfold::ui {

Bounds Bounds::intersect(const Bounds& other) const {
    float l = std::max(left(), other.left()), t = std::max(top(), other.top());
    float r = std::min(right(), other.right()), b = std::min(bottom(), other.bottom());
    // For spans 0 to 10 and 15 to 20, r - l is 10 - 15 = -5, which becomes width 0; l stays 15.
    return {{l, t}, {std::max(0.0f, r - l), std::max(0.0f, b - t)}};
}

QRectF Bounds::to_qt() const { return QRectF(origin.x, origin.y, size.width, size.height); }

QColor to_qcolor(const Color& c) {
    auto [r, g, b, a] = c;
    return QColor::fromRgbF(std::clamp(r, 0.0f, 1.0f), std::clamp(g, 0.0f, 1.0f), std::clamp(b, 0.0f, 1.0f),
                            std::clamp(a, 0.0f, 1.0f));
}

}  // namespace zanfold::ui
