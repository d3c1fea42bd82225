// Text utilities shared by every module that handles UTF-8 text: validation, lossy conversion,
// JSON string escaping, character and grapheme-cluster boundaries, the Unicode white-space set, the line split,
// UTF-8 <-> UTF-16 offsets, Qt string conversion, and the SipHash-1-3 and FNV-1a hashes.
//
// Texts are UTF-8 `std::string`s; positions are byte offsets. Functions that take a "valid" text
// expect valid UTF-8 (run `from_utf8_lossy` at the edge where outside bytes come in); given invalid
// bytes they still never read out of bounds and treat each bad byte as one U+FFFD character.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class QString;

namespace zanfold::text {

// ---- Code points ----------------------------------------------------------------------------------

// The replacement character U+FFFD.
inline constexpr char32_t kReplacementChar = U'\uFFFD';

// One decoded character: its code point and its length in bytes (0 at the end of the text).
struct DecodedChar {
    char32_t code_point = 0;
    std::size_t length = 0;
};

// Bytes of `code_point` in UTF-8 (1 to 4).
std::size_t utf8_length(char32_t code_point);
// Units of `code_point` in UTF-16 (2 above U+FFFF, else 1).
std::size_t utf16_length(char32_t code_point);
// Appends `code_point` to `out` as UTF-8 (surrogates and values above U+10FFFF become U+FFFD).
void append_utf8(std::string& out, char32_t code_point);
// Writes `code_point` as UTF-8 at `out`, which has room for 4 bytes (surrogates and values above
// U+10FFFF become U+FFFD); returns the bytes written.
std::size_t write_utf8(char32_t code_point, char* out);

// The character starting at byte `offset` (an invalid byte decodes as U+FFFD of length 1).
DecodedChar decode_at(std::string_view text, std::size_t offset);
// The character ending at byte `offset` (nothing at offset 0).
DecodedChar decode_before(std::string_view text, std::size_t offset);
// The code points of a text, in order.
std::u32string code_points(std::string_view text);

// ---- Validation -----------------------------------------------------------------------------------

// Length of the well-formed UTF-8 sequence at `offset`, or 0 when it is not one (overlong forms,
// surrogates, values above U+10FFFF, truncated sequences and stray continuation bytes are refused).
std::size_t valid_sequence_length(std::string_view bytes, std::size_t offset);
// Whether the whole text is well-formed UTF-8.
bool is_valid_utf8(std::string_view bytes);
// The text with each maximal invalid subpart replaced by one U+FFFD (the WHATWG decoding rule).
std::string from_utf8_lossy(std::string_view bytes);

// ---- JSON strings ---------------------------------------------------------------------------------

// Appends `text` as one quoted JSON string: quote, backslash and control characters escaped (the short
// escapes where JSON has one, else \u00XX), everything else as is. Invalid UTF-8 is replaced first as
// `from_utf8_lossy` does, so what is written always reads back. The one string rule of the JSON
// writer and of the log's JSON lines.
void append_json_string(std::string& out, std::string_view text);
// The same without the quotes: one piece of a string written a piece at a time. Pieces cut before a
// byte that starts a character (or is ASCII) write together what the whole text would.
void append_json_string_piece(std::string& out, std::string_view text);

// ---- Character boundaries -------------------------------------------------------------------------

// Whether `offset` is at a character start or at the end (false past the end).
bool is_char_boundary(std::string_view text, std::size_t offset);
// The nearest character boundary at or before `offset` (clamped to the text length).
std::size_t floor_char_boundary(std::string_view text, std::size_t offset);
// The nearest character boundary at or after `offset` (clamped to the text length).
std::size_t ceil_char_boundary(std::string_view text, std::size_t offset);

// ---- White space ----------------------------------------------------------------------------------

// Whether the code point has the Unicode White_Space property.
bool is_white_space(char32_t code_point);
// The text without leading and trailing Unicode white space.
std::string_view trim_white_space(std::string_view text);
// Whether the text is empty or only Unicode white space.
bool is_blank(std::string_view text);

// ---- Lines ----------------------------------------------------------------------------------------

// What becomes of a "\r" just before a "\n".
enum class CarriageReturn { Drop, Keep };

// The text cut at line feeds, each line without its "\n": a "\r" just before a "\n" belongs to the
// break and is dropped (kept with `CarriageReturn::Keep`), a lone "\r" stays in its line, a "\n" at
// the very end starts no further line, and "" has no lines. The lines view `text`, so a line starts
// at `line.data() - text.data()`. Every module cuts lines by this rule (comments and their outdated
// check, diff rows, line counts, the session log, definitions, model listings) except two views:
// - the code view keeps the "\r" (its rows with their line feeds cover every byte of the text, so a
//   row's offsets are the text's own) and shows one empty row for an empty text (line 1 of an empty
//   block is still drawn and numbered);
// - the plain-text wrap uses `line_pieces`: a transcript that ends in a line break shows that break.
std::vector<std::string_view> split_lines(std::string_view text, CarriageReturn carriage_return = CarriageReturn::Drop);
// Every piece between line feeds, "\r" kept: one more than the text has "\n", so a text ending in
// "\n" has a final empty piece and "" is one empty piece.
std::vector<std::string_view> line_pieces(std::string_view text);

// ---- UTF-16 offsets -------------------------------------------------------------------------------

// UTF-16 units of the whole text.
std::size_t utf16_length(std::string_view text);
// UTF-16 offset of byte offset `byte`: an offset inside a character counts that whole character;
// an offset past the end gives the text's UTF-16 length.
std::size_t utf16_offset_of(std::string_view text, std::size_t byte);
// Byte offset of UTF-16 offset `unit`: an offset between the halves of a surrogate pair gives the
// end of that character; an offset past the end gives the text length.
std::size_t byte_offset_of(std::string_view text, std::size_t unit);

// Both conversions above, precomputed for one text (a shaped line, an input-method request).
class OffsetMap {
public:
    OffsetMap() = default;
    explicit OffsetMap(std::string_view text);
    // As `utf16_offset_of`, in constant time.
    std::size_t to_utf16(std::size_t byte) const;
    // As `byte_offset_of`, in constant time.
    std::size_t to_byte(std::size_t unit) const;
    // The text's length in bytes and in UTF-16 units.
    std::size_t byte_length() const { return utf16_at_byte_.size() - 1; }
    std::size_t utf16_length() const { return byte_at_utf16_.size() - 1; }

private:
    std::vector<std::uint32_t> utf16_at_byte_{0};
    std::vector<std::uint32_t> byte_at_utf16_{0};
};

// ---- Qt strings -----------------------------------------------------------------------------------

// The text as a QString (invalid bytes become U+FFFD first, so offsets map one to one).
QString to_qstring(std::string_view text);
// The QString as UTF-8 (an unpaired surrogate becomes U+FFFD).
std::string from_qstring(const QString& text);
// The text as a QString counted exactly as `OffsetMap` counts it: each invalid byte is one U+FFFD
// (where `to_qstring` gives one per maximal invalid run), so the map's UTF-16 offsets index it. The
// one conversion for text that is shaped or handed to the input method and mapped back to bytes.
QString utf16_for_offsets(std::string_view text);

// ---- Grapheme clusters (extended, Unicode Standard Annex #29) ---------------------------------------

// The start of the last grapheme cluster that starts before `offset`; 0 when there is none.
std::size_t previous_grapheme_boundary(std::string_view text, std::size_t offset);
// The start of the first grapheme cluster that starts after `offset`; the text length when none.
std::size_t next_grapheme_boundary(std::string_view text, std::size_t offset);
// Every grapheme-cluster boundary of the text in ascending order, 0 and the length included.
std::vector<std::size_t> grapheme_boundaries(std::string_view text);

// ---- Fingerprints ---------------------------------------------------------------------------------

// SipHash-1-3, fed incrementally; integers are fed as their little-endian bytes.
class SipHasher13 {
public:
    explicit SipHasher13(std::uint64_t key0 = 0, std::uint64_t key1 = 0);
    // Feeds raw bytes.
    void write(std::string_view bytes);
    void write_u8(std::uint8_t value);
    void write_u32(std::uint32_t value);
    void write_u64(std::uint64_t value);
    // Feeds a text as its bytes followed by the single byte 0xFF.
    void write_str(std::string_view text);
    // The hash of everything fed so far (the hasher can go on being fed).
    std::uint64_t finish() const;

private:
    void compress(std::uint64_t block);
    // Feeds the lowest `size` bytes of `value` (1 to 8), lowest first.
    void write_word(std::uint64_t value, std::size_t size);
    std::uint64_t v0_, v1_, v2_, v3_;
    std::uint64_t tail_ = 0;       // bytes not yet forming a whole 8-byte block
    std::size_t tail_length_ = 0;  // how many bytes `tail_` holds
    std::uint64_t length_ = 0;     // bytes fed in all
};

// SipHash-1-3 with both keys zero over `bytes`.
std::uint64_t siphash13(std::string_view bytes);

// FNV-1a over `bytes`, 32 and 64 bits wide (the peer colour index, the agent session folder's key).
std::uint32_t fnv1a_32(std::string_view bytes);
std::uint64_t fnv1a_64(std::string_view bytes);

}  // namespace zanfold::text
