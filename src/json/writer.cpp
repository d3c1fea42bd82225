#include "json/writer.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "json/codec.h"
#include "json/number_text.h"
#include "base/text.h"

namespace zanfold::json::detail {

void Writer::append_escaped(std::string_view s) {
    // The string rule is shared with every other JSON producer (the log's JSON lines).
    if (s.size() <= spill_at_) {
        text::append_json_string(out_, s);
        return;
    }
    // A string longer than what is spilled at is written and handed on a piece at a time, each
    // cut before a byte that is no continuation byte, so the pieces write what the whole would.
    out_.push_back('"');
    while (!s.empty()) {
        std::size_t cut = std::min(s.size(), spill_at_);
        while (cut < s.size() && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) ++cut;
        text::append_json_string_piece(out_, s.substr(0, cut));
        s.remove_prefix(cut);
        if (out_.size() >= spill_at_) spill_(out_);
    }
    out_.push_back('"');
}

void Writer::compact_text(std::string_view text) {
    if (pretty_) {
        auto tree = parse_whole_value(text);
        value(tree ? tree.value() : Value());
        return;
    }
    element();
    out_.append(text);
}

void Writer::unsigned_integer(std::uint64_t v) {
    element();
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out_.append(buf, r.ptr);
}

void Writer::signed_integer(std::int64_t v) {
    element();
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out_.append(buf, r.ptr);
}

void Writer::f32(float v) {
    element();
    if (!std::isfinite(v)) {
        out_.append("null", 4);
        return;
    }
    append_f32(out_, v);
}

void Writer::f64(double v) {
    element();
    if (!std::isfinite(v)) {
        out_.append("null", 4);
        return;
    }
    append_f64(out_, v);
}

void Writer::value(const Value& v) {
    switch (v.kind()) {
        case Value::Kind::Null: null(); break;
        case Value::Kind::Bool: boolean(v.as_bool()); break;
        case Value::Kind::Unsigned: unsigned_integer(v.as_unsigned()); break;
        case Value::Kind::Signed: signed_integer(v.as_signed()); break;
        case Value::Kind::Float: {
            // An integer below the signed range is written as the integer it was read as.
            const std::uint64_t magnitude = v.as_float_number().negative_magnitude;
            if (magnitude == 0) {
                f64(v.as_float());
                break;
            }
            element();
            char buf[24];
            buf[0] = '-';
            auto r = std::to_chars(buf + 1, buf + sizeof buf, magnitude);
            out_.append(buf, r.ptr);
            break;
        }
        case Value::Kind::String: string(v.as_string()); break;
        case Value::Kind::Array:
            begin_array();
            for (const auto& item : v.as_array()) value(item);
            end_array();
            break;
        case Value::Kind::Object:
            begin_object();
            for (const auto& [name, item] : v.as_object()) {
                key(name);
                value(item);
            }
            end_object();
            break;
    }
}

}  // namespace zanfold::json::detail
