// The comment operations of a workspace and its `@ai` replies, the replies streamed by a loopback
// chat-completions server.
#include "app/comments.h"
#include "support/app_test_support.h"
#include "support/scoped_env.h"
#include "app/canvas_ops.h"
#include "app/definitions.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QThread>

#include <cstdlib>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "app/workspace.h"
#include "model/comment_lines.h"
#include "json/json.h"
#include "support/sse_server.h"
#include "base/logging.h"
#include "party/client.h"
#include "support/relay_process.h"
#include "support/relay_peer.h"
#include "model/secret_store.h"
#include "support/temp_dir.h"
#include "views/text_input.h"
#include "ui/app.h"
#include "ui/element.h"
#include "ui/test_window.h"

namespace zanfold::app {
namespace {

using testing::ScriptedServer;

using testing::gui_app;
using testing::pump_until;

// Each test gets its own HOME (settings, control socket), an in-memory keyring and its own chat
// environment variables.
class CommentOps : public ::testing::Test {
protected:
    // Builds the state the tests start from. The store, the variables and the folders come before
    // Workspace::create, so whatever a workspace reads while it is being made is already the
    // test's own. The three blocks have fixed ids: 10 is code, 11 a diff and 12 an agent block
    // without text to comment on.
    void SetUp() override {
        {
            // The platform is chosen when the process's application is made: offscreen unless one is set.
            const char* platform = std::getenv("QT_QPA_PLATFORM");
            // Setting the variable to the value it already has keeps a platform chosen by the
            // person running the tests. It goes back to its former state at the end of this block,
            // once the application exists.
            const testing::ScopedEnv qpa("QT_QPA_PLATFORM", platform ? platform : "offscreen");
            gui_app();
        }
        secrets::use_process_store(std::make_shared<secrets::MemoryStore>());
        for (const char* name : {"ZANFOLD_LLM_API_KEY", "OPENAI_API_KEY", "ZANFOLD_LLM_BASE_URL", "ZANFOLD_LLM_MODEL",
                                 "OPENROUTER_API_KEY", "AI_API_KEY"}) {
            // Given no value, the variable is unset until the fixture goes, so a key in the
            // developer's shell cannot turn an `@ai` comment of a test into a request to a real
            // service.
            env_.push_back(std::make_unique<testing::ScopedEnv>(name, std::nullopt));
        }
        std::filesystem::create_directories(dir_ / "home");
        std::filesystem::create_directories(dir_ / "project");
        env_.push_back(std::make_unique<testing::ScopedEnv>("HOME", (dir_ / "home").string()));
        WorkspaceHost host;
        host.window = &window_.window();
        ws = Workspace::create(dir_ / "project", true, std::move(host));
        ws->canvas().mutable_blocks().push_back(
            code(10, "app.py", "import os\r\ndef main():\r\n    return 1\r\n\r\nmain()\r\n"));
        ws->canvas().mutable_blocks().push_back(diff(11, "uncommitted", "--- a\n+++ b\n@@ -1 +1 @@\n-x\n+y\n"));
        blocks::Block agent;
        agent.id = 12;
        agent.kind.value = blocks::AgentBlock{};
        ws->canvas().mutable_blocks().push_back(agent);
        // The counter holds the last id given out, not the next free one: from 12, the first
        // comment of a test gets 13 and next_id() then says 13. It has to be at least the highest
        // id above, or a new comment or block would share an id with an existing block.
        ws->canvas().set_next_id(12);
    }
    // Drops the workspace before any member is destroyed. Members of derived fixtures, such as the
    // relay process or the chat variables, are destroyed before those of this class, so without
    // this the workspace would outlive them.
    void TearDown() override { ws.reset(); }

    static blocks::Block code(std::uint64_t id, std::string title, std::string source) {
        blocks::Block block;
        block.id = id;
        block.rect = {{0, 0}, 540, 360};
        // Starts hidden, so that a test can see that adding a comment shows the comments again.
        block.hide_comments = true;
        // The language is Python whatever the title says, also for the blocks named "min.js" and
        // "narrow.rs" further down.
        block.kind.value = blocks::CodeBlock{SharedText(std::move(title)),
                                             blocks::Language::Python,
                                             SharedText(std::move(source)),
                                             1,
                                             std::nullopt,
                                             std::nullopt};
        return block;
    }
    static blocks::Block diff(std::uint64_t id, std::string title, std::string text) {
        blocks::Block block;
        block.id = id;
        block.kind.value = blocks::DiffBlock{SharedText(std::move(title)), SharedText(std::move(text))};
        return block;
    }

    void select(std::uint64_t block_id, std::uint64_t anchor_line, std::uint64_t cursor_line) {
        ws->canvas().set_text_sel(state::TextSelection{block_id, anchor_line, 2, cursor_line, 1});
    }
    // Adds a comment on lines first..last of a block and saves `body` through its editor.
    std::uint64_t comment_on(std::uint64_t block_id, std::uint64_t first, std::uint64_t last, const std::string& body) {
        // Goes the way a user does: select, add, type, save. The id is read from the counter right
        // after the add, which works only while the add really makes a comment. For a guest, or in
        // a room without a host, no id is taken and there is no editor to find.
        select(block_id, first, last);
        ws->add_comment_for_selection(block_id);
        const std::uint64_t id = ws->canvas().next_id();
        ws->comment_editors().comment_inputs().at(id)->set_text(body);
        ws->save_comment(block_id, id);
        return id;
    }
    const blocks::Comment& comment(std::uint64_t block_id, std::size_t index) {
        // The block must exist, while a bad index throws. The reference points into the block's
        // list, so it must not be kept across a call that adds or deletes comments or blocks.
        return ws->find_block(block_id)->comments.at(index);
    }
    // Stores a layout for the block as its view's paint would: its rows cut after each line feed.
    void paint(std::uint64_t block_id, float line_height = 17.0f) {
        // Jumping to a definition and scrolling to a comment both need a stored layout, and no
        // view paints in these tests. A text with n line feeds gives n + 1 rows: "a\nb\n" becomes
        // "a", "b" and an empty row. A carriage return in the text stays at the end of its row.
        const std::string_view text = comment_ops::commented_text(*ws->find_block(block_id));
        std::vector<std::string> rows;
        std::size_t start = 0;
        for (std::size_t feed; (feed = text.find('\n', start)) != std::string_view::npos; start = feed + 1) {
            rows.emplace_back(text.substr(start, feed - start));
        }
        rows.emplace_back(text.substr(start));
        views::TextLayout layout;
        layout.lines = std::make_shared<const views::Rows>(std::move(rows));
        layout.line_height = line_height;
        ws->canvas().layout_cache()->borrow().put(block_id, std::move(layout));
    }
    std::string flash() const {
        return ws->overlays().flash_message() ? std::string(ws->overlays().flash_message()->message.view()) : "";
    }
    // Puts the workspace into a party under the peer id "me". The argument picks the role: "me"
    // makes it the host, another id makes it a guest, and no value or an empty one is a room that
    // has no host yet.
    void as(std::optional<std::string> host) {
        ws->party_session().set_party({});
        ws->party_session().live_party()->own_peer_id = "me";
        ws->party_session().live_party()->host_id = std::move(host);
    }

    // Whether the window's keyboard focus is on the canvas, else on this field.
    bool canvas_focused() { return window_.window().is_focused(ws->focus_handle); }
    bool focused(const std::shared_ptr<views::TextInput>& field) {
        return window_.window().is_focused(field->focus_handle);
    }

    // Declared first and so destroyed last: HOME has been put back before the folder it pointed to
    // goes.
    zanfold::testing::TempDir dir_;
    // Undone when the fixture goes, after the scoped changes of derived fixtures.
    std::vector<std::unique_ptr<testing::ScopedEnv>> env_;
    ui::TestWindow window_{[](ui::Window&) { return ui::div(); }};  // outlives the workspace
    std::shared_ptr<Workspace> ws;
};

// ---- Adding ----

TEST_F(CommentOps, AddTakesTheSelectedLinesInEitherDirectionAndOpensAnEditor) {
    // Anchor below cursor, so the lines come out as 1 to 4. The id is 12 + 1 = 13, and the quoted
    // text has plain line feeds although the block's source has CRLF.
    select(10, 4, 1);
    ws->add_comment_for_selection(10);
    EXPECT_FALSE(ws->canvas().text_sel());
    const blocks::Block& block = *ws->find_block(10);
    ASSERT_EQ(block.comments.size(), 1u);
    EXPECT_EQ(block.comments[0], (blocks::Comment{13, 1, 4, "def main():\n    return 1\n\nmain()", "", false}));
    EXPECT_FALSE(block.hide_comments);
    ASSERT_EQ(ws->comment_editors().comment_inputs().count(13), 1u);
    EXPECT_EQ(ws->comment_editors().comment_inputs().at(13)->placeholder, "Write a comment…");
    EXPECT_TRUE(ws->comment_editors().comment_inputs().at(13)->multiline);
    EXPECT_TRUE(focused(ws->comment_editors().comment_inputs().at(13)));
    // Made on a CRLF text, the comment is current.
    EXPECT_FALSE(comments::is_outdated(comment_ops::commented_text(block), 1, 4, block.comments[0].original_text));
    // Ids are shared with blocks.
    EXPECT_EQ(ws->fresh_id(), 14u);

    select(10, 5, 9);  // past the end of the text
    // A selection with no text under it is still accepted: the comment keeps its start line and
    // quotes an empty string.
    ws->add_comment_for_selection(10);
    EXPECT_EQ(comment(10, 1).original_text, "");
    EXPECT_EQ(comment(10, 1).start_line, 5u);
}

// Four calls that must each make nothing: no selection at all, a selection in another block, an
// agent block, and a block that does not exist. The selection goes even when it belonged to the
// other block.
TEST_F(CommentOps, AddWithoutAUsableSelectionMakesNothingAndClearsTheSelection) {
    log::ScopedCapture capture;
    ws->add_comment_for_selection(10);
    select(11, 0, 1);
    ws->add_comment_for_selection(10);
    EXPECT_FALSE(ws->canvas().text_sel());
    select(12, 0, 0);
    ws->add_comment_for_selection(12);
    EXPECT_FALSE(ws->canvas().text_sel());
    select(99, 0, 0);
    ws->add_comment_for_selection(99);
    for (std::uint64_t id : {10, 11, 12}) EXPECT_TRUE(ws->find_block(id)->comments.empty());
    EXPECT_TRUE(ws->comment_editors().comment_inputs().empty());
    // A refused add takes no id from the counter.
    EXPECT_EQ(ws->canvas().next_id(), 12u);
    EXPECT_FALSE(ws->overlays().flash_message());
    EXPECT_EQ(capture.with_message("add_comment_for_selection entered").size(), 4u);
    // Only the first call ran without a selection. For 12 and 99 the selection named the block
    // asked for, so neither of the two messages is logged for them.
    EXPECT_EQ(capture.with_message("add_comment_for_selection: no text_sel — bailing").size(), 1u);
    auto foreign = capture.with_message("add_comment_for_selection: text_sel is for a different block — bailing");
    ASSERT_EQ(foreign.size(), 1u);
    EXPECT_EQ(*foreign[0].field("sel_block_id"), log::FieldValue(std::uint64_t{11}));
}

// ---- Editing ----

TEST_F(CommentOps, ACancelledNeverSavedDraftIsDroppedOnlyWithoutAParty) {
    struct Case {
        const char* name;
        bool host;
        bool saved_first;
        std::size_t comments_left;
    };
    // Whether a draft was saved is not judged by its text: the second case saves an empty body and
    // its comment stays. The host keeps even an unsaved draft, because adding it already announced
    // it to the others, as TheHostAnnouncesWhatItApplies shows.
    const Case cases[] = {
        {"alone, never saved", false, false, 0},
        {"alone, saved then edited", false, true, 1},
        {"as host: the peers hold it", true, false, 1},
    };
    for (const Case& c : cases) {
        // Each round starts without comments and without a party, so neither the comment left by
        // one case nor a host role reaches the next. The id counter is not reset and goes on from
        // round to round.
        ws->find_block(10)->comments.clear();
        ws->party_session().drop_party();
        if (c.host) as("me");
        select(10, 1, 1);
        ws->add_comment_for_selection(10);
        const std::uint64_t id = ws->canvas().next_id();
        if (c.saved_first) {
            ws->save_comment(10, id);
            ws->start_edit_comment(10, id);
        }
        ws->cancel_edit_comment(id);
        EXPECT_EQ(ws->find_block(10)->comments.size(), c.comments_left) << c.name;
        EXPECT_TRUE(ws->comment_editors().comment_inputs().empty()) << c.name;
    }
}

TEST_F(CommentOps, EditSaveAndCancel) {
    // The body is stored exactly as typed, with the spaces at both ends and the line feed. Only
    // the replies of `@ai` are trimmed.
    const std::uint64_t id = comment_on(10, 0, 0, "  keep spaces \n");
    EXPECT_EQ(comment(10, 0).body, "  keep spaces \n");
    EXPECT_TRUE(ws->comment_editors().comment_inputs().empty());
    EXPECT_TRUE(canvas_focused());

    ws->start_edit_comment(10, id);
    const auto editor = ws->comment_editors().comment_inputs().at(id);
    EXPECT_EQ(editor->placeholder, "Edit comment…");
    EXPECT_EQ(editor->content, "  keep spaces \n");
    // The whole text is selected when an editor opens on an existing comment, so typing replaces
    // it.
    EXPECT_EQ(editor->selected_range, (views::ByteRange{0, editor->content.size()}));
    EXPECT_TRUE(focused(editor));
    ws->cancel_edit_comment(id);
    EXPECT_TRUE(ws->comment_editors().comment_inputs().empty());
    EXPECT_EQ(comment(10, 0).body, "  keep spaces \n");
    EXPECT_TRUE(canvas_focused());

    ws->start_edit_comment(10, id);
    const auto second_editor = ws->comment_editors().comment_inputs().at(id);
    EXPECT_TRUE(focused(second_editor));
    // The test still holds the first editor after the cancel closed it, so this compares two live
    // focus handles.
    EXPECT_FALSE(focused(editor));  // each editor has its own focus
    second_editor->set_text("");
    ws->save_comment(10, id);
    EXPECT_EQ(comment(10, 0).body, "");  // an empty text is saved as it is
    EXPECT_TRUE(canvas_focused());
    EXPECT_TRUE(ws->comment_editors().pending_ai().empty());

    ws->save_comment(10, id);  // no editor: nothing at all
    EXPECT_EQ(comment(10, 0).body, "");

    ws->start_edit_comment(10, 777);  // a missing comment still gets an empty editor
    EXPECT_EQ(ws->comment_editors().comment_inputs().at(777)->content, "");
}

TEST_F(CommentOps, ResolveDeleteCopyAndReveal) {
    const std::uint64_t first = comment_on(10, 1, 2, "first");
    const std::uint64_t second = comment_on(11, 3, 4, "second");
    ws->resolve_comment(10, first, true);
    ws->resolve_comment(10, first, true);  // sets, never toggles
    EXPECT_TRUE(comment(10, 0).resolved);
    ws->resolve_comment(10, first, false);
    EXPECT_FALSE(comment(10, 0).resolved);

    ui::MemoryClipboard clipboard;
    ws->copy_comment(11, second, clipboard);
    EXPECT_EQ(clipboard.read_text(), "second");
    EXPECT_EQ(flash(), "Comment copied");
    ws->overlays().clear_flash();
    // A missing block and a missing comment are both passed over without a message.
    ws->copy_comment(99, second, clipboard);
    ws->copy_comment(11, 555, clipboard);
    EXPECT_FALSE(ws->overlays().flash_message());

    ws->select_comment_lines(11, second);
    // The selection runs from byte 0 of the first line to a byte far past the end of the last one,
    // which covers the whole line without measuring it. The test after this one covers a line
    // longer than 9999 bytes.
    EXPECT_EQ(ws->canvas().text_sel(), (state::TextSelection{11, 3, 0, 4, 9999}));
    EXPECT_EQ(ws->canvas().block_scroll().count(11), 0u);  // not painted yet: no scroll
    // An unknown comment leaves the earlier selection as it was.
    ws->select_comment_lines(11, 555);
    EXPECT_EQ(ws->canvas().text_sel(), (state::TextSelection{11, 3, 0, 4, 9999}));
    paint(11, 15.0f);
    ws->select_comment_lines(11, second);
    EXPECT_EQ(ws->canvas().block_scroll().at(11), 15.0f * 3 - 20);
    paint(10, 15.0f);
    ws->select_comment_lines(10, first);
    EXPECT_EQ(ws->canvas().block_scroll().at(10), 0.0f);  // never above the top

    // Deleting a comment whose editor is open closes the editor too, so no editor is left for a
    // comment that is gone.
    ws->start_edit_comment(10, first);
    ws->delete_comment(10, first);
    EXPECT_TRUE(ws->find_block(10)->comments.empty());
    EXPECT_TRUE(ws->comment_editors().comment_inputs().empty());
    // The comment exists, but in block 11. Block and comment id must match for a delete to take
    // effect.
    ws->delete_comment(99, second);
    EXPECT_EQ(ws->find_block(11)->comments.size(), 1u);
}

TEST_F(CommentOps, RevealSelectsALongLastLineToItsEnd) {
    ws->canvas().mutable_blocks().push_back(code(20, "min.js", "a\n" + std::string(20000, 'x') + "\n"));
    const std::uint64_t id = comment_on(20, 0, 1, "long");
    ws->select_comment_lines(20, id);
    ASSERT_TRUE(ws->canvas().text_sel());
    EXPECT_GE(ws->canvas().text_sel()->cursor_byte, 20000u);
}

// ---- Party rule ----

TEST_F(CommentOps, AGuestOrARoomWithoutHostChangesNothingLocally) {
    // Made before any party, so it is applied at once and takes id 13. The loop then tries every
    // change as a member of a room without a host, in both its forms, and as a guest.
    const std::uint64_t id = comment_on(10, 0, 0, "before");
    for (std::optional<std::string> host :
         {std::optional<std::string>(), std::optional<std::string>(""), std::optional<std::string>("host")}) {
        as(host);
        select(10, 1, 1);
        ws->add_comment_for_selection(10);
        EXPECT_EQ(ws->find_block(10)->comments.size(), 1u);
        EXPECT_TRUE(ws->comment_editors().comment_inputs().empty());
        // A guest takes no id for a comment it proposes, so its counter stays where it was.
        EXPECT_EQ(ws->canvas().next_id(), 13u);

        ws->start_edit_comment(10, id);
        ws->comment_editors().comment_inputs().at(id)->set_text("after");
        ws->save_comment(10, id);
        EXPECT_TRUE(ws->comment_editors().comment_inputs().empty());  // the editor closes in every case
        EXPECT_EQ(comment(10, 0).body, "before");

        ws->resolve_comment(10, id, true);
        EXPECT_FALSE(comment(10, 0).resolved);

        ws->start_edit_comment(10, id);
        ws->delete_comment(10, id);
        EXPECT_TRUE(ws->comment_editors().comment_inputs().empty());
        EXPECT_EQ(ws->find_block(10)->comments.size(), 1u);

        // A guest proposes the reply; without a host it is dropped, and said to be.
        EXPECT_EQ(bool(ws->add_ai_reply_comment(10, 0, 0, "import os", "answer")), host && !host->empty());
        EXPECT_EQ(ws->find_block(10)->comments.size(), 1u);
    }
    EXPECT_EQ(ws->canvas().next_id(), 13u);
}

// The counterpart of the test above: with the workspace's own id as the host's, the same calls
// change the blocks directly.
TEST_F(CommentOps, TheHostAppliesChangesLocally) {
    as(std::string("me"));
    const std::uint64_t id = comment_on(10, 0, 0, "by host");
    EXPECT_EQ(comment(10, 0).body, "by host");
    ws->resolve_comment(10, id, true);
    EXPECT_TRUE(comment(10, 0).resolved);
    ASSERT_TRUE(ws->add_ai_reply_comment(10, 0, 0, "import os", "answer"));
    // add_ai_reply_comment puts "[ai] " in front of the text itself; callers pass the bare answer.
    EXPECT_EQ(comment(10, 1).body, "[ai] answer");
    ws->delete_comment(10, id);
    EXPECT_EQ(ws->find_block(10)->comments.size(), 1u);
}

// ---- The @ai prompt ----

TEST(AiPrompt, MessagesAndLabels) {
    const auto messages = comment_ops::ai_prompt("Python", "def f():\n    pass", "@ai why?");
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].role, "system");
    // The literal is cut after \x93 because a hex escape takes every hex digit that follows:
    // written in one piece, the "3" of "3 short" would become part of the escape. The three bytes
    // are the UTF-8 form of an en dash.
    EXPECT_EQ(messages[0].content,
              "You are a code-review assistant. Reply in 1\xE2\x80\x93"
              "3 short paragraphs. Reference specific "
              "identifiers from the snippet when useful. Plain prose, no markdown headings.");
    EXPECT_EQ(messages[1].role, "user");
    // The snippet stands between fences under its language label, and the reviewer's comment comes
    // last, word for word and with its `@ai`.
    EXPECT_EQ(
        messages[1].content,
        "A reviewer left a comment on the following snippet. They mentioned `@ai` so they want a focused "
        "response. Reply concisely.\n\n[lang: Python]\n```\ndef f():\n    pass\n```\n\nReviewer comment:\n@ai why?");

    // A code block is labelled with the name of its language, which is PlainText for a default
    // one. A diff is "Diff", and the agent block, which has no language, is "Plain".
    blocks::BlockKind kind;
    kind.value = blocks::CodeBlock{SharedText("a.tsx"), blocks::Language::Tsx, SharedText(""), 1, {}, {}};
    EXPECT_EQ(comment_ops::ai_language_label(kind), "Tsx");
    kind.value = blocks::CodeBlock{};
    EXPECT_EQ(comment_ops::ai_language_label(kind), "PlainText");
    kind.value = blocks::DiffBlock{};
    EXPECT_EQ(comment_ops::ai_language_label(kind), "Diff");
    kind.value = blocks::AgentBlock{};
    EXPECT_EQ(comment_ops::ai_language_label(kind), "Plain");
}

// ---- @ai replies through the chat client ----

// One event carrying a piece of the answer (pieces hold no quotes or backslashes).
QByteArray content_event(std::string text) {
    // A raw line feed would end the `data:` line and is not allowed inside a JSON string, so each
    // becomes a backslash and an "n". The search resumes two characters on, past what was just put
    // in: "\n\n" is handled at 0 and then at 2.
    for (std::size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 2)) {
        text.replace(at, 1, "\\n");
    }
    // The two line feeds at the end close the event; without the empty line the client would go on
    // waiting for more of it.
    return QByteArray::fromStdString(R"(data: {"choices":[{"delta":{"content":")" + text + "\"}}]}\n\n");
}

// Runs `@ai` mentions against a scripted local server. A test calls serve(), saves a comment that
// mentions `@ai`, and pumps events with landed() until the reply has been dealt with. It must hold
// on to the server meanwhile, since serve() hands over its ownership.
class AiReplies : public CommentOps {
protected:
    // A server streaming `pieces` then "[DONE]", used through the environment.
    std::unique_ptr<ScriptedServer> serve(const std::vector<std::string>& pieces,
                                          QByteArray tail = "data: [DONE]\n\n") {
        ScriptedServer::Script script;
        // The response head goes first, then one event per piece, then the tail. A test replaces
        // the tail to end the stream in another way than with "[DONE]".
        script.steps.push_back({ScriptedServer::stream_head(), 0});
        for (const auto& piece : pieces) script.steps.push_back({content_event(piece), 5});
        script.steps.push_back({tail, 5});
        auto server = std::make_unique<ScriptedServer>(script);
        // On a second serve(), emplace() destroys the old scoped variable before it makes the new
        // one, so the new one remembers the unset state from SetUp and not the key of the earlier
        // server.
        api_key_.emplace("ZANFOLD_LLM_API_KEY", "sk-comments-test");
        base_url_.emplace("ZANFOLD_LLM_BASE_URL", server->base_url());
        return server;
    }
    bool landed() {
        // An answer, a failure and a dropped reply all empty the pending set, so a true result
        // says only that the request is over. Look at the comments or the flash message for how it
        // ended.
        return pump_until([&] { return ws->comment_editors().pending_ai().empty(); });
    }
    std::optional<testing::ScopedEnv> api_key_, base_url_;  // the environment of the last serve()
};

TEST_F(AiReplies, AStreamedAnswerBecomesOneTrimmedFollowUpComment) {
    // The pieces join to "\n  Hello there @ai \n". Only the outer white space is trimmed, and the
    // "[ai] " mark goes in front.
    auto server = serve({"\n  Hel", "lo ", "there @ai \n"});
    log::ScopedCapture capture;
    const std::uint64_t id = comment_on(10, 1, 2, "@ai what does this return?");
    // The pending set holds the id of the comment that asked, not that of the reply. The reply
    // gets its id, 14 here, only when it arrives, and it copies the lines and the quoted text of
    // the asking comment.
    EXPECT_EQ(ws->comment_editors().pending_ai(), std::set<std::uint64_t>{id});
    EXPECT_EQ(flash(), "✦ @ai is thinking — reply will appear as a follow-up");
    ASSERT_TRUE(landed());
    ASSERT_EQ(ws->find_block(10)->comments.size(), 2u);
    EXPECT_EQ(comment(10, 1), (blocks::Comment{14, 1, 2, "def main():\n    return 1", "[ai] Hello there @ai", false}));
    EXPECT_EQ(flash(), "✦ @ai replied");
    EXPECT_EQ(capture.with_message("@ai mention — kicking off reply").size(), 1u);

    ASSERT_EQ(server->requests().size(), 1u);
    auto messages = comment_ops::ai_prompt("Python", "def main():\n    return 1", "@ai what does this return?");
    EXPECT_EQ(server->requests()[0].body, llm::request_body(llm::model_id(), messages));
    // The reply mentions @ai itself, yet asks for nothing more.
    EXPECT_TRUE(pump_until([&] { return server->all_closed(); }));
    // Checked after the first connection has closed. A reply that was itself read as a mention
    // would have started a second request.
    EXPECT_EQ(server->connections(), 1);
}

TEST_F(AiReplies, ADiffBlockIsLabelledDiff) {
    auto server = serve({"ok"});
    // The mention counts in any letter case and directly after a bracket.
    comment_on(11, 3, 4, "(@AI) explain");
    ASSERT_TRUE(landed());
    ASSERT_EQ(server->requests().size(), 1u);
    // The needle is a raw string, so each \n in it is a backslash and an "n", as in the JSON body.
    // The closing quote shows that the prompt ends with the reviewer's comment.
    EXPECT_NE(
        server->requests()[0].body.find(R"(\n\n[lang: Diff]\n```\n-x\n+y\n```\n\nReviewer comment:\n(@AI) explain")"),
        std::string::npos);
}

TEST_F(AiReplies, FailuresPostNothingAndSayWhy) {
    struct Case {
        const char* name;
        std::vector<std::string> pieces;
        QByteArray tail;
        std::string flash_prefix;
    };
    // In the first case the stream ends well, but nothing is left after trimming. In the second,
    // two good pieces arrive before a byte that is not UTF-8, and they are thrown away with the
    // rest: a partial answer is not posted.
    const Case cases[] = {
        {"only line feeds", {"\n", "\n\n"}, "data: [DONE]\n\n", "@ai: empty reply"},
        {"error after two pieces", {"one", "two"}, "data: \xFF\n\n", "@ai: sse: invalid UTF-8 in the event stream"},
    };
    for (const Case& c : cases) {
        auto server = serve(c.pieces, c.tail);
        log::ScopedCapture capture;
        comment_on(10, 0, 0, "@ai ?");
        ASSERT_TRUE(landed()) << c.name;
        EXPECT_EQ(ws->find_block(10)->comments.size(), 1u) << c.name;
        // Despite its name, `flash_prefix` is compared with the whole message.
        EXPECT_EQ(flash(), c.flash_prefix) << c.name;
        // Removes the asking comment, so that the next round again expects exactly one.
        ws->delete_comment(10, ws->find_block(10)->comments[0].id);
        // An empty reply is told to the user but not logged as a failure; a broken stream is both.
        EXPECT_EQ(capture.with_message("@ai reply failed").size(), c.flash_prefix == "@ai: empty reply" ? 0u : 1u);
    }

    // Without a key, the client's text reaches the user.
    api_key_.reset();
    // The reset above brought back the unset state from SetUp, so the client finds no key in any
    // of the variables.
    comment_on(10, 0, 0, "@ai ?");
    ASSERT_TRUE(landed());
    EXPECT_EQ(flash(), "@ai: No API key configured");
    EXPECT_EQ(ws->find_block(10)->comments.size(), 1u);
}

TEST_F(AiReplies, AReplyWhoseBlockWasDeletedIsDroppedAndSaysSo) {
    auto server = serve({"late"});
    comment_on(10, 0, 0, "@ai ?");
    // No events are pumped between saving the comment and this delete, so the reply is still
    // pending when its block goes.
    ASSERT_TRUE(ws->delete_block_by_id(10));
    const std::uint64_t before = ws->canvas().next_id();
    ASSERT_TRUE(landed());
    EXPECT_EQ(flash(), "@ai: the block is gone, so the reply was dropped");
    EXPECT_EQ(ws->canvas().next_id(), before + 1);  // the reply's id was taken all the same
}

TEST_F(AiReplies, AClosedWindowDropsTheResult) {
    auto server = serve({"late"});
    comment_on(10, 0, 0, "@ai ?");
    std::weak_ptr<Workspace> weak = ws;
    ws.reset();
    // The pending request must not own the workspace. If its callback held a strong pointer, the
    // workspace would live on until the stream ended.
    EXPECT_TRUE(weak.expired());
    // The request still runs to its end.
    EXPECT_TRUE(pump_until([&] { return server->connections() == 1 && server->all_closed(); }));
}

}  // namespace
}  // namespace zanfold::app

namespace zanfold::app {
namespace {

// ---- Jump to definition ----

class JumpToDefinition : public CommentOps {};

TEST_F(JumpToDefinition, OpensAHighlightedCopyBesideTheBlock) {
    paint(10);
    // Bytes 0 to 6 are "main()", and the name looked up is the identifier in it, without the
    // brackets.
    ws->canvas().set_text_sel(state::TextSelection{10, 4, 0, 4, 6});  // "main()" on the last line
    ws->jump_to_definition_from_selection(10);
    EXPECT_EQ(flash(), "Opened definition for `main`");
    ASSERT_EQ(ws->canvas().blocks().size(), 4u);
    const blocks::Block& copy = ws->canvas().blocks().back();
    EXPECT_EQ(copy.id, 13u);
    EXPECT_EQ(ws->canvas().selected_block(), 13u);
    const auto& body = std::get<blocks::CodeBlock>(copy.kind.value);
    const auto& original = std::get<blocks::CodeBlock>(ws->find_block(10)->kind.value);
    EXPECT_EQ(body.title.view(), "app.py · def main");
    EXPECT_EQ(body.language, blocks::Language::Python);
    EXPECT_EQ(body.source, original.source);
    EXPECT_EQ(body.starting_line, original.starting_line);
    EXPECT_EQ(body.highlight_text, (std::array<std::uint64_t, 4>{1, 4, 1, 8}));
    EXPECT_FALSE(body.highlight_range);
    EXPECT_TRUE(copy.comments.empty());
    // Not copied from the original, which hides its comments.
    EXPECT_FALSE(copy.hide_comments);
    EXPECT_FALSE(copy.show_resolved);
    EXPECT_EQ(copy.rect.width, 540.0f);
    EXPECT_EQ(copy.rect.height, 360.0f);
    // By the rule worked out in the next test this would be 17 * 1 - 0.32 * (360 - 30) = -88.6,
    // which is raised to 0.
    EXPECT_EQ(ws->canvas().block_scroll().at(13), 0.0f);  // a hit near the top leaves the copy unscrolled
    EXPECT_EQ(ws->canvas().text_sel(), (state::TextSelection{10, 4, 0, 4, 6}));
}

TEST_F(JumpToDefinition, SizesTheCopyWithinLimitsAndScrollsToTheHit) {
    std::string source;
    for (int i = 0; i < 40; ++i) source += "x = use(total)\n";
    source += "fn total() {}\n";
    auto narrow = code(30, "narrow.rs", source);
    narrow.rect = {{0, 0}, 300, 900};
    ws->canvas().mutable_blocks().push_back(narrow);
    paint(30);
    // Bytes 8 to 13 of "x = use(total)" are "total".
    ws->canvas().set_text_sel(state::TextSelection{30, 0, 8, 0, 13});
    ws->jump_to_definition_from_selection(30);
    ASSERT_EQ(flash(), "Opened definition for `total`");
    const blocks::Block& copy = ws->canvas().blocks().back();
    // The width 300 is raised to 460 and the height 900 lowered to 520. The 540 by 360 of the test
    // above lies within both limits and is kept.
    EXPECT_EQ(copy.rect.width, 460.0f);
    EXPECT_EQ(copy.rect.height, 520.0f);
    // The hit is placed 32 percent down the body, which is the height less 30: 680 - 0.32 * 490 =
    // 523.2.
    EXPECT_FLOAT_EQ(ws->canvas().block_scroll().at(copy.id), 17.0f * 40 - 0.32f * (520 - 30));
    // With 0.5 as the last argument the height is halved before the 30 comes off, 520 * 0.5 - 30 =
    // 230, while a line counts as 11, which is more than half of 17. The result is 440 - 73.6 =
    // 366.4.
    EXPECT_FLOAT_EQ(definition_ops::definition_scroll(40, 520, 0.5f), 11.0f * 40 - 0.32f * 230);
}

TEST_F(JumpToDefinition, Refusals) {
    ws->canvas().mutable_blocks().push_back(code(40, "b.py", "x = f(undefined_name + 1)\n"));
    struct Case {
        const char* name;
        std::optional<state::TextSelection> selection;
        std::uint64_t block_id;
        std::optional<std::string> host;  // "-": no party
        std::string flash;
    };
    const Case cases[] = {
        {"no selection", std::nullopt, 10, "-", "Select an identifier first"},
        {"selection elsewhere", state::TextSelection{11, 0, 0, 0, 3}, 10, "-", "Select an identifier first"},
        {"no identifier", state::TextSelection{10, 1, 8, 1, 10}, 10, "-", "Select an identifier first"},
        {"diff block", state::TextSelection{11, 3, 0, 3, 2}, 11, "-", "Jump to definition works in code blocks"},
        {"nothing found", state::TextSelection{40, 0, 6, 0, 20}, 40, "-", "No definition found for `undefined_name`"},
        {"guest", state::TextSelection{10, 4, 0, 4, 6}, 10, "host", "Jump to definition is host-only while sharing"},
        {"no host yet", state::TextSelection{10, 4, 0, 4, 6}, 10, std::nullopt,
         "Jump to definition is host-only while sharing"},
    };
    // This selection is the one that succeeds in the first test of the group. It is refused here
    // because the selected text is taken from the painted rows.
    ws->canvas().set_text_sel(state::TextSelection{10, 4, 0, 4, 6});
    ws->jump_to_definition_from_selection(10);
    EXPECT_EQ(flash(), "Select an identifier first");  // the block has not been painted
    for (std::uint64_t id : {10, 11, 40}) paint(id);
    for (const Case& c : cases) {
        ws->party_session().drop_party();
        // An optional without a value also differs from "-", so the last case reaches as() and
        // becomes a room without a host.
        if (c.host != "-") as(c.host);
        ws->canvas().set_text_sel(c.selection);
        ws->jump_to_definition_from_selection(c.block_id);
        EXPECT_EQ(flash(), c.flash) << c.name;
        // The four are 10, 11, 12 and 40: a refusal adds no block, and it leaves the selection as
        // it was.
        EXPECT_EQ(ws->canvas().blocks().size(), 4u) << c.name;
        EXPECT_EQ(ws->canvas().text_sel(), c.selection) << c.name;
    }
}

TEST(DefinitionSelection, TextOfASelectionClampedToTheRows) {
    // Rows come without their line feeds but may end in a carriage return, as the first one does.
    // Joining rows puts the line feed back.
    const views::Rows rows(std::vector<std::string>{"alpha beta\r", "gamma", "", "delta"});
    using S = state::TextSelection;
    EXPECT_EQ(selected_text(rows, S{1, 0, 6, 0, 10}), "beta");
    // The anchor lies after the cursor and the ends are put in order first: from byte 6 of row 0,
    // through its "\r" and the line feed, to byte 3 of row 1.
    EXPECT_EQ(selected_text(rows, S{1, 1, 3, 0, 6}), "beta\r\ngam");
    // Byte 9999 is cut back to the end of "delta", so the far end that revealing a comment selects
    // is harmless here.
    EXPECT_EQ(selected_text(rows, S{1, 1, 0, 3, 9999}), "gamma\n\ndelta");
    // Row 7 does not exist, so there is nothing to take, not even line feeds.
    EXPECT_EQ(selected_text(rows, S{1, 7, 0, 9, 3}), "");
    // A selection that runs past the last row keeps the line feed after every row it covers.
    EXPECT_EQ(selected_text(rows, S{1, 2, 0, 9, 3}), "\ndelta\n");
    // The letter is two bytes in UTF-8 and the selection ends between them. Half a character is
    // not returned.
    EXPECT_EQ(selected_text(views::Rows(std::vector<std::string>{"é"}), S{1, 0, 0, 0, 1}), "");
}

}  // namespace
}  // namespace zanfold::app

// ---- Party frames through a real relay ----

namespace zanfold::app {
namespace {

using testing::Peer;

// Checks the frames a workspace sends by reading them at the other end: real peers join one relay
// process, the workspace acts through the connection of one of them, and the rest record what is
// forwarded to them.
class CommentParty : public CommentOps {
protected:
    void SetUp() override {
        CommentOps::SetUp();
        std::string error;
        relay_ = testing::RelayProcess::start({}, &error);
        // A failed ASSERT in SetUp makes GoogleTest skip the test body, so no test goes on without
        // a relay.
        ASSERT_TRUE(relay_) << error;
        // Each test has a room of its own, named after it.
        room_ = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    }
    // In these tests only the peer meant to be host brings a token; the others pass none.
    Peer join(const std::string& name, std::optional<std::string> token) {
        return testing::join_relay(*rt::RUNTIME, *relay_, room_, name, std::move(token));
    }
    // The window takes part through `peer`'s connection, the host being `host_id`.
    void take_part(Peer& peer, const std::string& host_id) { testing::take_part(*ws, peer, host_id); }
    std::unique_ptr<testing::RelayProcess> relay_;
    std::string room_;
};

TEST_F(CommentParty, AGuestProposesEveryChangeToTheHostOnly) {
    Peer host = join("host", "host-token");
    Peer other = join("other", std::nullopt);
    Peer guest = join("guest", std::nullopt);
    take_part(guest, host.id());
    // Put straight into the block, so no frame is sent for it and the expected list starts with
    // the add below.
    ws->find_block(10)->comments.push_back({5, 4, 4, "main()", "old", false});

    select(10, 1, 0);
    ws->add_comment_for_selection(10);
    ws->start_edit_comment(10, 5);
    ws->comment_editors().comment_inputs().at(5)->set_text("new body");
    ws->save_comment(10, 5);
    ws->resolve_comment(10, 5, true);
    ws->delete_comment(10, 5);
    ASSERT_TRUE(ws->add_ai_reply_comment(10, 4, 4, "main()", "an answer"));

    using namespace party::frames;
    // The order is part of the check. The proposal to add has an empty body and no id, as the
    // draft is sent before anything is typed. The reply goes out as an ordinary added comment
    // whose body begins with "[ai] ".
    const party::Frame expected[] = {
        party::Frame{Selection{std::nullopt}},  // the selection became the comment: every peer drops it
        party::Frame{ProposeAddComment{10, 0, 1, "import os\ndef main():", ""}},
        party::Frame{ProposeSaveComment{10, 5, "new body"}},
        party::Frame{ProposeResolveComment{10, 5, true}},
        party::Frame{ProposeDeleteComment{10, 5}},
        party::Frame{ProposeAddComment{10, 4, 4, "main()", "[ai] an answer"}},
    };
    ASSERT_TRUE(host.wait([&] { return host.forwarded().size() >= std::size(expected); }));
    const auto frames = host.forwarded();
    // The wait above ends as soon as enough frames are there; this shows that there are not more
    // than expected.
    ASSERT_EQ(frames.size(), std::size(expected));
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        EXPECT_EQ(frames[i], std::make_pair(guest.id(), party::write_frame(expected[i])));
    }
    // Nothing changed here, and the other guest got no comment frame, only the cleared selection.
    EXPECT_EQ(ws->find_block(10)->comments, (std::vector<blocks::Comment>{{5, 4, 4, "main()", "old", false}}));
    // A note from the guest's connection to the other guest comes after anything sent before it.
    const party::Frame note{party::frames::Cursor{1, 2}};
    guest.conn->unicast(other.id(), note);
    // Two frames are the cleared selection and the note. A proposal that had wrongly gone to this
    // peer would stand between them.
    ASSERT_TRUE(other.wait([&] { return other.forwarded().size() >= 2; }));
    EXPECT_EQ(other.forwarded(),
              (std::vector<std::pair<std::string, std::string>>{{guest.id(), party::write_frame(expected[0])},
                                                                {guest.id(), party::write_frame(note)}}));
}

TEST_F(CommentParty, TheHostAnnouncesWhatItApplies) {
    Peer host = join("host", "host-token");
    Peer guest = join("guest", std::nullopt);
    take_part(host, host.id());

    select(10, 0, 0);
    ws->add_comment_for_selection(10);
    // Read right after the add, so it is the id of the new draft.
    const std::uint64_t id = ws->canvas().next_id();
    ws->comment_editors().comment_inputs().at(id)->set_text("hello");
    ws->save_comment(10, id);
    ws->resolve_comment(10, id, true);
    ws->delete_comment(10, id);
    paint(10);
    // Set directly on the canvas, as select() does too, so no selection frame goes out for it. The
    // single one expected below comes from the add, and the jump itself leaves the selection
    // alone.
    ws->canvas().set_text_sel(state::TextSelection{10, 4, 0, 4, 6});
    ws->jump_to_definition_from_selection(10);

    using namespace party::frames;
    // A comment is announced twice, as an empty draft and again when saved, both times as
    // CommentAdded with the same id; a peer has to replace the first by the second. The last frame
    // carries the copy that the jump opened.
    const std::vector<party::Frame> expected = {
        party::Frame{Selection{std::nullopt}},
        party::Frame{CommentAdded{10, {id, 0, 0, "import os", "", false}}},
        party::Frame{CommentAdded{10, {id, 0, 0, "import os", "hello", false}}},
        party::Frame{CommentResolved{10, id, true}},
        party::Frame{CommentDeleted{10, id}},
        party::Frame{BlockAdded{ws->canvas().blocks().back()}},
    };
    ASSERT_TRUE(guest.wait([&] { return guest.forwarded().size() >= expected.size(); }));
    const auto frames = guest.forwarded();
    ASSERT_EQ(frames.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(frames[i], std::make_pair(host.id(), party::write_frame(expected[i])));
    }
}

}  // namespace
}  // namespace zanfold::app
