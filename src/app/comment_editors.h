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
    const std::map<std::uint64_t, std::shared_ptr<TextInput>>& comment_inputs() const { return comment_inputs_; }
    std::map<std::uint64_t, std::shared_ptr<TextInput>>& comment_inputs() { return comment_inputs_; }
    const std::set<std::uint64_t>& pending_ai() const { return pending_ai_; }
    std::set<std::uint64_t>& pending_ai() { return pending_ai_; }
    // Comments made by "Add Comment" in a window without a party whose editor was never saved: a
    // cancelled one is dropped again, as no peer holds it.
    const std::set<std::uint64_t>& comment_drafts() const { return comment_drafts_; }
    std::set<std::uint64_t>& comment_drafts() { return comment_drafts_; }

private:
    std::map<std::uint64_t, std::shared_ptr<TextInput>> comment_inputs_;
    std::set<std::uint64_t> pending_ai_;
    std::set<std::uint64_t> comment_drafts_;
};

}  // namespace zanfold::app
