// The three views in a window: what their prepaint shapes and caches, when the caches are
// rebuilt, what their paint stores for hit tests, bad input, and one offscreen picture.
#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <QSemaphore>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

#include "views/view_paint.h"
#include "base/perf.h"
#include "rt/runtime.h"
#include "support/highlight_jobs.h"
#include "support/scoped_env.h"
#include "ui/test_window.h"
#include "views_test_support.h"

namespace zanfold::views {
namespace {

using views_test::code_view;
using views_test::diff_view;

// The work counters count only with performance logging on, which is read once per process:
// read it with ZF_PERF set before any test runs; the variable itself does not outlive the read.
const bool perf_logging_on = [] {
    const testing::ScopedEnv on("ZF_PERF", "1");
    return perf::enabled();
}();

class Views : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(perf_logging_on && perf::enabled());
        views_test::app();
    }
    // Renders `make()` into a window with the view's body at (20, 30), `width` × `height`, and grabs it.
    QImage paint(const std::function<ui::Element()>& make, float width = 400, float height = 300) {
        ui::TestWindow window(
            [&](ui::Window&) {
                return ui::div()
                    .size_full()
                    .bg(Theme::dark()[Slot::Canvas])
                    .child(ui::div().absolute().left(20).top(30).w(width).h(height).child(make()));
            },
            {480, 360});
        return window.grab();
    }
};

// ---- Row window and caches ------------------------------------------------------------------------

TEST_F(Views, OnlyRowsOfTheRowWindowAreShapedAndEachOnlyOnce) {
    auto render = render_cache::new_render_cache();
    CodeView view = code_view(views_test::numbered_lines(10000), blocks::Language::Rust, render);
    perf::take(perf::SHAPE);
    CodePrepaint first = view.prepaint();
    const CodeRenderCache* entry = render->find(view.block_id);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->row_count(), 10000u);
    EXPECT_EQ(entry->shaped_count(), 27u);  // rows 0 to 26
    EXPECT_NE(first.shaped[26], nullptr);
    EXPECT_EQ(first.shaped[27], nullptr);
    EXPECT_EQ(perf::take(perf::SHAPE).count, 1u);  // one unit per prepaint

    view.prepaint();  // nothing new in the window
    EXPECT_EQ(entry->shaped_count(), 27u);
    EXPECT_EQ(perf::take(perf::SHAPE).count, 0u);

    view.metrics.scroll = 17 * 5000;  // rows 4991 to 5026
    CodePrepaint later = view.prepaint();
    EXPECT_EQ(entry->shaped_count(), 27u + 36u);
    EXPECT_NE(later.shaped[4991], nullptr);
    EXPECT_EQ(later.shaped[4990], nullptr);
    EXPECT_EQ(later.shaped[5026 + 1], nullptr);
    EXPECT_NE(later.shaped[3], nullptr);  // shaped earlier, kept
}

TEST_F(Views, AViewOutsideTheWindowShapesNothingUntilItComesIntoView) {
    auto render = render_cache::new_render_cache();
    const CodeView view = code_view(views_test::numbered_lines(200), blocks::Language::PlainText, render);
    float left = 700;  // right of the 480-wide window
    ui::TestWindow window(
        [&](ui::Window&) {
            return ui::div().size_full().child(
                ui::div().absolute().left(left).top(30).w(400).h(300).child(CodeView(view).element()));
        },
        {480, 360});
    window.draw(true);
    const CodeRenderCache* entry = render->find(view.block_id);
    EXPECT_TRUE(entry == nullptr || entry->shaped_count() == 0u);

    left = 20;
    window.draw(true);
    entry = render->find(view.block_id);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->shaped_count(), 27u);  // the rows of its row window
}

TEST_F(Views, CodeCacheRehighlightsAndReshapesOnlyWhenItsInputsChange) {
    const struct {
        const char* change;
        std::function<void(CodeView&)> apply;
        bool rehighlights;
        bool reshapes;
    } cases[] = {
        {"nothing", [](CodeView&) {}, false, false},
        {"source", [](CodeView& v) { v.text = SharedText("fn other() {}\n"); }, true, true},
        {"language", [](CodeView& v) { v.language = blocks::Language::Go; }, true, true},
        {"slot 9", [](CodeView& v) { v.theme[Slot::Text] = rgba_hex("ff0000"); }, true, true},
        {"slot 32", [](CodeView& v) { v.theme[Slot::SyntaxKeyword] = rgba_hex("ff0000"); }, true, true},
        {"slot 5", [](CodeView& v) { v.theme[Slot::Sunken] = rgba_hex("ff0000"); }, false, false},
        {"slot 13", [](CodeView& v) { v.theme[Slot::LineNumber] = rgba_hex("ff0000"); }, false, false},
        {"font size", [](CodeView& v) { v.metrics.font_size = 15; }, false, true},
        {"font family", [](CodeView&) { fonts::set_mono_family("Lilex"); }, false, true},
        {"scroll and size",
         [](CodeView& v) {
             v.metrics.scroll = 3;
             v.metrics.width = 100;
         },
         false, false},
    };
    for (const auto& c : cases) {
        fonts::set_mono_family(fonts::kDefaultMonoFamily);
        auto render = render_cache::new_render_cache();
        CodeView view = code_view("fn main() {\n    let x = 1;\n}\n", blocks::Language::Rust, render);
        view.prepaint();
        ASSERT_TRUE(testing::wait_for_runs(render, view.block_id)) << c.change;
        CodePrepaint before = view.prepaint();
        const std::vector<highlight::HighlightRun> runs = render->find(view.block_id)->runs;
        c.apply(view);
        CodePrepaint after = view.prepaint();
        // New runs are asked for exactly when they would differ; meanwhile the rows are plain.
        EXPECT_EQ(!render->find(view.block_id)->runs_ready(), c.rehighlights) << c.change;
        EXPECT_EQ(after.shaped[0] != before.shaped[0], c.reshapes) << c.change;
        if (!c.rehighlights) {
            EXPECT_EQ(render->find(view.block_id)->runs, runs) << c.change;
        }
    }
    fonts::set_mono_family(fonts::kDefaultMonoFamily);
}

// Zooming changes the font size: rows shaped for the last few sizes stay, so that zooming back
// finds them shaped; a size left behind by more sizes than are kept is shaped again.
TEST_F(Views, RowsShapedForRecentFontSizesComeBackWithTheirSize) {
    auto render = render_cache::new_render_cache();
    CodeView view = code_view(views_test::numbered_lines(100), blocks::Language::Rust, render);
    const auto at_size = [&](float size) {
        view.metrics.font_size = size;
        perf::take(perf::SHAPE);
        CodePrepaint pre = view.prepaint();
        return std::pair{pre.shaped[0], perf::take(perf::SHAPE).count};
    };
    const auto [first, first_units] = at_size(12.5f);
    EXPECT_EQ(first_units, 1u);
    at_size(15.0f);
    const auto [again, again_units] = at_size(12.5f);
    EXPECT_EQ(again, first) << "the rows of 12.5 px were shaped again";
    EXPECT_EQ(again_units, 0u);
    for (std::size_t i = 0; i <= kKeptShapings; ++i) at_size(16.0f + float(i));
    const auto [later, later_units] = at_size(12.5f);
    EXPECT_NE(later, first) << "a size left long ago is still kept";
    EXPECT_EQ(later_units, 1u);
    // A new text forgets every size.
    view.text = SharedText("fn other() {}\n");
    at_size(15.0f);
    EXPECT_TRUE(render->find(view.block_id)->kept.empty());
}

TEST_F(Views, DiffCacheResplitsOnTextColoursButNotOnBackgrounds) {
    const struct {
        Slot slot;
        bool resplits;
    } cases[] = {{Slot::Text, true},        {Slot::TextSecondary, true}, {Slot::AddedText, true},
                 {Slot::DangerText, true},  {Slot::HunkText, true},      {Slot::AddedFill, false},
                 {Slot::DangerFill, false}, {Slot::HunkFill, false}};
    for (const auto& c : cases) {
        auto render = render_cache::new_render_cache();
        DiffView view = diff_view("diff --git a/x b/x\n@@ -1 +1 @@\n-old\n+new\n ctx\n", render);
        DiffPrepaint before = view.prepaint();
        const std::uint64_t fp = render->find(view.block_id)->content_fp;
        view.theme[c.slot] = rgba_hex("123456");
        DiffPrepaint after = view.prepaint();
        EXPECT_EQ(render->find(view.block_id)->content_fp != fp, c.resplits) << slot_index(c.slot);
        EXPECT_EQ(after.shaped[2] != before.shaped[2], c.resplits) << slot_index(c.slot);
    }
    DiffView view = diff_view("diff --git a/x b/x\r\n@@ -1 +1 @@\r\n-old\r\n+new\r\n ctx\r\n");
    DiffPrepaint pre = view.prepaint();
    EXPECT_EQ(pre.lines->texts(),
              (std::vector<std::string>{"diff --git a/x b/x", "@@ -1 +1 @@", "-old", "+new", " ctx"}));
    EXPECT_EQ(pre.kinds, (std::vector<DiffLineKind>{DiffLineKind::FileHeader, DiffLineKind::Hunk, DiffLineKind::Removed,
                                                    DiffLineKind::Added, DiffLineKind::Context}));
}

TEST_F(Views, RemovingABlockDropsItsEntries) {
    auto render = render_cache::new_render_cache();
    auto layout = layout_cache::new_cache();
    paint([&] { return code_view("a\nb\n", blocks::Language::PlainText, render, layout).element(); });
    ASSERT_NE(render->find(7), nullptr);
    ASSERT_NE(layout->find(7), nullptr);
    render->remove(7);
    layout->remove(7);
    EXPECT_EQ(render->find(7), nullptr);
    EXPECT_EQ(layout->find(7), nullptr);
}

// ---- What paint stores ------------------------------------------------------------------------------

TEST_F(Views, PaintStoresTheLayoutThatHitTestsRead) {
    auto layouts = layout_cache::new_cache();
    const struct {
        const char* view;
        std::function<ui::Element()> make;
        std::uint64_t block_id;
        float top_inset;
        float text_x;
        std::size_t rows;
    } cases[] = {
        {"code",
         [&] {
             auto v = code_view("fn a() {}\nlet b = 2;\n", blocks::Language::Rust, render_cache::new_render_cache(),
                                layouts);
             v.metrics.scroll = 4;
             return std::move(v).element();
         },
         7, 6, 20 + 48 + 8, 2},
        {"diff",
         [&] {
             auto v = diff_view("+added\n-removed\n", render_cache::new_render_cache(), layouts);
             v.metrics.scroll = 4;
             return std::move(v).element();
         },
         8, 6, 20 + 10, 2},
        {"plain",
         [&] {
             PlainTextView v;
             v.block_id = 9;
             v.text = SharedText("one two three\n\nfour");
             v.layout_cache = layouts;
             v.theme = Theme::dark();
             v.metrics.width = 400;
             v.metrics.height = 300;
             v.metrics.scroll = 4;
             return std::move(v).element();
         },
         9, 12, 20 + 14, 3},
        {"empty diff",
         [&] {
             auto v = diff_view("", render_cache::new_render_cache(), layouts);
             v.block_id = 10;
             return std::move(v).element();
         },
         10, 6, 20 + 10, 0},
    };
    for (const auto& c : cases) {
        paint(c.make);
        const TextLayout* layout = layouts->find(c.block_id);
        ASSERT_NE(layout, nullptr) << c.view;
        EXPECT_EQ(layout->origin, (ui::Point{20, 30})) << c.view;
        EXPECT_EQ(layout->size, (ui::Size{400, 300})) << c.view;
        EXPECT_EQ(layout->top_inset, c.top_inset) << c.view;
        EXPECT_EQ(layout->text_x, c.text_x) << c.view;
        EXPECT_EQ(layout->row_count(), c.rows) << c.view;
        if (c.rows == 0) {
            EXPECT_EQ(layout->hit_test(100, 100), (TextPosition{0, 0})) << c.view;
            continue;
        }
        EXPECT_EQ(layout->scroll, 4) << c.view;
        // The middle of row 1 at the text's left edge, and far right of it.
        const float row1 = 30 + c.top_inset - 4 + 17 * 1.5f;
        EXPECT_EQ(layout->hit_test(c.text_x - 5, row1), (TextPosition{1, 0})) << c.view;
        const TextPosition end = layout->hit_test(c.text_x + 1000, row1);
        EXPECT_EQ(end.row, 1u) << c.view;
        EXPECT_EQ(end.byte, layout->row_text(1).size()) << c.view;
        EXPECT_EQ(layout->hit_test(c.text_x + 1000, 1000).row, c.rows - 1) << c.view;
    }
}

// ---- Bad input ----------------------------------------------------------------------------------

TEST_F(Views, BadInputRendersWithoutShapingRowsOutOfView) {
    std::string big;
    while (big.size() < 2u * 1024 * 1024) big += "fn line() { let s = \"text\"; }\n";
    const struct {
        const char* input;
        std::string text;
        float font_size, line_height, width, height, scroll;
    } cases[] = {
        {"2 MiB source", big, 12.5f, 17, 400, 300, 0},
        {"2 MiB source scrolled far", big, 12.5f, 17, 400, 300, 1e7f},
        {"100,000-character line", std::string(100000, 'x') + "\nnext\n", 12.5f, 17, 400, 300, 0},
        {"CRLF and CR", "a\r\nb\rc\r\n\r\n", 12.5f, 17, 400, 300, 0},
        {"tabs", "\tone\n\t\ttwo\tthree\n", 12.5f, 17, 400, 300, 0},
        {"invalid UTF-8", "ok \xff\xfe bad \xe2\x82\n\xc3\n\xf0\x9f\x98", 12.5f, 17, 400, 300, 0},
        {"zero-size body", big, 12.5f, 17, 0, -30, 0},
        {"huge zoom", "fn main() {}\nlet x = 1;\n", 1250, 1700, 40000, 30000, 0},
        {"tiny metrics", big, 0.01f, 0.01f, 400, 300, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        auto render = render_cache::new_render_cache();
        auto layouts = layout_cache::new_cache();
        const auto set = [&](auto& v) {
            v.metrics.font_size = c.font_size;
            v.metrics.line_height = c.line_height;
            v.metrics.width = c.width;
            v.metrics.height = c.height;
            v.metrics.scroll = c.scroll;
        };
        CodeView code = code_view(c.text, blocks::Language::Rust, render, layouts);
        set(code);
        DiffView diff = diff_view(c.text, render, layouts);
        set(diff);
        PlainTextView plain;
        plain.block_id = 9;
        plain.text = SharedText(c.text);
        plain.layout_cache = layouts;
        set(plain);
        const float body_width = std::max(0.0f, std::min(c.width, 440.0f));
        const float body_height = std::max(0.0f, std::min(c.height, 320.0f));
        paint([&] { return ui::div().size_full().child(CodeView(code).element()); }, body_width, body_height);
        paint([&] { return ui::div().size_full().child(DiffView(diff).element()); }, body_width, body_height);
        paint([&] { return ui::div().size_full().child(PlainTextView(plain).element()); }, body_width, body_height);
        for (std::uint64_t id : {7u, 8u}) {
            const CodeRenderCache* entry = render->find(id);
            ASSERT_NE(entry, nullptr);
            const auto window = row_window(entry->row_count(), c.scroll, c.line_height, c.height);
            EXPECT_LE(entry->shaped_count(), window ? window->last - window->first + 1 : 0) << id;
        }
        const TextLayout* plain_layout = layouts->find(9);
        ASSERT_NE(plain_layout, nullptr);
        const std::size_t plain_shaped = plain_layout->shaped.size();
        const auto window = row_window(plain_layout->row_count(), c.scroll, c.line_height, c.height, kPlainTopInset);
        EXPECT_LE(plain_shaped, window ? window->last - window->first + 1 : 0);
    }
}

// ---- The picture ----------------------------------------------------------------------------------

// Whether two colours are within a small distance per channel.
bool near(const QColor& a, Rgba b, float tolerance = 0.02f) {
    return std::abs(float(a.redF()) - b.r) <= tolerance && std::abs(float(a.greenF()) - b.g) <= tolerance &&
           std::abs(float(a.blueF()) - b.b) <= tolerance;
}

// Whether some pixel of the image inside [left, right] × [top, bottom) is mostly red.
bool has_red_pixel(const QImage& image, int left, int right, int top, int bottom) {
    for (int x = left; x <= right; ++x)
        for (int y = top; y < bottom; ++y) {
            const QColor c = image.pixelColor(x, y);
            if (c.redF() > 0.5 && c.greenF() < 0.2 && c.blueF() < 0.2) return true;
        }
    return false;
}

// The first frame draws the rows plain (the runs are made on a worker); once they arrive the
// view is told and the next frame draws the keyword in its colour.
TEST_F(Views, OffscreenPictureOfAHighlightedBlock) {
    // Opaque, far-apart colours so that pixels name what was painted there.
    Theme theme = Theme::dark();
    theme[Slot::Canvas] = rgba_hex("000000");
    theme[Slot::Sunken] = rgba_hex("0000ff");         // gutter
    theme[Slot::Selection] = rgba_hex("00ff00");      // band and selections
    theme[Slot::SyntaxKeyword] = rgba_hex("ff0000");  // keywords
    theme[Slot::Text] = rgba_hex("ffffff");
    auto layouts = layout_cache::new_cache();
    auto render = render_cache::new_render_cache();
    CodeView view = code_view("fn main() {\n    return;\n}\n", blocks::Language::Rust, render, layouts);
    view.theme = theme;
    view.highlight_range = std::array<std::uint32_t, 2>{3, 3};  // the third line
    int arrivals = 0;
    view.runs_arrived = [&] { ++arrivals; };
    blocks::Comment comment;
    comment.start_line = 1;
    comment.end_line = 1;
    view.comments = {comment};
    const QImage plain = paint([&] { return CodeView(view).element(); });
    ASSERT_TRUE(testing::wait_for_runs(render, view.block_id));
    EXPECT_EQ(arrivals, 1);
    QImage image = paint([&] { return CodeView(view).element(); });
    image.save(QString::fromStdString(std::string(ZANFOLD_BINARY_DIR) + "/views_code_block.png"), "PNG");

    const int left = 20, top = 30;
    const auto row_middle = [&](int row) { return top + 6 + 17 * row + 8; };
    // The gutter below the rows, and the canvas right of the text on row 0.
    EXPECT_TRUE(near(image.pixelColor(left + 20, top + 200), theme[Slot::Sunken]));
    EXPECT_TRUE(near(image.pixelColor(left + 300, row_middle(0)), Theme::dark()[Slot::Canvas]));
    // The band over row 2, across the gutter too.
    EXPECT_TRUE(near(image.pixelColor(left + 300, row_middle(2)), theme[Slot::Selection]));
    EXPECT_TRUE(near(image.pixelColor(left + 40, row_middle(2)), theme[Slot::Selection]));
    // The comment bar on row 1's left edge.
    EXPECT_TRUE(near(image.pixelColor(left + 1, row_middle(1)), kMarkerBarColor));
    EXPECT_FALSE(near(image.pixelColor(left + 1, row_middle(0)), kMarkerBarColor));
    // The keyword "fn": plain in the first frame, red once the runs are in.
    const TextLayout* layout = layouts->find(view.block_id);
    ASSERT_NE(layout, nullptr);
    const int fn_left = int(layout->text_x), fn_right = int(layout->text_x + layout->shaped[0]->x_for_index(2));
    EXPECT_FALSE(has_red_pixel(plain, fn_left, fn_right, top + 6, top + 23));
    EXPECT_TRUE(has_red_pixel(image, fn_left, fn_right, top + 6, top + 23));
}

// ---- Highlighting off the UI thread ---------------------------------------------------------------

// Highlight jobs never wait on the workers that serve sockets and children: with both held, a
// block's runs still arrive.
TEST_F(Views, HighlightJobsRunWhileTheWorkersAreBusy) {
    struct Gates {
        QSemaphore started, go;
    };
    auto gates = std::make_shared<Gates>();  // shared with the held workers
    for (int i = 0; i < rt::Runtime::kWorkerCount; ++i) {
        rt::RUNTIME->worker(i).post([gates] {
            gates->started.release();
            gates->go.acquire();
        });
    }
    ASSERT_TRUE(gates->started.tryAcquire(rt::Runtime::kWorkerCount, 10000));
    auto render = render_cache::new_render_cache();
    CodeView view = code_view("fn held() { 1 }\n", blocks::Language::Rust, render);
    view.prepaint();
    EXPECT_TRUE(testing::wait_for_runs(render, view.block_id, 10000));
    gates->go.release(rt::Runtime::kWorkerCount);
    ASSERT_TRUE(render->find(view.block_id));
    EXPECT_EQ(render->find(view.block_id)->runs,
              highlight::highlight("fn held() { 1 }\n", blocks::Language::Rust, view.theme));
}

// Newer texts of a block supersede older ones: one job runs, one request waits (the newest), and
// the runs that end up in the entry are those of the last text, stored once.
TEST_F(Views, ANewerTextSupersedesTheJobInFlight) {
    auto render = render_cache::new_render_cache();
    CodeView view = code_view(views_test::numbered_lines(2000), blocks::Language::Rust, render);
    int arrivals = 0;
    view.runs_arrived = [&] { ++arrivals; };
    view.prepaint();
    const CodeRenderCache* entry = render->find(view.block_id);
    ASSERT_NE(entry, nullptr);
    EXPECT_FALSE(entry->runs_ready());
    EXPECT_TRUE(entry->runs.empty());
    const std::uint64_t first_job = entry->job_in_flight;
    EXPECT_NE(first_job, 0u);
    const std::string last = "fn last() { \"text\" }\n// end\n";
    for (const std::string& text : {std::string("let a = 1;\n"), std::string("let b = 2;\n"), last}) {
        view.text = SharedText(text);
        CodePrepaint pre = view.prepaint();
        EXPECT_EQ(pre.lines->size(), text == last ? 2u : 1u) << "rows are split at once";
    }
    EXPECT_EQ(entry->job_in_flight, first_job) << "a second job started beside the first";
    ASSERT_TRUE(entry->job_waiting);
    EXPECT_EQ(entry->job_waiting->text.view(), last);

    ASSERT_TRUE(testing::wait_for_runs(render, view.block_id));
    EXPECT_EQ(entry->runs, highlight::highlight(last, blocks::Language::Rust, view.theme));
    EXPECT_EQ(arrivals, 1);
    EXPECT_EQ(entry->job_in_flight, 0u);
    EXPECT_FALSE(entry->job_waiting);
    // The next frame shapes the rows again, now in colour.
    const std::uint64_t revision = entry->revision;
    perf::take(perf::SHAPE);
    view.prepaint();
    EXPECT_EQ(perf::take(perf::SHAPE).count, 1u);
    EXPECT_EQ(entry->revision, revision);
}

// A result for a block whose entry went meanwhile is dropped: it neither brings the entry back nor
// lands in a new entry of that block made for another text.
TEST_F(Views, ResultsForGoneBlocksOrOtherTextsAreDropped) {
    auto render = render_cache::new_render_cache();
    int arrivals = 0;
    CodeView old_view = code_view(views_test::numbered_lines(2000), blocks::Language::Rust, render);
    old_view.runs_arrived = [&] { ++arrivals; };
    old_view.prepaint();
    render->remove(old_view.block_id);
    ASSERT_TRUE(testing::drain_highlight_jobs());
    EXPECT_EQ(render->find(old_view.block_id), nullptr);
    EXPECT_EQ(arrivals, 0);

    old_view.prepaint();
    render->remove(old_view.block_id);
    CodeView new_view = code_view("fn other() {}\n", blocks::Language::Rust, render);
    new_view.prepaint();
    ASSERT_TRUE(testing::drain_highlight_jobs());
    ASSERT_TRUE(testing::wait_for_runs(render, new_view.block_id));
    EXPECT_EQ(render->find(new_view.block_id)->runs,
              highlight::highlight("fn other() {}\n", blocks::Language::Rust, new_view.theme));
    EXPECT_EQ(arrivals, 0);

    // Plain text needs no job: its rows are final in the first frame.
    CodeView plain = code_view("plain words\n", blocks::Language::PlainText, render);
    plain.block_id = 11;
    plain.prepaint();
    EXPECT_TRUE(render->find(11)->runs_ready());
    EXPECT_EQ(render->find(11)->job_in_flight, 0u);
}

// A view of many rows holds about what it shows: scrolled far and back, the rows held stay near the
// row window, every row of the window is shaped, and the text's rows are read from the text.
TEST_F(Views, ALongViewKeepsAboutItsRowWindowShapedWhereverItIsScrolled) {
    auto render = render_cache::new_render_cache();
    CodeView view = code_view(views_test::numbered_lines(200000), blocks::Language::PlainText, render);
    const float line = view.metrics.line_height;
    // Down screen by screen past the bound, a jump to the end, and back to the start.
    std::vector<std::size_t> tops;
    for (std::size_t top = 0; top <= 3000; top += 30) tops.push_back(top);
    for (const std::size_t top : {199990, 90000, 120, 0}) tops.push_back(top);
    for (const std::size_t top : tops) {
        SCOPED_TRACE(top);
        view.metrics.scroll = line * float(top);
        const CodePrepaint pre = view.prepaint();
        const CodeRenderCache* entry = render->find(view.block_id);
        ASSERT_NE(entry, nullptr);
        const auto window = metrics_row_window(entry->row_count(), view.metrics);
        ASSERT_TRUE(window);
        for (std::size_t row = window->first; row <= window->last; ++row) {
            ASSERT_NE(pre.shaped[row], nullptr) << row;
            EXPECT_EQ(pre.shaped[row]->text(), (*pre.lines)[row]);
        }
        EXPECT_LE(entry->shaped.size(), kMaxShapedRows + (window->last - window->first + 1));
    }
}

// A text too large to highlight is drawn plain from the first frame, and no worker is asked.
TEST_F(Views, ATextTooLargeToHighlightIsDrawnPlainWithoutAJob) {
    auto render = render_cache::new_render_cache();
    std::string text;
    while (text.size() <= kMaxHighlightBytes) text += "fn large() { let x = \"text\"; }\n";
    CodeView view = code_view(std::move(text), blocks::Language::Rust, render);
    const CodePrepaint pre = view.prepaint();
    const CodeRenderCache* entry = render->find(view.block_id);
    ASSERT_NE(entry, nullptr);
    EXPECT_TRUE(entry->runs_ready());
    EXPECT_TRUE(entry->runs.empty());
    EXPECT_EQ(entry->job_in_flight, 0u);
    EXPECT_NE(pre.shaped[0], nullptr);
}

}  // namespace
}  // namespace zanfold::views
