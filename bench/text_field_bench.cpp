// Whole frames (tree build, layout, prepaint and paint offscreen) of a window showing one
// multi-line text field the size of a comment editor, driven through real events: the text pasted
// with Ctrl+V from the in-memory clipboard, then
// - "typing": one key typed at the text's end before each frame;
// - "scrolling": the field scrolled down by three wheel lines before each frame, from its top.
// Prints the 90th percentile and the mean frame of a field holding a pasted log of 1 MiB beside the
// same for a small field of a few lines, and the same for a single-line field holding one line of
// 1 MiB (typing only). Big and small frames alternate in interleaved rounds, so that a shared
// machine's load falls on both alike.
#include <QApplication>
#include <QImage>
#include <QPainter>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "actions/key_bindings.h"
#include "frame_times.h"
#include "ui/app.h"
#include "ui/test_window.h"
#include "views/fonts.h"
#include "views/text_input_element.h"

using namespace zanfold;
using zanfold::bench::mean;
using zanfold::bench::p90;

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kRounds = 5;
constexpr int kFramesPerRound = 20;
const ui::ElementId kFieldId("text-input", 1);

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// A pasted log: lines of words, about 120 bytes each, `bytes` in all; with `feeds` false, blanks
// stand for the line feeds (one line).
std::string pasted_text(std::size_t bytes, bool feeds = true) {
    std::string text;
    for (std::size_t n = 0; text.size() < bytes; ++n) {
        text += "2026-12-17T01:" + std::to_string(10 + n % 50) + " worker " + std::to_string(n % 7) +
                " handled request " + std::to_string(n) + " for the project folder in 12 ms; queue depth " +
                std::to_string(n % 13) + " and nothing waiting";
        text += feeds ? '\n' : ' ';
    }
    text.resize(bytes);
    return text;
}

// One window holding one focused field (300 × 48 when multi-line, as a comment editor) with a
// text pasted into it.
struct Field {
    ui::App app{std::make_unique<ui::MemoryClipboard>(), true};
    views::TextField field{std::make_shared<views::TextInput>("Add a comment", views::Theme::dark()),
                           ui::FocusHandle::create(), 1};
    std::unique_ptr<ui::TestWindow> window;
    QImage image{700, 500, QImage::Format_ARGB32_Premultiplied};
    std::vector<double> frames;

    Field(const std::string& text, bool multiline) {
        app.bind_keys(actions::default_key_bindings());
        field.input->multiline = multiline;
        window = std::make_unique<ui::TestWindow>(
            app,
            [this, multiline](ui::Window&) {
                ui::Element box = ui::div().w(300);
                if (multiline) box.h(48);
                return ui::div().size_full().p(20).child(std::move(box).child(views::render_text_input(field)));
            },
            ui::Size{700, 500});
        frame();
        window->window().focus(field.focus);
        app.clipboard().write_text(text);
        window->key("cmd-v");
        frame();
    }
    void frame() {
        window->draw();
        QPainter painter(&image);
        window->window().paint(painter);
    }
    void timed(auto&& event) {
        const auto start = Clock::now();
        event();
        frame();
        frames.push_back(ms_since(start));
    }
    void type_round() {
        for (int i = 0; i < kFramesPerRound; ++i) timed([&] { window->key(i % 8 == 7 ? "space" : "a"); });
    }
    void scroll_round() {
        const ui::Point at = window->center(kFieldId);
        for (int i = 0; i < kFramesPerRound; ++i) timed([&] { window->scroll(at, ui::ScrollDelta{true, {0, -3}}); });
    }
    void to_top() {
        window->key("home");
        frame();
    }
};

void print_pair(const char* name, const std::vector<double>& big, const std::vector<double>& small) {
    std::printf("%s: p90 %.2f ms (mean %.2f ms); small field: p90 %.2f ms (mean %.2f ms)\n", name, p90(big), mean(big),
                p90(small), mean(small));
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication qapp(argc, argv);
    fonts::register_fonts(qapp);
    std::printf("text_field_bench: whole frames of one field; %d interleaved rounds of %d frames each\n", kRounds,
                kFramesPerRound);
    std::fflush(stdout);

    const std::string small_text = pasted_text(400);
    {
        const auto start = Clock::now();
        Field big(pasted_text(1 << 20), true);
        std::printf("comment text field 1 MiB, paste: %.2f ms\n", ms_since(start));
        Field small(small_text, true);
        for (int r = 0; r < kRounds; ++r) {
            big.type_round();
            small.type_round();
        }
        print_pair("comment text field 1 MiB, typing", big.frames, small.frames);
        big.frames.clear();
        small.frames.clear();
        big.to_top();
        small.to_top();
        for (int r = 0; r < kRounds; ++r) {
            big.scroll_round();
            small.scroll_round();
        }
        print_pair("comment text field 1 MiB, scrolling", big.frames, small.frames);
    }
    {
        const auto start = Clock::now();
        Field big(pasted_text(1 << 20, false), false);
        std::printf("single-line field of one 1 MiB line, paste: %.2f ms\n", ms_since(start));
        Field small(pasted_text(60, false), false);
        for (int r = 0; r < kRounds; ++r) {
            big.type_round();
            small.type_round();
        }
        print_pair("single-line field of one 1 MiB line, typing", big.frames, small.frames);
    }
    return 0;
}
