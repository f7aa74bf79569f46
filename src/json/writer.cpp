#include "json/writer.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/fill_advice.h"
#include "base/hex.h"
#include "json/number_format.h"

namespace quarl::json {

namespace {

// Where the next byte at or after `i` that needs an escape is (a control
// byte, '"' or '\\'), or `s.size()`. A note's text is mostly plain
// letters, so plain stretches are passed over many bytes at a time.
std::size_t next_to_escape(std::string_view s, std::size_t i) {
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i below_space = _mm_set1_epi8(0x1F);
  for (; i + 16 <= s.size(); i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + i));
    // A byte is at most 0x1F exactly when the larger of it and 0x1F is 0x1F.
    const __m128i hit =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)),
                     _mm_cmpeq_epi8(_mm_max_epu8(v, below_space), below_space));
    if (const int mask = _mm_movemask_epi8(hit); mask != 0)
      return i + static_cast<std::size_t>(std::countr_zero(static_cast<unsigned>(mask)));
  }
#else
  // Eight bytes at a time; a word with such a byte is looked at byte by byte.
  for (; i + 8 <= s.size(); i += 8) {
    std::uint64_t w;
    std::memcpy(&w, s.data() + i, 8);
    constexpr std::uint64_t ones = 0x0101010101010101ull;
    constexpr std::uint64_t highs = 0x8080808080808080ull;
    auto zero_byte = [](std::uint64_t x) { return (x - ones) & ~x & highs; };
    const std::uint64_t control = (w - ones * 0x20) & ~w & highs;  // a byte below 0x20
    if ((control | zero_byte(w ^ (ones * '"')) | zero_byte(w ^ (ones * '\\'))) != 0) break;
  }
#endif
  for (; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x20 || c == '"' || c == '\\') return i;
  }
  return i;
}

}  // namespace

void append_quoted(std::string& out, std::string_view s) {
  out += '"';
  std::size_t run = 0;  // start of the stretch still to copy
  for (std::size_t i = next_to_escape(s, 0); i < s.size(); i = next_to_escape(s, run)) {
    out.append(s.substr(run, i - run));
    run = i + 1;
    const auto c = static_cast<unsigned char>(s[i]);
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
  // A long text (the list of every note) fills fresh memory: in huge pages
  // that is a few faults, not one per 4 KiB, which cost more than the copy.
  base::advise_fill(out_.data(), out_.capacity());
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
