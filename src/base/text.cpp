#include "text.h"

#include <QString>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <cstring>
#include <optional>

#include "byte_scan.h"

namespace zanfold::text {

// ---- Code points ----------------------------------------------------------------------------------

std::size_t utf8_length(char32_t code_point) {
    if (code_point < 0x80) return 1;
    if (code_point < 0x800) return 2;
    if (code_point < 0x10000) return 3;
    return 4;
}

std::size_t utf16_length(char32_t code_point) { return code_point > 0xFFFF ? 2 : 1; }

void append_utf8(std::string& out, char32_t code_point) {
    char bytes[4];
    out.append(bytes, write_utf8(code_point, bytes));
}

std::size_t write_utf8(char32_t code_point, char* out) {
    if ((code_point >= 0xD800 && code_point <= 0xDFFF) || code_point > 0x10FFFF) code_point = kReplacementChar;
    if (code_point < 0x80) {
        out[0] = static_cast<char>(code_point);
        return 1;
    }
    if (code_point < 0x800) {
        out[0] = static_cast<char>(0xC0 | (code_point >> 6));
        out[1] = static_cast<char>(0x80 | (code_point & 0x3F));
        return 2;
    }
    if (code_point < 0x10000) {
        out[0] = static_cast<char>(0xE0 | (code_point >> 12));
        out[1] = static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (code_point & 0x3F));
        return 3;
    }
    out[0] = static_cast<char>(0xF0 | (code_point >> 18));
    out[1] = static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (code_point & 0x3F));
    return 4;
}

namespace {

std::uint8_t byte_at(std::string_view text, std::size_t offset) { return static_cast<std::uint8_t>(text[offset]); }

bool is_continuation(std::uint8_t byte) { return (byte & 0xC0) == 0x80; }

// The sequence length a lead byte announces and the allowed range of the byte after it (the
// narrowed ranges exclude overlong forms, surrogates and values above U+10FFFF); 0 for a bad lead.
struct LeadRule {
    std::size_t length;
    std::uint8_t second_low;
    std::uint8_t second_high;
};

LeadRule lead_rule(std::uint8_t lead) {
    if (lead < 0x80) return {1, 0, 0};
    if (lead >= 0xC2 && lead <= 0xDF) return {2, 0x80, 0xBF};
    if (lead == 0xE0) return {3, 0xA0, 0xBF};
    if (lead == 0xED) return {3, 0x80, 0x9F};
    if (lead >= 0xE1 && lead <= 0xEF) return {3, 0x80, 0xBF};
    if (lead == 0xF0) return {4, 0x90, 0xBF};
    if (lead >= 0xF1 && lead <= 0xF3) return {4, 0x80, 0xBF};
    if (lead == 0xF4) return {4, 0x80, 0x8F};
    return {0, 0, 0};
}

// How many bytes from `offset` belong to the (possibly incomplete) sequence there: the whole
// sequence when it is well-formed (`complete` set), else the maximal subpart, at least 1.
std::size_t scan_sequence(std::string_view bytes, std::size_t offset, bool& complete) {
    const LeadRule rule = lead_rule(byte_at(bytes, offset));
    complete = false;
    if (rule.length == 0) return 1;
    if (rule.length == 1) {
        complete = true;
        return 1;
    }
    std::size_t taken = 1;
    while (taken < rule.length && offset + taken < bytes.size()) {
        const std::uint8_t next = byte_at(bytes, offset + taken);
        const bool allowed = taken == 1 ? (next >= rule.second_low && next <= rule.second_high) : is_continuation(next);
        if (!allowed) break;
        ++taken;
    }
    complete = taken == rule.length;
    return taken;
}

char32_t decode_sequence(std::string_view bytes, std::size_t offset, std::size_t length) {
    const std::uint8_t lead = byte_at(bytes, offset);
    if (length == 1) return lead;
    char32_t code_point = lead & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i) code_point = (code_point << 6) | (byte_at(bytes, offset + i) & 0x3F);
    return code_point;
}

}  // namespace

DecodedChar decode_at(std::string_view text, std::size_t offset) {
    if (offset >= text.size()) return {};
    const std::size_t length = valid_sequence_length(text, offset);
    if (length == 0) return {kReplacementChar, 1};
    return {decode_sequence(text, offset, length), length};
}

DecodedChar decode_before(std::string_view text, std::size_t offset) {
    offset = std::min(offset, text.size());
    if (offset == 0) return {};
    // A character is at most four bytes: try the starts from the nearest outwards.
    for (std::size_t back = 1; back <= 4 && back <= offset; ++back) {
        const std::size_t start = offset - back;
        if (valid_sequence_length(text, start) == back) return {decode_sequence(text, start, back), back};
        if (!is_continuation(byte_at(text, start))) break;
    }
    return {kReplacementChar, 1};
}

std::u32string code_points(std::string_view text) {
    std::u32string out;
    for (std::size_t offset = 0; offset < text.size();) {
        const DecodedChar c = decode_at(text, offset);
        out.push_back(c.code_point);
        offset += c.length;
    }
    return out;
}

// ---- Validation -----------------------------------------------------------------------------------

std::size_t valid_sequence_length(std::string_view bytes, std::size_t offset) {
    if (offset >= bytes.size()) return 0;
    bool complete = false;
    const std::size_t length = scan_sequence(bytes, offset, complete);
    return complete ? length : 0;
}

bool is_valid_utf8(std::string_view bytes) {
    // The rule of scan_sequence, with runs of ASCII passed a chunk at a time.
    return is_utf8(bytes.data(), bytes.data() + bytes.size());
}

std::string from_utf8_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t offset = 0; offset < bytes.size();) {
        bool complete = false;
        const std::size_t length = scan_sequence(bytes, offset, complete);
        if (complete) out.append(bytes.substr(offset, length));
        else append_utf8(out, kReplacementChar);
        offset += length;
    }
    return out;
}

// ---- JSON strings ---------------------------------------------------------------------------------

namespace {

// For each byte: 0 = written as is, otherwise the letter of its short escape, or 'u'.
struct JsonEscapeTable {
    char escape[256] = {};
    constexpr JsonEscapeTable() {
        for (int c = 0; c < 0x20; ++c) escape[c] = 'u';
        escape[static_cast<unsigned char>('\b')] = 'b';
        escape[static_cast<unsigned char>('\t')] = 't';
        escape[static_cast<unsigned char>('\n')] = 'n';
        escape[static_cast<unsigned char>('\f')] = 'f';
        escape[static_cast<unsigned char>('\r')] = 'r';
        escape[static_cast<unsigned char>('"')] = '"';
        escape[static_cast<unsigned char>('\\')] = '\\';
    }
};
constexpr JsonEscapeTable json_escapes;

// Writes a JSON escape of the stop byte `c` at `dst`; returns the position after it.
char* write_escape(char* dst, unsigned char c) {
    static constexpr char hex[] = "0123456789abcdef";
    const char e = json_escapes.escape[c];
    dst[0] = '\\';
    if (e != 'u') {
        dst[1] = e;
        return dst + 2;
    }
    dst[1] = 'u';
    dst[2] = '0';
    dst[3] = '0';
    dst[4] = hex[c >> 4];
    dst[5] = hex[c & 15];
    return dst + 6;
}

// Writes the `n` bytes (at most a block) of `block` at `dst`, their stop bytes (`stops`, bit i
// for byte i) escaped and the plain runs between copied a chunk at a time: the bytes copied
// past a run are written over by the escape and what follows, so `block` must hold a chunk more
// than `n` bytes and `dst` room for six bytes a byte and a chunk.
char* write_block(char* dst, const char* block, std::size_t n, std::uint64_t stops) {
    std::size_t done = 0;  // bytes of the block written
    while (stops != 0) {
        const auto stop = static_cast<std::size_t>(__builtin_ctzll(stops));
        copy_string_run(dst, block + done, stop - done);
        dst += stop - done;
        dst = write_escape(dst, static_cast<unsigned char>(block[stop]));
        done = stop + 1;
        stops &= stops - 1;
    }
    copy_string_run(dst, block + done, n - done);
    return dst + (n - done);
}

// Writes [p, end), fewer than a block and a chunk of bytes, at `dst` by the same steps over a
// copy padded with plain bytes, so that neither the scan nor the chunked copies read past the
// text; checks its sequences of 0x80 and above. Nothing when they are not strict UTF-8.
std::optional<char*> write_tail(char* dst, const char* p, const char* end, const char** checked) {
    while (p < end) {
        const auto n = std::min(static_cast<std::size_t>(end - p), kStringBlock);
        char block[kStringBlock + kStringChunk];
        std::memset(block, 'a', sizeof block);
        std::memcpy(block, p, n);
        const std::uint64_t valid = n == kStringBlock ? ~std::uint64_t{0} : (std::uint64_t{1} << n) - 1;
        const StringBlockBits bits = string_block_bits(block);
        if ((bits.high & valid) != 0 && !check_utf8_in_block(p, bits.high, n, end, checked)) return std::nullopt;
        dst = write_block(dst, block, n, bits.stops & valid);
        p += n;
    }
    return dst;
}

// The most bytes a tail (fewer than a block and a chunk) is written as, its overrun and quotes
// included: six a byte at worst.
constexpr std::size_t kTailRoom = 6 * (kStringBlock + kStringChunk) + kStringChunk + 2;

// Appends `text` as a JSON string (quoted or not) when it is strict UTF-8; false (with some bytes
// appended) when it is not.
bool append_utf8_json_string(std::string& out, std::string_view text, bool quoted) {
    const char* p = text.data();
    const char* end = p + text.size();
    const char* checked = p;  // the bytes before it are checked for UTF-8
    // A short text (most of a canvas's names, keys and lines) is written into a buffer on the
    // stack and appended: no room is made in the output and cut back for it.
    if (text.size() < kStringBlock + kStringChunk) {
        char buffer[kTailRoom];
        char* dst = buffer;
        if (quoted) *dst++ = '"';
        const std::optional<char*> written = write_tail(dst, p, end, &checked);
        if (!written) return false;
        dst = *written;
        if (quoted) *dst++ = '"';
        out.append(buffer, static_cast<std::size_t>(dst - buffer));
        return true;
    }
    // A longer text is written in place a block at a time: the block's stop bytes are found at
    // once and written by `write_block`, and the sequences its bytes of 0x80 and above start are
    // checked. Room for the output of a block and its overrun, all controls at worst, is kept
    // beyond the write position.
    constexpr std::size_t kRoom = 6 * (kStringBlock + kStringChunk) + 1;
    const std::size_t at = out.size();
    out.resize(at + text.size() + text.size() / 8 + 2 + kRoom);
    char* dst = out.data() + at;
    if (quoted) *dst++ = '"';
    while (static_cast<std::size_t>(end - p) >= kStringBlock + kStringChunk) {
        if (static_cast<std::size_t>(out.data() + out.size() - dst) < kRoom) {
            const auto written = static_cast<std::size_t>(dst - out.data());
            out.resize(out.size() + static_cast<std::size_t>(end - p) / 4 + kRoom);
            dst = out.data() + written;
        }
        const StringBlockBits bits = string_block_bits(p);
        if (bits.high != 0 && !check_utf8_in_block(p, bits.high, kStringBlock, end, &checked)) return false;
        dst = write_block(dst, p, kStringBlock, bits.stops);
        p += kStringBlock;
    }
    if (static_cast<std::size_t>(out.data() + out.size() - dst) < kTailRoom) {
        const auto written = static_cast<std::size_t>(dst - out.data());
        out.resize(out.size() + kTailRoom);
        dst = out.data() + written;
    }
    const std::optional<char*> written = write_tail(dst, p, end, &checked);
    if (!written) return false;
    dst = *written;
    if (quoted) *dst++ = '"';
    out.resize(static_cast<std::size_t>(dst - out.data()));
    return true;
}

// Appends `text` as JSON string contents, quoted or not, its invalid UTF-8 replaced.
void append_json_text(std::string& out, std::string_view text, bool quoted) {
    const std::size_t at = out.size();
    if (append_utf8_json_string(out, text, quoted)) return;
    out.resize(at);
    append_utf8_json_string(out, from_utf8_lossy(text), quoted);
}

}  // namespace

void append_json_string(std::string& out, std::string_view text) {
    // Every text written is UTF-8, so that what is written always reads back: invalid bytes (which
    // no producer should hand over, but file paths and outside input can hold) become U+FFFD.
    append_json_text(out, text, true);
}

void append_json_string_piece(std::string& out, std::string_view text) { append_json_text(out, text, false); }

// ---- Character boundaries -------------------------------------------------------------------------

bool is_char_boundary(std::string_view text, std::size_t offset) {
    if (offset == text.size()) return true;
    if (offset > text.size()) return false;
    if (!is_continuation(byte_at(text, offset))) return true;
    // A continuation byte that no well-formed sequence claims counts as a character of its own.
    for (std::size_t back = 1; back <= 3 && back <= offset; ++back) {
        const std::size_t start = offset - back;
        if (!is_continuation(byte_at(text, start))) return valid_sequence_length(text, start) <= back;
    }
    return true;
}

std::size_t floor_char_boundary(std::string_view text, std::size_t offset) {
    offset = std::min(offset, text.size());
    while (offset > 0 && !is_char_boundary(text, offset)) --offset;
    return offset;
}

std::size_t ceil_char_boundary(std::string_view text, std::size_t offset) {
    offset = std::min(offset, text.size());
    while (offset < text.size() && !is_char_boundary(text, offset)) ++offset;
    return offset;
}

// ---- White space ----------------------------------------------------------------------------------

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string_view trim_white_space(std::string_view text) {
    std::size_t start = 0;
    while (start < text.size()) {
        const DecodedChar c = decode_at(text, start);
        if (!is_white_space(c.code_point)) break;
        start += c.length;
    }
    std::size_t end = text.size();
    while (end > start) {
        const DecodedChar c = decode_before(text, end);
        if (!is_white_space(c.code_point)) break;
        end -= c.length;
    }
    return text.substr(start, end - start);
}

bool is_blank(std::string_view text) { return trim_white_space(text).empty(); }

// ---- Lines ----------------------------------------------------------------------------------------

std::vector<std::string_view> line_pieces(std::string_view text) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    while (true) {
        const std::size_t feed = text.find('\n', start);
        if (feed == std::string_view::npos) break;
        pieces.push_back(text.substr(start, feed - start));
        start = feed + 1;
    }
    pieces.push_back(text.substr(start));
    return pieces;
}

std::vector<std::string_view> split_lines(std::string_view text, CarriageReturn carriage_return) {
    std::vector<std::string_view> lines = line_pieces(text);
    // The last piece is the text after the last line feed: no line when it is empty.
    const bool ends_in_feed = lines.back().empty();
    if (ends_in_feed) lines.pop_back();
    if (carriage_return == CarriageReturn::Drop) {
        // Every piece but a last one that no line feed ends gave its "\n" to the break.
        const std::size_t broken = ends_in_feed ? lines.size() : lines.size() - 1;
        for (std::size_t index = 0; index < broken; ++index)
            if (lines[index].ends_with('\r')) lines[index].remove_suffix(1);
    }
    return lines;
}

// ---- UTF-16 offsets -------------------------------------------------------------------------------

std::size_t utf16_length(std::string_view text) { return utf16_offset_of(text, text.size()); }

namespace {

// Walks the characters from the start while the bytes passed (`limit_bytes`) or the UTF-16 units
// passed (otherwise) are fewer than `limit`; returns the bytes and units passed.
std::pair<std::size_t, std::size_t> walk_until(std::string_view text, std::size_t limit, bool limit_bytes) {
    std::size_t bytes_passed = 0;
    std::size_t units = 0;
    while ((limit_bytes ? bytes_passed : units) < limit && bytes_passed < text.size()) {
        const DecodedChar c = decode_at(text, bytes_passed);
        bytes_passed += c.length;
        units += utf16_length(c.code_point);
    }
    return {bytes_passed, units};
}

}  // namespace

std::size_t utf16_offset_of(std::string_view text, std::size_t byte) { return walk_until(text, byte, true).second; }

std::size_t byte_offset_of(std::string_view text, std::size_t unit) { return walk_until(text, unit, false).first; }

OffsetMap::OffsetMap(std::string_view text) {
    utf16_at_byte_.assign(text.size() + 1, 0);
    byte_at_utf16_.clear();
    byte_at_utf16_.reserve(text.size() + 1);
    std::size_t units = 0;
    for (std::size_t offset = 0; offset < text.size();) {
        const DecodedChar c = decode_at(text, offset);
        const std::size_t width = text::utf16_length(c.code_point);
        // Offsets inside the character count it whole, so they map to the units after it.
        utf16_at_byte_[offset] = static_cast<std::uint32_t>(units);
        for (std::size_t i = 1; i < c.length; ++i)
            utf16_at_byte_[offset + i] = static_cast<std::uint32_t>(units + width);
        byte_at_utf16_.push_back(static_cast<std::uint32_t>(offset));
        if (width == 2) byte_at_utf16_.push_back(static_cast<std::uint32_t>(offset + c.length));
        units += width;
        offset += c.length;
    }
    utf16_at_byte_[text.size()] = static_cast<std::uint32_t>(units);
    byte_at_utf16_.push_back(static_cast<std::uint32_t>(text.size()));
}

std::size_t OffsetMap::to_utf16(std::size_t byte) const {
    return utf16_at_byte_[std::min(byte, utf16_at_byte_.size() - 1)];
}

std::size_t OffsetMap::to_byte(std::size_t unit) const {
    return byte_at_utf16_[std::min(unit, byte_at_utf16_.size() - 1)];
}

// ---- Qt strings -----------------------------------------------------------------------------------

QString to_qstring(std::string_view text) {
    if (is_valid_utf8(text)) return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    const std::string repaired = from_utf8_lossy(text);
    return QString::fromUtf8(repaired.data(), static_cast<qsizetype>(repaired.size()));
}

QString utf16_for_offsets(std::string_view text) {
    // A character takes at most as many UTF-16 units as it has bytes (an invalid byte is one
    // U+FFFD), so the string is made at the text's length and cut to what was written.
    QString out(static_cast<qsizetype>(text.size()), Qt::Uninitialized);
    QChar* units = out.data();
    qsizetype written = 0;
    for (std::size_t offset = 0; offset < text.size();) {
        const unsigned char byte = static_cast<unsigned char>(text[offset]);
        if (byte < 0x80) {
            units[written++] = QChar(char16_t(byte));
            ++offset;
            continue;
        }
        const DecodedChar c = decode_at(text, offset);
        if (QChar::requiresSurrogates(c.code_point)) {
            units[written++] = QChar(QChar::highSurrogate(c.code_point));
            units[written++] = QChar(QChar::lowSurrogate(c.code_point));
        } else {
            units[written++] = QChar(char16_t(c.code_point));
        }
        offset += std::max<std::size_t>(1, c.length);
    }
    out.truncate(written);
    return out;
}

std::string from_qstring(const QString& text) {
    std::string out;
    out.reserve(static_cast<std::size_t>(text.size()));
    const qsizetype size = text.size();
    for (qsizetype i = 0; i < size; ++i) {
        const char16_t unit = text[i].unicode();
        if (QChar::isHighSurrogate(unit) && i + 1 < size && QChar::isLowSurrogate(text[i + 1].unicode())) {
            append_utf8(out, QChar::surrogateToUcs4(unit, text[i + 1].unicode()));
            ++i;
        } else {
            append_utf8(out, unit);  // an unpaired surrogate becomes U+FFFD there
        }
    }
    return out;
}

// ---- Grapheme clusters ----------------------------------------------------------------------------

namespace {

// Every boundary of text[start, end), as offsets into `text`. Callers pass a window whose ends are
// boundaries of the whole text, so the window's clusters are the whole text's clusters.
std::vector<std::size_t> boundaries_in(std::string_view text, std::size_t start, std::size_t end) {
    const std::string_view window = text.substr(start, end - start);
    const QString units = utf16_for_offsets(window);
    const OffsetMap map(window);
    std::vector<std::size_t> out{start};
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, units);
    for (qsizetype unit = finder.toNextBoundary(); unit != -1; unit = finder.toNextBoundary()) {
        const std::size_t byte = start + map.to_byte(static_cast<std::size_t>(unit));
        if (byte > out.back()) out.push_back(byte);
    }
    if (out.back() != end) out.push_back(end);
    return out;
}

// The line around `offset`: from just after the last line feed before the character preceding
// `offset` to just after the first line feed at or after `offset`. A cluster never spans a break
// after a line feed, so both ends are boundaries, and the window holds the clusters on either side.
std::pair<std::size_t, std::size_t> line_window(std::string_view text, std::size_t offset) {
    std::size_t start = 0;
    if (offset >= 2) {
        const std::size_t feed = text.rfind('\n', offset - 2);
        if (feed != std::string_view::npos) start = feed + 1;
    }
    std::size_t end = text.size();
    const std::size_t feed = text.find('\n', offset);
    if (feed != std::string_view::npos) end = feed + 1;
    return {start, end};
}

}  // namespace

std::size_t previous_grapheme_boundary(std::string_view text, std::size_t offset) {
    offset = std::min(offset, text.size());
    if (offset == 0) return 0;
    const auto [start, end] = line_window(text, offset);
    const std::vector<std::size_t> bounds = boundaries_in(text, start, end);
    const auto after = std::lower_bound(bounds.begin(), bounds.end(), offset);
    return after == bounds.begin() ? 0 : *(after - 1);
}

std::size_t next_grapheme_boundary(std::string_view text, std::size_t offset) {
    if (offset >= text.size()) return text.size();
    const auto [start, end] = line_window(text, offset);
    const std::vector<std::size_t> bounds = boundaries_in(text, start, end);
    const auto after = std::upper_bound(bounds.begin(), bounds.end(), offset);
    return after == bounds.end() ? text.size() : *after;
}

std::vector<std::size_t> grapheme_boundaries(std::string_view text) {
    if (text.empty()) return {0};
    return boundaries_in(text, 0, text.size());
}

// ---- Fingerprints ---------------------------------------------------------------------------------

namespace {

std::uint64_t rotate_left(std::uint64_t value, int bits) { return (value << bits) | (value >> (64 - bits)); }

void sip_round(std::uint64_t& v0, std::uint64_t& v1, std::uint64_t& v2, std::uint64_t& v3) {
    v0 += v1;
    v1 = rotate_left(v1, 13);
    v1 ^= v0;
    v0 = rotate_left(v0, 32);
    v2 += v3;
    v3 = rotate_left(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = rotate_left(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = rotate_left(v1, 17);
    v1 ^= v2;
    v2 = rotate_left(v2, 32);
}

}  // namespace

SipHasher13::SipHasher13(std::uint64_t key0, std::uint64_t key1)
    : v0_(key0 ^ 0x736f6d6570736575ULL),
      v1_(key1 ^ 0x646f72616e646f6dULL),
      v2_(key0 ^ 0x6c7967656e657261ULL),
      v3_(key1 ^ 0x7465646279746573ULL) {}

void SipHasher13::compress(std::uint64_t block) {
    v3_ ^= block;
    sip_round(v0_, v1_, v2_, v3_);  // one compression round
    v0_ ^= block;
}

void SipHasher13::write(std::string_view bytes) {
    length_ += bytes.size();
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    std::size_t n = bytes.size();
    // Bytes go to the tail until it makes a block; whole blocks go straight in, as the tail would
    // have taken them (little-endian).
    while (n > 0 && (tail_length_ != 0 || n < 8)) {
        tail_ |= static_cast<std::uint64_t>(*p++) << (8 * tail_length_);
        --n;
        if (++tail_length_ == 8) {
            compress(tail_);
            tail_ = 0;
            tail_length_ = 0;
        }
    }
    for (; n >= 8; n -= 8, p += 8) {
        std::uint64_t block = 0;
        for (int i = 7; i >= 0; --i) block = (block << 8) | p[i];
        compress(block);
    }
    for (; n > 0; --n) tail_ |= static_cast<std::uint64_t>(*p++) << (8 * tail_length_++);
}

void SipHasher13::write_u8(std::uint8_t value) { write_word(value, 1); }

void SipHasher13::write_u32(std::uint32_t value) { write_word(value, 4); }

void SipHasher13::write_u64(std::uint64_t value) { write_word(value, 8); }

void SipHasher13::write_word(std::uint64_t value, std::size_t size) {
    // The bytes of `value` from the lowest, as `write` takes them, without a loop over them.
    length_ += size;
    const std::size_t room = 8 - tail_length_;
    if (size < room) {
        tail_ |= value << (8 * tail_length_);
        tail_length_ += size;
        return;
    }
    compress(tail_ | (value << (8 * tail_length_)));
    const std::size_t left = size - room;
    tail_ = left > 0 ? value >> (8 * room) : 0;
    tail_length_ = left;
}

void SipHasher13::write_str(std::string_view text) {
    write(text);
    write_u8(0xFF);
}

std::uint64_t SipHasher13::finish() const {
    std::uint64_t v0 = v0_, v1 = v1_, v2 = v2_, v3 = v3_;
    const std::uint64_t last = ((length_ & 0xFF) << 56) | tail_;
    v3 ^= last;
    sip_round(v0, v1, v2, v3);
    v0 ^= last;
    v2 ^= 0xFF;
    for (int i = 0; i < 3; ++i) sip_round(v0, v1, v2, v3);  // three finalisation rounds
    return v0 ^ v1 ^ v2 ^ v3;
}

std::uint64_t siphash13(std::string_view bytes) {
    SipHasher13 hasher;
    hasher.write(bytes);
    return hasher.finish();
}

std::uint32_t fnv1a_32(std::string_view bytes) {
    std::uint32_t hash = 0x811C9DC5u;
    for (const char byte : bytes) {
        hash ^= static_cast<unsigned char>(byte);
        hash *= 0x01000193u;
    }
    return hash;
}

std::uint64_t fnv1a_64(std::string_view bytes) {
    std::uint64_t hash = 0xCBF29CE484222325ull;
    for (const char byte : bytes) {
        hash ^= static_cast<unsigned char>(byte);
        hash *= 0x100000001B3ull;
    }
    return hash;
}

}  // namespace zanfold::text
