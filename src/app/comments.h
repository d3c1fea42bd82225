// Review comments on a block's lines and their `@ai` replies: the prompt sent to the language
// model and the texts of the reply. The Workspace operations of this feature (add, edit, save,
// resolve, delete, copy and reveal a comment; start and post an `@ai` reply) are defined in
// comments.cpp and declared with the Workspace.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "model/block.h"
#include "chat/chat_client.h"

namespace zanfold::app::comment_ops {

// ---- Block texts ----------------------------------------------------------------------------------

// The text comments point into: a code block's source or a diff block's diff ("" for an agent block).
std::string_view commented_text(const blocks::Block& block);

// ---- The `@ai` prompt -----------------------------------------------------------------------------

// The system message of every `@ai` request.
inline constexpr std::string_view kAiSystemPrompt =
    "You are a code-review assistant. Reply in 1\u20133 short paragraphs. Reference specific identifiers from the "
    "snippet when useful. Plain prose, no markdown headings.";

// The language label of the prompt: a code block's language name, "Diff" or "Plain".
std::string_view ai_language_label(const blocks::BlockKind& kind);

// The two messages (system, then user quoting the snippet and the reviewer's comment).
std::vector<llm::ChatMessage> ai_prompt(std::string_view label, std::string_view snippet,
                                        std::string_view comment_text);

// ---- Texts shown ----------------------------------------------------------------------------------

// The body of a reply comment: "[ai] " and the trimmed answer.
std::string ai_reply_body(std::string_view trimmed_answer);

inline constexpr std::string_view kAiThinkingFlash = "\u2726 @ai is thinking \u2014 reply will appear as a follow-up";
inline constexpr std::string_view kAiRepliedFlash = "\u2726 @ai replied";
inline constexpr std::string_view kAiEmptyReplyFlash = "@ai: empty reply";
inline constexpr std::string_view kCommentCopiedFlash = "Comment copied";

}  // namespace zanfold::app::comment_ops
