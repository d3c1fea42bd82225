// A paint kept in a layer and drawn back against the same paint drawn directly: the same place and
// colours (give or take the rounding of antialiased edges composed in two steps) for painters that
// move by fractions, draw at twice the pixels or clip; and which painters a layer serves.
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cstdlib>
#include <functional>

#include "support/ui_test_support.h"
#include "ui/layer.h"

namespace zanfold::ui {
namespace {

constexpr int kSide = 200;

// Opaque boxes with antialiased edges inside `area` (at least 80 × 80).
void shapes(QPainter& painter, const QRectF& area) {
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor("#22262f"));
    painter.drawRoundedRect(area, 7, 7);
    painter.fillRect(QRectF(area.left() + 10.5, area.top() + 20.25, 30, 12.5), QColor("#4a82d6"));
    painter.fillRect(QRectF(area.left() + 50, area.top() + 40, 20, 30), QColor("#e06c75"));
}

TEST(PaintLayers, DrawBackWhereThePaintWasRecorded) {
    ui_test::qt_app();
    struct LayerCase {
        const char* name;
        QRectF area;
        std::function<void(QPainter&)> setup;
        qreal device_pixel_ratio = 1;
    };
    const LayerCase cases[] = {
        {"whole pixels", QRectF(20, 30, 120, 90), nullptr},
        {"a fractional area", QRectF(20.4, 30.7, 120.3, 90.2), nullptr},
        {"a painter moved by a fraction", QRectF(20, 30, 120, 90), [](QPainter& p) { p.translate(5.3, -3.6); }},
        {"a scaled painter", QRectF(10, 20, 100, 80), [](QPainter& p) { p.scale(1.5, 1.5); }},
        {"at twice the pixels", QRectF(20.5, 30, 120, 90), nullptr, 2},
        {"under a rounded clip", QRectF(20, 30, 120, 90),
         [](QPainter& p) {
             QPainterPath path;
             path.addRoundedRect(QRectF(30, 40, 100, 60), 9, 9);
             p.setClipPath(path);
         }},
    };
    for (const LayerCase& c : cases) {
        SCOPED_TRACE(c.name);
        const auto paint = [&](bool through_layer) {
            QImage image = ui_test::filled_image(kSide, kSide, c.device_pixel_ratio, QColor("#0b0d10"));
            QPainter painter(&image);
            painter.setRenderHint(QPainter::Antialiasing, true);
            if (c.setup) c.setup(painter);
            if (through_layer) {
                EXPECT_TRUE(PaintLayer::fits(painter));
                PaintLayer layer;
                layer.record(painter, c.area, [&](QPainter& recorder) { shapes(recorder, c.area); });
                EXPECT_TRUE(layer.holds(painter, c.area));
                layer.draw(painter);
                // The painter comes back as it was.
                EXPECT_TRUE(PaintLayer::fits(painter));
                EXPECT_TRUE(layer.holds(painter, c.area));
            } else {
                shapes(painter, c.area);
            }
            painter.end();
            return image;
        };
        EXPECT_LE(ui_test::largest_difference(paint(true), paint(false)), 8);
    }
}

TEST(PaintLayers, ServeOnlyPaintersTheyWereRecordedFor) {
    ui_test::qt_app();
    QImage image(kSide, kSide, QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&image);
    const QRectF area(10, 10, 50, 50);
    PaintLayer layer;
    EXPECT_FALSE(layer.holds(painter, area)) << "nothing recorded";
    layer.record(painter, area, [](QPainter&) {});
    EXPECT_TRUE(layer.holds(painter, area));
    EXPECT_FALSE(layer.holds(painter, QRectF(10, 10, 50, 51))) << "another area";
    painter.translate(0.5, 0);
    EXPECT_FALSE(layer.holds(painter, area)) << "another mapping";
    painter.resetTransform();

    struct FitCase {
        const char* name;
        std::function<void(QPainter&)> setup;
        bool fits;
    };
    const FitCase fits[] = {
        {"plain", [](QPainter&) {}, true},
        {"moved and scaled", [](QPainter& p) { p.translate(3, 4), p.scale(2, 2); }, true},
        {"rotated", [](QPainter& p) { p.rotate(5); }, false},
        {"mirrored", [](QPainter& p) { p.scale(-1, 1); }, false},
        {"translucent", [](QPainter& p) { p.setOpacity(0.5); }, false},
        {"another composition", [](QPainter& p) { p.setCompositionMode(QPainter::CompositionMode_Source); }, false},
    };
    for (const FitCase& c : fits) {
        painter.save();
        c.setup(painter);
        EXPECT_EQ(PaintLayer::fits(painter), c.fits) << c.name;
        painter.restore();
    }
}

}  // namespace
}  // namespace zanfold::ui
