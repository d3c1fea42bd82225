// The bands a frame is cut into and the threads that paint them: bands cover every row once,
// their edges fall on whole logical pixels, a short frame stays one band; every band's work runs
// once, on the pool's threads, and a pool runs paint after paint.
#include "ui/paint_bands.h"
#include "ui/element.h"
#include "ui/text_system.h"
#include "ui/test_window.h"
#include "ui/window.h"

#include "support/ui_test_support.h"

#include <QFont>
#include <QGlyphRun>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QRawFont>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace zanfold::ui {
namespace {

TEST(PaintBands, CoverEveryRowOnceWithEdgesOnTheStep) {
    struct Case {
        int height, wanted, step;
        std::size_t bands;
    };
    const Case cases[] = {
        {1200, 8, 1, 5}, {1201, 8, 2, 5}, {900, 3, 1, 3},   {95, 8, 1, 1},  {200, 8, 1, 2},
        {2000, 1, 1, 1}, {0, 8, 1, 0},    {1000, 16, 3, 5}, {777, 4, 2, 4}, {301, 4, 2, 3},
    };
    for (const Case& c : cases) {
        const std::vector<Band> bands = paint_bands(c.height, c.wanted, c.step);
        ASSERT_EQ(bands.size(), c.bands) << c.height << " rows, " << c.wanted << " wanted";
        int top = 0;
        for (std::size_t i = 0; i < bands.size(); ++i) {
            EXPECT_EQ(bands[i].top, top) << c.height << ": band " << i;
            EXPECT_GT(bands[i].bottom, bands[i].top) << c.height << ": band " << i;
            if (i + 1 < bands.size()) EXPECT_EQ(bands[i].bottom % c.step, 0) << c.height << ": band " << i;
            top = bands[i].bottom;
        }
        if (!bands.empty()) EXPECT_EQ(top, c.height);
    }
}

TEST(PaintBands, ABandViewPaintsTheImagesOwnPixelsWithinItsBand) {
    for (const int ratio : {1, 2}) {
        QImage image(40 * ratio, 30 * ratio, QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(ratio);
        image.fill(Qt::white);
        QImage view = band_view(image);
        ASSERT_EQ(view.constBits(), image.constBits());
        {
            QPainter painter(&view);
            painter.setClipRect(band_rect({10 * ratio, 20 * ratio}, image.width(), ratio));
            painter.fillRect(QRect(0, 0, 40, 30), Qt::red);
        }
        EXPECT_EQ(image.pixelColor(5, 10 * ratio - 1), QColor(Qt::white)) << ratio;
        EXPECT_EQ(image.pixelColor(5, 10 * ratio), QColor(Qt::red)) << ratio;
        EXPECT_EQ(image.pixelColor(5, 20 * ratio - 1), QColor(Qt::red)) << ratio;
        EXPECT_EQ(image.pixelColor(5, 20 * ratio), QColor(Qt::white)) << ratio;
    }
}

// Lines of text at fractional places about the edges of the bands, their descenders or their
// tops across an edge: painted in bands, every glyph lands where the UI thread alone puts it.
TEST(PaintBands, TextAcrossABandsEdgeIsDrawnAsInOnePiece) {
    ui_test::qt_app();
    const Size size{600, 1200};
    std::vector<int> edges;
    {
        App app{std::make_unique<MemoryClipboard>(), true};
        for (const Band& band : paint_bands(int(size.height), app.paint_pool().bands(), 1))
            if (band.top > 0) edges.push_back(band.top);
    }
    if (edges.empty()) GTEST_SKIP() << "one paint thread: no bands";
    TestWindow window(
        [&](Window&) {
            Element root = div().size_full().relative().bg(Rgba{1, 1, 1, 1});
            for (const int edge : edges)
                for (int k = 0; k < 36; ++k)
                    root.child(text("gjpqy Ty " + std::to_string(k))
                                   .absolute()
                                   .left(4 + float(k % 6) * 98.3f)
                                   .top(float(edge) - 24.0f + float(k) * 0.77f)
                                   .text_size(12.5f + float(k % 4) * 1.25f)
                                   .text_color(Rgba{0, 0, 0, 1}));
            return root;
        },
        size);
    window.window().set_bands_always(true);
    for (const double ratio : {1.0, 2.0}) {
        window.window().set_band_painting(false);
        const QImage alone = window.grab(ratio);
        window.window().set_band_painting(true);
        const std::uint64_t bands_before = window.window().band_paints();
        const QImage banded = window.grab(ratio);
        ASSERT_GT(window.window().band_paints(), bands_before) << ratio;
        EXPECT_EQ(ui_test::differing_pixels(alone, banded), 0) << ratio;
    }
}

// What a window learns from its paints: the UI thread alone first; bands for frames it paints
// slowly, while they take less time; and the way not taken tried for a frame once in a while.
TEST(BandChoice, PaintsInBandsOnlyWhereTheyShortenTheFrame) {
    constexpr std::int64_t ms = 1'000'000;
    struct Paint {
        bool in_bands;
        std::int64_t wall_ns;
    };
    struct Case {
        const char* name;
        std::vector<Paint> paints;
        bool wants_bands;
    };
    const Case cases[] = {
        {"before the first paint", {}, false},
        {"after a slow frame alone", {{false, 8 * ms}}, true},
        {"after a quick frame alone", {{false, ms}}, false},
        {"bands that saved most of the time", {{false, 8 * ms}, {true, 3 * ms}}, true},
        {"bands that saved little", {{false, 8 * ms}, {true, 7 * ms}}, false},
        {"a view that starts to show more", {{false, ms}, {false, 4 * ms}, {false, 6 * ms}}, true},
        {"one slow banded frame among quick ones",
         {{false, 8 * ms}, {true, 3 * ms}, {true, 3 * ms}, {true, 8 * ms}},
         true},
    };
    for (const Case& c : cases) {
        BandChoice choice;
        for (const Paint& paint : c.paints) choice.painted(paint.in_bands, paint.wall_ns);
        EXPECT_EQ(choice.wants_bands(), c.wants_bands) << c.name;
    }
    // The frames of a view that moves, painted as the choice says: `alone` and `banded` what a
    // paint takes each way.
    const auto play = [](BandChoice& choice, int frames, std::int64_t alone, std::int64_t banded) {
        std::vector<bool> ways;
        for (int i = 0; i < frames; ++i) {
            const bool in_bands = choice.wants_bands();
            ways.push_back(in_bands);
            choice.painted(in_bands, in_bands ? banded : alone);
        }
        return ways;
    };
    BandChoice choice;
    std::vector<bool> ways = play(choice, 200, 8 * ms, 7 * ms);
    EXPECT_FALSE(ways[0]) << "the first frame alone";
    EXPECT_TRUE(ways[1]) << "bands tried";
    const auto tries = [](const std::vector<bool>& w, std::size_t from) {
        return std::count(w.begin() + std::ptrdiff_t(from), w.end(), true);
    };
    EXPECT_EQ(tries(ways, 2), 3) << "bands that do not pay tried once every " << BandChoice::kTryOtherAfter;
    // The machine grew quiet: the next try pays, and bands stay but for a frame alone now and then.
    ways = play(choice, 200, 8 * ms, 2 * ms);
    const std::size_t first = std::size_t(std::find(ways.begin(), ways.end(), true) - ways.begin());
    ASSERT_LE(first, std::size_t(BandChoice::kTryOtherAfter));
    EXPECT_EQ(std::size_t(std::count(ways.begin() + std::ptrdiff_t(first), ways.end(), false)),
              (ways.size() - first) / (BandChoice::kTryOtherAfter + 1))
        << "a frame alone once every " << BandChoice::kTryOtherAfter << " in bands";
    // Frames that grew quick go back to the UI thread alone within a few tries, for good.
    ways = play(choice, 200, ms, ms / 2);
    EXPECT_EQ(tries(ways, BandChoice::kTryOtherAfter), 0);
}

TEST(PaintPool, RunsEveryBandOnceOnItsThreadsPaintAfterPaint) {
    PaintPool pool(4);
    EXPECT_FALSE(PaintPool::on_band_thread());
    for (int paint = 0; paint < 50; ++paint) {
        const int count = 1 + paint % 9;
        // Runs find the threads just back from the run before, or asleep a while.
        if (paint % 10 == 9) std::this_thread::sleep_for(std::chrono::milliseconds(15));
        std::vector<std::atomic<int>> runs(static_cast<std::size_t>(count));
        std::atomic<bool> on_caller{false};
        std::mutex mutex;
        std::set<std::thread::id> threads;
        const std::thread::id caller = std::this_thread::get_id();
        std::thread::id meanwhile_on;
        // Some runs let the caller take pieces as well: one before its own work, the rest after it.
        const bool caller_too = paint % 4 == 3;
        std::atomic<bool> meanwhile_done{false};
        std::atomic<int> caller_before_meanwhile{0};
        pool.run(
            count,
            [&](int band) {
                ++runs[std::size_t(band)];
                if (std::this_thread::get_id() == caller || !PaintPool::on_band_thread()) {
                    on_caller = true;
                    if (!meanwhile_done) ++caller_before_meanwhile;
                }
                std::lock_guard lock(mutex);
                threads.insert(std::this_thread::get_id());
            },
            [&] {
                meanwhile_on = std::this_thread::get_id();
                meanwhile_done = true;
            },
            caller_too);
        for (int band = 0; band < count; ++band) EXPECT_EQ(runs[std::size_t(band)], 1) << paint << ": band " << band;
        if (!caller_too) EXPECT_FALSE(on_caller) << paint;
        EXPECT_LE(caller_before_meanwhile, 1) << paint;
        EXPECT_EQ(meanwhile_on, caller) << paint << ": the caller's own work runs on the caller";
        EXPECT_LE(threads.size(), caller_too ? 5u : 4u);
    }
}

TEST(PaintPool, GoesRightAfterARun) {
    for (int i = 0; i < 3; ++i) {
        PaintPool pool(3);
        std::atomic<int> ran{0};
        pool.run(3, [&](int) { ++ran; });
        EXPECT_EQ(ran, 3);
    }
}

// A line of glyphs in `font` drawn by `draw_glyph_run` at fractional positions (each glyph at
// another subpixel offset) on a white image.
QImage drawn_glyphs(const QRawFont& font) {
    const QString text = "fn main() { let x = 42; } // a -> b";
    QGlyphRun run;
    run.setRawFont(font);
    const QList<quint32> indexes = font.glyphIndexesForString(text);
    QList<QPointF> positions;
    for (qsizetype i = 0; i < indexes.size(); ++i) positions.push_back(QPointF(2.0 + double(i) * 7.3, font.ascent()));
    run.setGlyphIndexes(indexes);
    run.setPositions(positions);
    QImage image(int(indexes.size()) * 8 + 8, int(font.ascent() + font.descent()) + 4, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setPen(Qt::black);
    draw_glyph_run(painter, QPointF(0, 1), run);
    return image;
}

// Band threads draw a font's glyphs with copies of their own (over faces they make of their own,
// so that new sizes load their glyphs without waiting on each other): at every size, through more
// sizes than a thread keeps, the pixels are the UI thread's.
TEST(PaintPool, BandThreadsDrawGlyphsAsTheUiThreadDoesAtEverySize) {
    ui_test::qt_app();
    std::vector<float> sizes;
    for (int i = 0; i < 40; ++i) sizes.push_back(8.0f + float(i) * 0.5f);
    for (const float size : {12.5f, 10.42f, 8.68f, 12.5f}) sizes.push_back(size);
    for (const bool bold : {false, true}) {
        PaintPool pool(3);
        for (const float size : sizes) {
            QFont font = QGuiApplication::font();
            font.setPixelSize(int(size));
            font.setBold(bold);
            QRawFont raw = QRawFont::fromFont(font);
            raw.setPixelSize(size);
            ASSERT_TRUE(raw.isValid());
            // As a text's shaping notes it.
            PaintPool::prepare_font(raw);
            const QImage expected = drawn_glyphs(raw);
            std::vector<QImage> drawn(3);
            pool.run(3, [&](int band) { drawn[std::size_t(band)] = drawn_glyphs(raw); });
            for (const QImage& image : drawn) EXPECT_TRUE(image == expected) << size << " px" << (bold ? ", bold" : "");
            int inked = 0;
            for (int y = 0; y < expected.height(); ++y)
                for (int x = 0; x < expected.width(); ++x) inked += expected.pixelColor(x, y).lightness() < 128;
            EXPECT_GT(inked, 40) << "no glyphs drawn at " << size << " px";
        }
    }
}

// Band threads and the UI thread paint their bands at once, frame after frame, in text that falls
// back from the window's face to others (CJK, emoji and symbols, from WenQuanYi and Symbola where
// installed) at sizes new in every frame: the band threads make fonts of their own while the UI
// thread loads the same faces' glyphs for its band. Every frame is what the UI thread paints alone,
// and every font a band thread met was noted where its text was shaped, so that no band thread
// read the UI thread's fonts.
TEST(BandFonts, FallbackTextAtNewSizesPaintsInBandsAsTheUiThreadAlone) {
    ui_test::qt_app();
    const Size size{640, 1200};
    {
        App app{std::make_unique<MemoryClipboard>(), true};
        if (paint_bands(int(size.height), app.paint_pool().bands(), 1).size() < 2)
            GTEST_SKIP() << "one paint thread: no bands";
    }
    const std::vector<std::string> lines = {
        "fn main() \xe4\xb8\xad\xe6\x96\x87\xe5\xad\x97 \xf0\x9f\x98\x80 \xe2\xa7\x89 ok",
        "\xe6\xbc\xa2\xe5\xad\x97\xe3\x81\x8b\xe3\x81\xaa \xe2\x9c\x93 \xe2\x98\x85 "
        "\xf0\x9f\x8e\x89\xf0\x9f\x9a\x80",
        "let x = 42; // \xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e \xe2\x86\x92 "
        "\xf0\x9f\x91\x8d",
    };
    int frame = 0;
    TestWindow window(
        [&](Window&) {
            Element root = div().size_full().relative().bg(Rgba{1, 1, 1, 1});
            for (int k = 0; k < 60; ++k)
                root.child(text(lines[std::size_t(k) % lines.size()])
                               .absolute()
                               .left(4 + float(k % 3) * 205.3f)
                               .top(float(k) * 19.7f)
                               .text_size(10.0f + float((k * 7 + frame * 5) % 29) * 0.5f)
                               .text_color(Rgba{0, 0, 0, 1}));
            return root;
        },
        size);
    const std::uint64_t unprepared = PaintPool::unprepared_fonts();
    for (frame = 0; frame < 40; ++frame) {
        // The banded paint comes first, while the UI thread's faces still load this frame's sizes.
        window.window().notify();
        window.window().set_band_painting(true);
        window.window().set_bands_always(true);
        const std::uint64_t bands_before = window.window().band_paints();
        const QImage banded = window.grab();
        ASSERT_GT(window.window().band_paints(), bands_before) << frame;
        window.window().set_band_painting(false);
        const QImage alone = window.grab();
        EXPECT_EQ(ui_test::differing_pixels(alone, banded), 0) << "frame " << frame;
    }
    EXPECT_EQ(PaintPool::unprepared_fonts(), unprepared) << "a band thread met a font its text did not prepare";
}

// The work canvases hand to the frame in their prepare steps runs after every prepare step and
// before any prepaint, every piece once; on the paint threads when the frame has enough of it, on
// the UI thread otherwise; and each handing's `done` after all of it, on the UI thread.
TEST(FrameWork, RunsBetweenThePrepareStepsAndThePrepaints) {
    for (const int pieces : {3, 40}) {
        std::vector<std::string> events;
        std::vector<std::atomic<int>> runs(2 * std::size_t(pieces));
        std::atomic<int> on_paint_threads{0};
        const std::thread::id ui_thread = std::this_thread::get_id();
        const auto view = [&](int index) {
            return canvas([&, index](Bounds, Window&) { events.push_back("prepaint " + std::to_string(index)); },
                          [](Bounds, PaintContext&) {})
                .prepare([&, index](Bounds, Window& window) {
                    events.push_back("prepare " + std::to_string(index));
                    window.add_frame_work(
                        pieces,
                        [&, index](int piece) {
                            ++runs[std::size_t(index * pieces + piece)];
                            if (PaintPool::on_band_thread()) ++on_paint_threads;
                            // The UI thread, taking pieces too, could run them all before a
                            // paint thread wakes: its first piece waits (a while at most) for one.
                            else if (pieces > 3 && index == 0 && piece == 0)
                                for (int i = 0; i < 5000 && on_paint_threads == 0; ++i)
                                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                        },
                        [&, index] {
                            EXPECT_EQ(std::this_thread::get_id(), ui_thread);
                            events.push_back("done " + std::to_string(index));
                        });
                })
                .size_full();
        };
        TestWindow window([&](Window&) { return div().size_full().child(view(0)).child(view(1)); });
        window.draw(true);
        EXPECT_EQ(events,
                  (std::vector<std::string>{"prepare 0", "prepare 1", "done 0", "done 1", "prepaint 0", "prepaint 1"}))
            << pieces;
        for (std::size_t i = 0; i < runs.size(); ++i) EXPECT_EQ(runs[i], 1) << pieces << ": piece " << i;
        // Many pieces go to the paint threads, the UI thread taking some of them too.
        if (window.app().paint_pool().threads() > 1) {
            if (pieces == 3) EXPECT_EQ(on_paint_threads, 0);
            else EXPECT_GT(on_paint_threads, 0) << pieces;
        }
    }
}

}  // namespace
}  // namespace zanfold::ui
