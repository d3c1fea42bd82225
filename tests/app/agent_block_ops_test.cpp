// Agent block operations on a headless workspace: the palette prompt, new blocks with a draft,
// the history block, and the read-only, provider and view-mode switches by party role.
#include "app/agent_block_ops.h"
#include "support/app_test_support.h"
#include "support/scoped_env.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace zanfold {
namespace {

using blocks::AgentStatus;

// ---- Texts and framing ----

TEST(AgentBlockTexts, PalettePromptDropsLeadingMarksThenTrims) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"?  do x ", "do x"},
        {"??>  do x", "do x"},
        {"?>>?why", "?why"},
        {">? keep", "? keep"},
        {"?", ""},
        {"??>  \n", ""},
        {"?explain a > b", "explain a > b"},
    };
    for (const auto& [text, prompt] : cases) EXPECT_EQ(app::palette_prompt(text), prompt) << text;
}

TEST(AgentBlockTexts, TitlesJoinWordsAndCutAtFortyCharacters) {
    const std::string forty(40, 'a');
    const std::vector<std::pair<std::string, std::string>> cases = {
        {forty, "? " + forty},
        {forty + "b", "? " + forty + "\u2026"},
        {"  fix \n\n the\t bug  ", "? fix the bug"},
        {std::string(39, 'a') + " b", "? " + std::string(39, 'a') + " \u2026"},
        {std::string(38, 'e') + "\u00e9\u00e9", "? " + std::string(38, 'e') + "\u00e9\u00e9"},  // characters, not bytes
        {std::string(40, 'e') + "\u00e9", "? " + std::string(40, 'e') + "\u2026"},
        {"", "? "},
    };
    for (const auto& [prompt, title] : cases) EXPECT_EQ(app::abbreviate_prompt_for_title(prompt), title) << prompt;
}

TEST(AgentBlockTexts, FramingCentresTheBlockWithClampedZoom) {
    struct Case {
        const char* name;
        blocks::WorldRect rect;
        float view_w, view_h;
        std::optional<blocks::Viewport> expected;
    };
    const std::vector<Case> cases = {
        // 520 + 160 = 680 wide, 420 + 160 = 580 high in a 1400 × 900 window: zoom 1.
        {"fits at zoom 1", {{100, 200}, 520, 420}, 1400, 900, blocks::Viewport{{360 - 700, 410 - 450}, 1.0f}},
        // 640 × 460 framed in 680 × 480: zoom min(680/800, 480/620).
        {"zooms out to fit",
         {{0, 0}, 640, 460},
         680,
         480,
         blocks::Viewport{{320 - 340 / (480.0f / 620), 230 - 240 / (480.0f / 620)}, 480.0f / 620}},
        {"never below a quarter", {{0, 0}, 8000, 8000}, 800, 600, blocks::Viewport{{4000 - 1600, 4000 - 1200}, 0.25f}},
        {"a window without size leaves the view", {{0, 0}, 520, 420}, 0, 900, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto framed = app::framing_viewport(c.rect, c.view_w, c.view_h);
        ASSERT_EQ(framed.has_value(), c.expected.has_value());
        if (!framed) continue;
        EXPECT_FLOAT_EQ(framed->zoom, c.expected->zoom);
        EXPECT_NEAR(framed->pan.x, c.expected->pan.x, 0.01);
        EXPECT_NEAR(framed->pan.y, c.expected->pan.y, 0.01);
    }
}

// ---- Operations ----

class AgentBlockOpsTest : public testing::WorkspaceFixture {
protected:
    void SetUp() override {
        WorkspaceFixture::SetUp();
        // A pi that cannot start: a prompt fails to start the child, after the transcript took it.
        empty_bin_ = dir_.path() / "no-bin";
        testing::write_file(empty_bin_ / "pi", "not a program\n");  // no execute bit
        std::filesystem::permissions(empty_bin_ / "pi", std::filesystem::perms::owner_read);
        path_.emplace("PATH", empty_bin_.string());
        ws_ = open();
    }
    void TearDown() override {
        ws_.reset();
        WorkspaceFixture::TearDown();
    }

    void open_palette(const std::string& text) {
        ws_->overlays().open_palette({ws_->new_field(app::fields::FieldKind::PaletteProject), 0});
        ws_->overlays().palette()->input->set_text(text);
    }
    std::string flashed() const {
        return ws_->overlays().flash_message() ? ws_->overlays().flash_message()->message.str() : std::string();
    }
    blocks::AgentBlock& agent(std::uint64_t id) {
        return std::get<blocks::AgentBlock>(ws_->find_block(id)->kind.value);
    }
    std::uint64_t add_agent(std::uint64_t id, AgentStatus status = AgentStatus{AgentStatus::Idle{}}) {
        blocks::Block block;
        block.id = id;
        block.rect = {{0, 0}, 500, 400};
        blocks::AgentBlock body;
        body.title = SharedText("agent");
        body.provider = SharedText("main");
        body.model = SharedText("m1");
        body.status = std::move(status);
        block.kind.value = std::move(body);
        ws_->canvas().mutable_blocks().push_back(std::move(block));
        ws_->canvas().raise_next_id(id);
        return id;
    }
    // A party in which this window is a guest (`host` another peer), the host, or has no host yet.
    void join_as(std::optional<std::string> host) {
        app::state::PartyState party;
        party.own_peer_id = "me";
        party.host_id = std::move(host);
        ws_->party_session().set_party(std::move(party));
    }

    std::filesystem::path empty_bin_;
    std::optional<testing::ScopedEnv> path_;
    std::shared_ptr<app::Workspace> ws_;
};

TEST_F(AgentBlockOpsTest, PalettePromptMakesAReadOnlyBlockAndRunsIt) {
    open_palette("??>  explain   the build ");
    ws_->run_agent_prompt();
    EXPECT_FALSE(ws_->overlays().palette()) << "the palette closes";
    ASSERT_EQ(ws_->canvas().blocks().size(), 1u);
    const blocks::Block& block = ws_->canvas().blocks()[0];
    EXPECT_EQ(block.rect.width, 640);
    EXPECT_EQ(block.rect.height, 460);
    EXPECT_EQ(ws_->canvas().selected_block(), block.id);
    EXPECT_EQ(ws_->agents().agent_inputs().count(block.id), 1u);
    const auto& body = agent(block.id);
    EXPECT_EQ(body.title.view(), "? explain the build");
    EXPECT_TRUE(body.readonly);
    ASSERT_EQ(body.messages.size(), 1u);
    const auto& asked = std::get<blocks::AgentSegment::Text>(body.messages[0].segments.at(0).value);
    EXPECT_EQ(asked.content, "explain   the build") << "the prompt runs as typed, trimmed";
    // Without pi the start fails, visibly.
    EXPECT_TRUE(std::holds_alternative<AgentStatus::Failed>(body.status.value));
}

TEST_F(AgentBlockOpsTest, PalettePromptRefusals) {
    struct Case {
        const char* name;
        std::string text;
        std::optional<std::optional<std::string>> party_host;  // none: alone
        std::string flash;
        bool palette_stays;
    };
    const std::vector<Case> cases = {
        {"blank prompt", "??>  ", std::nullopt, "Type a prompt first", true},
        {"a guest", "? hi", std::optional<std::string>("host"), "Agent prompts run as host / single-user only", false},
        {"no host yet", "? hi", std::optional<std::string>(), "Agent prompts run as host / single-user only", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ws_->party_session().drop_party();
        if (c.party_host) join_as(*c.party_host);
        open_palette(c.text);
        ws_->run_agent_prompt();
        EXPECT_EQ(flashed(), c.flash);
        EXPECT_EQ(ws_->overlays().palette().has_value(), c.palette_stays);
        EXPECT_TRUE(ws_->canvas().blocks().empty());
    }
    ws_->party_session().drop_party();
    ws_->overlays().close_palette();
    ws_->run_agent_prompt();  // a closed palette runs nothing
    EXPECT_TRUE(ws_->canvas().blocks().empty());
}

TEST_F(AgentBlockOpsTest, NewBlockWithDraftAloneAndWithoutHost) {
    ws_->canvas().resize_window(1400, 900);
    const auto [added, id] = ws_->create_agent_block_with_initial_prompt(std::string("draft"), 50, 60);
    ASSERT_TRUE(added);
    const blocks::Block* block = ws_->find_block(id);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(block->rect.width, 520);
    EXPECT_EQ(agent(id).title.view(), "agent");
    EXPECT_FALSE(agent(id).readonly);
    EXPECT_TRUE(agent(id).messages.empty()) << "the draft is not sent";
    EXPECT_EQ(ws_->canvas().selected_block(), id);
    EXPECT_EQ(ws_->agents().agent_inputs().count(id), 1u);
    EXPECT_FLOAT_EQ(ws_->canvas().viewport().zoom, 1.0f);
    EXPECT_NEAR(ws_->canvas().viewport().pan.x + 700, block->rect.origin.x + 260, 0.01) << "the view centres the block";

    join_as(std::nullopt);
    const auto [added_without_host, ignored] = ws_->create_agent_block_with_initial_prompt(std::nullopt, 0, 0);
    EXPECT_FALSE(added_without_host);
    EXPECT_EQ(ws_->canvas().blocks().size(), 1u);
}

TEST_F(AgentBlockOpsTest, SelectionBecomesTheDraftOfANewBlock) {
    ws_->canvas().mutable_blocks().push_back(
        testing::code_block(1, "src/main.rs", "let x = 1;\nlet y = 2;\n", {{0, 0}, 500, 300}));
    ws_->canvas().set_next_id(1);
    views::TextLayout layout;
    layout.lines = std::make_shared<const views::Rows>(std::vector<std::string>{"let x = 1;", "let y = 2;"});
    ws_->canvas().layout_cache()->borrow().put(1, layout);

    ws_->canvas().set_text_sel(app::state::TextSelection{1, 0, 4, 0, 4});
    ws_->start_agent_block_from_selection(1);
    EXPECT_EQ(flashed(), "Select code first") << "an empty selection";
    EXPECT_EQ(ws_->canvas().blocks().size(), 1u);

    ws_->canvas().set_text_sel(app::state::TextSelection{1, 0, 4, 1, 5});
    ws_->start_agent_block_from_selection(1);
    ASSERT_EQ(ws_->canvas().blocks().size(), 2u);
    const std::uint64_t id = ws_->canvas().blocks().back().id;
    EXPECT_EQ(ws_->canvas().selected_block(), id);
    EXPECT_GE(ws_->canvas().blocks().back().rect.origin.x, 500 + 28) << "beside the source block";
    EXPECT_EQ(ws_->agents().agent_inputs().at(id)->content,
              "Use this selected code from `src/main.rs` as context:\n\n```\nx = 1;\nlet y\n```\n\n");
}

TEST_F(AgentBlockOpsTest, HistoryIsAPlainTextBlockAloneOnly) {
    ws_->open_agent_history();
    ASSERT_EQ(ws_->canvas().blocks().size(), 1u);
    const auto* code = std::get_if<blocks::CodeBlock>(&ws_->canvas().blocks()[0].kind.value);
    ASSERT_NE(code, nullptr);
    EXPECT_EQ(code->title.view(), "Agent history \u00B7 0 sessions");
    EXPECT_EQ(code->language, blocks::Language::PlainText);
    EXPECT_EQ(flashed(), "\u2726 history \u00B7 0 sessions");
    EXPECT_EQ(ws_->canvas().selected_block(), ws_->canvas().blocks()[0].id);

    join_as(std::string("me"));
    ws_->open_agent_history();
    EXPECT_EQ(flashed(), "Agent history is local-only; leave the party to view");
    EXPECT_EQ(ws_->canvas().blocks().size(), 1u);
}

TEST_F(AgentBlockOpsTest, ReadOnlyAndProviderSwitchesByStatusAndRole) {
    const std::uint64_t streaming = add_agent(1, AgentStatus{AgentStatus::Streaming{}});
    const std::uint64_t failed = add_agent(2, AgentStatus{AgentStatus::Failed{SharedText("boom")}});

    ws_->toggle_agent_readonly(streaming);
    EXPECT_TRUE(agent(streaming).readonly);
    EXPECT_EQ(agent(streaming).status, AgentStatus{AgentStatus::Idle{}});
    ws_->toggle_agent_readonly(failed);
    EXPECT_TRUE(agent(failed).readonly);
    EXPECT_TRUE(std::holds_alternative<AgentStatus::Failed>(agent(failed).status.value)) << "a failure stays";

    agent(streaming).status = AgentStatus{AgentStatus::Streaming{}};
    ws_->set_agent_provider(streaming, "main", "m1");
    EXPECT_EQ(agent(streaming).status, AgentStatus{AgentStatus::Streaming{}}) << "the same choice changes nothing";
    ws_->set_agent_provider(streaming, "other", "m2");
    EXPECT_EQ(agent(streaming).provider.view(), "other");
    EXPECT_EQ(agent(streaming).model.view(), "m2");
    EXPECT_EQ(agent(streaming).status, AgentStatus{AgentStatus::Idle{}});

    // A guest only proposes: nothing changes here until the host's update comes back.
    join_as(std::string("host"));
    ws_->toggle_agent_readonly(streaming);
    ws_->set_agent_provider(streaming, "third", "m3");
    EXPECT_TRUE(agent(streaming).readonly);
    EXPECT_EQ(agent(streaming).provider.view(), "other");

    // On the host, a guest may make a block read-only but not lift it.
    join_as(std::string("me"));
    ws_->host_apply_agent_readonly(streaming, false);
    EXPECT_TRUE(agent(streaming).readonly);
    agent(failed).readonly = false;
    ws_->host_apply_agent_readonly(failed, true);
    EXPECT_TRUE(agent(failed).readonly);
}

TEST_F(AgentBlockOpsTest, LeavingRawTextClearsOnlyThisBlocksSelection) {
    const std::uint64_t a = add_agent(1), b = add_agent(2);
    agent(a).view_mode = blocks::AgentViewMode::RawText;
    agent(b).view_mode = blocks::AgentViewMode::RawText;

    ws_->canvas().set_text_sel(app::state::TextSelection{b, 0, 0, 0, 3});
    ws_->toggle_agent_view_mode(a);
    EXPECT_EQ(agent(a).view_mode, blocks::AgentViewMode::Markdown);
    EXPECT_TRUE(ws_->canvas().text_sel()) << "a selection in another block stays";

    ws_->toggle_agent_view_mode(b);
    EXPECT_FALSE(ws_->canvas().text_sel());
    ws_->toggle_agent_view_mode(b);
    EXPECT_EQ(agent(b).view_mode, blocks::AgentViewMode::RawText);
}

TEST_F(AgentBlockOpsTest, SegmentTogglesFlipOnlyFoldableSegments) {
    const std::uint64_t id = add_agent(1);
    blocks::AgentMessage message;
    message.role = blocks::ChatRole::Assistant;
    message.segments = {
        blocks::AgentSegment{blocks::AgentSegment::Text{"hi"}},
        blocks::AgentSegment{blocks::AgentSegment::Thinking{"hm", false}},
        blocks::AgentSegment{blocks::AgentSegment::Tool{"c", "read", "a.rs", "out", false, true, true}}};
    agent(id).messages.push_back(message);
    const auto before = agent(id).messages;

    ws_->toggle_agent_segment(id, 0, 0);  // text: nothing to fold
    ws_->toggle_agent_segment(id, 0, 9);  // gone
    ws_->toggle_agent_segment(id, 4, 0);
    ws_->toggle_agent_segment(77, 0, 1);
    EXPECT_EQ(agent(id).messages, before);

    ws_->toggle_agent_segment(id, 0, 1);
    ws_->toggle_agent_segment(id, 0, 2);
    EXPECT_TRUE(std::get<blocks::AgentSegment::Thinking>(agent(id).messages[0].segments[1].value).collapsed);
    EXPECT_FALSE(std::get<blocks::AgentSegment::Tool>(agent(id).messages[0].segments[2].value).collapsed);
}

TEST_F(AgentBlockOpsTest, PiProviderOfABlock) {
    const std::uint64_t id = add_agent(1);
    agent(id).provider = SharedText("unlisted");
    const auto choice = app::Workspace::block_pi_provider(ws_->canvas().blocks(), id);
    ASSERT_TRUE(choice);
    EXPECT_EQ(choice->provider, "unlisted");
    EXPECT_EQ(choice->api_key, std::nullopt);
    EXPECT_FALSE(app::Workspace::block_pi_provider(ws_->canvas().blocks(), 99));
    ws_->canvas().mutable_blocks().push_back(testing::code_block(2, "a.rs", "x", {{0, 0}, 10, 10}));
    EXPECT_FALSE(app::Workspace::block_pi_provider(ws_->canvas().blocks(), 2));
}

}  // namespace
}  // namespace zanfold
