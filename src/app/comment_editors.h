// The review comments being written in a window: their editors, the drafts no peer holds yet and
// the comments waiting for a language-model reply.
#pragma once

#include "views/text_input.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace zanfold::app {

class CommentEditors {
public:
    const std::map<std::uint64_t, std::shared_ptr<views::TextInput>>& comment_inputs() const { return comment_inputs_; }
    // The comment's editor (none when it is not being edited).
    views::TextInput* editor_of(std::uint64_t comment_id) const {
        const auto found = comment_inputs_.find(comment_id);
        return found == comment_inputs_.end() ? nullptr : found->second.get();
    }
    // Gives the comment the editor `field`, replacing an open one; returns it.
    const std::shared_ptr<views::TextInput>& open_editor(std::uint64_t comment_id,
                                                         std::shared_ptr<views::TextInput> field) {
        return comment_inputs_[comment_id] = std::move(field);
    }
    // Drops the comment's editor; false when it had none.
    bool close_editor(std::uint64_t comment_id) { return comment_inputs_.erase(comment_id) > 0; }
    void close_all_editors() { comment_inputs_.clear(); }
    const std::set<std::uint64_t>& pending_ai() const { return pending_ai_; }
    // The comment waits for a language-model reply, or has it.
    void await_ai(std::uint64_t comment_id) { pending_ai_.insert(comment_id); }
    void ai_answered(std::uint64_t comment_id) { pending_ai_.erase(comment_id); }
    // Comments made by "Add Comment" in a window without a party whose editor was never saved: a
    // cancelled one is dropped again, as no peer holds it.
    const std::set<std::uint64_t>& comment_drafts() const { return comment_drafts_; }
    void mark_draft(std::uint64_t comment_id) { comment_drafts_.insert(comment_id); }
    // Forgets the draft mark; false when the comment was no draft.
    bool drop_draft(std::uint64_t comment_id) { return comment_drafts_.erase(comment_id) > 0; }

private:
    std::map<std::uint64_t, std::shared_ptr<views::TextInput>> comment_inputs_;
    std::set<std::uint64_t> pending_ai_;
    std::set<std::uint64_t> comment_drafts_;
};

}  // namespace zanfold::app
