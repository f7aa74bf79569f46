/*
 * Parses JSON text in one forward pass over a shared cursor, either building whole values or
 * handing out one typed piece at a time. A typed read starts in value_start, which settles the
 * colon owed by the last key and peeks the first byte of the value. Opening a container spends one
 * level of depth and pushes a frame; next_key and next_element then step through it and pop the
 * frame at the closing bracket, with one value read between steps. Errors come back as results and
 * the cursor is never moved back, so reading cannot resume after one.
 */
#include "json/text_reader.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <limits>

#include "base/ascii.h"
#include "base/hex.h"
#include "json/error_words.h"
#include "base/utf8.h"

namespace quarl::json {
namespace {

using ascii::is_digit;

// For a float too large or too small for a double: the decimal exponent of
// its leading digit, to tell which (the value is not zero).
long leading_exponent(std::string_view tok) {
  if (!tok.empty() && tok[0] == '-') tok.remove_prefix(1);
  const auto e = tok.find_first_of("eE");
  long exp = 0;
  if (e != std::string_view::npos) {
    std::string_view ex = tok.substr(e + 1);
    bool neg = false;
    if (!ex.empty() && (ex[0] == '+' || ex[0] == '-')) {
      neg = ex[0] == '-';
      ex.remove_prefix(1);
    }
    // The cap keeps a very long exponent from overflowing; past it only the sign of the result
    // still matters.
    for (char c : ex) exp = std::min(exp * 10 + (c - '0'), 1'000'000'000L);
    if (neg) exp = -exp;
    tok = tok.substr(0, e);
  }
  const auto dot = tok.find('.');
  std::string_view whole = tok.substr(0, dot);
  // With a nonzero whole part, each digit after the first adds one: "123e400" gives 3 - 1 + 400 =
  // 402.
  if (whole != "0") return static_cast<long>(whole.size()) - 1 + exp;
  std::string_view frac = dot == std::string_view::npos ? std::string_view{} : tok.substr(dot + 1);
  const auto nz = frac.find_first_not_of('0');
  // With a zero whole part, the zeros after the point push the leading digit down: "0.00012e-320"
  // has three of them, giving -3 - 1 - 320 = -324.
  return -static_cast<long>(nz == std::string_view::npos ? frac.size() : nz) - 1 + exp;
}

}  // namespace

std::string TextReader::at(std::size_t index) const {
  error_index_ = index;
  std::size_t line = 1;
  std::size_t start_of_line = 0;
  for (std::size_t i = 0; i < index && i < text_.size(); ++i) {
    if (text_[i] == '\n') {
      ++line;
      start_of_line = i + 1;
    }
  }
  return " at line " + std::to_string(line) + " column " + std::to_string(index - start_of_line);
}

int TextReader::peek_past_space() {
  while (pos_ < text_.size()) {
    char c = text_[pos_];
    if (c != ' ' && c != '\n' && c != '\t' && c != '\r') break;
    ++pos_;
  }
  return peek();
}

// The colon is checked only when the value is asked for, so next_key can return before looking
// past the key. Clearing the flag first makes later calls for the same value do nothing, which
// lets take_null be followed by an ordinary read.
Result<void> TextReader::before_value() {
  if (!colon_pending_) return {};
  colon_pending_ = false;
  int c = peek_past_space();
  if (c == ':') {
    ++pos_;
    return {};
  }
  if (c == -1) return error_at_peek("EOF while parsing an object");
  return error_at_peek("expected `:`");
}

// The returned byte is peeked, not consumed: each caller steps over it once it has chosen how to
// read the value.
Result<int> TextReader::value_start() {
  if (auto e = before_value(); !e) return fail(e.error());
  const int c = peek_past_space();
  if (c == -1) return error_at_peek("EOF while parsing a value");
  return c;
}

// The caller has already consumed the first letter. Each byte is consumed before it is compared,
// so a mismatch is reported at the wrong byte itself. What follows the word is not examined: in
// "nullx" the x is left for the next structural step or finish to reject.
Result<void> TextReader::literal(std::string_view rest) {
  for (char expected : rest) {
    if (pos_ >= text_.size()) return error_here("EOF while parsing a value");
    if (text_[pos_++] != expected) return error_here("expected ident");
  }
  return {};
}

Result<void> TextReader::enter() {
  // Counting down from 128 and failing at zero lets 127 levels open and refuses the next. The
  // failing call pushes no frame.
  if (--remaining_depth_ == 0) return error_at_peek("recursion limit exceeded");
  // The opening bracket is consumed here, so callers must arrive with it only peeked.
  ++pos_;
  frames_.push_back({});
  return {};
}

Result<void> TextReader::finish() {
  if (peek_past_space() != -1) return error_at_peek("trailing characters");
  return {};
}

Result<unsigned> TextReader::hex4() {
  // The subtraction cannot wrap, because pos_ never passes the end. With fewer than four bytes
  // left the cursor jumps to the end, so the error names the end of the text.
  if (text_.size() - pos_ < 4) {
    pos_ = text_.size();
    return error_here("EOF while parsing a string");
  }
  unsigned n = 0;
  for (int k = 0; k < 4; ++k) {
    const int d = base::hex_value(text_[pos_++]);
    if (d < 0) return error_here("invalid escape");
    // Each digit shifts the earlier ones up four bits: "00e9" builds 0, 0, 0xE, 0xE9.
    n = (n << 4) | static_cast<unsigned>(d);
  }
  return n;
}

// Decodes one escape whose backslash string_body has already consumed, appending the result to
// out.
Result<void> TextReader::escape(std::string& out) {
  if (pos_ >= text_.size()) return error_here("EOF while parsing a string");
  char c = text_[pos_++];
  switch (c) {
    case '"': out += '"'; return {};
    case '\\': out += '\\'; return {};
    case '/': out += '/'; return {};
    case 'b': out += '\b'; return {};
    case 'f': out += '\f'; return {};
    case 'n': out += '\n'; return {};
    case 'r': out += '\r'; return {};
    case 't': out += '\t'; return {};
    case 'u': break;
    default: return error_here("invalid escape");
  }
  auto first = hex4();
  if (!first) return fail(first.error());
  unsigned n = *first;
  // A trailing half cannot come first, as there is nothing before it to pair with.
  if (n >= 0xDC00 && n <= 0xDFFF) return error_here("lone leading surrogate in hex escape");
  if (n < 0xD800 || n > 0xDBFF) {
    base::append_utf8(out, n);
    return {};
  }
  // A leading surrogate: its trailing half must follow as another escape.
  for (char expected : {'\\', 'u'}) {
    if (pos_ >= text_.size()) return error_here("EOF while parsing a string");
    if (text_[pos_++] != expected) return error_here("unexpected end of hex escape");
  }
  auto second = hex4();
  if (!second) return fail(second.error());
  if (*second < 0xDC00 || *second > 0xDFFF) {
    return error_here("lone leading surrogate in hex escape");
  }
  // Each half carries ten bits, and 0x10000 is added to their union: D83D and DE00 give (0x3D <<
  // 10 | 0x200) + 0x10000 = 0x1F600.
  base::append_utf8(out, (((n - 0xD800) << 10) | (*second - 0xDC00)) + 0x10000);
  return {};
}

// Starts just after the opening quote and consumes the closing one. Plain bytes are copied in
// runs, and start marks where the current run began; for ab\ncd it appends "ab", the decoded
// newline, then "cd".
Result<std::string> TextReader::string_body() {
  std::string out;
  std::size_t start = pos_;
  for (;;) {
    while (pos_ < text_.size()) {
      // Without the unsigned cast, bytes from 0x80 up could compare as negative and be taken for
      // control characters.
      auto b = static_cast<unsigned char>(text_[pos_]);
      if (b == '"' || b == '\\' || b < 0x20) break;
      ++pos_;
    }
    if (pos_ >= text_.size()) return error_here("EOF while parsing a string");
    char b = text_[pos_];
    if (b == '"') {
      out.append(text_.substr(start, pos_ - start));
      ++pos_;
      // The check covers the finished string, escapes included, so bad UTF-8 is reported at the
      // closing quote and not at the faulty byte.
      if (!base::valid_utf8(out)) return error_here("invalid unicode code point");
      return out;
    }
    if (b == '\\') {
      out.append(text_.substr(start, pos_ - start));
      ++pos_;
      if (auto e = escape(out); !e) return fail(e.error());
      // The next run begins after the escape; otherwise its source bytes would be copied as well.
      start = pos_;
      continue;
    }
    // Stepping over the control character makes the reported column its own.
    ++pos_;
    return error_here("control character (\\u0000-\\u001F) found while parsing a string");
  }
}

Result<Number> TextReader::number(bool negative, bool convert) {
  // The minus sign is already consumed, so the token starts one byte back to include it for the
  // conversion to a double.
  const std::size_t start = negative ? pos_ - 1 : pos_;
  if (pos_ >= text_.size()) return error_here("EOF while parsing a value");
  bool integer = true;
  char c = text_[pos_++];
  if (c == '0') {
    // A leading zero must stand alone: "0" and "0.5" pass, "01" does not.
    if (is_digit(peek())) return error_at_peek("invalid number");
  } else if (c >= '1' && c <= '9') {
    while (is_digit(peek())) ++pos_;
  } else {
    return error_here("invalid number");
  }
  if (peek() == '.') {
    integer = false;
    ++pos_;
    const std::size_t digits = pos_;
    while (is_digit(peek())) ++pos_;
    // At least one digit must follow the point, so "1." fails, with different wording when the
    // text ends there.
    if (pos_ == digits) {
      return pos_ < text_.size() ? error_at_peek("invalid number")
                                 : error_at_peek("EOF while parsing a value");
    }
  }
  if (peek() == 'e' || peek() == 'E') {
    integer = false;
    ++pos_;
    if (peek() == '+' || peek() == '-') ++pos_;
    if (pos_ >= text_.size()) return error_here("EOF while parsing a value");
    if (!is_digit(text_[pos_++])) return error_here("invalid number");
    while (is_digit(peek())) ++pos_;
  }
  // This leaves before any range check, so a skipped "1e999" is accepted although a converted one
  // is an error.
  if (!convert) return Number{};

  const std::string_view tok = text_.substr(start, pos_ - start);
  if (integer) {
    const std::string_view digits = negative ? tok.substr(1) : tok;
    std::uint64_t v = 0;
    auto res = std::from_chars(digits.data(), digits.data() + digits.size(), v);
    // An integer too wide for 64 bits falls through to the double below: 18446744073709551615
    // stays unsigned, while 18446744073709551616 becomes a float.
    if (res.ec == std::errc{}) {
      if (!negative) return Number::of_unsigned(v);
      // "-0" is the float -0.0; below the signed range an integer is a float.
      constexpr std::uint64_t min_magnitude = std::uint64_t{1} << 63;
      if (v != 0 && v < min_magnitude) return Number::of_signed(-static_cast<std::int64_t>(v));
      // The magnitude 2^63 has no positive signed form to negate, so the minimum is given
      // directly. One more, -9223372036854775809, is read as a float.
      if (v == min_magnitude) return Number::of_signed(std::numeric_limits<std::int64_t>::min());
    }
  }
  double d = 0;
  auto res = std::from_chars(tok.data(), tok.data() + tok.size(), d);
  if (res.ec == std::errc::result_out_of_range) {
    // The conversion reports too large and too small alike, and the exponent separates them:
    // "1e400" is an error, while "1e-400" becomes zero with its sign kept.
    if (leading_exponent(tok) > 0) return error_here("number out of range");
    d = negative ? -0.0 : 0.0;
  }
  return Number::of_float(d);
}

// Expects the colon and white space to be behind the cursor already. A bracket is left unread, so
// that error counts only the bytes before it. A malformed scalar gives its own syntax error in
// place of the type error.
std::unexpected<std::string> TextReader::invalid_type_ahead(std::string_view what) {
  std::string found;
  if (peek() == '[') {
    found = "sequence";
  } else if (peek() == '{') {
    found = "map";
  } else {
    auto scalar = value(Layout::as_written);
    if (!scalar) return fail(scalar.error());
    found = describe(*scalar);
  }
  return error_here(invalid_type(found, what));
}

// On false the value stays unread but its colon is spent, so the caller can go on to any typed
// read. At the end of the text it also answers false, and the next read reports the missing value.
Result<bool> TextReader::take_null() {
  if (auto e = before_value(); !e) return fail(e.error());
  if (peek_past_space() != 'n') return false;
  ++pos_;
  if (auto e = literal("ull"); !e) return fail(e.error());
  return true;
}

Result<std::string> TextReader::read_string(std::string_view what) {
  auto start = value_start();
  if (!start) return fail(start.error());
  const int c = *start;
  if (c != '"') return invalid_type_ahead(what);
  ++pos_;
  return string_body();
}

Result<bool> TextReader::read_bool(std::string_view what) {
  auto start = value_start();
  if (!start) return fail(start.error());
  const int c = *start;
  if (c == 't' || c == 'f') {
    ++pos_;
    if (auto e = literal(c == 't' ? "rue" : "alse"); !e) return fail(e.error());
    return c == 't';
  }
  return invalid_type_ahead(what);
}

Result<Number> TextReader::read_number(std::string_view what) {
  auto start = value_start();
  if (!start) return fail(start.error());
  const int c = *start;
  if (c == '-') {
    ++pos_;
    return number(true, true);
  }
  if (is_digit(c)) return number(false, true);
  return invalid_type_ahead(what);
}

// Reads one value of whatever kind, calling itself for elements and members; enter bounds the
// depth of that recursion. Under Layout::skipped the syntax is still checked in full, but nothing
// is collected and null is returned.
Result<Value> TextReader::value(Layout layout) {
  auto start = value_start();
  if (!start) return fail(start.error());
  const bool convert = layout != Layout::skipped;
  switch (const int c = *start) {
    case 'n':
      ++pos_;
      if (auto e = literal("ull"); !e) return fail(e.error());
      return Value();
    case 't':
    case 'f':
      ++pos_;
      if (auto e = literal(c == 't' ? "rue" : "alse"); !e) return fail(e.error());
      return Value(c == 't');
    case '"': {
      ++pos_;
      auto s = string_body();
      if (!s) return fail(s.error());
      return convert ? Value(std::move(*s)) : Value();
    }
    case '[': {
      if (auto e = enter(); !e) return fail(e.error());
      Array arr;
      for (;;) {
        auto more = next_element();
        if (!more) return fail(more.error());
        if (!*more) break;
        auto v = value(layout);
        if (!v) return v;
        if (convert) arr.push_back(std::move(*v));
      }
      return convert ? Value(std::move(arr)) : Value();
    }
    case '{': {
      if (auto e = enter(); !e) return fail(e.error());
      Object obj;
      for (;;) {
        auto key = next_key();
        if (!key) return fail(key.error());
        if (!*key) break;
        auto v = value(layout);
        if (!v) return v;
        // The key is wrapped twice, in a result and in an optional that is empty at the closing
        // brace, hence the double dereference.
        if (convert) obj.push_back({std::move(**key), std::move(*v)});
      }
      // One object is enough here, since the recursive calls have already sorted those inside it.
      // Repeated keys are merged too, while Layout::as_written keeps duplicates and order.
      if (layout == Layout::sorted) sort_keys(obj);
      return convert ? Value(std::move(obj)) : Value();
    }
    default: {
      if (c != '-' && !is_digit(c)) return error_at_peek("expected value");
      if (c == '-') ++pos_;
      auto n = number(c == '-', convert);
      if (!n) return fail(n.error());
      return convert ? Value(*n) : Value();
    }
  }
}

Result<Value> TextReader::read_any() { return value(Layout::sorted); }
Result<Value> TextReader::read_raw() { return value(Layout::as_written); }

Result<void> TextReader::skip() {
  auto v = value(Layout::skipped);
  if (!v) return fail(v.error());
  return {};
}

// Answers the position in words of the word read, either from a plain string such as "a" or from
// {"a": null}.
Result<std::size_t> TextReader::read_word(std::span<const std::string_view> words) {
  auto match = [&](const std::string& word) -> Result<std::size_t> {
    auto it = std::find(words.begin(), words.end(), word);
    // The string is already consumed, so an unknown word is reported at its closing quote.
    if (it == words.end()) return error_here(unknown_variant(word, words));
    return static_cast<std::size_t>(it - words.begin());
  };
  auto start = value_start();
  if (!start) return fail(start.error());
  int c = *start;
  if (c == '"') {
    ++pos_;
    auto s = string_body();
    if (!s) return fail(s.error());
    return match(*s);
  }
  if (c != '{') return error_at_peek("expected value");

  // The object form: one entry, the word as its key and null as its value.
  if (auto e = enter(); !e) return fail(e.error());
  c = peek_past_space();
  if (c == -1) return error_at_peek("EOF while parsing a value");
  // An empty object also lands here: its closing brace starts no value, so the error becomes
  // "expected value".
  if (c != '"') return invalid_type_ahead("variant identifier");
  ++pos_;
  auto key = string_body();
  if (!key) return fail(key.error());
  auto index = match(*key);
  if (!index) return index;
  // The colon is handled directly because the key did not come through next_key, which leaves
  // colon_pending_ unset.
  c = peek_past_space();
  if (c == -1) return error_at_peek("EOF while parsing an object");
  if (c != ':') return error_at_peek("expected `:`");
  ++pos_;
  c = peek_past_space();
  if (c == -1) return error_at_peek("EOF while parsing a value");
  if (c != 'n') return invalid_type_ahead("unit");
  ++pos_;
  if (auto e = literal("ull"); !e) return fail(e.error());
  c = peek_past_space();
  if (c == -1) return error_here("EOF while parsing an object");
  // A second entry is refused: the comma in {"a": null, "b": null} fails here.
  if (c != '}') return error_here("expected value");
  ++pos_;
  // Gives back the level that enter took, as neither next_key nor next_element sees this closing
  // brace.
  leave();
  return index;
}

// Accepts either bracket and tells the caller which was opened, and so whether to continue with
// next_key or with next_element and end_array.
Result<Reader::Shape> TextReader::begin_record(std::string_view expecting) {
  auto start = value_start();
  if (!start) return fail(start.error());
  const int c = *start;
  if (c != '[' && c != '{') return invalid_type_ahead(expecting);
  if (auto e = enter(); !e) return fail(e.error());
  return c == '[' ? Shape::array : Shape::object;
}

Result<void> TextReader::begin_array(std::string_view what) {
  auto start = value_start();
  if (!start) return fail(start.error());
  const int c = *start;
  if (c != '[') return invalid_type_ahead(what);
  return enter();
}

Result<void> TextReader::begin_object(std::string_view what) {
  auto start = value_start();
  if (!start) return fail(start.error());
  const int c = *start;
  if (c != '{') return invalid_type_ahead(what);
  return enter();
}

// Needs an object already entered, since it uses the top frame. An empty optional means the brace
// was consumed and the frame popped; otherwise the key's value must be read before the next call.
Result<std::optional<std::string>> TextReader::next_key() {
  Frame& frame = frames_.back();
  int c = peek_past_space();
  if (c == '}') {
    ++pos_;
    leave();
    return std::nullopt;
  }
  // A comma counts as a separator only after the first member. In "{," it falls to the branch that
  // clears first, and then fails as a key that is not a string.
  if (c == ',' && !frame.first) {
    ++pos_;
    c = peek_past_space();
  } else if (c == -1) {
    return error_at_peek("EOF while parsing an object");
  } else if (frame.first) {
    frame.first = false;
  } else {
    return error_at_peek("expected `,` or `}`");
  }
  if (c == '"') {
    ++pos_;
    auto key = string_body();
    if (!key) return fail(key.error());
    colon_pending_ = true;
    return std::optional<std::string>(std::move(*key));
  }
  // Reached only after a comma, because a brace straight after a value was handled at the top.
  if (c == '}') return error_at_peek("trailing comma");
  if (c == -1) return error_at_peek("EOF while parsing a value");
  return error_at_peek("key must be a string");
}

// True means an element is ahead and still unread. For "[," it answers true, and the read that
// follows reports the missing value.
Result<bool> TextReader::next_element() {
  Frame& frame = frames_.back();
  int c = peek_past_space();
  if (c == ']') {
    ++pos_;
    leave();
    return false;
  }
  if (c == ',' && !frame.first) {
    ++pos_;
    c = peek_past_space();
  } else if (c == -1) {
    return error_at_peek("EOF while parsing a list");
  } else if (frame.first) {
    frame.first = false;
  } else {
    return error_at_peek("expected `,` or `]`");
  }
  if (c == ']') return error_at_peek("trailing comma");
  if (c == -1) return error_at_peek("EOF while parsing a value");
  return true;
}

// Closes an array when the caller wants no more elements, without going through next_element.
// After two reads from [1,2,3], the comma is stepped over and the error points at the 3.
Result<void> TextReader::end_array() {
  int c = peek_past_space();
  if (c == ']') {
    ++pos_;
    leave();
    return {};
  }
  if (c == -1) return error_at_peek("EOF while parsing a list");
  if (c == ',') {
    ++pos_;
    if (peek_past_space() == ']') return error_at_peek("trailing comma");
  }
  return error_at_peek("trailing characters");
}

}  // namespace quarl::json
