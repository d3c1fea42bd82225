#include "json/writer.h"

#include <charconv>
#include <cmath>
#include <cstring>

#include "json/number_text.h"
#include "json/scan.h"
#include "base/text.h"

namespace zanfold::json::detail {

namespace {

// For each byte: 0 = written as is, otherwise the letter of its short escape, or 'u'.
struct EscapeTable {
  char escape[256] = {};
  constexpr EscapeTable() {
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
constexpr EscapeTable escapes;

}  // namespace

void Writer::append_escaped(std::string_view s) {
  // Every text written is UTF-8, so that what is written always reads back: invalid
  // bytes (which no producer should hand over) become U+FFFD.
  if (!is_utf8(s.data(), s.data() + s.size())) {
    std::string repaired = text::from_utf8_lossy(s);
    append_escaped(repaired);
    return;
  }
  const char* p = s.data();
  const char* end = p + s.size();
  // The text is written in place; room beyond its length is added as escapes need it.
  std::size_t at = out_.size();
  out_.resize(at + s.size() + 2 + 32);
  char* dst = out_.data() + at;
  char* limit = out_.data() + out_.size();
  *dst++ = '"';
  const char* run = p;
  while (p < end) {
    p = skip_plain_string_bytes(p, end);
    if (p >= end) break;
    char e = escapes.escape[static_cast<unsigned char>(*p)];
    if (e == 0) {
      ++p;
      continue;
    }
    std::size_t plain = static_cast<std::size_t>(p - run);
    // Room for this run, the escape, the rest of the text and the closing quote.
    if (static_cast<std::size_t>(limit - dst) < plain + 6 + static_cast<std::size_t>(end - p) + 1) {
      std::size_t written = static_cast<std::size_t>(dst - out_.data());
      out_.resize(out_.size() + 64 + s.size() / 8);
      dst = out_.data() + written;
      limit = out_.data() + out_.size();
    }
    std::memcpy(dst, run, plain);
    dst += plain;
    *dst++ = '\\';
    if (e == 'u') {
      static constexpr char hex[] = "0123456789abcdef";
      unsigned char c = static_cast<unsigned char>(*p);
      dst[0] = 'u';
      dst[1] = '0';
      dst[2] = '0';
      dst[3] = hex[c >> 4];
      dst[4] = hex[c & 15];
      dst += 5;
    } else {
      *dst++ = e;
    }
    run = ++p;
  }
  if (end > run) {
    std::memcpy(dst, run, static_cast<std::size_t>(end - run));
    dst += end - run;
  }
  *dst++ = '"';
  out_.resize(static_cast<std::size_t>(dst - out_.data()));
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
    case Value::Kind::Float: f64(v.as_float()); break;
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
