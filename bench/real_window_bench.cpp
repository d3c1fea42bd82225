// Typing and scrolling in the project window on a real X display, input to painted frame: a window
// of 1400 x 900 below its menu bar showing a code block with a short comment, an agent block whose
// answer is 200 KB of ordinary Markdown, and a code block with a comment of 1 MiB. Each input is
// posted to the window's canvas as the X server's event reaches it, and timed until the frame it
// asked for has been painted and handed to the X server (a call queued from the paint runs after
// the window's backing store has been flushed).
// - typing: keys typed into the comment editor (its card beside the block) and into the command
//   palette's field;
// - scrolling: wheel turns of three lines over the transcript and over the 1 MiB comment's list,
//   down from the top and back up at the end;
// and beside them, in the same run, the same keys and wheel turns into a bare QPlainTextEdit in a
// window of the same size below a menu bar (the plain editor; scrolled, it holds the 1 MiB text).
// Prints the p50 and p90 of each from interleaved rounds and their ratios to the plain editor's.
// Runs in a child process on a virtual X display of its own (Xvfb); with QT_QPA_PLATFORM=xcb and
// DISPLAY set it runs on that display.
#include <QApplication>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QMainWindow>
#include <QMenuBar>
#include <QAbstractScrollArea>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QWheelEvent>
#include <QWindow>
#include <QProcess>
#include <QProcessEnvironment>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "actions/key_bindings.h"
#include "app/workspace.h"
#include "model/canvas_file.h"
#include "model/secret_store.h"
#include "shell/windows.h"
#include "support/markdown_answers.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/virtual_display.h"
#include "ui/app.h"
#include "ui/window.h"
#include "views/fonts.h"

#include "frame_times.h"

using namespace zanfold;

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kRounds = 8;
constexpr int kKeysPerRound = 25;
constexpr int kScrollsPerRound = 15;
constexpr int kTimeoutMs = 20000;
const QRect kGeometry(0, 0, 1400, 900);
constexpr std::uint64_t kCommentBlock = 1;
constexpr std::uint64_t kComment = 100;

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Notes when a paint of the widget it watches has been handed to the X server: a call queued
// from the paint event runs once the repaint that holds it (and its flush) has ended.
// The paint event itself is run inside the filter, so that its own time is known too.
class FrameWatch : public QObject {
public:
    bool shown = false;
    bool run_inside = true;
    Clock::time_point paint_start, paint_end;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::Paint || paint_end != Clock::time_point{})
            return QObject::eventFilter(watched, event);
        QMetaObject::invokeMethod(
            this, [this] { shown = true; }, Qt::QueuedConnection);
        paint_start = Clock::now();
        // A scroll area's viewport is painted by the scroll area's own filter: it runs as it comes.
        if (!run_inside) {
            paint_end = paint_start;
            return QObject::eventFilter(watched, event);
        }
        watched->removeEventFilter(this);
        static_cast<QObject*>(watched)->event(event);
        paint_end = Clock::now();
        return true;
    }
};

// Where the time of the inputs of one field went, summed.
struct Parts {
    double to_paint_ms = 0;  // from posting the input to the start of the paint event
    double paint_ms = 0;     // the paint event (the frame built and painted)
    double after_ms = 0;     // from its end until the frame was handed to the X server
    int count = 0;
};
Parts* parts_now = nullptr;

bool pump_until(const std::function<bool()>& done) {
    const auto start = Clock::now();
    while (!done()) {
        if (ms_since(start) > kTimeoutMs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
    return true;
}

// Milliseconds from posting `events` to `target` until the next frame of `painted` is shown;
// negative when none came.
double input_to_frame(QWidget* target, QWidget* painted, std::vector<QEvent*> events) {
    FrameWatch watch;
    watch.run_inside = !painted->parentWidget() || !qobject_cast<QAbstractScrollArea*>(painted->parentWidget());
    painted->installEventFilter(&watch);
    const auto start = Clock::now();
    for (QEvent* event : events) QCoreApplication::postEvent(target, event);
    const bool shown = pump_until([&] { return watch.shown; });
    const double ms = ms_since(start);
    painted->removeEventFilter(&watch);
    if (shown && parts_now) {
        const auto between = [](Clock::time_point a, Clock::time_point b) {
            return std::chrono::duration<double, std::milli>(b - a).count();
        };
        parts_now->to_paint_ms += between(start, watch.paint_start);
        parts_now->paint_ms += between(watch.paint_start, watch.paint_end);  // 0: not known
        parts_now->after_ms += between(watch.paint_end, Clock::now());
        ++parts_now->count;
    }
    // The rest of the events the input set going (a second frame, a timer) before the next one.
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    return shown ? ms : -1;
}

double key_to_frame(QWidget* target, QWidget* painted, const QString& text) {
    const int key = text == " " ? Qt::Key_Space : Qt::Key_A + (text.at(0).toLatin1() - 'a');
    return input_to_frame(target, painted,
                          {new QKeyEvent(QEvent::KeyPress, key, Qt::NoModifier, text),
                           new QKeyEvent(QEvent::KeyRelease, key, Qt::NoModifier, text)});
}

// Three wheel lines down (`down`) or up at `at` in `target`.
double wheel_to_frame(QWidget* target, QWidget* painted, QPointF at, bool down) {
    const QPoint angle(0, down ? -120 : 120);
    return input_to_frame(target, painted,
                          {new QWheelEvent(at, target->mapToGlobal(at), QPoint(), angle, Qt::NoButton, Qt::NoModifier,
                                           Qt::NoScrollPhase, false)});
}

QString key_text(int index) {
    static const char* const kWords = "the quick brown fox jumps over a lazy dog ";
    const char c = kWords[index % 42];
    return QString(QChar(c));
}

std::string lines(int seed) {
    std::string text;
    for (int i = 0; i < 40; ++i)
        text += "pub fn item_" + std::to_string(seed * 100 + i) + "(x: u32) -> u32 { x.wrapping_mul(" +
                std::to_string(i) + ") + 7 }\n";
    return text;
}

// About `bytes` of a pasted log: numbered lines of ordinary words.
std::string pasted_text(std::size_t bytes) {
    std::string text;
    for (int line = 0; text.size() < bytes; ++line)
        text += "line " + std::to_string(line) + ": the request took a while and then came back with a reply\n";
    return text;
}

blocks::Block code_block(std::uint64_t id, blocks::WorldRect rect, std::string source, std::string title) {
    return blocks::Block{
        id,
        rect,
        blocks::BlockKind{blocks::CodeBlock{SharedText(std::move(title)), blocks::Language::Rust,
                                            SharedText(std::move(source)), 1, std::nullopt, std::nullopt}},
        {},
        false,
        false};
}

constexpr std::uint64_t kAgent = 2;
constexpr std::uint64_t kBigCommentBlock = 3;

// The canvas: a code block with a short comment on its second line, an agent block with a 200 KB
// Markdown answer, and a code block with a comment of 1 MiB.
std::vector<blocks::Block> canvas_blocks(const std::string& big_comment) {
    using Seg = blocks::AgentSegment;
    blocks::Block code = code_block(kCommentBlock, {{0, 0}, 400, 300}, lines(1), "src/item.rs");
    code.comments.push_back({kComment, 1, 1, "pub fn item_101(x: u32) -> u32 { x.wrapping_mul(1) + 7 }",
                             "Why is this multiplied here? A note", false});
    blocks::AgentBlock answer;
    answer.title = SharedText("Agent");
    answer.view_mode = blocks::AgentViewMode::Markdown;
    answer.messages = {{blocks::ChatRole::User, {Seg{Seg::Text{"Write it all down"}}}},
                       {blocks::ChatRole::Assistant, {Seg{Seg::Text{testing::answer_of_size(200 * 1024)}}}}};
    blocks::Block agent{kAgent, {{760, 0}, 580, 780}, blocks::BlockKind{std::move(answer)}, {}, false, false};
    blocks::Block big = code_block(kBigCommentBlock, {{0, 380}, 400, 400}, lines(2), "src/big.rs");
    big.comments.push_back(
        {kComment + 1, 1, 1, "pub fn item_201(x: u32) -> u32 { x.wrapping_mul(1) + 7 }", big_comment, false});
    return {code, agent, big};
}

struct Field {
    const char* name;
    std::vector<double> ms;
    Parts parts;
};

int measure() {
    testing::TempDir dir;
    const std::filesystem::path project = dir.path() / "project";
    std::filesystem::create_directories(project);
    testing::ScopedEnv home("HOME", dir.path().string());
    secrets::use_process_store(std::make_shared<secrets::MemoryStore>());
    const std::string big_comment = pasted_text(1 << 20);
    const std::vector<blocks::Block> list = canvas_blocks(big_comment);
    if (!persist::save(project / "canvas.zanfold", {{-40, -40}, 1.0f}, list)) return 1;

    ui::App app;
    actions::install_default_key_bindings(app);
    windows::Shell shell{app, [] {}};
    shell.install_menus();
    windows::open_project_window_full(shell, project, std::nullopt, false, true);
    if (shell.windows().size() != 1) return 1;
    windows::ProjectWindow& window = *shell.windows().front();
    window.setGeometry(kGeometry);
    window.show();
    QWidget* canvas = window.centralWidget();
    app::Workspace& ws = window.workspace();
    if (!pump_until([&] {
            return window.windowHandle() && window.windowHandle()->isExposed() &&
                   ws.canvas().blocks().size() == list.size() && !window.menuBar()->actions().isEmpty();
        })) {
        std::printf(
            "real_window_bench: the project window never showed its canvas (exposed %d, loading %d, %zu "
            "blocks, menus %d)\n",
            window.windowHandle() && window.windowHandle()->isExposed(), ws.canvas_loading(),
            ws.canvas().blocks().size(), !window.menuBar()->actions().isEmpty());
        return 1;
    }

    QMainWindow plain_window;
    plain_window.menuBar()->addMenu("File");
    plain_window.menuBar()->addMenu("Edit");
    auto* plain = new QPlainTextEdit;
    plain->setPlainText("Why is this multiplied here? A note");
    plain_window.setCentralWidget(plain);
    plain_window.setGeometry(kGeometry.translated(0, 0));
    plain_window.show();
    if (!pump_until([&] { return plain_window.windowHandle() && plain_window.windowHandle()->isExposed(); })) return 1;
    plain->moveCursor(QTextCursor::End);

    Field comment{"comment editor", {}}, palette{"palette", {}}, bare{"plain editor (QPlainTextEdit)", {}};
    int typed = 0;
    const auto type_into = [&](Field& field, QWidget* target, QWidget* painted) {
        parts_now = &field.parts;
        for (int i = 0; i < kKeysPerRound; ++i) {
            const double ms = key_to_frame(target, painted, key_text(typed++));
            if (ms >= 0) field.ms.push_back(ms);
        }
        parts_now = nullptr;
    };
    for (int round = 0; round < kRounds; ++round) {
        // The comment editor, opened on the comment (its body selected, the first key replaces it).
        window.raise();
        window.activateWindow();
        ws.start_edit_comment(kCommentBlock, kComment);
        pump_until([&] { return !window.element_window().needs_frame(); });
        type_into(comment, canvas, canvas);
        ws.cancel_edit_comment(kComment);
        // The command palette, opened with its key, its field holding the typed query.
        ws.show_palette();
        pump_until([&] { return !window.element_window().needs_frame(); });
        type_into(palette, canvas, canvas);
        ws.hide_palette();
        pump_until([&] { return !window.element_window().needs_frame(); });
        // The plain editor.
        plain_window.raise();
        plain_window.activateWindow();
        plain->setFocus();
        type_into(bare, plain, plain->viewport());
    }

    // Scrolling: wheel turns down from the top, kScrollsPerRound of them, then as many back up.
    Field transcript{"transcript 200 KB Markdown", {}}, card{"comment card 1 MiB", {}},
        plain_scroll{"plain editor 1 MiB (QPlainTextEdit)", {}};
    const auto centre_of = [&](const ui::ElementId& id) -> std::optional<QPointF> {
        const ui::Element* e = window.element_window().find(id);
        if (!e) return std::nullopt;
        const ui::Bounds b = e->bounds();
        return QPointF(b.left() + b.size.width / 2, b.top() + std::min(b.size.height / 2, 200.0f));
    };
    const auto scroll_over = [&](Field& field, QWidget* target, QWidget* painted, QPointF at) {
        parts_now = &field.parts;
        for (int i = 0; i < 2 * kScrollsPerRound; ++i) {
            const double ms = wheel_to_frame(target, painted, at, i < kScrollsPerRound);
            if (ms >= 0) field.ms.push_back(ms);
        }
        parts_now = nullptr;
    };
    plain->setPlainText(QString::fromStdString(big_comment));
    plain->moveCursor(QTextCursor::Start);
    ws.start_edit_comment(kCommentBlock, kComment);  // opened and closed, so nothing has the keyboard
    ws.cancel_edit_comment(kComment);
    pump_until([&] { return !window.element_window().needs_frame(); });
    const std::optional<QPointF> over_transcript = centre_of(ui::ElementId("agent-scroll", kAgent));
    const std::optional<QPointF> over_card = centre_of(ui::ElementId("comments-list", kBigCommentBlock));
    if (!over_transcript || !over_card) {
        std::printf("real_window_bench: the transcript or the comment list is not drawn\n");
        return 1;
    }
    for (int round = 0; round < kRounds; ++round) {
        window.raise();
        scroll_over(transcript, canvas, canvas, *over_transcript);
        scroll_over(card, canvas, canvas, *over_card);
        plain_window.raise();
        scroll_over(plain_scroll, plain->viewport(), plain->viewport(), QPointF(400, 300));
    }

    std::printf("real_window_bench: input to painted frame on a real X display, %d interleaved rounds\n", kRounds);
    const auto print = [](const Field& field, const Field& peer, const char* what) {
        const double p50 = bench::p50(field.ms), p90 = bench::p90(field.ms);
        std::printf("  %-38s p50 %6.2f ms  p90 %6.2f ms  (%.1fx, %.1fx the plain editor's)  %zu %s\n", field.name, p50,
                    p90, p50 / bench::p50(peer.ms), p90 / bench::p90(peer.ms), field.ms.size(), what);
        const double n = std::max(1, field.parts.count);
        std::printf("  %-38s   (mean: %.2f ms to the paint, %.2f ms painting, %.2f ms to the X server)\n", "",
                    field.parts.to_paint_ms / n, field.parts.paint_ms / n, field.parts.after_ms / n);
    };
    std::printf("typing, %d keys a round:\n", kKeysPerRound);
    for (const Field* field : {&comment, &palette, &bare}) print(*field, bare, "keys");
    std::printf("scrolling, %d wheel turns of three lines down and as many up a round:\n", kScrollsPerRound);
    for (const Field* field : {&transcript, &card, &plain_scroll}) print(*field, plain_scroll, "turns");
    std::fflush(stdout);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") || qEnvironmentVariableIsEmpty("DISPLAY")) {
        // A virtual X display of its own, and this program again as a child on it.
        QCoreApplication core(argc, argv);
        testing::VirtualDisplay x;
        if (x.display.isEmpty()) {
            std::printf("real_window_bench: no virtual X display (%s)\n", qPrintable(x.error.trimmed()));
            return 0;
        }
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "xcb");
        env.insert("DISPLAY", x.display);
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::ForwardedChannels);
        child.start(QCoreApplication::applicationFilePath(), {});
        if (!child.waitForFinished(600000)) {
            child.kill();
            child.waitForFinished(5000);
            std::printf("real_window_bench: the run on the virtual display did not end\n");
            return 1;
        }
        return child.exitCode();
    }
    QApplication qapp(argc, argv);
    fonts::register_fonts(qapp);
    return measure();
}
