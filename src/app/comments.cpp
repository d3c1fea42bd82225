// Review comments: creating, editing, saving, resolving, deleting, copying and revealing them, and
// the `@ai` replies a saved comment can ask for. A change to a comment is submitted by the party
// role (canvas_changes.h): alone it is applied here; a guest proposes it to the host and changes
// nothing; the host applies it and announces it; while the party has no host nothing happens.
#include "app/comments.h"

#include "app/canvas_changes.h"
#include "app/workspace.h"
#include "model/comment_lines.h"
#include "base/logging.h"
#include "party/client.h"
#include "base/text.h"
#include "ui/app.h"

#include <algorithm>
#include <memory>

#include <fmt/format.h>

namespace zanfold::app {

namespace {

constexpr const char* kLogTarget = "zanfold::app::comments";

// The cursor byte of a revealed comment's last line: past the end of any ordinary line, and of
// that line itself when it is longer.
constexpr std::uint64_t kRevealLineEnd = 9999;

// The most Add Comment proposals a guest remembers while it waits for the host's answers.
constexpr std::size_t kMaxOwnCommentProposals = 64;

std::string selection_text(const std::optional<state::TextSelection>& sel) {
    if (!sel) return "None";
    return fmt::format("Some(TextSelection{{block_id:{},anchor:{}:{},cursor:{}:{}}})", sel->block_id, sel->anchor_line,
                       sel->anchor_byte, sel->cursor_line, sel->cursor_byte);
}

blocks::Comment* find_comment(blocks::Block* block, std::uint64_t comment_id) {
    if (!block) return nullptr;
    auto found = std::find_if(block->comments.begin(), block->comments.end(),
                              [&](const blocks::Comment& comment) { return comment.id == comment_id; });
    return found == block->comments.end() ? nullptr : &*found;
}

// What the reply task gathers from the stream.
struct ReplyStream {
    std::string answer;
    std::optional<std::string> error;
    bool finished = false;
};

}  // namespace

// ---- Pure helpers -----------------------------------------------------------------------------------

namespace comment_ops {

std::string_view commented_text(const blocks::Block& block) {
    if (auto* code = std::get_if<blocks::CodeBlock>(&block.kind.value)) return code->source.view();
    if (auto* diff = std::get_if<blocks::DiffBlock>(&block.kind.value)) return diff->diff.view();
    return {};
}

std::string_view ai_language_label(const blocks::BlockKind& kind) {
    if (auto* code = std::get_if<blocks::CodeBlock>(&kind.value)) return blocks::language_name(code->language);
    if (std::holds_alternative<blocks::DiffBlock>(kind.value)) return "Diff";
    return "Plain";
}

std::vector<llm::ChatMessage> ai_prompt(std::string_view label, std::string_view snippet,
                                        std::string_view comment_text) {
    std::string user =
        "A reviewer left a comment on the following snippet. They mentioned `@ai` so they want a focused response. "
        "Reply concisely.";
    user += "\n\n[lang: ";
    user += label;
    user += "]\n```\n";
    user += snippet;
    user += "\n```\n\nReviewer comment:\n";
    user += comment_text;
    return {{"system", std::string(kAiSystemPrompt)}, {"user", std::move(user)}};
}

std::string ai_reply_body(std::string_view trimmed_answer) { return "[ai] " + std::string(trimmed_answer); }

}  // namespace comment_ops

// ---- Workspace operations ---------------------------------------------------------------------------

void Workspace::add_comment_for_selection(std::uint64_t block_id) {
    log::info(kLogTarget, "add_comment_for_selection entered",
              {{"block_id", block_id}, {"text_sel", selection_text(canvas().text_sel())}});
    const std::optional<state::TextSelection> sel = canvas().take_text_sel();
    if (!sel) {
        log::warn(kLogTarget, "add_comment_for_selection: no text_sel — bailing", {{"block_id", block_id}});
        return;
    }
    // The selection turns into the comment: the peers stop showing it too.
    broadcast_text_selection();
    if (sel->block_id != block_id) {
        log::warn(kLogTarget, "add_comment_for_selection: text_sel is for a different block — bailing",
                  {{"block_id", block_id}, {"sel_block_id", sel->block_id}});
        return;
    }
    blocks::Block* block = find_block(block_id);
    if (!block || std::holds_alternative<blocks::AgentBlock>(block->kind.value)) {
        notify();
        return;
    }
    const std::uint64_t start = std::min(sel->anchor_line, sel->cursor_line);
    const std::uint64_t end = std::max(sel->anchor_line, sel->cursor_line);
    std::string original = comments::lines_text(comment_ops::commented_text(*block), start, end).value_or("");

    blocks::Comment comment;
    comment.start_line = start;
    comment.end_line = end;
    comment.original_text = std::move(original);
    const canvas_changes::Submitted done = submit(canvas_changes::AddComment{block_id, comment});
    if (done.applied()) {
        if (!party_session().party()) comment_editors().mark_draft(done.id);
        const auto& editor = comment_editors().open_editor(done.id, new_field(fields::FieldKind::NewComment));
        focus_field(*editor);
    } else if (done.outcome == canvas_changes::Submitted::Outcome::Proposed) {
        // The host's announcement of this comment opens its editor here.
        auto& own = party_session().live_party()->own_comment_proposals;
        if (own.size() >= kMaxOwnCommentProposals) own.erase(own.begin());
        own.push_back({block_id, start, end, std::move(comment.original_text), ""});
    }
    notify();
}

void Workspace::start_edit_comment(std::uint64_t block_id, std::uint64_t comment_id) {
    const blocks::Comment* comment = find_comment(find_block(block_id), comment_id);
    const auto& editor = comment_editors().open_editor(
        comment_id, new_field(fields::FieldKind::EditComment, comment ? comment->body : std::string()));
    focus_field(*editor);
    notify();
}

void Workspace::cancel_edit_comment(std::uint64_t comment_id) {
    comment_editors().close_editor(comment_id);
    // A draft never saved leaves nothing behind; a party's comments stay, as peers hold them.
    if (comment_editors().drop_draft(comment_id) && !party_session().party()) {
        for (blocks::Block& block : canvas().mutable_blocks()) {
            std::erase_if(block.comments, [&](const blocks::Comment& comment) { return comment.id == comment_id; });
        }
    }
    focus_canvas();
    notify();
}

void Workspace::save_comment(std::uint64_t block_id, std::uint64_t comment_id) {
    views::TextInput* editor = comment_editors().editor_of(comment_id);
    if (!editor) return;
    const std::string text = editor->take();
    comment_editors().close_editor(comment_id);
    comment_editors().drop_draft(comment_id);

    submit(canvas_changes::SaveComment{block_id, comment_id, text});
    focus_canvas();
    if (comments::mentions_ai(text)) trigger_ai_reply(block_id, comment_id, text);
    notify();
}

void Workspace::resolve_comment(std::uint64_t block_id, std::uint64_t comment_id, bool resolved) {
    submit(canvas_changes::ResolveComment{block_id, comment_id, resolved});
    notify();
}

void Workspace::delete_comment(std::uint64_t block_id, std::uint64_t comment_id) {
    comment_editors().close_editor(comment_id);
    comment_editors().drop_draft(comment_id);
    submit(canvas_changes::DeleteComment{block_id, comment_id});
    notify();
}

void Workspace::copy_comment(std::uint64_t block_id, std::uint64_t comment_id, ui::Clipboard& clipboard) {
    const blocks::Comment* comment = find_comment(find_block(block_id), comment_id);
    if (!comment) return;
    clipboard.write_text(comment->body);
    flash(std::string(comment_ops::kCommentCopiedFlash));
    notify();
}

void Workspace::select_comment_lines(std::uint64_t block_id, std::uint64_t comment_id) {
    blocks::Block* block = find_block(block_id);
    const blocks::Comment* comment = find_comment(block, comment_id);
    if (!comment) return;
    // The last line is selected to its end, also when it is longer than an ordinary line: no line
    // is longer than the whole text.
    const std::uint64_t line_end = std::max<std::uint64_t>(kRevealLineEnd, comment_ops::commented_text(*block).size());
    canvas().set_text_sel(state::TextSelection{block_id, comment->start_line, 0, comment->end_line, line_end});
    broadcast_text_selection();
    // Puts the first commented line near the top of a painted block's body.
    if (const views::TextLayout* layout = canvas().layout_cache() ? canvas().layout_cache()->find(block_id) : nullptr) {
        canvas().set_block_scroll(
            block_id, std::max(layout->line_height * static_cast<float>(comment->start_line) - 20.0f, 0.0f));
    }
    notify();
}

void Workspace::trigger_ai_reply(std::uint64_t block_id, std::uint64_t comment_id, const std::string& text) {
    blocks::Block* block = find_block(block_id);
    const blocks::Comment* comment = find_comment(block, comment_id);
    if (!comment) return;
    std::vector<llm::ChatMessage> messages =
        comment_ops::ai_prompt(comment_ops::ai_language_label(block->kind), comment->original_text, text);
    log::info(kLogTarget, "@ai mention — kicking off reply",
              {{"block_id", block_id}, {"source_comment_id", comment_id}});
    comment_editors().await_ai(comment_id);
    flash(std::string(comment_ops::kAiThinkingFlash));

    auto [sender, receiver] = llm::ChatChannel::create();
    llm::run_chat(comment_id, std::move(messages), std::move(sender));

    auto stream = std::make_shared<ReplyStream>();
    const std::weak_ptr<Workspace> weak = weak_from_this();
    auto finish = [weak, stream, block_id, comment_id, start = comment->start_line, end = comment->end_line,
                   original = comment->original_text] {
        auto ws = weak.lock();
        if (!ws) return;  // the window is gone: the result is dropped
        ws->comment_editors().ai_answered(comment_id);
        if (stream->error) {
            log::warn(kLogTarget, "@ai reply failed", {{"error", *stream->error}});
            ws->flash("@ai: " + *stream->error);
        } else if (const std::string_view answer = text::trim_white_space(stream->answer); answer.empty()) {
            ws->flash(std::string(comment_ops::kAiEmptyReplyFlash));
        } else if (auto posted = ws->add_ai_reply_comment(block_id, start, end, original, std::string(answer))) {
            ws->flash(std::string(comment_ops::kAiRepliedFlash));
        } else {
            ws->flash("@ai: " + posted.error());
        }
        ws->notify();
    };
    rt::spawn_ui_task<Workspace, llm::ChatEvent>(
        weak, std::move(receiver),
        [stream](Workspace&, llm::ChatEvent event) {
            if (stream->finished) return;
            if (auto* delta = std::get_if<llm::ChatEvent::Delta>(&event.value)) {
                stream->answer += delta->text;
            } else if (auto* error = std::get_if<llm::ChatEvent::Error>(&event.value)) {
                stream->error = error->message;
                stream->finished = true;
            } else {
                stream->finished = true;
            }
        },
        std::move(finish));
}

Result<void> Workspace::add_ai_reply_comment(std::uint64_t block_id, std::uint64_t start_line, std::uint64_t end_line,
                                             const std::string& original_text, const std::string& answer) {
    // The id is taken also when the block turns out to be gone, as for any other new comment.
    const canvas_changes::Submitted done = submit(canvas_changes::AddComment{
        block_id, blocks::Comment{0, start_line, end_line, original_text, comment_ops::ai_reply_body(answer), false}});
    switch (done.outcome) {
        case canvas_changes::Submitted::Outcome::Applied:
            if (!done.changed) return fail("the block is gone, so the reply was dropped");
            notify();
            return ok();
        case canvas_changes::Submitted::Outcome::Proposed: return ok();
        default:
            return fail(
                fmt::format("the {}, so the reply was dropped", state::no_host_reason(party_session().party())));
    }
}

}  // namespace zanfold::app
