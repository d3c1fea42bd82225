// The JSON record of a block that the control socket and the agents' canvas tools answer with: one
// row of the canvas list, and one block in detail with its comments (lines counted from 1). One
// field table each; a coordinate or size that is not finite is written as null, so a reply is
// always valid JSON.
#pragma once

#include "json/json.h"
#include "model/block.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zanfold::block_record {

// ---- Block texts ----

// "code", "diff" or "agent".
std::string_view kind_name(const blocks::Block& block);
// The block's title.
std::string_view title_of(const blocks::Block& block);
// A code block's source, a diff block's diff, the empty text for an agent block.
std::string_view content_of(const blocks::Block& block);

// ---- Records ----

// One row of the canvas list: id, kind, title, x, y, w, h, comment_count. The geometry is held
// as the 64-bit value of the block's 32-bit one, which is how it has always been printed.
struct Row {
    std::uint64_t id = 0;
    std::string kind;
    std::string title;
    double x = 0, y = 0, w = 0, h = 0;
    std::uint64_t comment_count = 0;
};
// The canvas list: {"blocks": [rows]}.
struct Canvas {
    std::vector<Row> blocks;
};
// One comment of a block in detail.
struct CommentRow {
    std::uint64_t id = 0;
    std::uint64_t start_line = 0;  // from 1
    std::uint64_t end_line = 0;    // from 1, included
    std::string body;
    bool resolved = false;
};
// One block in detail: id, kind, title, content, comments.
struct Detail {
    std::uint64_t id = 0;
    std::string kind;
    std::string title;
    std::string content;
    std::vector<CommentRow> comments;
};

// The row of a block.
Row row_of(const blocks::Block& block);
// The list of a canvas's blocks, in their order.
Canvas canvas_of(const std::vector<blocks::Block>& list);
// A block in detail.
Detail detail_of(const blocks::Block& block);

// ---- Field tables ----

constexpr auto json_schema(json::Tag<Row>) {
    return json::record<Row>("BlockRow", json::required("id", &Row::id), json::required("kind", &Row::kind),
                             json::required("title", &Row::title), json::required("x", &Row::x),
                             json::required("y", &Row::y), json::required("w", &Row::w), json::required("h", &Row::h),
                             json::required("comment_count", &Row::comment_count));
}
constexpr auto json_schema(json::Tag<Canvas>) {
    return json::record<Canvas>("CanvasList", json::required("blocks", &Canvas::blocks));
}
constexpr auto json_schema(json::Tag<CommentRow>) {
    return json::record<CommentRow>(
        "CommentRow", json::required("id", &CommentRow::id), json::required("start_line", &CommentRow::start_line),
        json::required("end_line", &CommentRow::end_line), json::required("body", &CommentRow::body),
        json::required("resolved", &CommentRow::resolved));
}
constexpr auto json_schema(json::Tag<Detail>) {
    return json::record<Detail>("BlockDetail", json::required("id", &Detail::id), json::required("kind", &Detail::kind),
                                json::required("title", &Detail::title), json::required("content", &Detail::content),
                                json::required("comments", &Detail::comments));
}

}  // namespace zanfold::block_record
