// The pull reader over JSON text that the record mapping reads from in one pass.
//
// It tracks the byte offset only; a line and column are computed from it when an
// error message is built. An error is recorded once (the first one wins) together
// with its position, or without one: such an error takes the position of the
// enclosing value's end when that value's reading returns (fix_position).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "json/value.h"

namespace zanfold::json::detail {

// A number as read, in its text class. An integer has no fraction and no exponent; -0
// is the integer 0 with `minus_zero` set, which a float field reads as -0.0.
struct Number {
    // Unsigned: `u`. Signed: `i` (negative). BelowSigned: a negative integer below the
    // 64-bit signed range, `u` its magnitude and `f` its nearest 64-bit float. Float: `f`
    // (an integer beyond the 64-bit unsigned range is a float too).
    enum class Kind : std::uint8_t { Unsigned, Signed, BelowSigned, Float } kind = Kind::Unsigned;
    std::uint64_t u = 0;
    std::int64_t i = 0;
    double f = 0.0;
    bool minus_zero = false;  // Unsigned 0 written "-0"
    // For BelowSigned and Float, when asked for: the nearest 32-bit float, rounded once
    // from the digits.
    float f32 = 0.0f;
};

// Deepest nesting accepted: the 128th level of arrays/objects fails.
inline constexpr int kMaxDepth = 128;

class TextReader {
public:
    explicit TextReader(std::string_view text)
        : begin_(text.data()), p_(text.data()), end_(text.data() + text.size()) {}

    // ---- cursor ----
    // Skips whitespace; returns the next byte or -1 at the end of the text.
    int peek_ws() {
        while (p_ < end_) {
            unsigned char c = static_cast<unsigned char>(*p_);
            if (c == ' ' || c == '\n' || c == '\t' || c == '\r') {
                ++p_;
                continue;
            }
            return c;
        }
        return -1;
    }
    // The next byte without skipping anything, or -1.
    int peek() const { return p_ < end_ ? static_cast<unsigned char>(*p_) : -1; }
    void eat() { ++p_; }
    bool at_end() const { return p_ >= end_; }

    // ---- errors ----
    bool failed() const { return failed_; }
    // Records an error at the consumed position (all bytes before the cursor).
    bool fail_here(std::string message);
    // Records an error at the position that includes the next byte.
    bool fail_peek(std::string message);
    // Records an error whose position is set by the enclosing fix_position().
    bool fail_unpositioned(std::string message);
    // Gives a pending unpositioned error the consumed position.
    void fix_position() {
        if (failed_ && !positioned_) {
            positioned_ = true;
            error_offset_ = static_cast<std::size_t>(p_ - begin_);
        }
    }
    // The error text, with " at line L column C" when it has a position.
    std::string message() const;

    // ---- nesting ----
    // Enters an array or object about to be eaten; false (recursion limit) at level 128.
    bool enter() {
        if (--remaining_depth_ == 0) return fail_peek("recursion limit exceeded");
        return true;
    }
    void leave() { ++remaining_depth_; }

    // ---- tokens ----
    // Reads the rest of an identifier after its first byte was eaten ("ull", "rue", "alse").
    bool parse_ident(std::string_view rest);
    // Reads a string's contents after its opening quote was eaten, into `out` (replaced).
    bool parse_string(std::string& out);
    // The same, as a view: of the text itself when the string holds no escape, else of the
    // reader's buffer (valid until the next string is read).
    bool read_string(std::string_view& out);
    // The same, into a text of its own (replaced), which is unescaped into directly: no copy of
    // it stays in the reader.
    bool read_owned_string(std::string& out);
    // Reads a number starting at the cursor (a '-' or a digit, not yet eaten); with_f32
    // also gives a float's nearest 32-bit value.
    bool parse_number(Number& out, bool with_f32 = false);
    // Skips one well-formed value (also checked for nesting depth).
    bool skip_value();
    // Reads one value into a tree. keep_duplicates keeps repeated keys as separate members
    // (the buffered form of tagged messages); otherwise a repeated key keeps its first
    // position and takes its last value.
    bool parse_value(Value& out, bool keep_duplicates);

    // ---- shared record steps ----
    // The colon after an object key.
    bool parse_colon() {
        int c = peek_ws();
        if (c == ':') {
            eat();
            return true;
        }
        if (c < 0) return fail_peek("EOF while parsing an object");
        return fail_peek("expected `:`");
    }
    // Advances to the next object member. Returns 1 with the cursor on the key's opening
    // quote, 0 at the closing brace (not eaten), -1 on error.
    int next_key(bool& first);
    // Advances to the next array element. Returns 1 at the element, 0 at the closing
    // bracket (not eaten), -1 on error.
    int next_element(bool& first);
    // Ends an array or object whose elements were all read.
    bool end_seq();
    bool end_map();
    // After an error inside an array or object: the cursor moves as the end check would
    // have moved it, so that a pending error gets the same position.
    void end_seq_after_error();
    void end_map_after_error();
    // The type error for the value at the cursor ("invalid type: map, expected u32"):
    // scalars are read first, so the position follows them. Always returns false.
    bool invalid_type_here(std::string_view expected);

    // Bytes consumed so far.
    std::size_t offset() const { return static_cast<std::size_t>(p_ - begin_); }

    // Has `passed(context, offset)` called after each element of every array is read, with the
    // bytes consumed so far. A read that goes on to succeed never looks at the bytes before that
    // offset again (only an error's message looks back at the whole text), so they may be dropped.
    void on_passed(void (*passed)(void* context, std::size_t offset), void* context) {
        passed_ = passed;
        passed_context_ = context;
    }
    void passed_element() {
        if (passed_ != nullptr) passed_(passed_context_, offset());
    }

private:
    bool record_error(std::string message, bool positioned, std::size_t offset);
    // A string without escapes: 1 with `out` a view of the text (the closing quote eaten), -1 for
    // one that is not UTF-8. Otherwise 0 with the cursor on the first escape or fault; in every
    // case `start` is where the contents begin and `high` has the high bits seen.
    int read_plain_string(const char*& start, unsigned char& high, std::string_view& out);
    // How long the string from `start`, whose first escape is at the cursor, is at most once unescaped.
    std::size_t unescaped_bound(const char* start) const;
    // Unescapes the string from `start` (the cursor on its first escape or fault) into `buffer`,
    // made at least `size_hint` long first (when not 0): its first `length` bytes are the string.
    bool unescape(std::string& buffer, const char* start, unsigned char high, std::size_t size_hint,
                  std::size_t& length);
    // Reads the four hex digits after "\\u" (and the low half of a surrogate pair).
    bool parse_unicode_escape(std::uint32_t& code_point);

    const char* begin_;
    const char* p_;
    const char* end_;
    int remaining_depth_ = kMaxDepth;
    bool failed_ = false;
    bool positioned_ = false;
    std::size_t error_offset_ = 0;
    std::string error_;
    // The contents of the last string read that held escapes; its size is its capacity.
    std::string unescaped_;
    void (*passed_)(void*, std::size_t) = nullptr;
    void* passed_context_ = nullptr;
};

}  // namespace zanfold::json::detail
