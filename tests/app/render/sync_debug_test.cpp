// The sync debug overlay: block fingerprints (golden values and what they ignore), the row and
// block-line texts, and the panel in a window.
#include "app/render/sync_debug.h"

#include "support/render_test_support.h"

#include <QImage>

#include <gtest/gtest.h>

#include <functional>

namespace zanfold::testing {
namespace {

using app::render::block_fingerprint;
using Seg = blocks::AgentSegment;

blocks::Block tiny_code() {
    blocks::Block block = code_block(1, "a", "b");
    return block;
}

blocks::Block diff_with_comment() {
    blocks::Block block = diff_at(2, {{0, 0}, 400, 300}, "-x\n+y\n", "d");
    block.comments.push_back(blocks::Comment{5, 0, 1, "-x", "fix", true});
    return block;
}

// The order of messages and segments matters to the cases below: they reach the thinking segment
// as messages[1].segments[0] and the tool as messages[1].segments[1] through std::get, which
// throws if another kind sits there. Something inserted before them moves those indexes.
blocks::Block agent_with_transcript() {
    blocks::Block block = agent_at(
        3, {{0, 0}, 400, 300},
        {message(blocks::ChatRole::User, {Seg{Seg::Text{"hi"}}}),
         message(blocks::ChatRole::Assistant, {Seg{Seg::Thinking{"hmm", false}},
                                               Seg{Seg::Tool{"c1", "read", "path=x", "ok", false, true, false}}})});
    auto& agent = std::get<blocks::AgentBlock>(block.kind.value);
    agent.provider = SharedText("pi");
    agent.model = SharedText("m1");
    return block;
}

TEST(BlockFingerprint, GoldenValuesPerKind) {
    // Code: the 21 bytes 01 00 00 00 00 00 00 00 "code" FF 61 FF 62 FF 01 00 00 00.
    EXPECT_EQ(block_fingerprint(tiny_code()), 0x17ed04e1u);
    // Fixed numbers catch a change of the byte layout itself, such as a reordered field or another
    // separator. The before-and-after comparisons of the next test would miss it, since both of
    // their sides would shift together.
    EXPECT_EQ(block_fingerprint(diff_with_comment()), 0x3c75f455u);
    EXPECT_EQ(block_fingerprint(agent_with_transcript()), 0xab1ea2aeu);
}

// Rows marked true are what the hash covers, rows marked false what it leaves out. When a block
// gains a field, a row here settles on which side it belongs.
TEST(BlockFingerprint, ContentChangesItViewStateDoesNot) {
    using Change = std::function<void(blocks::Block&)>;
    // The written-out return types keep these as references. With a deduced type each lambda would
    // return a copy, the change would be lost, and the rows marked false would pass without having
    // tested their field.
    auto code = [](blocks::Block& b) -> blocks::CodeBlock& { return std::get<blocks::CodeBlock>(b.kind.value); };
    auto diff = [](blocks::Block& b) -> blocks::DiffBlock& { return std::get<blocks::DiffBlock>(b.kind.value); };
    auto agent = [](blocks::Block& b) -> blocks::AgentBlock& { return std::get<blocks::AgentBlock>(b.kind.value); };
    auto tool = [agent](blocks::Block& b) -> Seg::Tool& {
        return std::get<Seg::Tool>(agent(b).messages[1].segments[1].value);
    };
    struct Case {
        const char* what;
        std::function<blocks::Block()> make;
        Change change;
        bool changes;
    };
    const Case cases[] = {
        {"moved", tiny_code, [](blocks::Block& b) { b.rect.origin.x += 50; }, false},
        {"resized", tiny_code, [](blocks::Block& b) { b.rect.width += 50; }, false},
        {"language", tiny_code, [code](blocks::Block& b) { code(b).language = blocks::Language::Rust; }, false},
        {"highlight", tiny_code,
         [code](blocks::Block& b) {
             code(b).highlight_range = {{1, 1}};
         },
         false},
        {"flags", diff_with_comment,
         [](blocks::Block& b) {
             b.hide_comments = true;
             b.show_resolved = true;
         },
         false},
        {"comment lines", diff_with_comment,
         [](blocks::Block& b) {
             b.comments[0].start_line = 3;
             b.comments[0].end_line = 4;
             b.comments[0].original_text = "other";
         },
         false},
        {"status", agent_with_transcript,
         [agent](blocks::Block& b) { agent(b).status.value = blocks::AgentStatus::Streaming{}; }, false},
        {"readonly and view", agent_with_transcript,
         [agent](blocks::Block& b) {
             agent(b).readonly = true;
             agent(b).view_mode = blocks::AgentViewMode::Markdown;
         },
         false},
        {"collapsed", agent_with_transcript,
         [agent, tool](blocks::Block& b) {
             std::get<Seg::Thinking>(agent(b).messages[1].segments[0].value).collapsed = true;
             tool(b).collapsed = true;
         },
         false},
        {"args summary", agent_with_transcript, [tool](blocks::Block& b) { tool(b).args_summary = "other"; }, false},
        {"id", tiny_code, [](blocks::Block& b) { b.id = 2; }, true},
        {"title", tiny_code, [code](blocks::Block& b) { code(b).title = SharedText("A"); }, true},
        {"source", tiny_code, [code](blocks::Block& b) { code(b).source = SharedText("c"); }, true},
        {"starting line", tiny_code, [code](blocks::Block& b) { code(b).starting_line = 2; }, true},
        {"diff", diff_with_comment, [diff](blocks::Block& b) { diff(b).diff = SharedText("-x\n+z\n"); }, true},
        {"comment body", diff_with_comment, [](blocks::Block& b) { b.comments[0].body = "fiX"; }, true},
        {"resolved", diff_with_comment, [](blocks::Block& b) { b.comments[0].resolved = false; }, true},
        {"message text", agent_with_transcript,
         [agent](blocks::Block& b) { std::get<Seg::Text>(agent(b).messages[0].segments[0].value).content = "ho"; },
         true},
        {"tool output", agent_with_transcript, [tool](blocks::Block& b) { tool(b).output = "ko"; }, true},
        {"tool finished", agent_with_transcript, [tool](blocks::Block& b) { tool(b).finished = false; }, true},
        {"model", agent_with_transcript, [agent](blocks::Block& b) { agent(b).model = SharedText("m2"); }, true},
        // Text moved across a separator: the lengths and separators keep the sequences apart.
        {"split moved", tiny_code,
         [code](blocks::Block& b) {
             // Title "a" with source "b" hashes as FF 61 FF 62 FF, title "ab" with an empty source
             // as FF 61 62 FF FF. The total stays at 21 bytes, and without separators both would
             // read 61 62 and give equal fingerprints.
             code(b).title = SharedText("ab");
             code(b).source = SharedText("");
         },
         true},
    };
    for (const Case& c : cases) {
        blocks::Block block = c.make();
        const std::uint32_t before = block_fingerprint(block);
        c.change(block);
        EXPECT_EQ(block_fingerprint(block) != before, c.changes) << c.what;
    }
}

TEST(SyncDebugTexts, BlockLinesAndRows) {
    using app::render::block_line;
    // The id is right-aligned to three places, so 7 gets two spaces in front while 1234 widens the
    // line and is not cut. The kind is padded to five letters, so the columns after "code" and
    // "agent" line up. The fingerprint is eight hex digits with leading zeros: 42 becomes
    // 0000002a.
    EXPECT_EQ(block_line(7, "code", 42, 2), "#  7  code   0000002a  comments=2");
    EXPECT_EQ(block_line(1234, "agent", 0xdeadbeef, 0), "#1234  agent  deadbeef  comments=0");
    EXPECT_EQ(app::render::block_kind_name(agent_with_transcript()), "agent");
    EXPECT_EQ(app::render::block_kind_name(diff_with_comment()), "diff");

    using Rows = std::vector<app::render::SyncDebugRow>;
    // Comparing the whole list also fixes the order of the rows, which the index checks below
    // depend on: 0 is the own id, 1 the host, 2 the role, 3 the host state, 4 the peer count and 5
    // the names. Without a party the role text is "host", although role_of calls that state Solo.
    EXPECT_EQ(app::render::sync_debug_rows(std::nullopt, 12, 3), (Rows{{"me", "(no party)"},
                                                                       {"host", "—"},
                                                                       {"role", "host"},
                                                                       {"host_state", "none"},
                                                                       {"peer_count", "0"},
                                                                       {"peer_names", ""},
                                                                       {"next_id", "12"},
                                                                       {"block_count", "3"}}));

    // A guest whose welcome has not arrived: no own id, no host, role guest.
    app::state::PartyState waiting;
    const Rows guest = app::render::sync_debug_rows(waiting, 0, 0);
    EXPECT_EQ(guest[0].value, "");
    EXPECT_EQ(guest[1].value, "—");
    EXPECT_EQ(guest[2].value, "guest");

    // Equal own and host ids make the role host, and a default-made host state is enough to turn
    // its row from "none" to "set". The peer count of 2 includes this window itself, since p1 is
    // among the peers.
    app::state::PartyState hosting;
    hosting.own_peer_id = "p1";
    hosting.host_id = "p1";
    hosting.host_state.emplace();
    hosting.peers = {{"p1", {"p1", "Ada", 0}}, {"p2", {"p2", "Bo", 0}}};
    const Rows host = app::render::sync_debug_rows(hosting, 0, 0);
    EXPECT_EQ(host[1].value, "p1");
    EXPECT_EQ(host[2].value, "host");
    EXPECT_EQ(host[3].value, "set");
    EXPECT_EQ(host[4].value, "2");
    EXPECT_EQ(host[5].value, "Ada, Bo");
}

class SyncDebugRender : public RenderFixture {};

// The panel keeps 16 from the right edge: its left side is 1400 - 16 - 420 = 964. The window's
// text joins labels and values with nothing between them, hence "me(no party)". Releasing the
// button clears the flag at once; the element is looked for after one more draw.
TEST_F(SyncDebugRender, PanelAtTheTopRightClosesFromItsButton) {
    open_window(true, {1400, 900});
    ws->overlays().set_show_sync_debug(true);
    window->draw(true);
    EXPECT_EQ(window->bounds("sync-debug")->origin, (ui::Point{1400 - 16 - 420, 60}));
    EXPECT_EQ(window->bounds("sync-debug")->size.width, 420);
    EXPECT_NE(window->text("sync-debug")->find("(no blocks)"), std::string::npos);
    EXPECT_NE(window->text("sync-debug")->find("me(no party)"), std::string::npos);

    window->mouse_down(window->center("sync-debug-close"));
    window->mouse_up(window->center("sync-debug-close"));
    EXPECT_FALSE(ws->overlays().show_sync_debug());
    window->draw(true);
    EXPECT_EQ(window->find("sync-debug"), nullptr);
}

TEST_F(SyncDebugRender, ManyBlocksScrollInsideThePanelAndTheWheelStaysThere) {
    open_window(true, {1400, 900});
    std::vector<blocks::Block> list;
    // The blocks stand 3000 apart, from x = 3000 to x = 180000, so at pan 0 and zoom 1 the
    // 1400-wide view shows none of them. They fill the list without lying under the pointer or in
    // the grabbed picture.
    for (std::uint64_t id = 1; id <= 60; ++id) list.push_back(code_at(id, {{float(id) * 3000, 0}, 100, 100}));
    show(std::move(list), {{0, 0}, 1.0f});
    ws->overlays().set_show_sync_debug(true);
    window->draw(true);
    const ui::Bounds panel = *window->bounds("sync-debug");
    const ui::Bounds list_box = *window->bounds("sync-debug-blocks");
    EXPECT_LE(panel.size.height, 560);
    EXPECT_GT(list_box.size.height, 100) << "the block list keeps the panel's remaining height";
    EXPECT_LE(list_box.bottom(), panel.bottom());

    // A wheel turn could wrongly move two things: the viewport, if the event reached the canvas,
    // and the close button, if the whole panel scrolled and not just its list. Both are noted
    // before the scroll and compared after the redraw.
    const blocks::Viewport before = ws->canvas().viewport();
    const auto close_before = window->bounds("sync-debug-close");
    window->scroll(window->center("sync-debug-blocks"), ui::ScrollDelta{false, {0, -200}});
    window->draw(true);
    EXPECT_EQ(ws->canvas().viewport(), before);
    // The header stays in place while the lines scroll.
    EXPECT_EQ(window->bounds("sync-debug-close"), close_before);
    window->mouse_down(window->center("sync-debug-blocks"));
    window->mouse_up(window->center("sync-debug-blocks"));
    EXPECT_TRUE(ws->canvas().drag().is_none());
    EXPECT_EQ(ws->canvas().selected_block(), std::nullopt);

    const QImage image = window->grab();
    const auto dir = std::filesystem::path(ZANFOLD_TEST_IMAGES_DIR);
    // QImage::save makes no missing folders, so the folder is created first. One left by an
    // earlier run is no error for create_directories.
    std::filesystem::create_directories(dir);
    ASSERT_TRUE(image.save(QString::fromStdString((dir / "sync-debug.png").string())));
    // Inside the panel, left of the label texts' end: the panel surface (slot 5).
    const QColor inside = image.pixelColor(int(panel.left() + 4), int(panel.top() + 200));
    EXPECT_EQ(inside, ui::to_qcolor(ws->look().theme()[views::Slot::Sunken]));
}

}  // namespace
}  // namespace zanfold::testing
