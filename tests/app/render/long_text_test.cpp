// Long transcripts and comments build only the rows near their scrolled view and keep the rest
// (pieces, measured heights) across frames. Driven by real input in a drawn window: after a
// scroll, a theme change, a zoom step, a streamed delta, an edited comment or a selection the next
// frame shows the change, and its pixels equal those of a frame built with everything kept dropped.
#include "support/render_test_support.h"
#include "support/markdown_answers.h"

#include "actions/actions.h"
#include "agent/pi_protocol.h"
#include "app/render/agent_body.h"
#include "views/markdown_pieces.h"
#include "views/fonts.h"
#include "views/markdown.h"
#include "views/text_rows.h"
#include "ui/layout.h"

#include <QImage>

#include <algorithm>
#include <cstdlib>

#include <gtest/gtest.h>

namespace zanfold::testing {
namespace {

using Seg = blocks::AgentSegment;

// ---- Pieces of a Markdown text ----

TEST(MarkdownPieces, EachPieceRendersAsItDoesInTheWholeText) {
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"sections", long_answer(3)},
        {"a paragraph straight above a list stays with it", "intro\n- a\n- b\n\nafter"},
        {"a loose list is one piece", "- a\n\n- b\n\n  more of b\n\nend"},
        {"a fence whose code starts with an empty line", "before\n\n```\n\ncode\n```\n\nafter"},
        {"raw HTML joins its neighbour", "<div>x</div>\n\npara\n\n<p>y</p>"},
        {"a code block inside a list item", "- a\n\n  ```\n  x\n  ```\n\nend"},
        {"an empty fence", "a\n\n```\n```\n\nb"},
        {"invalid bytes", std::string("a\n\n\xff b\n\nc")},
        {"empty", ""},
        // Answers whose pieces once showed less than the whole text (tests/fuzz/crashes/markdown).
        {"a list item that opens with raw HTML", "Intro\n\n- <details>\n\n  Answer\n\n  </details>\n- second\n"},
        {"a link defined in a later piece", "See [the docs][d].\n\nMore text\n\n[d]: https://example.com\n"},
        {"a link defined in an earlier piece", "[d]: /url\n> <div>\n1. one\n\n**bold\n\n[x][d]\n"},
        {"a task item whose code follows a blank line", "Intro\n\n- [ ] \n\n      code\n- b\n"},
        {"an empty item, then an indented list", "1.\n\n\t- tab item\n\\\n"},
        {"an empty item, then a fence", "-\n  ```\n\n```rust\n\n<div>\n\n"},
        {"an empty item, then a script block", "1.\n\n\t- tab item\n\n<script>\n\n1. one\n\n"},
        {"an empty item, then a table's delimiter row", "1.\n\n\t- tab item\n\n|---|---|\n\n"},
    };
    const views::Theme theme = views::Theme::dark();
    for (const auto& [name, text] : cases) {
        SCOPED_TRACE(name);
        const auto pieces = views::markdown::split_pieces(text);
        ASSERT_FALSE(pieces.empty());
        EXPECT_EQ(pieces.front().start, 0u);
        EXPECT_EQ(pieces.back().end, text.size());
        std::string whole_words, piece_words;
        whole_words = views::markdown::render_with_size(text, theme, 13).text_content();
        for (std::size_t i = 0; i < pieces.size(); ++i) {
            if (i > 0) EXPECT_EQ(pieces[i].start, pieces[i - 1].end);
            piece_words +=
                views::markdown::render_with_size(
                    std::string_view(text).substr(pieces[i].start, pieces[i].end - pieces[i].start), theme, 13)
                    .text_content();
        }
        EXPECT_EQ(piece_words, whole_words);
    }
    EXPECT_EQ(views::markdown::split_pieces(long_answer(3)).size(), 15u) << "five blocks a section";
}

TEST(MarkdownPieces, AGrowingTextKeepsItsEarlierPieces) {
    const std::string text = long_answer(4);
    views::markdown::PieceList list;
    for (std::size_t shown = 0; shown <= text.size(); shown += 7) {
        const std::string_view prefix = std::string_view(text).substr(0, shown);
        ASSERT_EQ(list.update(prefix), views::markdown::split_pieces(prefix)) << "after " << shown << " bytes";
    }
    // A text that does not extend the last one is split anew.
    EXPECT_EQ(list.update("other\n\ntext"), views::markdown::split_pieces("other\n\ntext"));
}

// ---- In a window ----

class LongTexts : public RenderFixture {
protected:
    static constexpr std::uint64_t kAgent = 3;
    static constexpr std::uint64_t kCode = 4;
    static constexpr std::uint64_t kComment = 9;

    void open_agent(blocks::AgentViewMode mode, int sections = 40) { open_agent_with(mode, long_answer(sections)); }

    void open_agent_with(blocks::AgentViewMode mode, std::string answer) {
        open_window(true);
        blocks::Block block =
            agent_at(kAgent, {{0, 0}, 700, 640},
                     {message(blocks::ChatRole::User, {Seg{Seg::Text{"Write it all down"}}}),
                      message(blocks::ChatRole::Assistant,
                              {Seg{Seg::Thinking{"first the plan", true}}, Seg{Seg::Text{std::move(answer)}},
                               Seg{Seg::Tool{"c1", "bash", "ls", "a\nb\nc", false, true, true}},
                               Seg{Seg::Text{"the very last words"}}})});
        std::get<blocks::AgentBlock>(block.kind.value).view_mode = mode;
        show({block});
    }

    const ui::ElementId scroll_id{"agent-scroll", kAgent};

    // Turns the wheel over the transcript `lines` lines towards its end.
    void wheel(float lines) {
        window->scroll(window->center(scroll_id), ui::ScrollDelta{true, {0, -lines}});
        window->draw();
    }

    // The last frame's picture equals that of a frame built anew with every kept row dropped. The
    // view keeps its place among the rows, its offset following the estimates of the rows above it:
    // the rows on the screen then stand where they stood to within float rounding (a thousandth of
    // a pixel at a depth of a hundred thousand), which may change the antialiasing of an edge by a
    // level or two; a row out of place by a tenth of a pixel changes its edges by far more.
    void expect_same_as_rebuilt(const char* what) {
        SCOPED_TRACE(what);
        const QImage kept = window->grab();
        views::text_rows_of(ws).clear();
        EXPECT_LE(largest_difference(kept, built_anew()), 3) << "the kept rows drew another picture";
    }

    // The largest difference of one colour channel between two pictures of one size (255 when
    // their sizes differ).
    static int largest_difference(const QImage& a, const QImage& b) {
        if (a.size() != b.size()) return 255;
        const QImage x = a.convertToFormat(QImage::Format_ARGB32);
        const QImage y = b.convertToFormat(QImage::Format_ARGB32);
        int largest = 0;
        for (int row = 0; row < x.height(); ++row) {
            const auto* p = reinterpret_cast<const QRgb*>(x.constScanLine(row));
            const auto* q = reinterpret_cast<const QRgb*>(y.constScanLine(row));
            for (int column = 0; column < x.width(); ++column) {
                if (p[column] == q[column]) continue;
                for (int shift = 0; shift < 32; shift += 8)
                    largest = std::max(largest,
                                       std::abs(int((p[column] >> shift) & 0xff) - int((q[column] >> shift) & 0xff)));
            }
        }
        return largest;
    }

    // Turns the wheel `lines` lines towards the start and checks that what stays in the transcript
    // moved down by the turn's pixels: rows measured above the view do not move what it shows.
    void wheel_back_without_jump(float lines) {
        const QImage before = window->grab();
        wheel(-lines);
        const QImage after = window->grab();
        const ui::Bounds view = *window->bounds(scroll_id);
        const int moved = int(lines * ui::kScrollLinePx);
        // The block's frame at the transcript's sides does not scroll.
        const QRect kept(int(view.left()) + 2, int(view.top()), int(view.size.width) - 4,
                         int(view.size.height) - moved);
        ASSERT_GT(kept.height(), 0);
        EXPECT_LE(largest_difference(before.copy(kept), after.copy(kept.translated(0, moved))), 3)
            << "the text jumped at offset " << window->window().scroll_offset(scroll_id).y;
    }

    // The picture of a frame built anew, with no block frame kept from the last one.
    QImage built_anew() {
        window->window().set_retained_subtrees(false);
        window->draw(true);
        const QImage image = window->grab();
        window->window().set_retained_subtrees(true);
        return image;
    }

    // Sends each delta as pi sends it, draws, follows the answer to its end with a wheel turn of
    // `follow` lines and checks the frame against one built anew.
    void stream_and_check(const std::vector<std::string>& deltas, float follow) {
        for (const std::string& delta : deltas) {
            ws->handle_pi_event(kAgent, agent_pi::PiEvent{agent_pi::PiEvent::TextDelta{delta}}, 0);
            window->draw();
            wheel(follow);
            expect_same_as_rebuilt(delta.c_str());
        }
    }

    // The raw view's text layout after `turns` wheel turns of ten lines, as the paint left it (the
    // paint records where the rows went).
    const views::TextLayout* scrolled_raw_layout(int turns) {
        for (int turn = 0; turn < turns; ++turn) wheel(10);
        (void)window->grab();
        return ws->canvas().layout_cache()->find(kAgent);
    }

    bool shows(const std::string& words) {
        const auto text = window->text(scroll_id);
        return text && text->find(words) != std::string::npos;
    }
};

TEST_F(LongTexts, AScrolledTranscriptBuildsWhatItShows) {
    open_agent(blocks::AgentViewMode::Markdown);
    EXPECT_TRUE(shows("Part1"));
    EXPECT_FALSE(shows("Part40")) << "rows far below the view are not built";
    expect_same_as_rebuilt("at the top");

    // Each turn moves the text by its pixels, and the rows coming into view are built.
    const ui::Bounds before = *window->bounds(ui::ElementId("agent-message", "3:1"));
    wheel(5);
    const float moved = window->window().scroll_offset(scroll_id).y;
    EXPECT_FLOAT_EQ(moved, 5 * ui::kScrollLinePx);
    EXPECT_FLOAT_EQ(window->bounds(ui::ElementId("agent-message", "3:1"))->top(), before.top() - moved);
    expect_same_as_rebuilt("scrolled a little");
    for (int turn = 0; turn < 40; ++turn) wheel(10);
    EXPECT_FALSE(shows("Part1The"));
    expect_same_as_rebuilt("scrolled far");

    // At the end the last words show, and the tool card there answers a press.
    for (int turn = 0; turn < 100 && !shows("thevery"); ++turn) wheel(50);
    wheel(1e4f);
    EXPECT_TRUE(shows("theverylastwords"));
    expect_same_as_rebuilt("at the end");
    const auto toggle = app::render::segment_id("agent-tool-toggle", kAgent, 1, 2);
    ASSERT_NE(window->find(toggle), nullptr);
    window->mouse_down(window->center(toggle));
    window->mouse_up(window->center(toggle));
    EXPECT_FALSE(std::get<Seg::Tool>(
                     std::get<blocks::AgentBlock>(ws->canvas().blocks()[0].kind.value).messages[1].segments[2].value)
                     .collapsed);
    window->draw();
    EXPECT_NE(window->find(app::render::segment_id("agent-tool-out", kAgent, 1, 2)), nullptr);
    expect_same_as_rebuilt("the tool card opened");
}

TEST_F(LongTexts, AJumpToTheEndMeasuresOnlyWhatItShowsAndScrollingBackDoesNotJump) {
    open_agent(blocks::AgentViewMode::Markdown, 300);
    const std::size_t pieces = views::markdown::split_pieces(long_answer(300)).size();
    // One turn from the top to the end of a never-scrolled text: the rows above count with their
    // estimates, only those near the view are measured.
    wheel(1e5f);
    EXPECT_LT(views::text_rows_of(ws).heights().size(), pieces / 10);
    wheel(1e5f);
    EXPECT_TRUE(shows("theverylastwords"));
    EXPECT_FALSE(shows("Part1The"));
    expect_same_as_rebuilt("at the end after one jump");

    // Back up, turn by turn, into rows never measured: what shows moves by the turns only.
    for (int turn = 0; turn < 30; ++turn) wheel_back_without_jump(3);
    expect_same_as_rebuilt("scrolled back");
    // A long way back, then on to the start: the first rows show at the top as they do at first.
    for (int turn = 0; turn < 200 && !shows("Part1The"); ++turn) wheel(-50);
    wheel(-1e5f);
    EXPECT_EQ(window->window().scroll_offset(scroll_id).y, 0);
    const QImage top = window->grab();
    views::text_rows_of(ws).clear();
    views::text_rows_of(ws).anchor(kAgent) = {};
    EXPECT_TRUE(top == built_anew()) << "the start after scrolling differs from the start at first";
}

// A transcript whose frame is taken over while another block streams for many frames keeps the
// heights and the place its rows were laid out with: a wheel turn afterwards moves it by the turn.
TEST_F(LongTexts, AKeptTranscriptKeepsItsPlaceWhileAnotherAnswerStreams) {
    open_agent(blocks::AgentViewMode::Markdown);
    blocks::Block other = agent_at(7, {{720, 0}, 400, 300}, {message(blocks::ChatRole::User, {Seg{Seg::Text{"Go"}}})});
    std::get<blocks::AgentBlock>(other.kind.value).view_mode = blocks::AgentViewMode::Markdown;
    ws->canvas().mutable_blocks().push_back(std::move(other));
    window->draw(true);
    for (int turn = 0; turn < 20; ++turn) wheel(10);
    for (int delta = 0; delta < 400; ++delta) {
        ws->handle_pi_event(7, agent_pi::PiEvent{agent_pi::PiEvent::TextDelta{"word "}}, 0);
        window->draw();
    }
    wheel_back_without_jump(3);
    expect_same_as_rebuilt("after the other answer streamed");
}

TEST_F(LongTexts, ALongCodeBlockTableOrListBuildsTheLinesItShows) {
    std::string code = "Here it is:\n\n```cpp\n";
    for (int line = 0; line < 3000; ++line)
        code += "auto value_" + std::to_string(line) + " = rows[" + std::to_string(line) + "] * scale;\n";
    code += "```\n\nThat is all.";
    std::string table = "Here it is:\n\n| name | value |\n|---|--:|\n";
    for (int row = 0; row < 2000; ++row)
        table += "| value_" + std::to_string(row) + " | **" + std::to_string(row * 3) + "** |\n";
    table += "\nThat is all.";
    std::string list = "Here it is:\n\n";
    for (int item = 0; item < 2500; ++item)
        list += std::to_string(item + 1) + ". value_" + std::to_string(item) + " and *some* words\n";
    list += "\nThat is all.";
    const std::string last[] = {"value_2999", "value_1999", "value_2499"};
    const char* names[] = {"a code block", "a table", "a list"};
    int index = 0;
    for (const std::string& answer : {code, table, list}) {
        SCOPED_TRACE(names[index]);
        const std::string& end = last[index++];
        open_agent_with(blocks::AgentViewMode::Markdown, answer);
        EXPECT_TRUE(shows("value_3"));
        EXPECT_FALSE(shows(end)) << "lines far below the view are not built";
        expect_same_as_rebuilt("at the top");
        for (int turn = 0; turn < 40; ++turn) wheel(20);
        EXPECT_FALSE(shows("value_3="));
        EXPECT_FALSE(shows("value_3|"));
        EXPECT_FALSE(shows(end));
        expect_same_as_rebuilt("in the block");
        for (int turn = 0; turn < 10; ++turn) wheel_back_without_jump(4);
        expect_same_as_rebuilt("back up in the block");
        wheel(1e5f);
        wheel(1e5f);
        EXPECT_TRUE(shows(end));
        EXPECT_TRUE(shows("Thatisall."));
        expect_same_as_rebuilt("at the end");
    }
}

TEST_F(LongTexts, ThemeAndZoomShowInTheNextFrame) {
    open_agent(blocks::AgentViewMode::Markdown);
    ws->focus_canvas();  // the keys of the canvas
    for (int turn = 0; turn < 12; ++turn) wheel(10);
    const QImage dark = window->grab();
    window->dispatch_action(actions::ToggleTheme{});
    window->draw();
    EXPECT_FALSE(dark == window->grab());
    expect_same_as_rebuilt("light theme");

    // One zoom step out and back in (1 is the largest zoom): the rows follow the new sizes.
    const float width_before = window->bounds(ui::ElementId("agent-message", "3:1"))->size.width;
    window->key("cmd--");
    EXPECT_LT(ws->canvas().viewport().zoom, 1.0f);
    window->draw();
    EXPECT_LT(window->bounds(ui::ElementId("agent-message", "3:1"))->size.width, width_before);
    expect_same_as_rebuilt("zoomed out");
    window->key("cmd-=");
    window->draw();
    EXPECT_FLOAT_EQ(window->bounds(ui::ElementId("agent-message", "3:1"))->size.width, width_before);
    expect_same_as_rebuilt("zoomed back in");
}

TEST_F(LongTexts, AStreamedDeltaShowsInTheNextFrame) {
    open_agent(blocks::AgentViewMode::Markdown);
    wheel(1e4f);
    wheel(1e4f);
    // Deltas as pi sends them: the answer's last text grows.
    stream_and_check({" and", " **one more** line", "\n\n- a new", " list\n\n```\ncode"}, 1e4f);
    EXPECT_TRUE(shows("andonemoreline"));
    EXPECT_TRUE(shows("anewlist"));
    EXPECT_TRUE(shows("code"));

    // The open code block grows line by line past the lines one run holds and splits into runs;
    // the lines arriving at its end show, the first ones are no longer built.
    for (int line = 0; line < 120; ++line) {
        const std::string delta = "\nstreamed_" + std::to_string(line) + " = " + std::to_string(line * 3) + ";";
        ws->handle_pi_event(kAgent, agent_pi::PiEvent{agent_pi::PiEvent::TextDelta{delta}}, 0);
        window->draw();
        wheel(1e4f);
        if (line % 40 == 39) expect_same_as_rebuilt(delta.c_str());
    }
    EXPECT_TRUE(shows("streamed_119 = 357;"));
    EXPECT_FALSE(shows("streamed_0 = 0;"));
    ws->handle_pi_event(kAgent, agent_pi::PiEvent{agent_pi::PiEvent::TextDelta{"\n```\n\nDone."}}, 0);
    window->draw();
    wheel(1e4f);
    EXPECT_TRUE(shows("streamed_119 = 357;Done."));
    expect_same_as_rebuilt("the block closed");
}

TEST_F(LongTexts, SelectionAndCopyInALongRawTranscript) {
    open_agent(blocks::AgentViewMode::RawText);
    const views::TextLayout* layout = scrolled_raw_layout(20);
    ASSERT_NE(layout, nullptr);
    ASSERT_GT(layout->scroll, 0);
    // A drag from the start of a visible row to the end of the next one, then the copy key.
    const float first_y = layout->origin.y + layout->top_inset - layout->scroll;
    const std::size_t row = std::size_t((layout->scroll - layout->top_inset) / layout->line_height) + 3;
    const float y = first_y + layout->line_height * (float(row) + 0.5f);
    window->mouse_down({layout->text_x + 0.5f, y});
    const float right = layout->origin.x + layout->size.width - 4;
    window->mouse_move({right, y + layout->line_height});
    window->mouse_up({right, y + layout->line_height});
    ASSERT_TRUE(ws->canvas().text_sel());
    window->key("cmd-c");
    const std::string expected = std::string(layout->row_text(row)) + "\n" + std::string(layout->row_text(row + 1));
    EXPECT_EQ(app_.clipboard().read_text(), expected);
}

// ---- One long paragraph ----

// A paragraph of `sentences` lines without a blank line: one paragraph by the Markdown rules, with
// inline styles on every line.
std::string long_paragraph(int sentences) {
    std::string text;
    for (int n = 0; n < sentences; ++n)
        text += "Sentence" + std::to_string(n) + " has **strong words**, `code_" + std::to_string(n) +
                "` and a [link](x) in it.\n";
    return text;
}

// Where each word box of a laid-out paragraph row stands, relative to the row's top-left corner.
std::vector<ui::Point> word_places(const ui::Element& row) {
    std::vector<ui::Point> places;
    for (const ui::Element& word : row.child_elements())
        places.push_back({word.bounds().left() - row.bounds().left(), word.bounds().top() - row.bounds().top()});
    return places;
}

// `element` laid out `width` wide under `style` in the window's text system.
ui::Element laid_out(ui::Window& window, ui::Element element, float width, const ui::TextStyle& style) {
    ui::Element probe = views::with_text_style(ui::div().w(width), style).child(std::move(element));
    ui::layout_tree(probe, {width, 1e7f}, window.base_text_style(), window.text_system(),
                    [](std::uint64_t) -> ui::Point& {
                        static ui::Point unused;
                        unused = {};
                        return unused;
                    });
    return probe;
}

// The lines found for a paragraph, and its runs laid out alone, put every word where the whole
// paragraph laid out at once puts it: at widths that wrap it into many lines, at a width where a
// word is wider than a line, with hard breaks, and on one line of more words than are laid out
// at a time.
TEST_F(LongTexts, AParagraphsRunsLayOutAsTheWholeParagraph) {
    open_window(true);
    ui::Window& w = window->window();
    const views::Theme theme = views::Theme::dark();
    ui::TextStyle style;
    style.size_px = 13;
    style.family = fonts::mono_family();
    const std::string broken = "a hard  \nbreak and a\\\nbackslash one " + long_paragraph(40) +
                               " averyveryveryveryverylongwordthatisnotbrokenanywhereatall end";
    const std::pair<std::string, float> cases[] = {
        {long_paragraph(120), 333.5f}, {long_paragraph(120), 700}, {broken, 120}, {long_paragraph(200), 1e5f}};
    for (const auto& [text, width] : cases) {
        SCOPED_TRACE(width);
        const auto words = views::markdown::paragraph_words(text);
        ASSERT_TRUE(words);
        const ui::Element whole = laid_out(w, views::markdown::render_with_size(text, theme, 13), width, style);
        const ui::Element& row = whole.child_elements().front().child_elements().front();
        const std::vector<ui::Point> places = word_places(row);
        ASSERT_EQ(places.size(), words->size());

        const views::markdown::ParagraphLines lines = views::paragraph_lines(w, *words, width, style, 13);
        ASSERT_FALSE(lines.starts.empty());
        EXPECT_FLOAT_EQ(lines.height, row.bounds().size.height);
        for (std::size_t line = 0; line < lines.starts.size(); ++line) {
            const std::size_t first = lines.starts[line];
            const std::size_t end = line + 1 < lines.starts.size() ? lines.starts[line + 1] : words->size();
            ASSERT_LT(first, end);
            EXPECT_NEAR(lines.tops[line], places[first].y, 0.01f) << "line " << line;
            EXPECT_FLOAT_EQ(places[first].x, 0) << "line " << line << " starts at its left";
            for (std::size_t i = first; i < end; ++i) EXPECT_FLOAT_EQ(places[i].y, places[first].y) << i;
        }

        const auto runs =
            views::markdown::paragraph_runs(std::make_shared<const views::markdown::ParagraphWords>(*words), lines, 3);
        if (lines.starts.size() <= 3) {
            EXPECT_EQ(runs, nullptr);
            continue;
        }
        ASSERT_NE(runs, nullptr);
        std::size_t word = 0;
        float top = 0;
        for (std::size_t r = 0; r < runs->size(); ++r) {
            const ui::Element part =
                laid_out(w, runs->part(views::markdown::BoxPart::Sides, r, theme, 13), width, style);
            const ui::Element& run_row = part.child_elements().front();
            EXPECT_NEAR(run_row.bounds().size.height, *runs->known_height(r), 0.01f) << "run " << r;
            for (const ui::Point& place : word_places(run_row)) {
                ASSERT_LT(word, places.size());
                EXPECT_FLOAT_EQ(place.x, places[word].x) << "word " << word;
                EXPECT_NEAR(top + place.y, places[word].y, 0.01f) << "word " << word;
                ++word;
            }
            top += run_row.bounds().size.height;
        }
        EXPECT_EQ(word, words->size());
    }
    // Not one paragraph: nothing to split.
    for (const char* text : {"# a heading", "para\n\n- a list", "- a\n- b", "    code", "text\n===", ""})
        EXPECT_FALSE(views::markdown::paragraph_words(text)) << text;
}

TEST_F(LongTexts, ALongParagraphBuildsTheLinesItShows) {
    open_agent_with(blocks::AgentViewMode::Markdown, long_paragraph(3000));
    EXPECT_TRUE(shows("Sentence0has"));
    EXPECT_FALSE(shows("Sentence400has")) << "lines far below the view are not built";
    expect_same_as_rebuilt("at the top");
    for (int turn = 0; turn < 400 && !shows("Sentence1500has"); ++turn) wheel(20);
    ASSERT_TRUE(shows("Sentence1500has"));
    EXPECT_FALSE(shows("Sentence0has"));
    EXPECT_FALSE(shows("Sentence2999has"));
    int shown = 0;
    for (int n = 0; n < 3000; ++n) shown += shows("Sentence" + std::to_string(n) + "has") ? 1 : 0;
    EXPECT_GT(shown, 10);
    EXPECT_LT(shown, 400) << "only the lines near the view are built";
    expect_same_as_rebuilt("in the middle");
    for (int turn = 0; turn < 10; ++turn) wheel_back_without_jump(4);
    expect_same_as_rebuilt("back up in the paragraph");
    wheel(1e5f);
    wheel(1e5f);
    EXPECT_TRUE(shows("Sentence2999has"));
    EXPECT_TRUE(shows("theverylastwords"));
    expect_same_as_rebuilt("at the end");
}

// A streamed paragraph lays out again only from its changed lines; what shows equals a frame built
// with nothing kept, also when a delta restyles words far back (a code span closed), when it ends
// the paragraph's being one (a list interrupts it) and when a blank line starts a new piece.
TEST_F(LongTexts, AStreamedParagraphShowsEachDeltaAsAFrameBuiltAnew) {
    open_window(true);
    std::string answer = "``opened " + long_paragraph(300);
    blocks::Block block = agent_at(kAgent, {{0, 0}, 700, 640},
                                   {message(blocks::ChatRole::User, {Seg{Seg::Text{"Go"}}}),
                                    message(blocks::ChatRole::Assistant, {Seg{Seg::Text{answer}}})});
    std::get<blocks::AgentBlock>(block.kind.value).view_mode = blocks::AgentViewMode::Markdown;
    show({block});
    wheel(1e5f);
    wheel(1e5f);
    stream_and_check({" more", " words to", " come\nand a new line", " closed``", " plain", "\n- a list item",
                      "\n\nA new paragraph"},
                     1e5f);
    EXPECT_TRUE(shows("alistitem"));
    EXPECT_TRUE(shows("Anewparagraph"));
}

// The raw view of a one-paragraph answer: a drag from a row in the middle of the view to past its
// bottom edge selects rows never shaped, and the copy holds the answer's text.
TEST_F(LongTexts, SelectionAcrossTheViewsEdgeCopiesTheParagraphsText) {
    std::string answer;
    for (int n = 0; n < 5000; ++n) answer += "line " + std::to_string(n) + " of the log\n";
    open_agent_with(blocks::AgentViewMode::RawText, answer);
    const views::TextLayout* layout = scrolled_raw_layout(100);
    ASSERT_NE(layout, nullptr);
    ASSERT_GT(layout->scroll, 0);
    const float first_y = layout->origin.y + layout->top_inset - layout->scroll;
    const std::size_t row = std::size_t((layout->scroll - layout->top_inset) / layout->line_height) + 5;
    const float y = first_y + layout->line_height * (float(row) + 0.5f);
    // Past the bottom edge by ten rows: the row there was never shaped; the press lands on its start.
    const float past = layout->origin.y + layout->size.height + 10 * layout->line_height;
    const std::size_t last = std::size_t((past - first_y) / layout->line_height);
    window->mouse_down({layout->text_x + 0.5f, y});
    window->mouse_move({layout->text_x + 0.5f, past});
    window->mouse_up({layout->text_x + 0.5f, past});
    ASSERT_TRUE(ws->canvas().text_sel());
    window->key("cmd-c");
    std::string expected;
    for (std::size_t r = row; r < last; ++r) expected += std::string(layout->row_text(r)) + "\n";
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(app_.clipboard().read_text(), expected);
    EXPECT_NE(answer.find(expected), std::string::npos) << "the copy is a part of the answer as it stands";
}

TEST_F(LongTexts, ALongCommentShowsItsEditInTheNextFrame) {
    open_window(true);
    std::string body;
    for (int line = 0; line < 400; ++line) body += "comment line " + std::to_string(line) + " with some words\n";
    blocks::Block block = code_at(kCode, {{0, 0}, 500, 600}, "fn main() {}\nlet x = 1;\n");
    block.comments.push_back({kComment, 1, 1, "let x = 1;", body, false});
    show({block});
    const ui::ElementId list("comments-list", kCode);
    const ui::ElementId body_id("comment-body", kComment);
    EXPECT_NE(window->text(body_id)->find("comment line 3 "), std::string::npos);
    EXPECT_EQ(window->text(body_id)->find("comment line 399 "), std::string::npos) << "far lines are not built";

    // Scrolled down the list, the lines there are built.
    for (int turn = 0; turn < 30; ++turn) {
        window->scroll(window->center(list), ui::ScrollDelta{true, {0, -10}});
        window->draw();
    }
    EXPECT_GT(window->window().scroll_offset(list).y, 1000);
    EXPECT_EQ(window->text(body_id)->find("comment line 3 "), std::string::npos);
    const QImage scrolled = window->grab();
    views::text_rows_of(ws).clear();
    window->draw(true);
    EXPECT_TRUE(scrolled == window->grab()) << "scrolled: the kept rows drew another picture";

    // Back at the top, edited through its menu: the new words show as soon as it is saved.
    window->scroll(window->center(list), ui::ScrollDelta{true, {0, 1e5f}});
    window->draw();
    const ui::Bounds card = *window->bounds(ui::ElementId("comment-card", kComment));
    const ui::Point head{card.left() + 20, card.top() + 10};
    window->mouse_down(head, ui::MouseButton::Right);
    window->mouse_up(head, ui::MouseButton::Right);
    window->click(ui::ElementId("ctxmenu-item", 1));
    ASSERT_NE(window->find(ui::ElementId("save-comment-btn", kComment)), nullptr) << "the editor opened";
    window->key("cmd-a");
    window->type_text("edited words\n" + body);
    window->key("enter");
    window->draw();
    ASSERT_EQ(window->find(ui::ElementId("save-comment-btn", kComment)), nullptr) << "the editor closed";
    EXPECT_NE(window->text(body_id)->find("edited words"), std::string::npos);
    const QImage edited = window->grab();
    views::text_rows_of(ws).clear();
    window->draw(true);
    EXPECT_TRUE(edited == window->grab()) << "edited: the kept rows drew another picture";
}

}  // namespace
}  // namespace zanfold::testing
