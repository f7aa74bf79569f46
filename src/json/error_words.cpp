/*
 * Builds the wording of read errors as plain strings, keeping no state between calls. The describe
 * functions turn a value that was met into a phrase, which a caller passes as `found` to
 * invalid_type or invalid_value along with what it expected. The unknown-name errors list the
 * accepted names through one_of. Positions in the source are not added here; Reader::error appends
 * them afterwards.
 */
#include "json/error_words.h"

#include <cstdint>

#include "base/echo.h"
#include "base/hex.h"
#include "json/number_format.h"

namespace quarl::json {
namespace {

void append_hex(std::string& out, std::uint32_t cp) {
  std::string digits;
  do {
    digits.insert(digits.begin(), base::HEX_DIGITS[cp & 0xF]);
    cp >>= 4;
  } while (cp != 0);
  out += "\\u{" + digits + "}";
}

// Decodes one UTF-8 sequence at s[i] (the text is valid UTF-8: it came from
// the reader or from our own code).
std::uint32_t decode_at(std::string_view s, std::size_t& i) {
  // Plain char may be signed, and a lead byte such as 0xE2 would then be negative and pass for
  // ASCII below.
  auto b = static_cast<unsigned char>(s[i]);
  int len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
  // A sequence running past the end is taken as a single byte, so the loop below cannot read
  // beyond the view.
  if (i + static_cast<std::size_t>(len) > s.size()) len = 1;
  std::uint32_t cp = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
  // Each continuation byte adds six bits: E2 80 A8 goes 0x2, 0x80, 0x2028.
  for (int k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  i += static_cast<std::size_t>(len);
  return cp;
}

}  // namespace

std::string describe_string(std::string_view whole) {
  // Quoted with backslash escapes: quotes, backslashes and the common
  // control escapes by name, other invisible characters by code point; a
  // long text only up to the echo limit.
  const std::string_view s = base::echo_head(whole);
  std::string out = "string \"";
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t start = i;
    std::uint32_t cp = decode_at(s, i);
    switch (cp) {
      // Here `continue` moves on to the next character of the while loop, skipping the general
      // test below.
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      case 0: out += "\\0"; continue;
      default: break;
    }
    if (cp < 0x20 || (cp >= 0x7F && cp < 0xA0) || cp == 0xAD || cp == 0x2028 || cp == 0x2029 ||
        cp == 0xFEFF) {
      append_hex(out, cp);
    } else {
      out.append(s.substr(start, i - start));
    }
  }
  // The cut mark goes inside the closing quote.
  if (s.size() < whole.size()) out += base::ECHO_CUT;
  out += '"';
  return out;
}

std::string describe(const Number& n) {
  switch (n.kind()) {
    case Number::Kind::unsigned_int: return "integer `" + format_integer(n.unsigned_value()) + "`";
    case Number::Kind::signed_int: return "integer `" + format_integer(n.signed_value()) + "`";
    case Number::Kind::floating: return "floating point `" + format_f64(n.float_value()) + "`";
  }
  return {};
}

std::string describe(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::null: return "null";
    case Value::Kind::boolean: return v.as_bool() ? "boolean `true`" : "boolean `false`";
    case Value::Kind::number: return describe(v.as_number());
    case Value::Kind::string: return describe_string(v.as_string());
    case Value::Kind::array: return "sequence";
    case Value::Kind::object: return "map";
  }
  return {};
}

// An empty list would give a bare "one of ", so the callers below test for it first.
std::string one_of(std::span<const std::string_view> names) {
  auto tick = [](std::string_view n) { return "`" + std::string(n) + "`"; };
  if (names.size() == 1) return tick(names[0]);
  if (names.size() == 2) return tick(names[0]) + " or " + tick(names[1]);
  std::string out = "one of ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += ", ";
    out += tick(names[i]);
  }
  return out;
}

std::string invalid_type(std::string_view found, std::string_view what) {
  return "invalid type: " + std::string(found) + ", expected " + std::string(what);
}

std::string invalid_value(std::string_view found, std::string_view what) {
  return "invalid value: " + std::string(found) + ", expected " + std::string(what);
}

// The position counts from zero, so it equals the number of elements found: a pair read from [5]
// fails at position 1 with "invalid length 1".
std::string invalid_length(std::size_t position, std::string_view what) {
  return "invalid length " + std::to_string(position) + ", expected " + std::string(what);
}

std::string missing_field(std::string_view key) {
  return "missing field `" + std::string(key) + "`";
}

std::string duplicate_field(std::string_view key) {
  return "duplicate field `" + std::string(key) + "`";
}

// The key comes from the input and so goes through echoed; the accepted keys are listed in full.
std::string unknown_field(std::string_view key, std::span<const std::string_view> keys) {
  std::string expected = keys.empty() ? "there are no fields" : "expected " + one_of(keys);
  return "unknown field `" + base::echoed(key) + "`, " + expected;
}

std::string unknown_variant(std::string_view word, std::span<const std::string_view> words) {
  std::string expected = words.empty() ? "there are no variants" : "expected " + one_of(words);
  return "unknown variant `" + base::echoed(word) + "`, " + expected;
}

}  // namespace quarl::json
