#include "json/writer.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "base/hex.h"
#include "json/number_format.h"

namespace quarl::json {

void append_quoted(std::string& out, std::string_view s) {
  out += '"';
  std::size_t run = 0;  // start of the stretch still to copy
  for (std::size_t i = 0; i < s.size(); ++i) {
    // Eight bytes at a time while none needs an escape: no control byte,
    // no '"' and no '\\' (a note's text is mostly plain letters).
    while (i + 8 <= s.size()) {
      std::uint64_t w;
      std::memcpy(&w, s.data() + i, 8);
      constexpr std::uint64_t ones = 0x0101010101010101ull;
      constexpr std::uint64_t highs = 0x8080808080808080ull;
      auto zero_byte = [](std::uint64_t x) { return (x - ones) & ~x & highs; };
      const std::uint64_t control = (w - ones * 0x20) & ~w & highs;  // a byte below 0x20
      if ((control | zero_byte(w ^ (ones * '"')) | zero_byte(w ^ (ones * '\\'))) != 0) break;
      i += 8;
    }
    if (i >= s.size()) break;
    auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(s.substr(run, i - run));
    run = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        out += "\\u00";
        out += base::HEX_DIGITS[c >> 4];
        out += base::HEX_DIGITS[c & 0xF];
    }
  }
  out.append(s.substr(run));
  out += '"';
}

Writer::Writer(Layout layout, std::size_t expected_size) : layout_(layout) {
  // Answers are mostly small: one early reservation avoids the first few
  // regrowths.
  out_.reserve(std::max<std::size_t>(128, expected_size));
}

void Writer::newline_and_indent(std::size_t depth) {
  out_ += '\n';
  out_.append(depth * 2, ' ');
}

void Writer::before_value() {
  if (frames_.empty() || !frames_.back().array) return;
  Frame& f = frames_.back();
  if (f.has_entry) out_ += ',';
  f.has_entry = true;
  if (layout_ == Layout::pretty) newline_and_indent(frames_.size());
}

void Writer::null() {
  before_value();
  out_ += "null";
}

void Writer::boolean(bool b) {
  before_value();
  out_ += b ? "true" : "false";
}

void Writer::signed_integer(std::int64_t v) {
  before_value();
  out_ += format_integer(v);
}

void Writer::unsigned_integer(std::uint64_t v) {
  before_value();
  out_ += format_integer(v);
}

void Writer::number(const Number& n) {
  switch (n.kind()) {
    case Number::Kind::unsigned_int: unsigned_integer(n.unsigned_value()); break;
    case Number::Kind::signed_int: signed_integer(n.signed_value()); break;
    case Number::Kind::floating: f64(n.float_value()); break;
  }
}

void Writer::f64(double v) {
  before_value();
  out_ += std::isfinite(v) ? format_f64(v) : "null";
}

void Writer::f32(float v) {
  before_value();
  out_ += std::isfinite(v) ? format_f32(v) : "null";
}

void Writer::string(std::string_view s) {
  before_value();
  append_quoted(out_, s);
}

void Writer::value(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::null: null(); break;
    case Value::Kind::boolean: boolean(v.as_bool()); break;
    case Value::Kind::number: number(v.as_number()); break;
    case Value::Kind::string: string(v.as_string()); break;
    case Value::Kind::array:
      begin_array();
      for (const auto& e : v.as_array()) value(e);
      end_array();
      break;
    case Value::Kind::object:
      begin_object();
      for (const auto& m : v.as_object()) {
        key(m.key);
        value(m.value);
      }
      end_object();
      break;
  }
}

void Writer::begin_object() {
  before_value();
  out_ += '{';
  frames_.push_back({false});
}

void Writer::key(std::string_view k) {
  Frame& f = frames_.back();
  if (f.has_entry) out_ += ',';
  f.has_entry = true;
  if (layout_ == Layout::pretty) newline_and_indent(frames_.size());
  append_quoted(out_, k);
  out_ += layout_ == Layout::pretty ? ": " : ":";
}

void Writer::end_object() {
  const bool had = frames_.back().has_entry;
  frames_.pop_back();
  if (had && layout_ == Layout::pretty) newline_and_indent(frames_.size());
  out_ += '}';
}

void Writer::begin_array() {
  before_value();
  out_ += '[';
  frames_.push_back({true});
}

void Writer::end_array() {
  const bool had = frames_.back().has_entry;
  frames_.pop_back();
  if (had && layout_ == Layout::pretty) newline_and_indent(frames_.size());
  out_ += ']';
}

void Writer::fail(std::string why) {
  if (!failure_) failure_ = std::move(why);
}

}  // namespace quarl::json
