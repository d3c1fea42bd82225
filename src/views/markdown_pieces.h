// The pieces of a Markdown text: byte ranges of whole top-level blocks, each of which renders on
// its own exactly as it renders within the whole text, so that a long answer is parsed and built
// piece by piece and only the pieces near the view are built at all. A piece ends where a blank
// line precedes the next top-level block; a block that draws nothing (raw HTML) joins a neighbour.
// Every cut is checked: each piece, parsed alone, gives the parser's very events that its blocks
// give in the whole text, else it is joined to its neighbour. A text that may define links
// ("[label]: url", which counts for the whole text) is one piece.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zanfold::views::markdown {

// ---- Pieces ---------------------------------------------------------------------------------------

// One piece: the byte range [start, end) of the text and a hash of its bytes.
struct Piece {
    std::size_t start = 0;
    std::size_t end = 0;
    std::uint64_t hash = 0;
    friend bool operator==(const Piece&, const Piece&) = default;
};

// The pieces of a whole text, in order, covering it without gaps (one piece for an empty text, and
// for a text that is not valid UTF-8, which the renderer reads after replacing the invalid bytes).
std::vector<Piece> split_pieces(std::string_view text);

// ---- Kept pieces of a growing text ----------------------------------------------------------------

// The pieces of the text last given, kept while the text grows at its end: only the last piece
// and what was appended are parsed again (a streamed answer grows this way, delta by delta).
class PieceList {
public:
    // The pieces of `text`, parsing only what changed since the last call.
    const std::vector<Piece>& update(std::string_view text);
    const std::vector<Piece>& pieces() const { return pieces_; }
    const std::string& text() const { return text_; }

private:
    std::string text_;
    std::vector<Piece> pieces_;
    bool parsed_ = false;
};

}  // namespace zanfold::views::markdown
