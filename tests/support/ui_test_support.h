// Shared helpers of the element-layer tests: one QApplication for the process, and a bounds printer.
#pragma once

#include <QApplication>
#include <QImage>

#include <ostream>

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

}  // namespace zanfold::ui_test
