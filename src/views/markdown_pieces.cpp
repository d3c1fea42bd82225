#include "views/markdown_pieces.h"

#include <md4c.h>

#include <optional>

#include "base/text.h"

namespace zanfold::views::markdown {

namespace {

// One top-level block as the parser reports it: where its first line starts (when a text of it
// lies in the source) and whether the renderer draws anything for it.
struct TopBlock {
    std::optional<std::size_t> start;
    bool draws = false;
};

struct Splitter {
    std::string_view source;
    int depth = 0;
    TopBlock current;
    // A fence opened before the block's first text: its first line is the fence's, not the text's.
    char fence = 0;
    std::vector<TopBlock> blocks;

    std::size_t line_start(std::size_t at) const {
        const std::size_t feed = at == 0 ? std::string_view::npos : source.rfind('\n', at - 1);
        return feed == std::string_view::npos ? 0 : feed + 1;
    }

    // The start of the nearest line at or above the one holding `at` that contains three fence
    // characters: the opening fence of a code block whose first text is at `at`.
    std::size_t fence_line(std::size_t at) const {
        const std::string run(3, fence);
        std::size_t line = line_start(at);
        while (line > 0) {
            line = line_start(line - 1);
            const std::size_t feed = source.find('\n', line);
            if (source.substr(line, feed == std::string_view::npos ? feed : feed - line).find(run) !=
                std::string_view::npos)
                return line;
        }
        return 0;
    }

    void enter(MD_BLOCKTYPE type, void* detail) {
        ++depth;
        if (depth == 2) {
            current = {};
            fence = 0;
        }
        if (depth < 2) return;
        switch (type) {
            case MD_BLOCK_H:
            case MD_BLOCK_HR:
            case MD_BLOCK_TABLE:
            case MD_BLOCK_UL:
            case MD_BLOCK_OL:
            case MD_BLOCK_LI: current.draws = true; break;
            case MD_BLOCK_CODE:
                current.draws = true;
                if (!current.start && fence == 0) fence = static_cast<MD_BLOCK_CODE_DETAIL*>(detail)->fence_char;
                break;
            default: break;
        }
    }

    void leave() {
        if (depth == 2) blocks.push_back(current);
        --depth;
    }

    void text(MD_TEXTTYPE type, const MD_CHAR* at) {
        if (depth < 2 || type == MD_TEXT_HTML) return;
        current.draws = true;
        if (current.start) return;
        // Only texts that lie in the source tell where the block is (line breaks may not).
        if (at < source.data() || at >= source.data() + source.size()) return;
        const std::size_t offset = std::size_t(at - source.data());
        current.start = fence != 0 ? fence_line(offset) : line_start(offset);
    }

    // Whether the line before `at` holds only blanks (or `at` is the first line).
    bool after_blank_line(std::size_t at) const {
        if (at == 0) return true;
        const std::size_t previous = line_start(at - 1);
        return source.substr(previous, at - 1 - previous).find_first_not_of(" \t\r") == std::string_view::npos;
    }
};

}  // namespace

std::vector<Piece> split_pieces(std::string_view text) {
    std::vector<std::size_t> starts{0};
    if (text::is_valid_utf8(text)) {
        Splitter splitter{text};
        MD_PARSER parser{};
        parser.flags = MD_FLAG_TABLES | MD_FLAG_STRIKETHROUGH | MD_FLAG_TASKLISTS;
        parser.enter_block = [](MD_BLOCKTYPE type, void* detail, void* self) {
            static_cast<Splitter*>(self)->enter(type, detail);
            return 0;
        };
        parser.leave_block = [](MD_BLOCKTYPE, void*, void* self) {
            static_cast<Splitter*>(self)->leave();
            return 0;
        };
        parser.enter_span = [](MD_SPANTYPE, void*, void*) { return 0; };
        parser.leave_span = [](MD_SPANTYPE, void*, void*) { return 0; };
        parser.text = [](MD_TEXTTYPE type, const MD_CHAR* at, MD_SIZE, void* self) {
            static_cast<Splitter*>(self)->text(type, at);
            return 0;
        };
        // The parser reads the text as the renderer gives it: a string of its own, ended by a NUL.
        const std::string source(text);
        splitter.source = source;
        md_parse(source.data(), static_cast<MD_SIZE>(source.size()), &parser, &splitter);
        // A piece ends before a block that starts after a blank line, once the piece draws something.
        bool piece_draws = false;
        for (const TopBlock& block : splitter.blocks) {
            if (piece_draws && block.draws && block.start && *block.start > starts.back() &&
                splitter.after_blank_line(*block.start)) {
                starts.push_back(*block.start);
                piece_draws = false;
            }
            piece_draws = piece_draws || block.draws;
        }
    }
    std::vector<Piece> pieces;
    pieces.reserve(starts.size());
    for (std::size_t i = 0; i < starts.size(); ++i) {
        const std::size_t end = i + 1 < starts.size() ? starts[i + 1] : text.size();
        pieces.push_back({starts[i], end, text::fnv1a_64(text.substr(starts[i], end - starts[i]))});
    }
    return pieces;
}

const std::vector<Piece>& PieceList::update(std::string_view text) {
    if (parsed_ && text == text_) return pieces_;
    if (parsed_ && pieces_.size() > 1 && text.size() > text_.size() && text.substr(0, text_.size()) == text_) {
        // Grown at its end: the pieces before the last one stay as they are.
        const std::size_t from = pieces_.back().start;
        pieces_.pop_back();
        for (Piece piece : split_pieces(text.substr(from))) {
            piece.start += from;
            piece.end += from;
            pieces_.push_back(piece);
        }
    } else {
        pieces_ = split_pieces(text);
    }
    text_.assign(text);
    parsed_ = true;
    return pieces_;
}

}  // namespace zanfold::views::markdown
