// Block and comment records: one canvas item, its body (code, diff or agent chat) and
// its review comments, with their JSON forms. Copying a Block is a deep copy that
// shares only the immutable texts (titles, sources, diffs).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "model/agent_transcript.h"
#include "model/geometry.h"
#include "model/language.h"
#include "json/json.h"
#include "base/shared_text.h"

namespace zanfold::blocks {

// Source text with syntax highlighting and line numbers.
struct CodeBlock {
    SharedText title;  // header title; a file's path relative to the project
    Language language = Language::PlainText;
    SharedText source;                // lines separated by line feeds
    std::uint32_t starting_line = 1;  // number shown beside the first line
    // First and last line of a highlighted band, numbered like starting_line.
    std::optional<std::array<std::uint32_t, 2>> highlight_range;
    // Text painted like a selection: start line, start byte, end line, end byte
    // (lines index `source` from 0, bytes are offsets within the line).
    std::optional<std::array<std::uint64_t, 4>> highlight_text;
    friend bool operator==(const CodeBlock&, const CodeBlock&) = default;
};

// A unified diff.
struct DiffBlock {
    SharedText title;
    SharedText diff;  // lines separated by line feeds
    friend bool operator==(const DiffBlock&, const DiffBlock&) = default;
};

// What a block shows, with its body.
struct BlockKind {
    std::variant<CodeBlock, DiffBlock, AgentBlock> value;
    friend bool operator==(const BlockKind&, const BlockKind&) = default;
};

// One review comment on lines of a code or diff block.
struct Comment {
    std::uint64_t id = 0;          // from the workspace's counter shared with block ids
    std::uint64_t start_line = 0;  // rows of the block's text, from 0
    std::uint64_t end_line = 0;
    std::string original_text;  // the commented rows when the comment was made
    std::string body;           // an `@ai` reply starts with "[ai] "
    bool resolved = false;
    friend bool operator==(const Comment&, const Comment&) = default;
};

// One canvas item.
struct Block {
    std::uint64_t id = 0;  // unique within the canvas
    WorldRect rect;
    BlockKind kind;
    std::vector<Comment> comments;  // in the order they were added
    bool hide_comments = false;     // the user hid this block's comments
    bool show_resolved = false;     // resolved comments are listed too
    friend bool operator==(const Block&, const Block&) = default;
};

// ---- JSON forms -----------------------------------------------------------------

constexpr auto json_schema(json::Tag<Language>) {
    return json::enumeration<Language>("Language", "Rust", "Python", "Javascript", "Typescript", "Tsx", "Json", "Go",
                                       "Solidity", "PlainText");
}

constexpr auto json_schema(json::Tag<CodeBlock>) {
    return json::record<CodeBlock>(
        "CodeBlock", json::required("title", &CodeBlock::title), json::required("language", &CodeBlock::language),
        json::required("source", &CodeBlock::source), json::required("starting_line", &CodeBlock::starting_line),
        json::optional("highlight_range", &CodeBlock::highlight_range),
        json::optional_defaulted("highlight_text", &CodeBlock::highlight_text));
}

constexpr auto json_schema(json::Tag<DiffBlock>) {
    return json::record<DiffBlock>("DiffBlock", json::required("title", &DiffBlock::title),
                                   json::required("diff", &DiffBlock::diff));
}

constexpr auto json_schema(json::Tag<BlockKind>) {
    return json::external<BlockKind>("BlockKind", json::newtype<CodeBlock>("Code"), json::newtype<DiffBlock>("Diff"),
                                     json::newtype<AgentBlock>("Agent"));
}

constexpr auto json_schema(json::Tag<Comment>) {
    return json::record<Comment>(
        "Comment", json::required("id", &Comment::id), json::required("start_line", &Comment::start_line),
        json::required("end_line", &Comment::end_line), json::required("original_text", &Comment::original_text),
        json::required("body", &Comment::body), json::required("resolved", &Comment::resolved));
}

constexpr auto json_schema(json::Tag<Block>) {
    return json::record<Block>("Block", json::required("id", &Block::id), json::required("rect", &Block::rect),
                               json::required("kind", &Block::kind), json::defaulted("comments", &Block::comments),
                               json::defaulted("hide_comments", &Block::hide_comments),
                               json::defaulted("show_resolved", &Block::show_resolved));
}

}  // namespace zanfold::blocks
