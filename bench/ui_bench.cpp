// Builds, lays out and paints a tree of about 5,000 elements (columns of rows, each row two cells
// with a short text) offscreen, and paints the same texts at the same places straight through
// QPainter from glyph runs shaped once (as the element layer keeps its shaped texts), in the same
// run. Prints milliseconds per frame for both and their ratio, and drawText's figure for scale.
#include <QApplication>
#include <QImage>
#include <QGlyphRun>
#include <QPainter>
#include <QTextLayout>

#include <chrono>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "ui/element_data.h"
#include "ui/test_window.h"
#include "ui/text_system.h"

using namespace zanfold;
using namespace zanfold::ui;

namespace {

constexpr int kColumns = 25;
constexpr int kRowsPerColumn = 40;
constexpr int kFrames = 40;
const Size kWindow{2000, 820};

Element build_tree() {
    Element root =
        div().id("root").size_full().flex_row().gap(2).p(4).bg(rgb(0x0f1115)).text_color(rgb(0xd0d4dc)).text_size(11);
    for (int c = 0; c < kColumns; ++c) {
        Element column = div().id("col", std::uint64_t(c)).flex_col().w(78);
        for (int r = 0; r < kRowsPerColumn; ++r) {
            int n = c * kRowsPerColumn + r;
            column.child(div()
                             .flex_row()
                             .items_center()
                             .gap(4)
                             .h(20)
                             .child(div().p_x(2).child(ui::text("r" + std::to_string(n))))
                             .child(div().grow(1).child(ui::text("v " + std::to_string(n % 97)))));
        }
        root.child(std::move(column));
    }
    return root;
}

struct PlacedText {
    std::string text;
    Point origin;
};

void collect(const Element& e, std::vector<PlacedText>& out) {
    const ElementData& d = e.data();
    if (d.kind == ElementKind::Text) out.push_back({d.text, d.bounds.origin});
    for (const Element& child : e.child_elements()) collect(child, out);
}

std::size_t count(const Element& e) {
    std::size_t n = 1;
    for (const Element& child : e.child_elements()) n += count(child);
    return n;
}

double ms_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    TestWindow window([](Window&) { return build_tree(); }, kWindow);
    QImage image(int(kWindow.width), int(kWindow.height), QImage::Format_ARGB32_Premultiplied);

    // Warm up: the first frame shapes every text once.
    window.draw(true);
    std::size_t elements = count(*window.window().root());

    double build_ms = 0, layout_ms = 0, paint_ms = 0;
    for (int i = 0; i < kFrames; ++i) {
        auto start = std::chrono::steady_clock::now();
        Element tree = build_tree();
        build_ms += ms_since(start);
        (void)tree;
        start = std::chrono::steady_clock::now();
        window.draw(true);  // builds again, lays out, prepaints
        layout_ms += ms_since(start);
        start = std::chrono::steady_clock::now();
        image.fill(Qt::black);
        QPainter painter(&image);
        window.window().paint(painter);
        painter.end();
        paint_ms += ms_since(start);
    }
    double frame_ms = (layout_ms + paint_ms) / kFrames;

    // The same texts, at the same places, in the same font, straight through QPainter. The element
    // layer shapes each text once and keeps it across frames, so the peer does too: every label is
    // laid out once with QTextLayout before the frames, and each frame draws its kept glyph runs.
    std::vector<PlacedText> texts;
    collect(*window.window().root(), texts);
    ResolvedTextStyle style;
    style.size_px = 11;
    QFont font = font_for(style);
    const float line = style.line_height();
    std::vector<QString> labels;
    std::vector<std::pair<QPointF, QList<QGlyphRun>>> shaped;
    for (const PlacedText& t : texts) {
        labels.push_back(QString::fromStdString(t.text));
        QTextLayout layout(labels.back(), font);
        layout.beginLayout();
        QTextLine text_line = layout.createLine();
        text_line.setLineWidth(200);
        layout.endLayout();
        // Centred on the row as AlignVCenter places it.
        const QPointF origin(t.origin.x, t.origin.y + (line - float(text_line.height())) / 2);
        shaped.emplace_back(origin, layout.glyphRuns());
    }
    const QColor color(0xd0, 0xd4, 0xdc);
    double direct_ms = 0, unshaped_ms = 0;
    for (int i = 0; i < kFrames; ++i) {
        auto start = std::chrono::steady_clock::now();
        image.fill(Qt::black);
        QPainter painter(&image);
        painter.setPen(color);
        for (const auto& [origin, runs] : shaped)
            for (const QGlyphRun& run : runs) painter.drawGlyphRun(origin, run);
        painter.end();
        direct_ms += ms_since(start);

        // Beside it, in the same rounds: drawText, which shapes every label again in every frame.
        start = std::chrono::steady_clock::now();
        image.fill(Qt::black);
        QPainter again(&image);
        again.setFont(font);
        again.setPen(color);
        for (std::size_t k = 0; k < texts.size(); ++k)
            again.drawText(QRectF(texts[k].origin.x, texts[k].origin.y, 200, line), Qt::AlignLeft | Qt::AlignVCenter,
                           labels[k]);
        again.end();
        unshaped_ms += ms_since(start);
    }
    direct_ms /= kFrames;
    unshaped_ms /= kFrames;

    std::printf("ui_bench: %zu elements, %zu texts, %d frames at %.0fx%.0f\n", elements, texts.size(), kFrames,
                kWindow.width, kWindow.height);
    std::printf("ui_bench: element layer  %.2f ms/frame (build+layout %.2f, paint %.2f; tree build alone %.2f)\n",
                frame_ms, layout_ms / kFrames, paint_ms / kFrames, build_ms / kFrames);
    std::printf("ui_bench: direct QPainter %.2f ms/frame (texts only, shaped once before the frames)\n", direct_ms);
    std::printf("ui_bench: direct QPainter drawText %.2f ms/frame (shaping every text in every frame; for scale)\n",
                unshaped_ms);
    std::printf("ui_bench: overhead %.2fx (target at most 2x)\n", frame_ms / direct_ms);
    return 0;
}
