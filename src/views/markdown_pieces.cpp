#include "views/markdown_pieces.h"

#include <md4c.h>

#include <optional>

#include "base/text.h"

namespace zanfold::views::markdown {

namespace {

// One top-level block as the parser reports it: where its first line starts (when a text of it
// lies in the source), whether the renderer draws anything for it, and where its events begin in
// the parse's signature.
struct TopBlock {
    std::optional<std::size_t> start;
    bool draws = false;
    std::size_t signature_start = 0;
};

// Appends `value`'s bytes to a signature.
template <typename T>
void put(std::string& signature, T value) {
    signature.append(reinterpret_cast<const char*>(&value), sizeof value);
}

void put_text(std::string& signature, const char* text, std::size_t size) {
    put(signature, size);
    signature.append(text, size);
}

// Walks one parse: the top-level blocks, and a signature of every event the renderer reads (block
// and span types, the details it uses, every text), so that two parses that render alike are
// told by equal signatures.
struct Splitter {
    std::string_view source;
    int depth = 0;
    TopBlock current;
    // A fence opened before the block's first text: its first line is the fence's, not the text's.
    char fence = 0;
    std::vector<TopBlock> blocks;
    std::string signature;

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

    void sign_block(MD_BLOCKTYPE type, void* detail) {
        signature += 'B';
        put(signature, type);
        switch (type) {
            case MD_BLOCK_CODE: {
                const auto* code = static_cast<MD_BLOCK_CODE_DETAIL*>(detail);
                put(signature, code->fence_char);
                put_text(signature, code->info.text != nullptr ? code->info.text : "", code->info.size);
                break;
            }
            case MD_BLOCK_UL: put(signature, static_cast<MD_BLOCK_UL_DETAIL*>(detail)->mark); break;
            case MD_BLOCK_OL: {
                const auto* ordered = static_cast<MD_BLOCK_OL_DETAIL*>(detail);
                put(signature, ordered->start);
                put(signature, ordered->mark_delimiter);
                break;
            }
            case MD_BLOCK_LI: {
                const auto* item = static_cast<MD_BLOCK_LI_DETAIL*>(detail);
                put(signature, item->is_task);
                put(signature, item->is_task ? item->task_mark : 0);
                break;
            }
            case MD_BLOCK_TH:
            case MD_BLOCK_TD: put(signature, static_cast<MD_BLOCK_TD_DETAIL*>(detail)->align); break;
            default: break;
        }
    }

    void enter(MD_BLOCKTYPE type, void* detail) {
        ++depth;
        if (depth == 2) {
            current = {};
            current.signature_start = signature.size();
            fence = 0;
        }
        if (depth < 2) return;
        sign_block(type, detail);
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

    void leave(MD_BLOCKTYPE type) {
        if (depth >= 2) {
            signature += 'b';
            put(signature, type);
        }
        if (depth == 2) blocks.push_back(current);
        --depth;
    }

    void span(char mark, MD_SPANTYPE type) {
        if (depth < 2) return;
        signature += mark;
        put(signature, type);
    }

    void text(MD_TEXTTYPE type, const MD_CHAR* at, MD_SIZE size) {
        if (depth < 2) return;
        signature += 'T';
        put(signature, type);
        put_text(signature, at, size);
        // Raw HTML draws nothing, but its first line may be the block's first (a list item that
        // opens with "<details>").
        if (type != MD_TEXT_HTML) current.draws = true;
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

    // The signature of top-level blocks [first, last).
    std::string_view signature_of(std::size_t first, std::size_t last) const {
        const std::size_t from = first < blocks.size() ? blocks[first].signature_start : signature.size();
        const std::size_t to = last < blocks.size() ? blocks[last].signature_start : signature.size();
        return std::string_view(signature).substr(from, to - from);
    }
};

// Parses `text` as the renderer does: a string of its own, ended by a NUL (the parser reads past a
// view's end), with tables, strikethrough and task lists.
void parse_into(const std::string& text, Splitter& splitter) {
    MD_PARSER parser{};
    parser.flags = MD_FLAG_TABLES | MD_FLAG_STRIKETHROUGH | MD_FLAG_TASKLISTS;
    parser.enter_block = [](MD_BLOCKTYPE type, void* detail, void* self) {
        static_cast<Splitter*>(self)->enter(type, detail);
        return 0;
    };
    parser.leave_block = [](MD_BLOCKTYPE type, void*, void* self) {
        static_cast<Splitter*>(self)->leave(type);
        return 0;
    };
    parser.enter_span = [](MD_SPANTYPE type, void*, void* self) {
        static_cast<Splitter*>(self)->span('S', type);
        return 0;
    };
    parser.leave_span = [](MD_SPANTYPE type, void*, void* self) {
        static_cast<Splitter*>(self)->span('s', type);
        return 0;
    };
    parser.text = [](MD_TEXTTYPE type, const MD_CHAR* at, MD_SIZE size, void* self) {
        static_cast<Splitter*>(self)->text(type, at, size);
        return 0;
    };
    splitter.source = text;
    md_parse(text.data(), static_cast<MD_SIZE>(text.size()), &parser, &splitter);
}

// Whether a line of `text` may hold a link reference definition ("[label]: url", also inside a
// quote or a list item). A definition counts for the whole text, before it and after it, so such a
// text is never cut: no piece could show the links it defines as the whole text does.
bool may_define_links(std::string_view text) {
    if (text.find("]:") == std::string_view::npos) return false;
    std::size_t line = 0;
    while (line < text.size()) {
        std::size_t at = line;
        // What may stand before a definition on its line: blanks, quote marks, list markers.
        while (at < text.size()) {
            const char c = text[at];
            if (c == ' ' || c == '\t' || c == '>' || c == '-' || c == '*' || c == '+' || c == '.' || c == ')' ||
                (c >= '0' && c <= '9'))
                ++at;
            else break;
        }
        if (at < text.size() && text[at] == '[') return true;
        const std::size_t feed = text.find('\n', line);
        if (feed == std::string_view::npos) break;
        line = feed + 1;
    }
    return false;
}

// How many cuts that turned out wrong are mended (by joining the two pieces) before the text is
// taken as one piece: each mend parses the joined piece again.
constexpr int kMaxMends = 16;

}  // namespace

std::vector<Piece> split_pieces(std::string_view text) {
    // Where each piece starts, and the index of the first top-level block it holds.
    std::vector<std::size_t> starts{0};
    std::vector<std::size_t> first_blocks{0};
    if (text::is_valid_utf8(text) && !may_define_links(text)) {
        Splitter whole;
        const std::string source(text);
        parse_into(source, whole);
        // A piece ends before a block that starts after a blank line, once the piece draws something.
        bool piece_draws = false;
        for (std::size_t i = 0; i < whole.blocks.size(); ++i) {
            const TopBlock& block = whole.blocks[i];
            if (piece_draws && block.draws && block.start && *block.start > starts.back() &&
                whole.after_blank_line(*block.start)) {
                starts.push_back(*block.start);
                first_blocks.push_back(i);
                piece_draws = false;
            }
            piece_draws = piece_draws || block.draws;
        }
        // Each piece parsed alone must give the very events its blocks give in the whole text; where
        // it does not (a cut that fell inside a block), the piece is joined to the next one (the
        // last piece to the one before it).
        int mends = 0;
        for (std::size_t i = 0; i < starts.size() && starts.size() > 1;) {
            const bool last = i + 1 == starts.size();
            const std::size_t end = last ? source.size() : starts[i + 1];
            Splitter piece;
            parse_into(source.substr(starts[i], end - starts[i]), piece);
            if (piece.signature ==
                whole.signature_of(first_blocks[i], last ? whole.blocks.size() : first_blocks[i + 1])) {
                ++i;
                continue;
            }
            if (++mends > kMaxMends) {
                starts.assign(1, 0);
                break;
            }
            const std::size_t joined = last ? i : i + 1;
            starts.erase(starts.begin() + std::ptrdiff_t(joined));
            first_blocks.erase(first_blocks.begin() + std::ptrdiff_t(joined));
            if (last) --i;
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
    // A text grown at its end keeps the pieces before its last one, unless it may now define links,
    // which count for the whole text.
    if (parsed_ && pieces_.size() > 1 && text.size() > text_.size() && text.substr(0, text_.size()) == text_ &&
        !may_define_links(text)) {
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
