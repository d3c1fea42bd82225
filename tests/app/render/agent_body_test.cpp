// The agent block's body: its band sizes by zoom, the texts it cuts, segment ids, the controls and
// toggles as a pointer uses them, the composer's Enter, and a picture of a failed block.
#include "support/render_test_support.h"

#include "app/render/agent_body.h"
#include "app/render/block_frame.h"
#include "support/scoped_env.h"
#include "views/fonts.h"

#include <QImage>

#include <gtest/gtest.h>

#include <list>
#include <set>
#include <sstream>

namespace zanfold::testing {
namespace {

using app::render::agent_body_sizes;
using Seg = blocks::AgentSegment;

// ---- Pure rules ----

TEST(AgentBodySizes, BandsFollowTheZoomAndTheComposer) {
    // Nineteen newlines separate twenty empty lines, well past the eight at which the composer
    // stops growing: 18 * 8 + 28 = 172.
    const std::string twenty_lines(19, '\n');
    // One row of the table: the inputs first, then the expected sizes. The scale is not stored,
    // because the check derives it as font / 13. The banner is given as its height at scale 1.
    struct Case {
        const char* name;
        float zoom, body_height;
        bool failed;
        std::string composer;
        bool multiline;
        float font, line, composer_height, banner, transcript;
        std::size_t lines;
    };
    // Worked by hand for zoom 0.25: the text would be 13 * 0.25 = 3.25, so it is raised to 9. The
    // composer is then max(30.46, 31.38) = 31.38, the header 23.54, and 200 - 31.38 - 23.54 leaves
    // 145.08. In the very short block 60 - 46 - 34 - 36 is negative, which is where the floor of
    // 40 takes over.
    const std::vector<Case> cases = {
        // F = 13, s = 1, L = 18: C = max(44, 18 + 28) = 46; T = 400 − 46 − 34.
        {"zoom 1, empty composer", 1.0f, 400, false, "", true, 13, 18, 46, 0, 320, 1},
        {"zoom 1, twenty lines stop at eight", 1.0f, 400, false, twenty_lines, true, 13, 18, 18 * 8 + 28, 0,
         400 - 172 - 34, 8},
        {"zoom 1, a single-line composer counts one line", 1.0f, 400, false, "a\nb", false, 13, 18, 46, 0, 320, 1},
        {"zoom 1, failed gives up 36 for the banner", 1.0f, 400, true, "", true, 13, 18, 46, 36, 284, 1},
        // F = 9, s = 9/13, L = 12: C = max(44·s, 12 + 28·s).
        {"zoom 0.25", 0.25f, 200, false, "", true, 9, 12, std::max(44 * 9 / 13.0f, 12 + 28 * 9 / 13.0f), 0,
         200 - std::max(44 * 9 / 13.0f, 12 + 28 * 9 / 13.0f) - 34 * 9 / 13.0f, 1},
        {"a very short block keeps 40 for the transcript", 1.0f, 60, true, "", true, 13, 18, 46, 36, 40, 1},
        {"a large zoom clamps the text", 3.0f, 900, false, "", true, 23, 32,
         std::max(44 * 23 / 13.0f, 32 + 28 * 23 / 13.0f), 0,
         900 - std::max(44 * 23 / 13.0f, 32 + 28 * 23 / 13.0f) - 34 * 23 / 13.0f, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto z = agent_body_sizes(c.zoom, c.body_height, c.failed, c.composer, c.multiline);
        EXPECT_FLOAT_EQ(z.font_size, c.font);
        EXPECT_FLOAT_EQ(z.scale, c.font / 13);
        EXPECT_FLOAT_EQ(z.line_height, c.line);
        EXPECT_EQ(z.composer_lines, c.lines);
        EXPECT_FLOAT_EQ(z.header_height, 34 * c.font / 13);
        // The banner scales with the text like the other bands. A block that did not fail expects
        // 0, so the factor of 1 there changes nothing.
        EXPECT_FLOAT_EQ(z.banner_height, c.banner * (c.failed ? c.font / 13 : 1));
        EXPECT_FLOAT_EQ(z.composer_height, c.composer_height);
        // The transcript is what remains after several float subtractions, so rounding adds up and
        // a fixed tolerance replaces the float comparison used above.
        EXPECT_NEAR(z.transcript_height, c.transcript, 1e-3);
    }
}

// The limit counts characters, not bytes: three "é" take six bytes, yet with a limit of 2 exactly
// two are kept whole. The ellipsis comes on top of the limit, so a cut text has max + 1
// characters, while a text of exactly max characters is returned unchanged.
TEST(AgentBodyTexts, TruncationCountsCharactersAndThinkingLabels) {
    const std::vector<std::tuple<std::string, std::size_t, std::string>> cases = {
        {"abc", 3, "abc"},
        {"abcd", 3, "abc\u2026"},
        {"", 0, ""},
        {"\u00e9\u00e9\u00e9", 2, "\u00e9\u00e9\u2026"},
        {"\u00e9\u00e9", 2, "\u00e9\u00e9"},
        {std::string(4001, 'o'), 4000, std::string(4000, 'o') + "\u2026"},
    };
    for (const auto& [text, max, expected] : cases) EXPECT_EQ(app::render::truncate_str(text, max), expected) << text;
    // Empty thinking text gets the label of thinking still under way. Otherwise the label counts
    // characters, so "été" gives 3 although it is five bytes long.
    EXPECT_EQ(app::render::thinking_label(""), "thinking\u2026");
    EXPECT_EQ(app::render::thinking_label("abc"), "thought \u00B7 3 chars");
    EXPECT_EQ(app::render::thinking_label("\u00e9t\u00e9"), "thought \u00B7 3 chars");
}

// Ids are compared in their string form. Inserting into the set reports false in `second` when the
// string is already there, so one collision anywhere in the list fails the test at the triple that
// caused it.
TEST(AgentBodyIds, SegmentsNeverShareAnId) {
    // Under an OR of shifted indexes, message 1 segment 0 and message 0 segment 1024 would meet.
    std::set<std::string> seen;
    // The triples sit where packed indexes would overlap. With ten bits for each index, message
    // 1024 of block 1 would carry into the block's bits and meet message 0 of block 1, and a block
    // id of 1 << 44 would be shifted out of 64 bits.
    for (const auto& [block, message, segment] : std::vector<std::tuple<std::uint64_t, std::size_t, std::size_t>>{
             {1, 0, 1024}, {1, 1, 0}, {1, 1024, 0}, {2, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1ull << 44, 0, 0}}) {
        EXPECT_TRUE(
            seen.insert(app::render::segment_id("agent-tool-toggle", block, message, segment).to_string()).second)
            << block << " " << message << " " << segment;
    }
}

// ---- The rendered body ----

// A theme colour as it shows over the block's panel surface (slot 2).
QColor over_panel(const Rgba& top, const views::Theme& theme) {
    // Ordinary source-over blending with the panel taken as opaque: a channel of 0.8 at alpha 0.25
    // over 0.2 gives 0.8 * 0.25 + 0.2 * 0.75 = 0.35. A grabbed picture holds the blended colour,
    // so a translucent theme colour cannot be compared with it directly.
    const Rgba& under = theme[views::Slot::Surface];
    const float a = top.a;
    return ui::to_qcolor(
        Rgba{top.r * a + under.r * (1 - a), top.g * a + under.g * (1 - a), top.b * a + under.b * (1 - a), 1});
}

// Within two steps of rounding on every channel.
bool near(const QColor& seen, const QColor& wanted) {
    // Channels run from 0 to 255 here, and alpha is not compared, so both colours should already
    // be opaque.
    return std::abs(seen.red() - wanted.red()) <= 2 && std::abs(seen.green() - wanted.green()) <= 2 &&
           std::abs(seen.blue() - wanted.blue()) <= 2;
}

// Fixture for the drawn body. It puts a pi that cannot be run first and alone on PATH, so no test
// here starts a real agent, even one that submits a prompt.
class AgentBodyRender : public RenderFixture {
protected:
    void SetUp() override {
        RenderFixture::SetUp();
        bin_ = dir_.path() / "no-bin";
        testing::write_file(bin_ / "pi", "not a program\n");  // no execute bit
        // Setting permissions replaces all the mode bits, so the file exists under the right name
        // but can only be read by its owner.
        std::filesystem::permissions(bin_ / "pi", std::filesystem::perms::owner_read);
        // PATH holds this one directory and nothing else; with the old entries kept, a pi
        // installed on the machine could be found after the unusable one.
        path_.emplace("PATH", bin_.string());  // a pi that cannot start: a submitted prompt fails to start
    }

    // Message 0 is the user's question and message 1 the answer. The answer's segments are 0
    // thinking, 1 text, 2 a failed tool left open and 3 a successful tool folded. The tests
    // address segments by these indexes, so a new segment belongs at the end.
    blocks::Block chat_block(std::uint64_t id, blocks::WorldRect rect) {
        blocks::Block block =
            agent_at(id, rect,
                     {message(blocks::ChatRole::User, {Seg{Seg::Text{"Why?"}}}),
                      message(blocks::ChatRole::Assistant,
                              {Seg{Seg::Thinking{"abc", false}}, Seg{Seg::Text{"**Because.**"}},
                               Seg{Seg::Tool{"c1", "bash", "ls -la", "no such file", true, true, false}},
                               Seg{Seg::Tool{"c2", "read", "a.rs", "fn x", false, true, true}}})});
        // Set explicitly because the tests depend on it: the header must read "md" at first, and
        // one press on the view mode control must lead to raw text.
        std::get<blocks::AgentBlock>(block.kind.value).view_mode = blocks::AgentViewMode::Markdown;
        return block;
    }
    // The id must belong to an agent block on the canvas: the pointer from the lookup is used
    // without a check, and std::get throws for another kind of block.
    blocks::AgentBlock& agent(std::uint64_t id) { return std::get<blocks::AgentBlock>(ws->find_block(id)->kind.value); }
    std::string text_of(const char* name, std::uint64_t id) {
        auto found = window->text(ui::ElementId(name, id));
        return found ? *found : std::string("<none>");
    }

    std::filesystem::path bin_;
    // Optional because the value depends on the temporary directory and can only be built in
    // SetUp.
    std::optional<ScopedEnv> path_;
};

// Compares the laid-out elements with the pure size rules: each band must start exactly where the
// one above it ends, with the heights that agent_body_sizes gives for the same zoom.
TEST_F(AgentBodyRender, BandsSitBelowTheFrameHeaderAtBothZooms) {
    open_window(true);
    for (const float zoom : {1.0f, 0.25f}) {
        SCOPED_TRACE(zoom);
        show({chat_block(3, {{0, 0}, 600, 500})}, {{0, 0}, zoom});
        // The composer's input has to exist before the draw, and the lookup with at(3) at the end
        // throws without it.
        ws->ensure_agent_input(3);
        window->draw(true);
        // The same clamp as in the size rules: 1 at zoom 1, and 9 / 13 at zoom 0.25, where 3.25 is
        // raised to 9.
        const float s = std::clamp(13 * zoom, 9.0f, 23.0f) / 13;
        const ui::Bounds frame = *window->bounds(ui::ElementId("blk-frame", 3));
        const ui::Bounds header = *window->bounds(ui::ElementId("agent-header", 3));
        const ui::Bounds scroll = *window->bounds(ui::ElementId("agent-scroll", 3));
        const ui::Bounds composer = *window->bounds(ui::ElementId("agent-composer", 3));
        // The block's height scales with the zoom but the 30 taken off for the frame does not. At
        // zoom 0.25 the body is 125 - 30 = 95, which leaves the transcript about 40.08, just above
        // its floor of 40.
        const auto z = agent_body_sizes(zoom, 500 * zoom - 30, false, "", true);
        // The 31 is the same at both zooms, unlike the agent header below it, which shrinks with
        // the text.
        EXPECT_FLOAT_EQ(header.top(), frame.top() + 1 + 31);  // inside the frame's border
        EXPECT_FLOAT_EQ(header.size.height, 34 * s);
        EXPECT_FLOAT_EQ(scroll.top(), header.bottom());
        EXPECT_NEAR(scroll.size.height, z.transcript_height, 0.01);
        EXPECT_FLOAT_EQ(composer.top(), scroll.bottom());
        EXPECT_NEAR(composer.size.height, z.composer_height, 0.01);
        EXPECT_FLOAT_EQ(ws->agents().agent_inputs().at(3)->font_size, 13 * s * 1.0f) << "the composer follows the zoom";
    }
}

// Goes through the header twice: first what each control reads for given settings, then what a
// press on each one does. Every press aims at bounds from the last draw, so a draw is needed after
// a change that moves or covers a control.
TEST_F(AgentBodyRender, HeaderControlsShowTheBlocksSettings) {
    open_window(true);
    blocks::Block block = chat_block(3, {{0, 0}, 600, 500});
    std::get<blocks::AgentBlock>(block.kind.value).provider = SharedText("work");
    show({block});
    EXPECT_EQ(window->find(ui::ElementId("agent-provider", 3)), nullptr) << "one provider: no provider control";
    // No model is set on the block yet, so the control falls back to the word "model".
    EXPECT_EQ(text_of("agent-model", 3), "model \u25BE");
    EXPECT_EQ(text_of("agent-view-mode", 3), "md");
    EXPECT_EQ(text_of("agent-ro", 3), "rw");

    // The provider control depends on this count, not on the block's own provider, which was
    // already "work" when the control was absent above.
    ws->look().set_provider_count(2);
    agent(3).model = SharedText("claude-x");
    agent(3).readonly = true;
    window->draw(true);
    EXPECT_EQ(text_of("agent-provider", 3), "work \u25BE");
    EXPECT_EQ(text_of("agent-model", 3), "claude-x \u25BE");
    EXPECT_EQ(text_of("agent-ro", 3), "RO");
    EXPECT_EQ(window->find(ui::ElementId("agent-ro", 3))->style().text.color,
              ws->look().theme()[views::Slot::DangerText]);

    // Presses: the menus open at the pointer, the switches act, and no press reaches the canvas.
    window->mouse_down(window->center(ui::ElementId("agent-model", 3)));
    ASSERT_TRUE(ws->overlays().model_menu());
    EXPECT_EQ(ws->overlays().model_menu()->block_id, 3u);
    ws->overlays().close_model_menu();  // an open menu's backdrop takes the next press
    window->draw(true);
    window->mouse_down(window->center(ui::ElementId("agent-provider", 3)));
    ASSERT_TRUE(ws->overlays().provider_menu());
    ws->overlays().close_provider_menu();
    window->draw(true);
    // The block was made read-only above, so this press must switch it back to writable.
    window->mouse_down(window->center(ui::ElementId("agent-ro", 3)));
    EXPECT_FALSE(agent(3).readonly);
    window->mouse_down(window->center(ui::ElementId("agent-view-mode", 3)));
    EXPECT_EQ(agent(3).view_mode, blocks::AgentViewMode::RawText);
    window->draw(true);
    EXPECT_EQ(text_of("agent-view-mode", 3), "txt");
    EXPECT_NE(window->find(ui::ElementId("plain-text-view", 3)), nullptr);
    EXPECT_TRUE(ws->canvas().drag().is_none()) << "the presses started no canvas drag";
}

TEST_F(AgentBodyRender, TranscriptSegmentsAndTheirToggles) {
    open_window(true);
    show({chat_block(3, {{0, 0}, 600, 700})});
    // The scroll element's text includes that of the elements inside it, so one string serves to
    // look for every segment.
    const std::string scroll = text_of("agent-scroll", 3);
    EXPECT_NE(scroll.find("Why?"), std::string::npos);
    EXPECT_NE(scroll.find("Because."), std::string::npos);
    EXPECT_NE(scroll.find("thought \u00B7 3 chars"), std::string::npos);
    EXPECT_NE(scroll.find("\u00B7 ls -la"), std::string::npos);
    // Ids are built from block, message and segment: 3, 1, 2 is the failed tool of the answer and
    // 3, 1, 0 its thinking.
    const auto tool_out = app::render::segment_id("agent-tool-out", 3, 1, 2);
    const auto think_body = app::render::segment_id("agent-think-body", 3, 1, 0);
    EXPECT_EQ(*window->text(tool_out), "no such file") << "a failed tool stays open";
    EXPECT_EQ(window->find(app::render::segment_id("agent-tool-out", 3, 1, 3)), nullptr) << "a folded tool";
    EXPECT_NE(window->find(think_body), nullptr);

    window->mouse_down(window->center(app::render::segment_id("agent-tool-toggle", 3, 1, 2)));
    window->mouse_down(window->center(app::render::segment_id("agent-think-toggle", 3, 1, 0)));
    // The bodies are gone only from a newly drawn tree, so the draw must come between the presses
    // and the checks.
    window->draw(true);
    EXPECT_EQ(window->find(tool_out), nullptr);
    EXPECT_EQ(window->find(think_body), nullptr);
    // The fold is kept in the block's own segment, not just in the view, so it lasts across draws.
    EXPECT_TRUE(std::get<Seg::Tool>(agent(3).messages[1].segments[2].value).collapsed);

    // An empty transcript shows the placeholder sentence in both modes.
    agent(3).messages.clear();
    window->draw(true);
    // Compared as a whole, so nothing else may appear in the transcript beside the placeholder.
    EXPECT_EQ(text_of("agent-scroll", 3), app::render::kEmptyTranscript);
}

// Follows a prompt from the keyboard to the transcript. The fixture's pi cannot start, so no
// answer arrives and the user's message stays last.
TEST_F(AgentBodyRender, EnterInTheComposerSubmitsThePrompt) {
    open_window(true);
    show({chat_block(3, {{0, 0}, 600, 500})});
    ws->ensure_agent_input(3);
    window->draw(true);
    // The click gives the composer the focus; the typed text and Enter go to whatever holds it.
    window->click(ui::ElementId("text-input", 3));
    window->type_text("run it");
    window->key("enter");
    // Submitting must empty the composer at once, whatever becomes of the prompt afterwards.
    EXPECT_TRUE(ws->agents().agent_inputs().at(3)->content.empty());
    const auto& last = agent(3).messages.back();
    EXPECT_EQ(last.role, blocks::ChatRole::User);
    EXPECT_EQ(std::get<Seg::Text>(last.segments.at(0).value).content, "run it");
}

TEST_F(AgentBodyRender, PictureOfAFailedBlock) {
    open_window(true, {900, 700});
    // The bundled fonts are registered before the block is first drawn, so the picture does not
    // depend on the fonts installed on the machine.
    fonts::register_font_files(fonts::bundled_font_files());
    blocks::Block block = chat_block(3, {{40, 40}, 620, 600});
    // The failed status is what brings up the banner, and its reason is the text looked for at the
    // end.
    std::get<blocks::AgentBlock>(block.kind.value).status =
        blocks::AgentStatus{blocks::AgentStatus::Failed{SharedText("pi killed by signal 11")}};
    show({block});
    ws->ensure_agent_input(3);
    ws->agents().agent_inputs().at(3)->set_text("next question");
    window->draw(true);
    const QImage image = window->grab();
    const auto dir = std::filesystem::path(ZANFOLD_TEST_IMAGES_DIR);
    std::filesystem::create_directories(dir);
    // Saving returns false when the file cannot be written, and the test stops there instead of
    // leaving an old picture unnoticed.
    ASSERT_TRUE(image.save(QString::fromStdString((dir / "agent-block-failed.png").string())));

    const views::Theme& t = ws->look().theme();
    const ui::Bounds banner = *window->bounds(ui::ElementId("agent-banner", 3));
    EXPECT_FLOAT_EQ(banner.size.height, 36);
    // Samples a spot near the banner's top right corner to read its fill. Bounds are used directly
    // as pixel positions, so the grabbed picture must have one pixel per window unit. The fill is
    // translucent, hence the blend over the panel.
    EXPECT_TRUE(near(image.pixelColor(int(banner.right() - 10), int(banner.top() + 4)),
                     over_panel(t[views::Slot::DangerFill], t)))
        << "the banner's error background";
    const ui::Bounds card = *window->bounds(app::render::segment_id("agent-tool-toggle", 3, 1, 2));
    EXPECT_TRUE(
        near(image.pixelColor(int(card.right() - 30), int(card.top() + 2)), over_panel(t[views::Slot::DangerFill], t)))
        << "a failed tool's card";
    EXPECT_NE(window->text(ui::ElementId("agent-banner", 3))->find("pi killed by signal 11"), std::string::npos);
}

// A tall tool output scrolls inside a transcript that scrolls too. The wheel over the output must
// in the end move the transcript as well, or the messages after the card would stay out of reach.
TEST_F(AgentBodyRender, TheEndOfTheTranscriptCanBeReachedWithAToolCardOpen) {
    open_window(true);
    // A tool whose output is taller than the transcript, folded, and an answer after it.
    std::string output;
    for (int line = 1; line <= 80; ++line) output += "line " + std::to_string(line) + "\n";
    blocks::Block block = agent_at(
        3, {{0, 0}, 600, 420},
        {message(blocks::ChatRole::User, {Seg{Seg::Text{"List the files"}}}),
         message(blocks::ChatRole::Assistant,
                 {Seg{Seg::Tool{"c1", "bash", "ls", output, false, true, true}}, Seg{Seg::Text{"first answer"}}}),
         message(blocks::ChatRole::User, {Seg{Seg::Text{"And then?"}}}),
         message(blocks::ChatRole::Assistant, {Seg{Seg::Text{"the very last words"}}})});
    std::get<blocks::AgentBlock>(block.kind.value).view_mode = blocks::AgentViewMode::Markdown;
    show({block});
    const ui::ElementId scroll("agent-scroll", 3);
    // Message indexes start at 0, so this is the fourth message, the one that ends the transcript.
    const ui::ElementId last = app::render::message_id(3, 3);
    const auto tool_out = app::render::segment_id("agent-tool-out", 3, 1, 0);
    // Turns the wheel towards the end over the middle of the transcript until neither the
    // transcript nor the tool output under the pointer moves any more.
    const auto scroll_to_end = [&] {
        // The limit on turns only keeps a layout that never settles from looping for ever;
        // normally the loop ends when a turn moves nothing.
        for (int turn = 0; turn < 400; ++turn) {
            const auto offsets = [&] {
                // Both offsets are watched, because a turn that moves only the inner output is
                // still progress and must not end the loop.
                return std::pair{window->window().scroll_offset(scroll).y, window->window().scroll_offset(tool_out).y};
            };
            const auto before = offsets();
            window->scroll(window->center(scroll), ui::ScrollDelta{true, {0, -5}});
            window->draw(true);
            if (offsets() == before) break;
        }
    };
    // The last message must lie wholly inside the transcript, not merely touch it; half a unit at
    // each edge allows for rounding.
    const auto fits = [&] {
        const ui::Bounds view = *window->bounds(scroll);
        const ui::Bounds end = *window->bounds(last);
        return end.bottom() <= view.bottom() + 0.5f && end.top() >= view.top() - 0.5f;
    };
    // The folded pass shows that the end can be reached at all, so a failure in the second pass
    // points at the open card.
    for (const bool open : {false, true}) {
        SCOPED_TRACE(open ? "tool card open" : "tool card folded");
        if (open) {
            window->mouse_down(window->center(app::render::segment_id("agent-tool-toggle", 3, 1, 0)));
            window->draw(true);
            // Without this check a press that missed the toggle would make the second pass repeat
            // the folded case and succeed for nothing.
            ASSERT_NE(window->find(tool_out), nullptr);
        }
        scroll_to_end();
        EXPECT_TRUE(fits()) << "the last answer is not reachable: it ends at " << window->bounds(last)->bottom()
                            << ", the transcript at " << window->bounds(scroll)->bottom();
    }
}

// The composer while the agent answers, with the stand-in pi answering as pi does: slowly, refusing
// a prompt that comes while it answers or settles.
class AgentQueueRender : public RenderFixture {
protected:
    void SetUp() override {
        RenderFixture::SetUp();
        const auto bin = dir_.path() / "bin";
        std::filesystem::create_directories(bin);
        std::filesystem::create_symlink(ZANFOLD_FAKE_PI, bin / "pi");
        log_ = dir_.path() / "pi.log";
        write_file(dir_.path() / "script", "busy 400\n");
        env_.emplace_back("PATH", bin.string() + ":/usr/bin:/bin");
        env_.emplace_back("PI_FAKE_LOG", log_.string());
        env_.emplace_back("PI_FAKE_SCRIPT", (dir_.path() / "script").string());
        env_.emplace_back("ZANFOLD_PI_EXT", std::nullopt);
    }
    void TearDown() override {
        // The workspace goes first, while its environment and temporary directory are still in
        // place; only then are the variables released and the base fixture torn down.
        ws.reset();
        env_.clear();
        RenderFixture::TearDown();
    }
    blocks::AgentBlock& agent() { return std::get<blocks::AgentBlock>(ws->find_block(3)->kind.value); }
    // Types a prompt into the block's composer and presses Enter.
    void send(const std::string& text) {
        // Drawing first makes the composer's bounds current for the click, and the draw at the end
        // lets callers look at the result, such as the queue line, straight away.
        window->draw(true);
        window->click(ui::ElementId("text-input", 3));
        window->type_text(text);
        window->key("enter");
        window->draw(true);
    }
    // Each message of the transcript as "role: its texts".
    std::vector<std::string> transcript() {
        // Joins only the text segments; thinking and tools are left out. A partly streamed answer
        // reads "agent: one: first half;".
        std::vector<std::string> lines;
        for (const auto& m : agent().messages) {
            std::string line = m.role == blocks::ChatRole::User ? "user: " : "agent: ";
            for (const auto& segment : m.segments)
                if (const auto* text = std::get_if<Seg::Text>(&segment.value)) line += text->content;
            lines.push_back(std::move(line));
        }
        return lines;
    }
    // The fake pi's log entries that hold `key`.
    std::vector<json::Value> logged(std::string_view key) {
        // The log holds one JSON value per line. A line that does not parse is passed over, as are
        // entries without the key.
        std::vector<json::Value> found;
        std::istringstream lines(read_file(log_));
        std::string line;
        while (std::getline(lines, line))
            if (auto entry = json::parse_value(line); entry && entry.value().find(key)) found.push_back(entry.value());
        return found;
    }

    // Gives an empty string for a missing or non-string member, so a wrong log entry fails a
    // comparison instead of throwing.
    static std::string text_at(const json::Value& entry, std::string_view key) {
        const json::Value* member = entry.find(key);
        return member != nullptr && member->is_string() ? member->as_string() : std::string();
    }

    std::filesystem::path log_;
    // A list builds its elements in place and never moves them, so ScopedEnv needs to be neither
    // copyable nor movable.
    std::list<ScopedEnv> env_;
};

TEST_F(AgentQueueRender, APromptSentWhileTheAgentAnswersWaitsAndRunsAfterTheAnswer) {
    open_window(true);
    blocks::Block block = agent_at(3, {{0, 0}, 600, 500});
    std::get<blocks::AgentBlock>(block.kind.value).view_mode = blocks::AgentViewMode::Markdown;
    show({block});
    ws->ensure_agent_input(3);

    send("one");
    // The answer's message can land before its first text does; wait for the text itself.
    ASSERT_TRUE(pump_until([&] {
        return transcript().size() == 2 && transcript().back() == "agent: one: first half;";
    })) << "the first answer did not start: "
        << ::testing::PrintToString(transcript());
    // This has to be sent before the second half arrives; otherwise the prompt would not be sent
    // during an answer and the queue would not be tested.
    send("two");
    // The second prompt waits under the composer; the transcript still ends with the first answer.
    EXPECT_EQ(window->text(ui::ElementId("agent-queue", 3)), "queued \u00B7 two");
    EXPECT_EQ(transcript().back(), "agent: one: first half;");
    // A queued prompt leaves the composer empty just as a submitted one does, so the user can go
    // on typing.
    EXPECT_TRUE(ws->agents().agent_inputs().at(3)->content.empty());

    const std::vector<std::string> wanted = {"user: one", "agent: one: first half; second half", "user: two",
                                             "agent: two: first half; second half"};
    // Both conditions are needed: the last text can be complete while the block is not yet idle.
    ASSERT_TRUE(pump_until([&] {
        window->draw(true);
        return transcript() == wanted && std::holds_alternative<blocks::AgentStatus::Idle>(agent().status.value);
    })) << ::testing::PrintToString(transcript());
    window->draw(true);
    EXPECT_EQ(window->find(ui::ElementId("agent-queue", 3)), nullptr);
    EXPECT_EQ(window->find(ui::ElementId("agent-banner", 3)), nullptr) << "no failure was shown";

    // Nothing was written while pi answered; the prompt it refused while settling went again.
    const auto refused = logged("refused");
    // One refusal, made while settling, means that nothing was sent during the answer itself, and
    // that the refused prompt was kept and sent again rather than lost.
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(text_at(refused[0], "while"), "settling");
    EXPECT_EQ(text_at(refused[0], "refused"), "two");
    EXPECT_EQ(logged("argv").size(), 1u) << "one child answered both";
}

}  // namespace
}  // namespace zanfold::testing
