// A paint kept in a layer and drawn back against the same paint drawn directly: the same place and
// colours (give or take the rounding of antialiased edges composed in two steps) for painters that
// move by fractions, draw at twice the pixels or clip, offscreen and in a real window on an X display
// below a menu bar at device scales 1 and 1.5; and which painters a layer serves.
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QWidget>

#include <algorithm>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/real_window.h"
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

struct LayerCase {
    const char* name;
    QRectF area;
    std::function<void(QPainter&)> setup;
    qreal device_pixel_ratio = 1;
};

const std::vector<LayerCase>& layer_cases() {
    static const std::vector<LayerCase> cases = {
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
    return cases;
}

// Paints case `c` on `painter`, through a layer or directly.
void paint_case(QPainter& painter, const LayerCase& c, bool through_layer) {
    painter.setRenderHint(QPainter::Antialiasing, true);
    if (c.setup) c.setup(painter);
    if (!through_layer) {
        shapes(painter, c.area);
        return;
    }
    EXPECT_TRUE(PaintLayer::fits(painter));
    PaintLayer layer;
    layer.record(painter, c.area, [&](QPainter& recorder) { shapes(recorder, c.area); });
    EXPECT_TRUE(layer.holds(painter, c.area));
    layer.draw(painter);
    // The painter comes back as it was.
    EXPECT_TRUE(PaintLayer::fits(painter));
    EXPECT_TRUE(layer.holds(painter, c.area));
}

TEST(PaintLayers, DrawBackWhereThePaintWasRecorded) {
    ui_test::qt_app();
    for (const LayerCase& c : layer_cases()) {
        SCOPED_TRACE(c.name);
        const auto paint = [&](bool through_layer) {
            QImage image = ui_test::filled_image(kSide, kSide, c.device_pixel_ratio, QColor("#0b0d10"));
            QPainter painter(&image);
            paint_case(painter, c, through_layer);
            painter.end();
            return image;
        };
        EXPECT_LE(ui_test::largest_difference(paint(true), paint(false)), 8);
    }
}

// A widget that paints one case, through a layer or directly.
class CaseWidget : public QWidget {
public:
    const LayerCase* shown = nullptr;
    bool through_layer = false;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), QColor("#0b0d10"));
        if (shown) paint_case(painter, *shown, through_layer);
    }
};

// In a real window on an X display, a widget below a menu bar paints into the window's backing
// store at an offset: a layer drawn there lands where the direct paint does.
TEST(PaintLayersOnScreen, DrawBackWhereThePaintWasRecordedBelowAMenuBar) {
    testing::VirtualDisplay x;
    if (x.display.isEmpty()) GTEST_SKIP() << "Xvfb could not start: " << x.error.toStdString();
    std::printf("pictures in %s\n", testing::kept_pictures_dir("paint-layers-on-screen").string().c_str());
    for (const double scale : {1.0, 1.5}) {
        const testing::ChildRun run =
            testing::run_on_display(x, "PaintLayersOnScreenChild.LayersMatchDirectPaints", scale);
        EXPECT_TRUE(run.finished && run.exit_code == 0) << "at device scale " << scale << ":\n" << run.output;
    }
}

// Run by the test above on its X display, at the device scale it chose.
TEST(PaintLayersOnScreenChild, LayersMatchDirectPaints) {
    if (!testing::is_real_window_child()) GTEST_SKIP() << "runs only as the child of PaintLayersOnScreen";
    testing::real_window_app();
    auto* content = new CaseWidget;
    testing::MenuBarWindow window(content, QSize(kSide, kSide + 40));
    window.move(0, 0);
    ASSERT_TRUE(testing::show_on_display(window)) << "the window never showed";
    ASSERT_GT(window.content_offset().y(), 0) << "the content does not lie below a menu bar";
    const std::filesystem::path pictures = testing::kept_pictures_dir("paint-layers-on-screen");
    const std::string scale = QString::number(window.devicePixelRatio()).toStdString();
    int number = 0;
    for (const LayerCase& c : layer_cases()) {
        if (c.device_pixel_ratio != 1) continue;  // the window's device scale is the process's
        SCOPED_TRACE(c.name);
        content->shown = &c;
        content->through_layer = false;
        const QImage direct = testing::grab_painted(window);
        content->through_layer = true;
        const QImage layered = testing::grab_painted(window);
        ASSERT_EQ(direct.size(), layered.size());
        EXPECT_LE(ui_test::largest_difference(layered, direct), 8);
        const std::string stem = "case-" + std::to_string(++number) + "-scale-" + scale;
        direct.save(QString::fromStdString((pictures / (stem + "-direct.png")).string()));
        layered.save(QString::fromStdString((pictures / (stem + "-layer.png")).string()));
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
