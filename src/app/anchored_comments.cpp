// Comments placed by programs: the block named by its title, the lines by a literal anchor text.
#include "app/canvas_changes.h"
#include "app/workspace.h"

#include "model/comment_lines.h"
#include "base/text.h"

#include <QString>

#include <algorithm>

#include <fmt/format.h>

namespace zanfold::app {

namespace {

// Folding goes through QString so that letters outside ASCII are lowered too. The size is passed
// along because a string_view need not end in a null byte.
std::string lower(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).toLower().toStdString();
}

// The part after the last "/" or "\", lower-cased.
std::string last_component(std::string_view text) {
    // "src/app/Main.cpp" gives "main.cpp"; a text without a separator is lowered whole.
    const auto cut = text.find_last_of("/\\");
    return lower(cut == std::string_view::npos ? text : text.substr(cut + 1));
}

// The lambda is generic, so each kind of block must have a `title` with a `view()`.
std::string_view block_title(const blocks::Block& block) {
    return std::visit([](const auto& body) { return body.title.view(); }, block.kind.value);
}

// The first block matching the name: exact title, then lower-cased, then last component.
const blocks::Block* find_by_title(const std::vector<blocks::Block>& list, std::string_view name) {
    // An empty name would otherwise equal the title of an untitled block.
    if (name.empty()) return nullptr;
    for (const auto& block : list) {
        if (block_title(block) == name) return &block;
    }
    // Each looser pass starts only after the stricter one has gone through the whole list, so for
    // "readme" a later block titled "readme" wins over an earlier "README".
    const std::string name_lower = lower(name);
    for (const auto& block : list) {
        if (lower(block_title(block)) == name_lower) return &block;
    }
    // Folders are ignored here: "lib/util.h" finds "src/util.h". Among several matches the first
    // in list order is taken.
    const std::string name_last = last_component(name);
    for (const auto& block : list) {
        if (last_component(block_title(block)) == name_last) return &block;
    }
    return nullptr;
}

// The result is the zero-based line of the byte at `end`; a line feed at `end` itself is not
// counted. `end` must not exceed the text's size.
std::size_t line_feeds_before(std::string_view text, std::size_t end) {
    return static_cast<std::size_t>(std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(end), '\n'));
}

}  // namespace

CommentReply Workspace::agent_add_comment_tool(std::string_view target, std::string_view anchor,
                                               std::string_view body) {
    if (text::is_blank(body)) return {false, "add_comment: empty body"};
    // The search below also relies on this: an anchor of length zero would never move `from`
    // forward.
    if (text::is_blank(anchor)) {
        return {false, "add_comment: empty anchor (pass the literal code snippet to annotate)"};
    }
    const blocks::Block* found = find_by_title(canvas().blocks(), text::trim_white_space(target));
    if (!found || std::holds_alternative<blocks::AgentBlock>(found->kind.value)) {
        return {false, fmt::format("add_comment: no open block matches `{}` (call open_file/open_diff first)", target)};
    }
    // Agent blocks were turned away above, so a block that is not code is read as a diff.
    const std::string_view text = std::holds_alternative<blocks::CodeBlock>(found->kind.value)
                                      ? std::get<blocks::CodeBlock>(found->kind.value).source.view()
                                      : std::get<blocks::DiffBlock>(found->kind.value).diff.view();
    // Hits are counted without overlap, and `at` keeps the first one, which is used only when it
    // is the sole hit.
    std::size_t count = 0, at = 0;
    for (std::size_t from = 0;;) {
        const auto hit = text.find(anchor, from);
        if (hit == std::string_view::npos) break;
        if (count++ == 0) at = hit;
        from = hit + anchor.size();
    }
    if (count == 0) {
        return {false,
                fmt::format("add_comment: anchor not found in `{}` — retry with the exact text (whitespace-sensitive)",
                            target)};
    }
    if (count > 1) {
        return {false,
                fmt::format("add_comment: anchor matched {} places in `{}` — include more surrounding context so "
                            "it's unique",
                            count, target)};
    }
    blocks::Comment comment;
    comment.start_line = line_feeds_before(text, at);
    comment.end_line = line_feeds_before(text, at + anchor.size() - 1);
    comment.original_text = zanfold::comments::lines_text(text, comment.start_line, comment.end_line).value_or("");
    comment.body = std::string(body);
    const std::uint64_t block_id = found->id;
    // The message is built before `comment` is moved into the change, and shows lines counted from
    // one.
    const std::string success = fmt::format("added comment on block #{} lines {}-{} (matched anchor)", block_id,
                                            comment.start_line + 1, comment.end_line + 1);
    // Nothing is added or sent while the party has no host: the caller must not be told it was.
    const canvas_changes::Submitted done = submit(canvas_changes::AddComment{block_id, std::move(comment)});
    if (done.outcome == canvas_changes::Submitted::Outcome::Refused)
        return {false, fmt::format("add_comment: {}", state::no_host_reason(party_session().party()))};
    notify();
    return {true, success};
}

}  // namespace zanfold::app
