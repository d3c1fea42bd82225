// Cached layers against direct paints of the same frame: the same pixels wherever the layer sits
// (whole or fractional pixels, device scale 1 or 2), painted from its image once it holds still
// from one frame to the next;
// a change of what it draws (a hover, a canvas's key) shows in the very next paint; the elements
// that cannot be cached are painted directly; the images keep to their byte budget and go when
// their element has been gone long enough. The same pixels in a real window on an X display whose
// content lies below a menu bar, at device scales 1 and 1.5.
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "ui/element.h"
#include "ui/layer_cache.h"
#include "ui/test_window.h"
#include "ui/window_widget.h"
#include "support/real_window.h"
#include "support/ui_test_support.h"

namespace zanfold::ui {
namespace {

using ui_test::differing_pixels;

constexpr Color kBackdrop = rgba_hex("0b0d10ff");
constexpr Color kFill = rgba_hex("16191fff");
constexpr Color kBorder = rgba_hex("4a82d6ff");
constexpr Color kCorner = rgba_hex("e5c07bff");
constexpr Color kCornerHover = rgba_hex("98c379ff");
constexpr Size kWindow = {360, 280};

// What a layer is made of; each test changes one thing.
struct LayerLook {
    Point origin{40, 30};
    Size size{220, 160};
    Color fill = kFill;
    float border = 1;
    float radius = 6;
    float opacity = 1;
    bool keyed_canvas = true;
    int canvas_colour = 0;  // moved on by a click on the layer
};

// A layer box with a text, a block that covers its rounded lower-left corner (and changes colour
// under the pointer), and a canvas that paints a translucent disc over the lower-right corner.
Element layer_box(LayerLook& look) {
    const Color disc = look.canvas_colour % 2 == 0 ? rgba_hex("61afef99") : rgba_hex("e06c7599");
    Element canvas_element = canvas(nullptr, [disc](Bounds b, PaintContext& cx) {
        QPainter& painter = cx.painter();
        painter.setPen(Qt::NoPen);
        painter.setBrush(to_qcolor(disc));
        painter.drawEllipse(QRectF(b.right() - 70, b.bottom() - 60, 110, 100));
        cx.fill({{b.left() + 10, b.top() + 40}, {b.size.width - 20, 17.3f}}, rgba_hex("ffffff22"));
    });
    if (look.keyed_canvas) canvas_element.paint_key([colour = look.canvas_colour] { return std::uint64_t(colour); });
    return div()
        .id("layer")
        .absolute()
        .left(look.origin.x)
        .top(look.origin.y)
        .w(look.size.width)
        .h(look.size.height)
        .rounded(look.radius)
        .border(look.border, kBorder)
        .bg(look.fill)
        .opacity(look.opacity)
        .overflow_hidden()
        .cached_layer()
        .on_click([&look](const ClickEvent&, EventContext& cx) {
            ++look.canvas_colour;
            cx.window().notify();
        })
        .child(div().p(8).child(text("fn layer() -> u32 { 42 }").text_size(13).text_color(rgba_hex("abb2bfff"))))
        .child(div().id("corner").absolute().left(-3).bottom(-3).w(50).h(36).bg(kCorner).hover(
            [](Style& style) { style.background = kCornerHover; }))
        .child(std::move(canvas_element).absolute().inset_0().pointer_through());
}

class LayerCacheTest : public ::testing::Test {
protected:
    void SetUp() override { ui_test::qt_app(); }

    void open() {
        window = std::make_unique<TestWindow>(
            [this](Window&) {
                Element root = div().size_full().bg(kBackdrop);
                if (shown) root.child(layer_box(look));
                return root;
            },
            kWindow);
        window->draw(true);
    }

    LayerCache& cache() { return window->window().layer_cache(); }

    // One paint of the last frame into an image of device scale `scale`.
    QImage paint(double scale = 1) { return window->grab(scale); }

    // The same frame painted with every layer painted directly.
    QImage direct(double scale = 1) {
        cache().set_enabled(false);
        QImage image = paint(scale);
        cache().set_enabled(true);
        return image;
    }

    LayerLook look;
    bool shown = true;
    std::unique_ptr<TestWindow> window;
};

TEST_F(LayerCacheTest, AnImagePaintsWhatADirectPaintPaints) {
    struct Case {
        const char* name;
        Point origin;
        double scale;
        float radius;
    };
    const Case cases[] = {
        {"whole pixels", {40, 30}, 1, 6},
        {"fractional pixels", {40.37f, 30.71f}, 1, 6},
        {"half pixels at device scale 2", {40.25f, 30.5f}, 2, 6},
        // Square corners: a rounded background at this scale shows seams of its own between its bands.
        {"device scale 1.5", {41.3f, 29.9f}, 1.5, 0},
    };
    for (const Case& c : cases) {
        look.origin = c.origin;
        look.radius = c.radius;
        open();
        const QImage want = direct(c.scale);
        const LayerStats before = cache().stats();
        // The first paint of a new layer is direct; the second paints its image, the third blits it.
        const QImage first = paint(c.scale);
        const QImage second = paint(c.scale);
        const QImage third = paint(c.scale);
        EXPECT_EQ(cache().stats().rasters - before.rasters, 1u) << c.name;
        EXPECT_EQ(cache().stats().hits - before.hits, 1u) << c.name;
        EXPECT_EQ(differing_pixels(first, want), 0) << c.name;
        EXPECT_EQ(differing_pixels(second, want), 0) << c.name;
        EXPECT_EQ(differing_pixels(third, want), 0) << c.name;
    }
}

// A window on an X display paints its content into the window's backing store, below the menu
// bar: the layer's image must land where the direct paint does there too.
TEST(LayerCacheOnScreen, AnImagePaintsWhatADirectPaintPaintsBelowAMenuBar) {
    testing::VirtualDisplay x;
    if (x.display.isEmpty()) GTEST_SKIP() << "Xvfb could not start: " << x.error.toStdString();
    std::printf("pictures in %s\n", testing::kept_pictures_dir("layer-cache-on-screen").string().c_str());
    for (const double scale : {1.0, 1.5}) {
        const testing::ChildRun run =
            testing::run_on_display(x, "LayerCacheOnScreenChild.CachedFramesMatchDirectOnes", scale);
        EXPECT_TRUE(run.finished && run.exit_code == 0) << "at device scale " << scale << ":\n" << run.output;
    }
}

// Run by the test above on its X display, at the device scale it chose.
TEST(LayerCacheOnScreenChild, CachedFramesMatchDirectOnes) {
    if (!testing::is_real_window_child()) GTEST_SKIP() << "runs only as the child of LayerCacheOnScreen";
    testing::real_window_app();
    const double scale = qEnvironmentVariable("QT_SCALE_FACTOR").toDouble();
    LayerLook look;
    App app;
    auto* content =
        new WindowWidget(app, [&look](Window&) { return div().size_full().bg(kBackdrop).child(layer_box(look)); });
    testing::MenuBarWindow window(content, QSize(int(kWindow.width), int(kWindow.height) + 40));
    window.move(0, 0);
    ASSERT_TRUE(testing::show_on_display(window)) << "the window never showed";
    ASSERT_GT(window.content_offset().y(), 0) << "the content does not lie below a menu bar";
    ASSERT_EQ(window.devicePixelRatio(), scale);
    LayerCache& cache = content->window().layer_cache();
    const std::filesystem::path pictures = testing::kept_pictures_dir("layer-cache-on-screen");
    struct Case {
        const char* name;
        Point origin;
        float radius;
    };
    // Square corners at a fractional scale, as offscreen: a rounded background shows band seams of its own.
    const float radius = scale == 1.0 ? 6.0f : 0.0f;
    const Case cases[] = {
        {"whole", {40, 30}, radius},
        {"fractional", {40.37f, 30.71f}, radius},
        {"fractional-other", {41.3f, 29.9f}, radius},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        look.origin = c.origin;
        look.radius = c.radius;
        content->window().notify();
        cache.set_enabled(false);
        const QImage want = testing::grab_painted(window);
        cache.set_enabled(true);
        const LayerStats before = cache.stats();
        // The first paint of a changed layer is direct, the next paints its image, then it is blitted.
        QImage last;
        for (int paint = 0; paint < 3; ++paint) {
            last = testing::grab_painted(window);
            // The window's backing store has no alpha channel, so a pixel that a clip's edge covers in
            // part may round a level apart from the image's; a misplaced layer differs by whole shapes.
            EXPECT_EQ(ui_test::pixels_off_by_more_than(last, want, 2), 0)
                << "paint " << paint << ": " << ui_test::where_they_differ(last, want);
        }
        EXPECT_GE(cache.stats().rasters - before.rasters, 1u);
        EXPECT_GE(cache.stats().hits - before.hits, 1u);
        const std::string stem = std::string(c.name) + "-scale-" + QString::number(scale).toStdString();
        want.save(QString::fromStdString((pictures / (stem + "-direct.png")).string()));
        last.save(QString::fromStdString((pictures / (stem + "-cached.png")).string()));
    }
}

TEST_F(LayerCacheTest, AChangeOfWhatTheLayerDrawsShowsInTheNextPaint) {
    open();
    for (int i = 0; i < 3; ++i) (void)paint();
    ASSERT_GE(cache().stats().hits, 1u);
    struct Change {
        const char* name;
        std::function<void()> act;
    };
    const Change changes[] = {
        {"the pointer on a child with a hover style", [&] { window->mouse_move(window->center("corner")); }},
        {"the pointer off it again",
         [&] {
             window->mouse_move({5, 5});
         }},
        {"a canvas whose paint key moves on", [&] { window->click(window->center("layer")); }},
    };
    for (const Change& change : changes) {
        const QImage before = paint();
        change.act();
        window->draw();
        const QImage want = direct();
        EXPECT_GT(differing_pixels(before, want), 0) << change.name << ": the change draws something";
        for (int i = 0; i < 3; ++i) EXPECT_EQ(differing_pixels(paint(), want), 0) << change.name << ", paint " << i;
    }
}

TEST_F(LayerCacheTest, ALayerBackToWhatItShowedAWhileAgoIsPaintedDirectlyUntilItHoldsStill) {
    // A zoom that passes a level it showed before: that frame changes, so its image would be
    // painted for nothing.
    open();
    for (int i = 0; i < 3; ++i) (void)paint();
    look.fill = rgba_hex("1d2330ff");
    window->draw(true);
    (void)paint();
    shown = false;
    for (int i = 0; i < 2; ++i) {
        window->draw(true);
        (void)paint();
    }
    shown = true;
    window->draw(true);
    LayerStats before = cache().stats();
    const QImage back = paint();
    EXPECT_EQ(cache().stats().rasters, before.rasters) << "the frame it comes back in is painted directly";
    EXPECT_EQ(cache().stats().changing, before.changing + 1);
    EXPECT_EQ(differing_pixels(back, direct()), 0);
    window->draw(true);
    before = cache().stats();
    const QImage still = paint();
    EXPECT_EQ(cache().stats().rasters, before.rasters + 1) << "held still for a frame: painted into its image";
    EXPECT_EQ(differing_pixels(still, direct()), 0);
    before = cache().stats();
    (void)paint();
    EXPECT_EQ(cache().stats().hits, before.hits + 1);
}

TEST_F(LayerCacheTest, OnlyABoxWhoseClipLiesOnItsOwnOpaqueBackgroundIsCached) {
    struct Case {
        const char* name;
        std::function<void(LayerLook&)> change;
        bool cached;
    };
    const Case cases[] = {
        {"an opaque box with a border inside its radius", [](LayerLook&) {}, true},
        {"square corners", [](LayerLook& l) { l.radius = 0; }, true},
        {"a canvas without a paint key", [](LayerLook& l) { l.keyed_canvas = false; }, false},
        {"a translucent background", [](LayerLook& l) { l.fill = rgba_hex("16191f80"); }, false},
        {"no border", [](LayerLook& l) { l.border = 0; }, false},
        {"a border wider than the radius", [](LayerLook& l) { l.border = 8; }, false},
        {"half opacity", [](LayerLook& l) { l.opacity = 0.5f; }, false},
        {"wider than an image may be", [](LayerLook& l) { l.size.width = float(kMaxLayerSidePx) + 1; }, false},
    };
    for (const Case& c : cases) {
        look = LayerLook{};
        c.change(look);
        open();
        const QImage want = direct();
        const LayerStats before = cache().stats();
        for (int i = 0; i < 3; ++i) EXPECT_EQ(differing_pixels(paint(), want), 0) << c.name << ", paint " << i;
        EXPECT_EQ(cache().stats().hits > before.hits, c.cached) << c.name;
        EXPECT_EQ(cache().stats().direct > before.direct, !c.cached) << c.name;
    }
}

TEST_F(LayerCacheTest, ImagesKeepToTheBudgetAndGoWithTheirElements) {
    // Forty layers of 60 × 40 pixels (9,600 bytes each) under a budget of ten.
    constexpr int kLayers = 40;
    constexpr std::size_t kBudget = 10 * 60 * 40 * 4;
    window = std::make_unique<TestWindow>(
        [this](Window&) {
            Element root = div().size_full().bg(kBackdrop);
            for (int i = 0; shown && i < kLayers; ++i)
                root.child(div()
                               .id("small-layer", std::uint64_t(i))
                               .absolute()
                               .left(float(i % 8) * 44)
                               .top(float(i / 8) * 50)
                               .w(60)
                               .h(40)
                               .rounded(4)
                               .border(1, kBorder)
                               .bg(kFill)
                               .overflow_hidden()
                               .cached_layer()
                               .child(text(std::to_string(i)).text_size(12)));
            return root;
        },
        kWindow);
    cache().set_budget_bytes(kBudget);
    for (int i = 0; i < 2 + kLayers / kLayerRastersPerPaint; ++i) {
        (void)paint();
        EXPECT_LE(cache().bytes(), kBudget) << "paint " << i;
    }
    // More images were painted than the budget holds: the oldest went.
    EXPECT_GT(cache().stats().rasters, 10u);
    EXPECT_GT(cache().stats().dropped, 0u);

    shown = false;
    for (std::uint64_t i = 0; i <= kLayerIdleFrames; ++i) window->draw(true);
    (void)paint();
    EXPECT_EQ(cache().entry_count(), 0u);
    EXPECT_EQ(cache().bytes(), 0u);
}

}  // namespace
}  // namespace zanfold::ui
