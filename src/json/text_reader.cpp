/*
 * Reads JSON from one in-memory text through a cursor that the token methods move forward; a
 * failing method records an error and returns false or -1. Strings without escapes are given as
 * views of the text, the others are decoded by unescape(). Containers are walked with next_key()
 * or next_element() until these return 0 with the closing bracket still unread, which end_map() or
 * end_seq() then takes. read_any() joins these pieces into one recursive reader that either builds
 * a Value tree or only checks and skips.
 */
#include "json/text_reader.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <unordered_map>

#include "json/error_texts.h"
#include "json/scan.h"
#include "base/text.h"

namespace zanfold::json::detail {

namespace {

// The byte each one-letter escape stands for ("\\n" is a newline); 0 for the others.
struct EscapedBytes {
    char byte[256] = {};
    constexpr EscapedBytes() {
        byte[static_cast<unsigned char>('"')] = '"';
        byte[static_cast<unsigned char>('\\')] = '\\';
        byte[static_cast<unsigned char>('/')] = '/';
        byte[static_cast<unsigned char>('b')] = '\b';
        byte[static_cast<unsigned char>('f')] = '\f';
        byte[static_cast<unsigned char>('n')] = '\n';
        byte[static_cast<unsigned char>('r')] = '\r';
        byte[static_cast<unsigned char>('t')] = '\t';
    }
};
constexpr EscapedBytes escaped_bytes;

// Gives -1 for a byte that is no hex digit; parse_unicode_escape() tests for that before it trusts
// the value.
int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

// ---- errors ----------------------------------------------------------------------

bool TextReader::record_error(std::string message, bool positioned, std::size_t offset) {
    // Only the first error is stored, so later failures met while unwinding cannot hide the cause.
    // The constant false result lets callers write "return fail_here(...)".
    if (!failed_) {
        failed_ = true;
        positioned_ = positioned;
        error_offset_ = offset;
        error_ = std::move(message);
    }
    return false;
}

bool TextReader::fail_here(std::string message) { return record_error(std::move(message), true, offset()); }

// For a byte that was looked at but not eaten: the position is moved one past the cursor, as if
// the byte had been consumed, and capped at the text's length when the cursor is at the end.
bool TextReader::fail_peek(std::string message) {
    std::size_t len = static_cast<std::size_t>(end_ - begin_);
    std::size_t at = offset() + 1 < len ? offset() + 1 : len;
    return record_error(std::move(message), true, at);
}

bool TextReader::fail_unpositioned(std::string message) { return record_error(std::move(message), false, 0); }

std::string TextReader::message() const {
    if (!positioned_) return error_;
    std::size_t start_of_line = 0;
    std::size_t line = 1;
    for (std::size_t i = 0; i < error_offset_; ++i) {
        if (begin_[i] == '\n') {
            ++line;
            start_of_line = i + 1;
        }
    }
    return fmt::format("{} at line {} column {}", error_, line, error_offset_ - start_of_line);
}

// ---- tokens ----------------------------------------------------------------------

bool TextReader::parse_ident(std::string_view rest) {
    // The caller has already eaten the first letter, so `rest` is "ull" for null. The wrong byte
    // is eaten before the comparison, which puts the error position just after it.
    for (char expected : rest) {
        if (at_end()) return fail_here("EOF while parsing a value");
        char c = *p_;
        eat();
        if (c != expected) return fail_here("expected ident");
    }
    return true;
}

bool TextReader::parse_string(std::string& out) {
    // The view may point into the reader's own buffer, which the next escaped string overwrites,
    // so the contents are copied out at once.
    std::string_view contents;
    if (!read_string(contents)) return false;
    out.assign(contents.data(), contents.size());
    return true;
}

// Expects the cursor just past the opening quote. Returns 1 with the whole string in `out`, -1 on
// invalid UTF-8, or 0 when something other than a closing quote stopped the scan. On 0 the cursor
// rests at that stop, and `start` and `high` tell unescape() what has already been scanned.
int TextReader::read_plain_string(const char*& start, unsigned char& high, std::string_view& out) {
    start = p_;
    high = 0;
    p_ = find_string_stop(p_, end_, &high);
    if (p_ >= end_ || *p_ != '"') return 0;
    out = std::string_view(start, static_cast<std::size_t>(p_ - start));
    eat();
    // The closing quote has been eaten, so p_ - 1 is the end of the contents. Pure ASCII strings
    // skip the check because no byte had its top bit set.
    if ((high & 0x80) && !is_utf8(start, p_ - 1)) return fail_here("invalid unicode code point"), -1;
    return 1;
}

bool TextReader::read_string(std::string_view& out) {
    // Most strings hold no escape: they are found whole in the text and given as a view of it.
    const char* start = nullptr;
    unsigned char high = 0;
    if (const int plain = read_plain_string(start, high, out); plain != 0) return plain > 0;
    // The others are unescaped into the reader's buffer.
    std::size_t length = 0;
    // A view of unescaped_ holds only until the next string with an escape is read, while a view
    // of the text itself does not depend on that buffer.
    if (!unescape(unescaped_, start, high, 0, length)) return false;
    out = std::string_view(unescaped_.data(), length);
    return true;
}

bool TextReader::read_owned_string(std::string& out) {
    const char* start = nullptr;
    unsigned char high = 0;
    std::string_view contents;
    if (const int plain = read_plain_string(start, high, contents); plain != 0) {
        if (plain < 0) return false;
        out.assign(contents.data(), contents.size());
        return true;
    }
    // Unescaped straight into `out`, sized at once for the whole string: a big text (a source
    // of many lines, each ending in an escaped line feed) then takes its own size once, and
    // never the reader's buffer, a regrowth of it and a copy besides.
    std::size_t length = 0;
    // Emptied first so that growing the string copies no old contents. unescape() leaves spare
    // room behind the decoded text, which the resize to `length` cuts off again.
    out.clear();
    if (!unescape(out, start, high, unescaped_bound(start), length)) return false;
    out.resize(length);
    return true;
}

std::size_t TextReader::unescaped_bound(const char* start) const {
    // The raw bytes up to the closing quote, less what the escapes save: a one-letter escape is
    // one byte, "\uXXXX" at most three (and a surrogate pair of two of them four). A fault ends
    // the count early; the decoding grows its buffer should it go on further.
    const char* q = p_;
    std::size_t saved = 0;
    unsigned char high = 0;
    while (q < end_ && *q == '\\' && end_ - q >= 2) {
        saved += q[1] == 'u' ? 3 : 1;
        q = find_string_stop(q + 2, end_, &high);
    }
    return static_cast<std::size_t>(q - start) - std::min(saved, static_cast<std::size_t>(q - start));
}

bool TextReader::unescape(std::string& buffer, const char* start, unsigned char high, std::size_t size_hint,
                          std::size_t& length) {
    // The string is unescaped into `buffer` a block at a time: the block's stop bytes are found
    // at once, the plain runs between them copied a chunk at a time (the bytes copied past a run
    // are written over next) and the escapes decoded one by one. The last bytes of the text,
    // where a block and its overrun do not fit, are taken one at a time. The raw bytes are
    // checked for UTF-8 on the way (escapes always give UTF-8, and split no sequence of a valid
    // text); a fault is told at the closing quote, after any other error.
    constexpr std::size_t kRoom = 2 * kStringBlock + kStringChunk;  // one block's output and overrun
    const auto before = static_cast<std::size_t>(p_ - start);
    const std::size_t wanted = size_hint > 0 ? size_hint + kRoom : before + kRoom + 4096;
    // The buffer only ever grows here, so the reader's buffer is reused from string to string
    // without being resized each time. Its size is therefore no guide to the string's length,
    // which is why `length` is handed back separately.
    if (buffer.size() < std::max(wanted, before + kRoom)) buffer.resize(std::max(wanted, before + kRoom));
    std::memcpy(buffer.data(), start, before);
    char* dst = buffer.data() + before;
    // The prefix before the first stop was scanned but not yet checked. A bad result is only
    // remembered here, since an error further on in the string has to be reported instead.
    bool utf8 = (high & 0x80) == 0 || is_utf8(start, p_);
    const char* checked = p_;  // the raw bytes before it are checked for UTF-8
    // The stop byte at the cursor: 1 after an escape (decoded, the cursor past it), 0 at the
    // closing quote (eaten), -1 on error.
    auto stop = [&]() -> int {
        char c = *p_;
        eat();
        if (c == '"') return 0;
        if (c != '\\') return fail_here("control character (\\u0000-\\u001F) found while parsing a string"), -1;
        if (at_end()) return fail_here("EOF while parsing a string"), -1;
        char e = *p_;
        eat();
        // The table gives zero for 'u' and for unknown letters, so both fall through to the test
        // below.
        if (char byte = escaped_bytes.byte[static_cast<unsigned char>(e)]) {
            *dst++ = byte;
            return 1;
        }
        if (e != 'u') return fail_here("invalid escape"), -1;
        std::uint32_t code_point = 0;
        if (!parse_unicode_escape(code_point)) return -1;
        dst += text::write_utf8(code_point, dst);
        return 1;
    };
    int state = 1;
    while (state > 0) {
        // Room for a full block is ensured before each round, so the copies inside need no bounds
        // checks. `dst` is rebuilt from its offset because resize() may move the storage. The size
        // is at least kRoom from the start, so doubling it once is enough.
        if (static_cast<std::size_t>(buffer.data() + buffer.size() - dst) < kRoom) {
            const auto written = static_cast<std::size_t>(dst - buffer.data());
            buffer.resize(2 * buffer.size());
            dst = buffer.data() + written;
        }
        const char* block = p_;
        // Near the end of the text a whole block load and the overrun of a run copy could read
        // past end_, so this branch handles one byte or one escape per round.
        if (static_cast<std::size_t>(end_ - block) < kStringBlock + kStringChunk) {
            if (p_ >= end_) return fail_here("EOF while parsing a string");
            const auto c = static_cast<unsigned char>(*p_);
            if (is_string_stop(c)) {
                state = stop();
                continue;
            }
            // A sequence is checked once, at its first byte; `checked` then lies past it, so its
            // continuation bytes are copied without being taken for new sequences. After a fault
            // `utf8` stays false and no more checks are made.
            if (c >= 0x80 && utf8 && p_ >= checked) {
                const auto* q = reinterpret_cast<const unsigned char*>(p_);
                const std::size_t length = utf8_sequence_length(q, reinterpret_cast<const unsigned char*>(end_));
                utf8 = length != 0;
                checked = p_ + length;
            }
            *dst++ = *p_++;
            continue;
        }
        const StringBlockBits bits = string_block_bits(block);
        std::uint64_t mask = bits.stops;
        std::size_t done = 0;  // bytes of the block handled
        while (mask != 0) {
            // The lowest set bit is the next stop, so stops are handled in text order and the
            // bytes from `done` up to it form a plain run.
            const auto at = static_cast<std::size_t>(__builtin_ctzll(mask));
            copy_string_run(dst, block + done, at - done);
            dst += at - done;
            // A one-letter escape is decoded here (its letter lies inside the text: a block
            // and its overrun fit); the rest goes through stop().
            const char* p = block + at;
            if (*p == '\\' && escaped_bytes.byte[static_cast<unsigned char>(p[1])] != 0) {
                *dst++ = escaped_bytes.byte[static_cast<unsigned char>(p[1])];
                done = at + 2;
            } else {
                p_ = p;
                state = stop();
                if (state <= 0) break;
                done = static_cast<std::size_t>(p_ - block);
            }
            // An escape that starts in the block's last bytes can end beyond it. The loop must
            // stop here also because shifting a 64-bit value by 64 or more is undefined.
            if (done >= kStringBlock) break;
            // Drops the stops that the escape itself used up. For \" at offset 10 both bytes have
            // a stop bit; `done` becomes 12, and the quote at 11 is not mistaken for the end of
            // the string.
            mask &= ~std::uint64_t{0} << done;
        }
        if (state < 0) break;
        // The raw bytes of the block that belong to the string: up to the closing quote.
        const std::size_t raw = state == 0 ? static_cast<std::size_t>(p_ - 1 - block) : kStringBlock;
        // `checked` is passed on from block to block and to the byte-wise tail, so that a sequence
        // crossing a boundary is not judged again from its middle. `raw` keeps bytes after the
        // closing quote out of the verdict.
        if (bits.high != 0 && utf8) utf8 = check_utf8_in_block(block, bits.high, raw, end_, &checked);
        if (state == 0) break;
        // Copies what follows the last stop. When an escape ran past the block, `done` is already
        // larger than the block and the next round starts behind that escape.
        if (done < kStringBlock) {
            copy_string_run(dst, block + done, kStringBlock - done);
            dst += kStringBlock - done;
            done = kStringBlock;
        }
        p_ = block + done;
    }
    // The order decides which error is told: a syntax error from stop() comes before the UTF-8
    // fault, and that one is positioned after the closing quote.
    if (state < 0) return false;
    if (!utf8) return fail_here("invalid unicode code point");
    length = static_cast<std::size_t>(dst - buffer.data());
    return true;
}

bool TextReader::parse_unicode_escape(std::uint32_t& code_point) {
    // All four bytes are consumed even when one is not a hex digit, so the error position is after
    // the group. With fewer than four bytes left the cursor jumps to the end and the error is an
    // early end of text.
    auto hex4 = [&](std::uint32_t& value) {
        if (end_ - p_ < 4) {
            p_ = end_;
            return fail_here("EOF while parsing a string");
        }
        value = 0;
        bool valid = true;
        for (int k = 0; k < 4; ++k) {
            int d = hex_digit(p_[k]);
            if (d < 0) valid = false;
            value = (value << 4) | static_cast<std::uint32_t>(d < 0 ? 0 : d);
        }
        p_ += 4;
        if (!valid) return fail_here("invalid escape");
        return true;
    };
    std::uint32_t n = 0;
    if (!hex4(n)) return false;
    if (n >= 0xDC00 && n <= 0xDFFF) return fail_here("lone leading surrogate in hex escape");
    if (n < 0xD800 || n > 0xDBFF) {
        code_point = n;
        return true;
    }
    for (char want : {'\\', 'u'}) {
        if (at_end()) return fail_here("EOF while parsing a string");
        char got = *p_;
        eat();
        if (got != want) return fail_here("unexpected end of hex escape");
    }
    std::uint32_t n2 = 0;
    if (!hex4(n2)) return false;
    if (n2 < 0xDC00 || n2 > 0xDFFF) return fail_here("lone leading surrogate in hex escape");
    code_point = (((n - 0xD800) << 10) | (n2 - 0xDC00)) + 0x10000;
    return true;
}

// Expects the cursor on '-' or a digit and reads `*p_` without an end check. The grammar is walked
// by hand first, and only text that passed it reaches from_chars, so the two cannot disagree on
// where the number ends.
bool TextReader::parse_number(Number& out, bool with_f32) {
    const char* start = p_;
    bool positive = true;
    if (*p_ == '-') {
        positive = false;
        eat();
    }
    if (at_end()) return fail_here("EOF while parsing a value");
    char first = *p_;
    eat();
    auto is_digit = [this] { return p_ < end_ && *p_ >= '0' && *p_ <= '9'; };
    std::uint64_t significand = 0;
    bool is_float = false;
    if (first == '0') {
        // JSON allows no leading zeros: 0, 0.5 and 0e1 pass, 01 is refused.
        if (is_digit()) return fail_peek("invalid number");
    } else if (first >= '1' && first <= '9') {
        significand = static_cast<std::uint64_t>(first - '0');
        while (is_digit()) {
            auto digit = static_cast<std::uint64_t>(*p_ - '0');
            // Tests before multiplying, so the value never wraps. 18446744073709551615 still fits;
            // with a last digit of 6 the limit is (max - 6) / 10 = 1844674407370955160, one below
            // the digits so far, and the number becomes a float.
            if (significand > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
                is_float = true;  // beyond u64: read as a float
                while (is_digit()) eat();
                break;
            }
            significand = significand * 10 + digit;
            eat();
        }
    } else {
        return fail_here("invalid number");
    }
    if (p_ < end_ && *p_ == '.') {
        is_float = true;
        eat();
        if (!is_digit()) {
            if (at_end()) return fail_peek("EOF while parsing a value");
            return fail_peek("invalid number");
        }
        while (is_digit()) eat();
    }
    if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
        is_float = true;
        eat();
        if (p_ < end_ && (*p_ == '+' || *p_ == '-')) eat();
        if (at_end()) return fail_here("EOF while parsing a value");
        char d = *p_;
        eat();
        if (d < '0' || d > '9') return fail_here("invalid number");
        while (is_digit()) eat();
    }
    if (!is_float) {
        constexpr auto signed_magnitude_max = std::uint64_t{1} << 63;  // of INT64_MIN
        // "-0" is kept as unsigned zero with a flag, since no integer can hold its sign.
        if (positive || significand == 0) {
            out.kind = Number::Kind::Unsigned;
            out.u = significand;
            out.minus_zero = !positive;
        } else if (significand <= signed_magnitude_max) {
            out.kind = Number::Kind::Signed;
            // Negating in unsigned arithmetic avoids signed overflow at the edge: for
            // -9223372036854775808 the magnitude 2^63 maps to itself and converts to INT64_MIN.
            out.i = static_cast<std::int64_t>(0 - significand);
        } else {
            // From -9223372036854775809 down, no 64-bit signed integer fits. The exact magnitude
            // is kept in `u` beside the rounded floats.
            out.kind = Number::Kind::BelowSigned;
            out.u = significand;
            out.f = -static_cast<double>(significand);
            out.f32 = -static_cast<float>(significand);  // one rounding, from the integer
        }
        return true;
    }
    double value = 0;
    auto res = std::from_chars(start, p_, value);
    if (res.ec == std::errc::result_out_of_range) {
        // Overflow or underflow: tell them apart by the decimal magnitude.
        const char* q = start + (positive ? 0 : 1);
        // `magnitude` becomes the decimal place of the first nonzero digit: 3 for 123.4, 0 for 0.5
        // and -2 for 0.001. Zeros after the point count only until a nonzero digit is seen.
        long magnitude = 0;
        bool seen_nonzero = false;
        long leading_zeros = 0;
        while (q < p_ && *q >= '0' && *q <= '9') {
            if (*q != '0') seen_nonzero = true;
            if (seen_nonzero) ++magnitude;
            ++q;
        }
        if (q < p_ && *q == '.') {
            ++q;
            while (q < p_ && *q >= '0' && *q <= '9') {
                if (!seen_nonzero) {
                    if (*q == '0') ++leading_zeros;
                    else seen_nonzero = true;
                }
                ++q;
            }
            if (magnitude == 0) magnitude = -leading_zeros;
        }
        // The digit loop below stops once the exponent reaches 100000000, so `exp` stays under a
        // billion and cannot overflow even a 32-bit long, however many digits are written.
        long exp = 0;
        if (q < p_ && (*q == 'e' || *q == 'E')) {
            ++q;
            bool neg = false;
            if (*q == '+' || *q == '-') neg = *q++ == '-';
            while (q < p_ && exp < 100000000) exp = exp * 10 + (*q++ - '0');
            if (neg) exp = -exp;
        }
        // 1e400 gives 1 + 400 and is refused as too large; 1e-400 gives 1 - 400 and is rounded to
        // zero with its sign kept. 0.001e400 gives -2 + 400, so it counts as overflow despite its
        // leading zeros.
        if (magnitude + exp > 0) return fail_here("number out of range");
        value = positive ? 0.0 : -0.0;
    } else if (!std::isfinite(value)) {
        return fail_here("number out of range");
    }
    out.kind = Number::Kind::Float;
    out.f = value;
    if (with_f32) {
        // Straight from the digits: rounding `value` again would be a second rounding.
        float nearest = 0.0f;
        auto res32 = std::from_chars(start, p_, nearest);
        if (res32.ec == std::errc::result_out_of_range) {
            // Beyond the 32-bit range (infinite, for the reader to refuse) or below its least
            // value (zero with the sign).
            const float magnitude = std::fabs(value) > 1.0 ? std::numeric_limits<float>::infinity() : 0.0f;
            // 1e39 fits a double but not a float and becomes infinity; 1e-50 becomes zero. The
            // sign comes from `value`, where even an underflowed -0.0 still has it.
            nearest = std::signbit(value) ? -magnitude : magnitude;
        }
        out.f32 = nearest;
    }
    return true;
}

// Returns 1 with the cursor on the key's opening quote, 0 with the closing brace not yet eaten,
// and -1 on error. `first` must start as true for each object; it is cleared here and makes a
// comma necessary before every later key.
int TextReader::next_key(bool& first) {
    int c = peek_ws();
    if (c == '}') return 0;
    if (c == ',' && !first) {
        eat();
        c = peek_ws();
    } else if (c >= 0) {
        if (!first) return fail_peek("expected `,` or `}`"), -1;
        first = false;
    } else {
        return fail_peek("EOF while parsing an object"), -1;
    }
    if (c == '"') return 1;
    // Reached only after a comma was eaten, since a brace seen at once has returned 0 above. So {}
    // is accepted and {"a":1,} is not.
    if (c == '}') return fail_peek("trailing comma"), -1;
    if (c < 0) return fail_peek("EOF while parsing a value"), -1;
    return fail_peek("key must be a string"), -1;
}

// The list counterpart of next_key(), with the same results and the same use of `first`. In "[,1]"
// the comma is taken for the start of a value, so this returns 1 and the value reader then refuses
// it.
int TextReader::next_element(bool& first) {
    int c = peek_ws();
    if (c == ']') return 0;
    if (c == ',' && !first) {
        eat();
        c = peek_ws();
    } else if (c >= 0) {
        if (!first) return fail_peek("expected `,` or `]`"), -1;
        first = false;
    } else {
        return fail_peek("EOF while parsing a list"), -1;
    }
    if (c == ']') return fail_peek("trailing comma"), -1;
    if (c < 0) return fail_peek("EOF while parsing a value"), -1;
    return 1;
}

// Also serves a reader that stops before the list does: after the first value of [1,2] the comma
// leads to "trailing characters", while [1,] gives "trailing comma".
bool TextReader::end_seq() {
    int c = peek_ws();
    if (c == ']') {
        eat();
        return true;
    }
    if (c == ',') {
        eat();
        if (peek_ws() == ']') return fail_peek("trailing comma");
        return fail_peek("trailing characters");
    }
    if (c < 0) return fail_peek("EOF while parsing a list");
    return fail_peek("trailing characters");
}

bool TextReader::end_map() {
    int c = peek_ws();
    if (c == '}') {
        eat();
        return true;
    }
    // Unlike end_seq(), a comma is reported at once and not eaten, whatever follows it.
    if (c == ',') return fail_peek("trailing comma");
    if (c < 0) return fail_peek("EOF while parsing an object");
    return fail_peek("trailing characters");
}

// The first error is kept, so the end checks only move the cursor here.
void TextReader::end_seq_after_error() { end_seq(); }
void TextReader::end_map_after_error() { end_map(); }

// The cursor must already be on the value's first byte, as no whitespace is skipped here. Scalars
// are read whole so that the message can name them, and a malformed one reports its own syntax
// error instead of the type mismatch. Lists and objects are named from their bracket alone and not
// read.
bool TextReader::invalid_type_here(std::string_view expected) {
    std::string found;
    switch (peek()) {
        case 'n':
            eat();
            if (!parse_ident("ull")) return false;
            found = "null";
            break;
        case 't':
            eat();
            if (!parse_ident("rue")) return false;
            found = "boolean `true`";
            break;
        case 'f':
            eat();
            if (!parse_ident("alse")) return false;
            found = "boolean `false`";
            break;
        case '"': {
            eat();
            std::string_view contents;
            if (!read_string(contents)) return false;
            found = found_string(contents);
            break;
        }
        case '[': found = "sequence"; break;
        case '{': found = "map"; break;
        default: {
            int c = peek();
            if (c == '-' || (c >= '0' && c <= '9')) {
                Number n;
                if (!parse_number(n)) return false;
                found = found_number(n);
                break;
            }
            return fail_peek("expected value");
        }
    }
    fail_unpositioned(invalid_type(found, expected));
    fix_position();
    return false;
}

namespace {

// Reads or skips one value; Build selects whether a tree is made.
template <bool Build>
bool read_any(TextReader& r, Value* out, bool keep_duplicates) {
    // `out` is null when nothing is built, so every write to it sits behind `if constexpr
    // (Build)`. When building, it is assigned only after the value was read completely, so a
    // failed read leaves the caller's value as it was.
    int c = r.peek_ws();
    switch (c) {
        case -1: return r.fail_peek("EOF while parsing a value");
        case 'n':
            r.eat();
            if (!r.parse_ident("ull")) return false;
            if constexpr (Build) *out = Value();
            return true;
        case 't':
            r.eat();
            if (!r.parse_ident("rue")) return false;
            if constexpr (Build) *out = Value(true);
            return true;
        case 'f':
            r.eat();
            if (!r.parse_ident("alse")) return false;
            if constexpr (Build) *out = Value(false);
            return true;
        case '"': {
            r.eat();
            if constexpr (Build) {
                std::string s;
                if (!r.parse_string(s)) return false;
                *out = Value(std::move(s));
                return true;
            } else {
                std::string_view contents;
                return r.read_string(contents);
            }
        }
        case '[': {
            // enter() can refuse, which stops the recursion before the bracket is eaten. leave()
            // pairs with it on success only, because a failure ends the whole read.
            if (!r.enter()) return false;
            r.eat();
            Array items;
            bool first = true;
            for (;;) {
                int k = r.next_element(first);
                if (k < 0) return false;
                if (k == 0) break;
                if constexpr (Build) {
                    // The element is read in place. The pointer stays valid during the nested
                    // call, since that call adds only to containers of its own.
                    items.emplace_back();
                    if (!read_any<Build>(r, &items.back(), keep_duplicates)) return false;
                } else {
                    if (!read_any<Build>(r, nullptr, keep_duplicates)) return false;
                }
            }
            if (!r.end_seq()) return false;
            r.leave();
            if constexpr (Build) *out = Value(std::move(items));
            return true;
        }
        case '{': {
            if (!r.enter()) return false;
            r.eat();
            Object members;
            std::unordered_map<std::string, std::size_t> index;  // only for large objects
            bool first = true;
            for (;;) {
                int k = r.next_key(first);
                if (k < 0) return false;
                if (k == 0) break;
                r.eat();
                std::string key;
                std::string_view skipped_key;
                // A skipped key is still checked for escapes and UTF-8 but copied nowhere, as
                // nothing needs it after the colon.
                if (!(Build ? r.parse_string(key) : r.read_string(skipped_key))) return false;
                if (!r.parse_colon()) return false;
                if constexpr (Build) {
                    Value v;
                    if (!read_any<Build>(r, &v, keep_duplicates)) return false;
                    if (!keep_duplicates) {
                        // The value members.size() means "not found". Up to 16 members a linear
                        // search is used, which spares small objects the hash table.
                        std::size_t found = members.size();
                        if (members.size() <= 16) {
                            for (std::size_t m = 0; m < members.size(); ++m)
                                if (members[m].first == key) {
                                    found = m;
                                    break;
                                }
                        } else {
                            // Built once, when a key arrives with 17 members present, and kept up
                            // to date from then on. Being non-empty is what marks it as in use.
                            if (index.empty())
                                for (std::size_t m = 0; m < members.size(); ++m) index.emplace(members[m].first, m);
                            auto it = index.find(key);
                            if (it != index.end()) found = it->second;
                        }
                        if (found < members.size()) {
                            // A repeated key keeps its first place but takes the last value:
                            // {"a":1,"b":2,"a":3} becomes a = 3, b = 2.
                            members[found].second = std::move(v);
                            continue;
                        }
                        // Must come before the emplace_back() below, which moves the key away; the
                        // index holds its own copy and the position the member is about to get.
                        if (!index.empty()) index.emplace(key, members.size());
                    }
                    members.emplace_back(std::move(key), std::move(v));
                } else {
                    if (!read_any<Build>(r, nullptr, keep_duplicates)) return false;
                }
            }
            if (!r.end_map()) return false;
            r.leave();
            if constexpr (Build) *out = Value(std::move(members));
            return true;
        }
        default:
            if (c == '-' || (c >= '0' && c <= '9')) {
                Number n;
                // A buffered float keeps its nearest 32-bit value too: the f32 fields read it later.
                if (!r.parse_number(n, Build)) return false;
                if constexpr (Build) {
                    // Integers stay integers in the tree. One below the signed range becomes a
                    // float that also carries its exact magnitude, so the digits lost to rounding
                    // can still be told.
                    switch (n.kind) {
                        case Number::Kind::Unsigned:
                            *out = n.minus_zero ? Value::minus_zero() : Value(static_cast<unsigned long long>(n.u));
                            break;
                        case Number::Kind::Signed: *out = Value(static_cast<long long>(n.i)); break;
                        case Number::Kind::BelowSigned: *out = Value(FloatNumber{n.f, n.f32, n.u}); break;
                        case Number::Kind::Float: *out = Value(FloatNumber{n.f, n.f32}); break;
                    }
                }
                return true;
            }
            return r.fail_peek("expected value");
    }
}

}  // namespace

// Skipping is no shortcut past the grammar: the value goes through the same token methods, so
// malformed numbers, strings or brackets fail as they would when read. Repeated keys are not
// looked for.
bool TextReader::skip_value() { return read_any<false>(*this, nullptr, false); }

// `keep_duplicates` applies at every depth. When it is true, repeated keys all stay in the tree in
// text order and no lookup is made.
bool TextReader::parse_value(Value& out, bool keep_duplicates) { return read_any<true>(*this, &out, keep_duplicates); }

}  // namespace zanfold::json::detail
