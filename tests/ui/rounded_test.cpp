// Rounded boxes painted by the element layer against Qt's own whole rounded-rectangle path: the
// same pixels, give or take rounding (a few levels of one channel at edge pixels), wherever the box sits (whole or fractional pixels, short or
// tall, thin or thick border), so that painting the middle rows as plain rectangles shows nowhere.
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include <algorithm>
#include <cstdlib>

#include "ui/element.h"
#include "ui/rounded.h"
#include "ui/test_window.h"
#include "support/ui_test_support.h"

namespace zanfold::ui {
namespace {

struct RoundedCase {
    const char* name;
    Bounds box;
    float radius;
    float border;
};

constexpr Color kFill = rgba_hex("16191fff");
constexpr Color kBorder = rgba_hex("4a82d6ff");
constexpr Color kBackdrop = rgba_hex("0b0d10ff");
constexpr Size kWindow = {300, 400};

// The box as Qt paints it in one piece: the fill, then the border as a pen on its centre line.
QImage reference(const RoundedCase& c) {
    QImage image(int(kWindow.width), int(kWindow.height), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.fillRect(QRectF(0, 0, kWindow.width, kWindow.height), to_qcolor(kBackdrop));
    const float r = std::min({c.radius, c.box.size.width / 2, c.box.size.height / 2});
    painter.setPen(Qt::NoPen);
    painter.setBrush(to_qcolor(kFill));
    painter.drawRoundedRect(c.box.to_qt(), r, r);
    if (c.border > 0) {
        QPen pen(to_qcolor(kBorder));
        pen.setWidthF(c.border);
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        const float half = c.border / 2;
        const QRectF line = c.box.to_qt().adjusted(half, half, -half, -half);
        const float inner = std::min({c.radius - half, float(line.width()) / 2, float(line.height()) / 2});
        painter.drawRoundedRect(line, inner, inner);
    }
    return image;
}

TEST(RoundedBoxes, PaintAsQtsWholeRoundedRectangle) {
    ui_test::qt_app();
    const RoundedCase cases[] = {
        {"tall, whole pixels", ui_test::b(20, 20, 200, 300), 6, 1},
        {"tall, fractional place and size", ui_test::b(20.3f, 17.6f, 180.45f, 301.7f), 6, 1},
        {"tall, thick border", ui_test::b(11.5f, 9.25f, 150, 250.5f), 10, 3},
        {"tall, no border", ui_test::b(40.7f, 30.2f, 120, 320), 8, 0},
        {"short: a button", ui_test::b(30.5f, 40.5f, 80, 16), 8, 1},
        {"just tall enough to split", ui_test::b(10, 10.5f, 60, 2 * 6 + 10), 6, 1},
        {"radius past half the side", ui_test::b(25, 25, 40, 300), 30, 1},
    };
    for (const RoundedCase& c : cases) {
        SCOPED_TRACE(c.name);
        TestWindow window(
            [&](Window&) {
                Element box =
                    div().absolute().left(c.box.left()).top(c.box.top()).w(c.box.size.width).h(c.box.size.height);
                box.rounded(c.radius).bg(kFill);
                if (c.border > 0) box.border(c.border, kBorder);
                return div().size_full().bg(kBackdrop).child(std::move(box));
            },
            kWindow);
        EXPECT_LE(ui_test::largest_difference(window.grab(), reference(c)), 4);
    }
}

// On a screen of more than one device pixel per pixel the bands are cut on device rows: a cut on a
// whole logical row falls in the middle of a device row at 1.5, which then gets half of each band's
// antialiased edge and shows as a seam across the box.
TEST(RoundedBoxes, PaintAsQtsWholeRoundedRectangleAtEveryDeviceScale) {
    ui_test::qt_app();
    const QRectF box(20.3, 17.6, 180.45, 301.7);
    const double radius = 6;
    QPen pen(to_qcolor(kBorder));
    pen.setWidthF(1);
    const QRectF line = box.adjusted(0.5, 0.5, -0.5, -0.5);
    for (const double scale : {1.0, 1.25, 1.5, 2.0}) {
        SCOPED_TRACE(scale);
        const auto paint = [&](bool whole) {
            QImage image = ui_test::filled_image(int(kWindow.width), int(kWindow.height), scale, to_qcolor(kBackdrop));
            QPainter painter(&image);
            painter.setRenderHint(QPainter::Antialiasing, true);
            painter.translate(3.25, 1.5);
            if (whole) {
                painter.setPen(Qt::NoPen);
                painter.setBrush(to_qcolor(kFill));
                painter.drawRoundedRect(box, radius, radius);
                painter.setPen(pen);
                painter.setBrush(Qt::NoBrush);
                painter.drawRoundedRect(line, radius - 0.5, radius - 0.5);
            } else {
                fill_rounded_rect(painter, box, radius, to_qcolor(kFill));
                stroke_rounded_rect(painter, line, radius - 0.5, pen);
            }
            return image;
        };
        EXPECT_LE(ui_test::largest_difference(paint(false), paint(true)), 4);
    }
}

}  // namespace
}  // namespace zanfold::ui
