/*
 * Writes bytes as "%XX" where a part of an address requires it, and turns such escapes back into
 * bytes. in_set decides byte by byte, with the larger sets built on the smaller ones. Both
 * decoders share one loop and differ in what a malformed escape does.
 */
#include "url/percent.h"

#include "base/hex.h"

namespace quarl::url {

bool in_set(unsigned char b, EncodeSet set) {
  if (b < 0x20 || b > 0x7E) return true;
  switch (set) {
    case EncodeSet::c0_control: return false;
    case EncodeSet::fragment: return b == ' ' || b == '"' || b == '<' || b == '>' || b == '`';
    case EncodeSet::query: return b == ' ' || b == '"' || b == '#' || b == '<' || b == '>';
    case EncodeSet::special_query: return in_set(b, EncodeSet::query) || b == '\'';
    case EncodeSet::path:
      return in_set(b, EncodeSet::query) || b == '?' || b == '`' || b == '{' || b == '}';
    case EncodeSet::userinfo:
      return in_set(b, EncodeSet::path) || b == '/' || b == ':' || b == ';' || b == '=' ||
             b == '@' || (b >= '[' && b <= '^') || b == '|';
  }
  return true;
}

void encode_into(std::string& out, unsigned char b, EncodeSet set) {
  // "%" itself is in no set, so escapes already present in the text pass through unchanged.
  if (!in_set(b, set)) {
    out += static_cast<char>(b);
    return;
  }
  out += '%';
  out += base::UPPER_HEX_DIGITS[b >> 4];
  out += base::UPPER_HEX_DIGITS[b & 0xF];
}

void encode_into(std::string& out, std::string_view bytes, EncodeSet set) {
  for (char c : bytes) encode_into(out, static_cast<unsigned char>(c), set);
}

namespace {

// Decodes every well-formed escape; a malformed one stays as it is, unless
// `strict`, when it fails the whole text.
std::optional<std::string> decode(std::string_view text, bool strict) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%') {
      // Both digits must lie inside the text, so "%4" at the very end counts as malformed.
      const int hi = i + 2 < text.size() ? base::hex_value(text[i + 1]) : -1;
      const int lo = i + 2 < text.size() ? base::hex_value(text[i + 2]) : -1;
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        // Decoded output is not scanned again: "%2541" gives "%41", not "A".
        i += 2;
        continue;
      }
      if (strict) return std::nullopt;
    }
    out += text[i];
  }
  return out;
}

}  // namespace

// Without strict, decode has no path that returns nothing, so the result can be dereferenced
// directly.
std::string percent_decode(std::string_view text) { return *decode(text, false); }

std::optional<std::string> percent_decode_strict(std::string_view text) {
  return decode(text, true);
}

}  // namespace quarl::url
