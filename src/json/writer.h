// The JSON writer: appends tokens to one growing buffer, compact or pretty.
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <string_view>

#include "json/value.h"

namespace zanfold::json::detail {

class Writer {
public:
    Writer(std::string& out, bool pretty) : out_(out), pretty_(pretty) {}

    // Hands the text to `spill` whenever `out` holds `bytes` or more (checked between tokens and
    // every `bytes` of a long string); `spill` takes it and leaves `out` empty. A document far
    // bigger than `bytes` is then never held whole.
    void spill_to(std::function<void(std::string&)> spill, std::size_t bytes) {
        spill_ = std::move(spill);
        spill_at_ = bytes == 0 ? 1 : bytes;
    }

    // ---- scalars (each one element of the enclosing array, or a member's value) ----
    void null() {
        element();
        out_.append("null", 4);
    }
    void boolean(bool b) {
        element();
        if (b) out_.append("true", 4);
        else out_.append("false", 5);
    }
    void unsigned_integer(std::uint64_t v);
    void signed_integer(std::int64_t v);
    // The shortest digits that read back to the same float; null when not finite.
    void f32(float v);
    void f64(double v);
    void string(std::string_view s) {
        element();
        append_escaped(s);
    }
    // Writes a tree as it is.
    void value(const Value& v);
    // Writes a value given as its compact text (see CompactText): appended as it stands in the
    // compact form, read and laid out again in the pretty one.
    void compact_text(std::string_view text);

    // ---- containers ----
    void begin_object() { open('{'); }
    void end_object() { close('}'); }
    void begin_array() { open('['); }
    void end_array() { close(']'); }
    // A member's key; the next value written is its value.
    void key(std::string_view name) {
        element();
        append_escaped(name);
        if (pretty_) out_.append(": ", 2);
        else out_.push_back(':');
        after_key_ = true;
    }

private:
    // Separator and indentation before an element.
    void element() {
        if (out_.size() >= spill_at_) spill_(out_);
        if (after_key_) {
            after_key_ = false;
            return;
        }
        if (!first_) out_.push_back(',');
        if (pretty_ && depth_ > 0) newline();
        first_ = false;
    }
    void open(char bracket) {
        element();
        out_.push_back(bracket);
        ++depth_;
        first_ = true;
    }
    void close(char bracket) {
        --depth_;
        if (!first_ && pretty_) newline();
        out_.push_back(bracket);
        first_ = false;
    }
    void newline() {
        out_.push_back('\n');
        out_.append(static_cast<std::size_t>(depth_) * 2, ' ');
    }
    void append_escaped(std::string_view s);

    std::string& out_;
    bool pretty_;
    std::function<void(std::string&)> spill_;
    std::size_t spill_at_ = std::numeric_limits<std::size_t>::max();
    bool first_ = true;
    bool after_key_ = false;
    int depth_ = 0;
};

}  // namespace zanfold::json::detail
