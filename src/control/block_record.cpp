/*
 * Copies blocks into plain records for JSON replies, either as a list row or in detail with
 * content and comments.
 */
#include "control/block_record.h"

namespace zanfold::block_record {

std::string_view kind_name(const blocks::Block& block) {
    // Indexed by the variant's alternative, so the names must follow its order; the assertion
    // catches a wrong count but not a swapped pair.
    static constexpr std::string_view kNames[] = {"code", "diff", "agent"};
    static_assert(std::size(kNames) == std::variant_size_v<decltype(block.kind.value)>, "one name per kind");
    return kNames[block.kind.value.index()];
}

// The view points into the block and is valid no longer than its title; the records copy it into a
// string.
std::string_view title_of(const blocks::Block& block) {
    return std::visit([](const auto& body) { return body.title.view(); }, block.kind.value);
}

std::string_view content_of(const blocks::Block& block) {
    if (const auto* code = std::get_if<blocks::CodeBlock>(&block.kind.value)) return code->source.view();
    if (const auto* diff = std::get_if<blocks::DiffBlock>(&block.kind.value)) return diff->diff.view();
    return {};
}

Row row_of(const blocks::Block& block) {
    // The values fill Row by position, so their order must match its members.
    return {block.id,
            std::string(kind_name(block)),
            std::string(title_of(block)),
            block.rect.origin.x,
            block.rect.origin.y,
            block.rect.width,
            block.rect.height,
            static_cast<std::uint64_t>(block.comments.size())};
}

Canvas canvas_of(const std::vector<blocks::Block>& list) {
    Canvas canvas;
    canvas.blocks.reserve(list.size());
    for (const auto& block : list) canvas.blocks.push_back(row_of(block));
    return canvas;
}

Detail detail_of(const blocks::Block& block) {
    Detail detail{
        block.id, std::string(kind_name(block)), std::string(title_of(block)), std::string(content_of(block)), {}};
    detail.comments.reserve(block.comments.size());
    for (const auto& comment : block.comments)
        detail.comments.push_back(
            {comment.id, comment.start_line + 1, comment.end_line + 1, comment.body, comment.resolved});
    return detail;
}

}  // namespace zanfold::block_record
