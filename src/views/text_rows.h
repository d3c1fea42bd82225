// Long texts built by rows: a transcript or a comment is a column of rows of which a frame builds
// and lays out only those near its scrolled view. Every row has a key (a hash of what it shows and
// of the width and text size it is laid out at); its height, once measured, is kept under that key
// across frames. Rows that start above the view's bottom always have their measured height, so the
// rows on the screen sit exactly where a build of the whole column puts them; rows further down
// count with their kept height or an estimate, which only the scroll range sees.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "ui/element.h"
#include "ui/style.h"
#include "views/markdown.h"
#include "views/markdown_pieces.h"

namespace zanfold::ui {
class Window;
}

namespace zanfold::views {

// ---- Rows and their heights -----------------------------------------------------------------------

// One row of a column: its key, a height to count before it was ever measured, the space above
// it, and whether it is measured wherever it lies (a small row that the rows beside it are built
// against, such as the top of a box whose other rows are built only near the view).
struct RowSpec {
    std::uint64_t key = 0;
    float estimate = 0;
    float gap = 0;
    bool exact = false;
};

// Measured row heights by key, kept across frames and forgotten when unused for a while.
class RowHeights {
public:
    std::optional<float> find(std::uint64_t key);
    void put(std::uint64_t key, float height);
    // Ends a frame: every 64 frames, heights unused for the last 240 frames go.
    void end_frame();
    // Forgets every height (the next frames measure again).
    void clear() { heights_.clear(); }
    std::size_t size() const { return heights_.size(); }

private:
    struct Entry {
        float height = 0;
        std::uint64_t last_frame = 0;
    };
    std::unordered_map<std::uint64_t, Entry> heights_;
    std::uint64_t frame_ = 0;
};

// The rows of a column placed for one frame.
struct RowPlacement {
    std::vector<float> tops;     // each row's top (its gap above included before it)
    std::vector<float> heights;  // measured, kept or estimated
    std::size_t first = 0;       // the rows that touch the view: [first, last)
    std::size_t last = 0;
    float total = 0;   // the column's height
    float scroll = 0;  // the view's offset (a scrolled column's only)
};

// Places `rows` for a view of the column's [view_top, view_bottom]: rows starting above
// view_bottom are measured (`measure(i)` for row i, kept under its key) unless their height is kept.
RowPlacement place_rows(RowHeights& heights, const std::vector<RowSpec>& rows, float view_top, float view_bottom,
                        const std::function<float(std::size_t)>& measure);

// Where a scrolled column's view stood among its rows in the last frame: the row at the view's
// top and that row's top then. Rows above the view count with their estimates until they come
// into view; when a row above the anchor gets its measured height, the anchor row moves, and the
// view moves with it, so that what is on the screen does not jump.
struct RowAnchor {
    std::size_t row = 0;
    float top = 0;
    bool set = false;
};

// A scrolled column's view: its scroll offset (where the last frame placed the rows), the height
// it shows, the column's padding above its first row and below its last, and how far beyond the
// view on each side rows are built too.
struct ScrolledView {
    float scroll = 0;
    float height = 0;
    float pad_top = 0;
    float pad_bottom = 0;
    float margin = 0;
};

// Places `rows` for a scrolled view: only the rows that touch the view or its margins are measured
// (in one frame, however deep the view went); the others count with their kept height or their
// estimate. `scroll` of the result is the view's offset among the rows placed: the given one moved
// as far as the anchor row moved, held within the column; `anchor` becomes the row at its top.
RowPlacement place_scrolled_rows(RowHeights& heights, const std::vector<RowSpec>& rows, RowAnchor& anchor,
                                 const ScrolledView& view, const std::function<float(std::size_t)>& measure);

// ---- Measuring and hashing -------------------------------------------------------------------------

// Sets on `element` every text property that `style` holds.
ui::Element&& with_text_style(ui::Element&& element, const ui::TextStyle& style);
// The height `element` takes when laid out `width` wide under `style` (set on a box around it, with
// the window's base text style below), shaped with the window's text system.
float measured_height(ui::Window& window, ui::Element element, float width, const ui::TextStyle& style);

// Mixes a number into a row key.
std::uint64_t mix_key(std::uint64_t key, std::uint64_t value);
// Mixes a float's bits into a row key.
std::uint64_t mix_key(std::uint64_t key, float value);
// Mixes a text's hash into a row key.
std::uint64_t mix_key(std::uint64_t key, std::string_view text);

// ---- Long plain texts --------------------------------------------------------------------------------

// The pieces a long plain text is built from: its lines, each cut into parts of at most
// `kLongTextPieceBytes` bytes (at a blank when one lies in the part's last half, else at a
// character boundary). Byte ranges [start, end) of the text, without the line feeds.
inline constexpr std::size_t kLongTextPieceBytes = 2048;
struct TextPiece {
    std::size_t start = 0;
    std::size_t end = 0;
    std::uint64_t hash = 0;
};
std::vector<TextPiece> text_pieces(std::string_view text);

// A wrapped plain text `width` wide of which only the lines near [view_top, view_bottom] (in the
// text's own coordinates) are built: a column of one text element per piece between two spacers.
// `style` holds the text size and family the text is shown in (its colour is inherited).
ui::Element long_text(ui::Window& window, RowHeights& heights, std::string_view text,
                      const std::vector<TextPiece>& pieces, float width, const ui::TextStyle& style, float view_top,
                      float view_bottom);

// ---- Long paragraphs ------------------------------------------------------------------------------------

// The lines of a paragraph's words laid out `width` wide under `style` at text size `size`, as
// `measured_height` lays a row out. `kept` holds lines already known: all but its last stay, and
// the layout starts again at its last (a paragraph that grew at its end lays out only from there).
markdown::ParagraphLines paragraph_lines(ui::Window& window, const markdown::ParagraphWords& words, float width,
                                         const ui::TextStyle& style, float size, markdown::ParagraphLines kept = {});

// ---- What a window keeps ------------------------------------------------------------------------------

// A window's kept rows: row heights, the pieces of each answer's texts (by block, message and
// segment) and of each comment's body (by comment id). Entries unused for a while go.
class TextRowsCache {
public:
    // Starts frame `frame` (the window's frame count; calling again in the same frame does nothing).
    void begin_frame(std::uint64_t frame);
    RowHeights& heights() { return heights_; }
    // The pieces of the text of segment `segment` of message `message` of block `block_id`.
    const std::vector<markdown::Piece>& answer_pieces(std::uint64_t block_id, std::size_t message, std::size_t segment,
                                                      std::string_view text);
    // The pieces of a comment's body.
    const std::vector<TextPiece>& comment_pieces(std::uint64_t comment_id, std::string_view body);
    // Where the view of block `block_id`'s column stands among its rows.
    RowAnchor& anchor(std::uint64_t block_id);
    // A number that moves on once block `block_id`'s column has gone `frames` window frames (`now`
    // the window's) without being placed: a view taken over from frame to frame without placing
    // its rows puts it in its key, so that it is placed again, and what is kept for it here used,
    // before that is forgotten.
    std::uint64_t placing_epoch(std::uint64_t block_id, std::uint64_t now, std::uint64_t frames);
    // The runs of a piece of an answer's text (by the piece's hash) when it is one code block or
    // one table of more than one run of `run_lines` lines or rows; none otherwise.
    std::shared_ptr<const markdown::BlockRuns> block_runs(std::uint64_t piece_hash, std::string_view piece,
                                                          std::size_t run_lines);
    // The runs of a piece of an answer's text (the piece at byte `piece.start` of segment `segment` of
    // message `message` of block `block_id`) when it is one paragraph of more than `run_lines` lines
    // laid out `width` wide under `style` at text size `size`; none otherwise. When the piece there
    // changed since the last frame at the same width and size, its lines are laid out again only from
    // the first that its changed words could move (a streamed paragraph: its last lines).
    std::shared_ptr<const markdown::BlockRuns> paragraph_runs(ui::Window& window, std::uint64_t block_id,
                                                              std::size_t message, std::size_t segment,
                                                              const markdown::Piece& piece, std::string_view bytes,
                                                              float width, const ui::TextStyle& style, float size,
                                                              std::size_t run_lines);
    // Forgets every height and piece kept (the next frame measures and splits as a first one does);
    // the anchors stay, as the scroll offsets they go with do.
    void clear();

private:
    struct Answer {
        markdown::PieceList pieces;
        std::uint64_t last_frame = 0;
    };
    struct Comment {
        std::string body;
        std::vector<TextPiece> pieces;
        std::uint64_t last_frame = 0;
    };
    struct Anchor {
        RowAnchor anchor;
        std::uint64_t last_frame = 0;
        std::uint64_t epoch = 0;
    };
    struct Code {
        std::shared_ptr<const markdown::BlockRuns> runs;
        std::uint64_t last_frame = 0;
    };
    struct Paragraph {
        std::uint64_t hash = 0;                                 // the piece's
        std::uint64_t layout = 0;                               // the width, size and style it was laid out at
        std::string text;                                       // the piece's bytes
        std::shared_ptr<const markdown::ParagraphWords> words;  // none: the piece is not one paragraph
        markdown::ParagraphLines lines;
        std::shared_ptr<const markdown::BlockRuns> runs;
        std::uint64_t last_frame = 0;
    };
    RowHeights heights_;
    std::unordered_map<std::string, Paragraph> paragraphs_;
    std::unordered_map<std::uint64_t, Anchor> anchors_;
    std::unordered_map<std::uint64_t, Code> code_;
    std::unordered_map<std::string, Answer> answers_;
    std::unordered_map<std::uint64_t, Comment> comments_;
    std::optional<std::uint64_t> frame_;
};

// The kept rows of `owner` (a window's workspace), made on first use and dropped once the owner
// is gone (UI thread only).
TextRowsCache& text_rows_of(const std::shared_ptr<const void>& owner);

}  // namespace zanfold::views
