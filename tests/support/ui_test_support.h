// Shared helpers of the element-layer tests: one QApplication for the process, and a bounds printer.
#pragma once

#include <QApplication>
#include <QColor>
#include <QImage>
#include <QRect>

#include <algorithm>
#include <cstdlib>
#include <ostream>
#include <string>

#include "ui/geometry.h"

namespace zanfold::ui {

inline void PrintTo(const Bounds& b, std::ostream* os) {
    *os << "(" << b.left() << ", " << b.top() << ", " << b.size.width << " x " << b.size.height << ")";
}

}  // namespace zanfold::ui

namespace zanfold::ui_test {

// The process's QApplication (offscreen in tests), created on first use.
inline QApplication& qt_app() {
    static int argc = 1;
    static char name[] = "zanfold_ui_tests";
    static char* argv[] = {name, nullptr};
    static QApplication* app = new QApplication(argc, argv);
    return *app;
}

// A bounds value in one line: b(x, y, w, h).
inline ui::Bounds b(float x, float y, float w, float h) { return {{x, y}, {w, h}}; }

// The number of pixels in which two pictures differ (-1 when their sizes do).
inline int differing_pixels(const QImage& a, const QImage& b) {
    if (a.size() != b.size()) return -1;
    int count = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            if (a.pixel(x, y) != b.pixel(x, y)) ++count;
    return count;
}

// A picture of `width` × `height` logical pixels at `device_pixel_ratio` device pixels per pixel,
// filled with `fill`, to paint into.
inline QImage filled_image(int width, int height, qreal device_pixel_ratio, const QColor& fill) {
    QImage image(int(width * device_pixel_ratio), int(height * device_pixel_ratio),
                 QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(device_pixel_ratio);
    image.fill(fill);
    return image;
}

// The largest difference of one channel between two pictures of one size.
inline int largest_difference(const QImage& a, const QImage& b) {
    int largest = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            largest = std::max({largest, std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                                std::abs(qBlue(p) - qBlue(q)), std::abs(qAlpha(p) - qAlpha(q))});
        }
    return largest;
}

// The pixels of two pictures of one size that differ by more than `levels` in a colour channel
// (-1 when their sizes differ).
inline int pixels_off_by_more_than(const QImage& a, const QImage& b, int levels) {
    if (a.size() != b.size()) return -1;
    int count = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            count += std::max({std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                               std::abs(qBlue(p) - qBlue(q))}) > levels;
        }
    return count;
}

// Where two pictures differ, for a failure's message: the box around the differing pixels and
// the largest difference of a colour channel.
inline std::string where_they_differ(const QImage& a, const QImage& b) {
    if (a.size() != b.size()) return "pictures of different sizes";
    QRect box;
    int largest = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            if (p == q) continue;
            box |= QRect(x, y, 1, 1);
            largest = std::max(
                {largest, std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)), std::abs(qBlue(p) - qBlue(q))});
        }
    if (box.isNull()) return "no differing pixel";
    return "differing pixels within (" + std::to_string(box.left()) + ", " + std::to_string(box.top()) + ") to (" +
           std::to_string(box.right()) + ", " + std::to_string(box.bottom()) + "), by up to " +
           std::to_string(largest) + " levels";
}

}  // namespace zanfold::ui_test
