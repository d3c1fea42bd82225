// Whole frames (tree build, layout, prepaint and paint offscreen at 1400 × 900) of one agent block
// with a long answer, and of a code block with one long comment. Prints, in one run, the 90th
// percentile and the mean frame of each scenario beside the same text in the raw-text view:
// - "transcript 200 KB markdown, streaming": the answer grows by a delta before every frame,
//   the transcript scrolled to its end as a reader following the answer keeps it;
// - "transcript 200 KB markdown, scrolling": the finished answer scrolled by wheel turns;
// - the same two for an answer of 5,000 lines;
// - the same two for an answer that is one paragraph of 200 KB (sentences with inline styles and
//   soft line breaks, no blank line), and for one of 5,000 lines of a log without a blank line;
// - "transcript one 200 KB code fence, scrolling": an answer that is one fenced code block;
// - "transcript 5000 lines markdown, first jump to the end": the one frame after a wheel turn
//   that goes from the top of a never-scrolled answer to its end (the median of fresh windows);
// - "comment card 1 MiB, frame": a comment of 1 MiB beside its block, the comments list
//   scrolled by wheel turns (its raw-mode peer: the same text as an answer in the raw-text view).
// Markdown and raw frames alternate in interleaved rounds, so that a shared machine's load falls on
// both alike. A frame that has not ended after two minutes ends the program with a line saying so.
#include <QApplication>
#include <QImage>
#include <QPainter>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/render/root.h"
#include "app/workspace.h"
#include "model/secret_store.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "frame_times.h"
#include "ui/app.h"
#include "ui/window.h"
#include "views/fonts.h"

using namespace zanfold;
using zanfold::bench::mean;
using zanfold::bench::p90;

namespace {

using Clock = std::chrono::steady_clock;
using Seg = blocks::AgentSegment;

constexpr float kWidth = 1400, kHeight = 900;
constexpr int kRounds = 3;
constexpr int kFramesPerRound = 12;
constexpr std::size_t kDeltaBytes = 60;
constexpr std::uint64_t kBlockId = 1;
constexpr std::int64_t kFrameLimitS = 120;

std::atomic<std::int64_t> frame_started_ms{-1};
std::atomic<const char*> frame_scenario{""};

std::int64_t now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count();
}

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Ends the program when one frame runs for longer than the limit: the figure is then "never".
void start_watchdog() {
    std::thread([] {
        while (true) {
            std::this_thread::sleep_for(std::chrono::seconds(1));
            const std::int64_t started = frame_started_ms.load();
            if (started >= 0 && now_ms() - started > kFrameLimitS * 1000) {
                std::printf("  %s: a frame did not end within %lld s\n", frame_scenario.load(),
                            static_cast<long long>(kFrameLimitS));
                std::fflush(stdout);
                std::_Exit(0);
            }
        }
    }).detach();
}

// An answer as an agent writes one: headings, paragraphs with inline styles, lists and code.
std::string section(std::size_t n) {
    const std::string k = std::to_string(n);
    std::string s = "## Step " + k + ": what changes in `module_" + k + "`\n\n";
    s += "The **render** reads the block and the workspace, then builds the *element tree* of the frame; the "
         "layout solver places every box and the paint draws them. See [the notes](notes/" +
         k +
         ".md) for the reasons behind it, and ~~the old way~~ the way that replaced it. Each frame "
         "repeats this for every visible block, so its cost must follow what is shown.\n\n";
    s += "- keep the parsed rows of finished text\n- lay out only the rows near the view\n- estimate the "
         "rest from their lengths, correct as they show\n- [x] measured in the benchmark\n\n";
    s += "```cpp\n";
    for (int line = 0; line < 12; ++line)
        s += "auto row_" + std::to_string(line) + " = rows[first + " + std::to_string(line) + "].height * scale;\n";
    s += "```\n\n";
    s += "1. build the rows\n2. measure the visible ones\n3. paint\n\n";
    s += "| rows | built | laid out |\n|---|:-:|--:|\n| " + k + " | 20 | 20 |\n| all | 20 | 20 |\n\n";
    return s;
}

std::string answer_of_bytes(std::size_t bytes) {
    std::string text;
    for (std::size_t n = 1; text.size() < bytes; ++n) text += section(n);
    return text;
}

std::string answer_of_lines(std::size_t lines) {
    std::string text;
    std::size_t count = 0;
    for (std::size_t n = 1; count < lines; ++n) {
        const std::string s = section(n);
        text += s;
        count += std::size_t(std::count(s.begin(), s.end(), '\n'));
    }
    return text;
}

// One fenced code block of about `bytes` bytes: lines of code of some 60 bytes each.
std::string code_fence_of_bytes(std::size_t bytes) {
    std::string text = "```cpp\n";
    for (std::size_t n = 0; text.size() < bytes; ++n)
        text += "    const auto value_" + std::to_string(n) + " = rows[" + std::to_string(n % 97) +
                "].height * scale + offset;\n";
    return text + "```\n";
}

// A pasted log: lines of words, about 120 bytes each, `bytes` in all.
std::string pasted_text(std::size_t bytes) {
    std::string text;
    for (std::size_t n = 0; text.size() < bytes; ++n) {
        text += "2026-12-17T01:" + std::to_string(10 + n % 50) + " worker " + std::to_string(n % 7) +
                " handled request " + std::to_string(n) + " for the project folder in 12 ms; queue depth " +
                std::to_string(n % 13) + " and nothing waiting\n";
    }
    text.resize(bytes);
    return text;
}

// One Markdown paragraph of about `bytes` bytes: sentences with inline styles, a soft line break
// after each, and no blank line.
std::string paragraph_of_bytes(std::size_t bytes) {
    std::string text;
    for (std::size_t n = 1; text.size() < bytes; ++n) {
        const std::string k = std::to_string(n);
        text += "The **render** of step " + k +
                " reads the block and the workspace, then builds the *element tree* of " + "the frame; see `module_" +
                k + "` and [the notes](notes/" + k + ".md) for the reasons behind it.\n";
    }
    return text;
}

// `lines` lines of a log, one paragraph by the Markdown rules (no blank line).
std::string log_of_lines(std::size_t lines) {
    std::string text;
    for (std::size_t n = 0; n < lines; ++n) {
        text += "2026-12-17T01:" + std::to_string(10 + n % 50) + " worker " + std::to_string(n % 7) +
                " handled request " + std::to_string(n) + " for the project folder in 12 ms; queue depth " +
                std::to_string(n % 13) + "\n";
    }
    return text;
}

blocks::AgentMessage message(blocks::ChatRole role, std::string text) {
    blocks::AgentMessage m;
    m.role = role;
    m.segments.push_back(Seg{Seg::Text{std::move(text)}});
    return m;
}

// One window showing one block.
struct Scene {
    ui::App app{std::make_unique<ui::MemoryClipboard>(), true};
    std::shared_ptr<app::Workspace> ws;
    std::unique_ptr<ui::Window> window;
    QImage image{int(kWidth), int(kHeight), QImage::Format_ARGB32_Premultiplied};

    explicit Scene(blocks::Block block) {
        window = std::make_unique<ui::Window>(
            app, [this](ui::Window& w) { return app::render::render_workspace(*ws, w, Clock::now()); });
        app::WorkspaceHost host;
        host.window = window.get();
        ws = app::Workspace::create(std::filesystem::current_path(), true, std::move(host));
        ws->canvas().mutable_blocks().push_back(std::move(block));
        ws->canvas().set_viewport({{-20, -20}, 1.0f});
        frame();
    }
    ~Scene() { ws.reset(); }
    void frame() {
        window->build_frame({kWidth, kHeight});
        QPainter painter(&image);
        window->paint(painter);
    }
    double timed_frame(const char* scenario) {
        frame_scenario = scenario;
        frame_started_ms = now_ms();
        const auto start = Clock::now();
        frame();
        const double ms = ms_since(start);
        frame_started_ms = -1;
        return ms;
    }
    void wheel(ui::Point at, float lines) {
        window->dispatch_scroll_wheel(ui::ScrollWheelEvent{at, ui::ScrollDelta{true, {0, -lines}}, {}});
    }
    blocks::AgentBlock& agent() { return std::get<blocks::AgentBlock>(ws->canvas().mutable_blocks()[0].kind.value); }
};

blocks::Block agent_block(std::string answer, blocks::AgentViewMode mode) {
    blocks::Block block;
    block.id = kBlockId;
    block.rect = {{0, 0}, 900, 840};
    blocks::AgentBlock agent;
    agent.title = SharedText("agent");
    agent.view_mode = mode;
    agent.messages.push_back(message(blocks::ChatRole::User, "Write the plan down in full."));
    agent.messages.push_back(message(blocks::ChatRole::Assistant, std::move(answer)));
    block.kind.value = std::move(agent);
    return block;
}

blocks::Block commented_block(std::string body) {
    blocks::Block block;
    block.id = kBlockId;
    block.rect = {{0, 0}, 700, 840};
    std::string code;
    for (int i = 0; i < 40; ++i) code += "let value_" + std::to_string(i) + " = compute(" + std::to_string(i) + ");\n";
    block.kind.value = blocks::CodeBlock{
        SharedText("src/main.rs"), blocks::Language::Rust, SharedText(code), 1, std::nullopt, std::nullopt};
    blocks::Comment comment;
    comment.id = 2;
    comment.start_line = comment.end_line = 1;
    comment.original_text = "let value_1 = compute(1);";
    comment.body = std::move(body);
    block.comments.push_back(std::move(comment));
    return block;
}

// The middle of the transcript on the screen, where wheel turns scroll it.
ui::Point transcript_point(Scene& scene) {
    const ui::Element* scroll = scene.window->find(ui::ElementId("agent-scroll", kBlockId));
    if (!scroll) return {450, 450};
    const ui::Bounds b = scroll->bounds();
    return {b.left() + b.size.width / 2, b.top() + b.size.height / 2};
}

// Frames of an answer that grows by one delta before each, the view kept at the transcript's end.
struct Streaming {
    Scene scene;
    std::string full;
    std::size_t shown;
    std::vector<double> frames;
    Streaming(std::string text, blocks::AgentViewMode mode)
        : scene(agent_block(std::string(), mode)),
          full(std::move(text)),
          shown(full.size() - std::size_t(kRounds * kFramesPerRound) * kDeltaBytes) {
        show();
        scene.frame();
        // To the end: the Markdown view scrolls itself, the raw view through the block's offset.
        for (int i = 0; i < 3; ++i) {
            scene.wheel(transcript_point(scene), 1e6f);
            scene.frame();
        }
    }
    void show() {
        std::get<Seg::Text>(scene.agent().messages[1].segments[0].value).content = full.substr(0, shown);
        scene.ws->notify();
    }
    void round(const char* name) {
        for (int i = 0; i < kFramesPerRound; ++i) {
            shown = std::min(full.size(), shown + kDeltaBytes);
            show();
            scene.wheel(transcript_point(scene), 1e6f);
            frames.push_back(scene.timed_frame(name));
        }
    }
};

// Frames of a finished answer scrolled down by three wheel lines before each.
struct Scrolling {
    Scene scene;
    ui::Point at;
    std::vector<double> frames;
    Scrolling(blocks::Block block, std::string_view scroll_id) : scene(std::move(block)) {
        scene.frame();
        const ui::Element* e = scene.window->find(ui::ElementId(std::string(scroll_id), kBlockId));
        at = e ? ui::Point{e->bounds().left() + e->bounds().size.width / 2, e->bounds().top() + 200}
               : ui::Point{450, 450};
    }
    void round(const char* name) {
        for (int i = 0; i < kFramesPerRound; ++i) {
            scene.wheel(at, 3);
            frames.push_back(scene.timed_frame(name));
        }
    }
};

void print_pair(const std::string& name, const std::vector<double>& markdown, const std::vector<double>& raw) {
    std::printf("%s: p90 %.2f ms (mean %.2f ms); raw mode: p90 %.2f ms (mean %.2f ms)\n", name.c_str(), p90(markdown),
                mean(markdown), p90(raw), mean(raw));
    std::fflush(stdout);
}

void streaming_pair(const std::string& label, const std::string& text) {
    Streaming markdown(text, blocks::AgentViewMode::Markdown);
    Streaming raw(text, blocks::AgentViewMode::RawText);
    for (int r = 0; r < kRounds; ++r) {
        markdown.round("streaming, markdown");
        raw.round("streaming, raw");
    }
    print_pair(label + ", streaming", markdown.frames, raw.frames);
}

void scrolling_pair(const std::string& label, const std::string& text) {
    Scrolling markdown(agent_block(text, blocks::AgentViewMode::Markdown), "agent-scroll");
    Scrolling raw(agent_block(text, blocks::AgentViewMode::RawText), "agent-scroll");
    for (int r = 0; r < kRounds; ++r) {
        markdown.round("scrolling, markdown");
        raw.round("scrolling, raw");
    }
    print_pair(label + ", scrolling", markdown.frames, raw.frames);
}

// The frame after one wheel turn from the top of a never-scrolled answer to its end, in a fresh
// window each round; the median of the rounds.
double first_jump(const std::string& text, blocks::AgentViewMode mode, const char* name) {
    std::vector<double> frames;
    for (int r = 0; r < kRounds; ++r) {
        Scene scene(agent_block(text, mode));
        scene.frame();
        scene.wheel(transcript_point(scene), 1e6f);
        frames.push_back(scene.timed_frame(name));
    }
    std::sort(frames.begin(), frames.end());
    return frames[frames.size() / 2];
}

void first_jump_pair(const std::string& label, const std::string& text) {
    const double markdown = first_jump(text, blocks::AgentViewMode::Markdown, "first jump, markdown");
    const double raw = first_jump(text, blocks::AgentViewMode::RawText, "first jump, raw");
    std::printf("%s, first jump to the end: %.2f ms; raw mode: %.2f ms\n", label.c_str(), markdown, raw);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication qapp(argc, argv);
    fonts::register_fonts(qapp);
    testing::TempDir dir;
    std::filesystem::create_directories(dir.path() / "project");
    testing::ScopedEnv home("HOME", dir.path().string());
    std::filesystem::current_path(dir.path() / "project");
    secrets::use_process_store(std::make_shared<secrets::MemoryStore>());
    start_watchdog();

    std::printf(
        "transcript_bench: whole frames at %.0f x %.0f; %d interleaved rounds of %d frames each; deltas of %zu "
        "bytes\n",
        kWidth, kHeight, kRounds, kFramesPerRound, kDeltaBytes);
    std::fflush(stdout);
    // An argument runs only the scenarios whose name holds it ("comment", "5000 lines").
    const std::string only = argc > 1 ? argv[1] : "";
    const auto wanted = [&](std::string_view name) { return name.find(only) != std::string_view::npos; };
    const std::string long_answer = answer_of_bytes(200 * 1000);
    const std::string many_lines = answer_of_lines(5000);
    if (wanted("transcript 200 KB markdown, streaming")) streaming_pair("transcript 200 KB markdown", long_answer);
    if (wanted("transcript 200 KB markdown, scrolling")) scrolling_pair("transcript 200 KB markdown", long_answer);
    if (wanted("transcript 5000 lines markdown, streaming"))
        streaming_pair("transcript 5000 lines markdown", many_lines);
    if (wanted("transcript 5000 lines markdown, scrolling"))
        scrolling_pair("transcript 5000 lines markdown", many_lines);
    const std::string paragraph = paragraph_of_bytes(200 * 1000);
    const std::string log_lines = log_of_lines(5000);
    if (wanted("transcript 200 KB one paragraph, streaming"))
        streaming_pair("transcript 200 KB one paragraph", paragraph);
    if (wanted("transcript 200 KB one paragraph, scrolling"))
        scrolling_pair("transcript 200 KB one paragraph", paragraph);
    if (wanted("transcript 5000 lines one paragraph, streaming"))
        streaming_pair("transcript 5000 lines one paragraph", log_lines);
    if (wanted("transcript 5000 lines one paragraph, scrolling"))
        scrolling_pair("transcript 5000 lines one paragraph", log_lines);
    if (wanted("transcript one 200 KB code fence, scrolling"))
        scrolling_pair("transcript one 200 KB code fence", code_fence_of_bytes(200 * 1000));
    if (wanted("transcript 5000 lines markdown, first jump to the end"))
        first_jump_pair("transcript 5000 lines markdown", many_lines);
    if (!wanted("comment card 1 MiB, frame")) return 0;

    const std::string pasted = pasted_text(1 << 20);
    Scrolling card(commented_block(pasted), "comments-list");
    Scrolling raw(agent_block(pasted, blocks::AgentViewMode::RawText), "agent-scroll");
    for (int r = 0; r < kRounds; ++r) {
        raw.round("comment card, raw");
        card.round("comment card 1 MiB");
    }
    print_pair("comment card 1 MiB, frame", card.frames, raw.frames);
    return 0;
}
