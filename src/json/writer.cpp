#include "json/writer.h"

#include <charconv>
#include <cmath>

#include "json/text_reader.h"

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
  out_.push_back('"');
  const char* p = s.data();
  const char* end = p + s.size();
  const char* run = p;
  while (p < end) {
    char e = escapes.escape[static_cast<unsigned char>(*p)];
    if (e == 0) {
      ++p;
      continue;
    }
    out_.append(run, p);
    if (e == 'u') {
      static constexpr char hex[] = "0123456789abcdef";
      unsigned char c = static_cast<unsigned char>(*p);
      char buf[6] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 15]};
      out_.append(buf, 6);
    } else {
      char buf[2] = {'\\', e};
      out_.append(buf, 2);
    }
    ++p;
    run = p;
  }
  out_.append(run, p);
  out_.push_back('"');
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
