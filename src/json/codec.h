// Reading and writing of every mapped type: templates driven by the field tables.
//
// Each Codec<T> reads T from text (one pass, straight into the value), reads T from
// a buffered Value, and writes T. The text path records errors in the TextReader
// (the first one wins); the buffered path in a ValueErrors.
//
// The codecs stand in three headers by kind: codec_scalars.h (scalars and containers),
// codec_records.h (records) and codec_variants.h (both variant forms and plain enums);
// this one adds the whole-document functions.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "json/codec_records.h"
#include "json/codec_scalars.h"
#include "json/codec_variants.h"
#include "json/value.h"
#include "json/writer.h"
#include "base/result.h"

namespace zanfold::json::detail {

// ---- Documents -------------------------------------------------------------------

template <class T>
Result<T> read_text_document(std::string_view text) {
    TextReader r(text);
    T out{};
    if (!Codec<T>::read(r, out)) return fail(r.message());
    if (r.peek_ws() >= 0) {
        r.fail_peek("trailing characters");
        return fail(r.message());
    }
    return out;
}

template <class T>
Result<T> read_value_document(const Value& value) {
    ValueErrors e;
    T out{};
    if (!Codec<T>::read(value, out, e)) return fail(std::move(e.message));
    return out;
}

template <class T>
void write_document(std::string& out, const T& value, bool pretty) {
    // Documents of one type tend to keep their size between writes (a canvas written on
    // every autosave tick): reserving the last size saves regrowing a large buffer.
    static thread_local std::size_t last_size[2] = {0, 0};
    std::size_t& hint = last_size[pretty ? 1 : 0];
    std::size_t start = out.size();
    if (hint > 4096) out.reserve(start + hint + hint / 16);
    Writer w(out, pretty);
    Codec<T>::write(w, value);
    hint = out.size() - start;
}

// Parses a whole text into a Value (used by to_value_tree).
Result<Value> parse_whole_value(std::string_view text);

template <class T>
Value to_value_tree(const T& value) {
    std::string text;
    write_document(text, value, false);
    auto parsed = parse_whole_value(text);
    return parsed ? std::move(parsed).value() : Value();
}

}  // namespace zanfold::json::detail
