// Tall fills painted in bands of device rows against Qt's fill in one piece: exactly the same
// pixels wherever the rectangle sits (whole or fractional rows, under a move or a scale, a
// translucent colour or painter opacity, a rounded clip, with or without antialiasing).
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <functional>

#include "support/ui_test_support.h"
#include "ui/banded.h"
#include "ui/element.h"
#include "ui/test_window.h"

namespace zanfold::ui {
namespace {

struct BandCase {
    const char* name;
    QRectF rect;
    QColor color;
    std::function<void(QPainter&)> setup;  // transform, clip, opacity or hints before the fill
    qreal device_pixel_ratio = 1;
};

constexpr int kSide = 400;

QImage painted(const BandCase& c, bool banded) {
    QImage image = ui_test::filled_image(kSide, kSide, c.device_pixel_ratio, QColor("#0b0d10"));
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing, true);
    if (c.setup) c.setup(painter);
    if (banded) fill_rect_banded(painter, c.rect, c.color);
    else painter.fillRect(c.rect, c.color);
    painter.end();
    return image;
}

// The first pixel where two images differ, as "x,y", or empty.
std::string first_difference(const QImage& a, const QImage& b) {
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            if (a.pixel(x, y) != b.pixel(x, y)) return std::to_string(x) + "," + std::to_string(y);
    return {};
}

TEST(BandedFills, PaintTheSamePixelsAsOneFill) {
    ui_test::qt_app();
    const QColor opaque("#4a82d6"), translucent(74, 130, 214, 120);
    const auto rounded_clip = [](QPainter& p) {
        QPainterPath path;
        path.addRoundedRect(QRectF(12.5, 8.25, 300, 380), 10, 10);
        p.setClipPath(path);
    };
    const BandCase cases[] = {
        {"whole rows", QRectF(10, 10, 200, 300), opaque, nullptr},
        {"fractional top and height", QRectF(10.3, 17.6, 180.45, 301.7), opaque, nullptr},
        {"a thin strip", QRectF(1, 1, 2, 370), opaque, nullptr},
        {"a fractional thin line", QRectF(99.75, 3.4, 0.5, 390.2), opaque, nullptr},
        {"translucent colour", QRectF(20.5, 5.5, 150, 380), translucent, nullptr},
        {"painter opacity", QRectF(1, 1, 2, 380), opaque, [](QPainter& p) { p.setOpacity(0.6); }},
        {"under a rounded clip", QRectF(0, 0, 400, 400), translucent, rounded_clip},
        {"moved by a fraction", QRectF(5, 5, 100, 300), translucent, [](QPainter& p) { p.translate(0.3, 7.7); }},
        {"scaled", QRectF(5.2, 4.1, 100, 200), translucent, [](QPainter& p) { p.scale(1.5, 1.7); }},
        {"at twice the pixels", QRectF(3.3, 2.6, 150, 350), translucent, nullptr, 2},
        {"without antialiasing", QRectF(10.4, 10.6, 50, 333.3), translucent,
         [](QPainter& p) { p.setRenderHint(QPainter::Antialiasing, false); }},
        {"reaching past the image", QRectF(-50.5, -100.25, 600, 900), translucent, nullptr},
        {"just over one band", QRectF(10, 10.5, 30, kMaxBandRows + 0.5), translucent, nullptr},
        {"rotated: one fill", QRectF(100, 10, 50, 300), translucent, [](QPainter& p) { p.rotate(10); }},
    };
    for (const BandCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(first_difference(painted(c, true), painted(c, false)), "");
    }
}

// A tall image drawn in bands of rows against one drawImage: the same pixels, under a rounded clip
// too, and on a painter at twice the pixels.
TEST(BandedFills, ImagesDrawTheSamePixelsAsOneBlit) {
    ui_test::qt_app();
    QImage source(150, 301, QImage::Format_ARGB32_Premultiplied);
    source.fill(Qt::transparent);
    {
        QPainter painter(&source);
        painter.setRenderHint(QPainter::Antialiasing, true);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(74, 130, 214, 160));
        painter.drawEllipse(QRectF(3.5, 2.5, 140, 290));
    }
    struct ImageCase {
        const char* name;
        QPointF at;
        qreal device_pixel_ratio;
        bool rounded_clip;
    };
    const ImageCase cases[] = {
        {"whole pixels", {20, 30}, 1, false},
        {"under a rounded clip", {20, 30}, 1, true},
        {"at twice the pixels", {10, 15}, 2, true},
    };
    for (const ImageCase& c : cases) {
        SCOPED_TRACE(c.name);
        QImage image = source;
        image.setDevicePixelRatio(c.device_pixel_ratio);
        const auto blit = [&](bool banded) {
            QImage target = ui_test::filled_image(kSide, kSide, c.device_pixel_ratio, QColor("#0b0d10"));
            QPainter painter(&target);
            painter.setRenderHint(QPainter::Antialiasing, true);
            if (c.rounded_clip) {
                QPainterPath path;
                path.addRoundedRect(QRectF(c.at.x() + 0.5, c.at.y() + 0.5, 60, 120), 7, 7);
                painter.setClipPath(path);
            }
            if (banded) draw_image_banded(painter, c.at, image);
            else painter.drawImage(c.at, image);
            painter.end();
            return target;
        };
        EXPECT_EQ(first_difference(blit(true), blit(false)), "");
    }
}

// An element's tall background through the window's paint: the same pixels as Qt's one fill.
TEST(BandedFills, ElementBackgroundsMatchOneFill) {
    ui_test::qt_app();
    const Color strip = rgba_hex("4a82d6ff");
    TestWindow window(
        [&](Window&) {
            return div()
                .size_full()
                .bg(rgba_hex("0b0d10ff"))
                .child(div().absolute().left(1.5f).top(2.25f).w(3).h(350.5f).opacity(0.6f).bg(strip));
        },
        {200, 400});
    QImage reference(200, 400, QImage::Format_ARGB32_Premultiplied);
    reference.fill(Qt::transparent);
    QPainter painter(&reference);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.fillRect(QRectF(0, 0, 200, 400), QColor("#0b0d10"));
    painter.setOpacity(0.6);
    painter.fillRect(QRectF(1.5, 2.25, 3, 350.5), to_qcolor(strip));
    painter.end();
    EXPECT_EQ(first_difference(window.grab(), reference), "");
}

}  // namespace
}  // namespace zanfold::ui
