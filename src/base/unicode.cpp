/*
 * Walks UTF-8 text by code point to trim, repair, read and lower-case it. Trimming and repair
 * share a local decoder, which also tells how many bytes an ill-formed sequence takes; next_char,
 * append_char and lower go through ICU. Trimming from the end finds each sequence's start by
 * stepping backwards, then decodes it forwards.
 */
#include "base/unicode.h"

#include <unicode/locid.h>
#include <unicode/stringpiece.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "base/utf8.h"

namespace quarl::unicode {
namespace {

struct Decoded {
  char32_t code;       // the code point, or BAD
  std::size_t length;  // bytes taken; for BAD, the ill-formed subpart
};
// Above U+10FFFF, so no decoded code point can equal it.
constexpr char32_t BAD = 0xFFFFFFFF;

bool in(unsigned char b, unsigned char lo, unsigned char hi) { return b >= lo && b <= hi; }

// Decodes the sequence at `i`, following the table of well-formed UTF-8
// byte sequences, so the second byte's range depends on the lead byte.
Decoded decode_at(std::string_view s, std::size_t i) {
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char b0 = byte(i);
  if (b0 < 0x80) return {b0, 1};
  std::size_t need;
  // The second byte's usual range; four lead bytes narrow it below, which rules out overlongs,
  // surrogates and values past U+10FFFF without a check afterwards.
  unsigned char lo = 0x80, hi = 0xBF;
  char32_t code;
  if (in(b0, 0xC2, 0xDF)) {
    need = 1;
    code = b0 & 0x1F;
  } else if (in(b0, 0xE0, 0xEF)) {
    need = 2;
    code = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    // ED A0 and up would encode the surrogates, from U+D800.
    if (b0 == 0xED) hi = 0x9F;
  } else if (in(b0, 0xF0, 0xF4)) {
    need = 3;
    code = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return {BAD, 1};
  }
  for (std::size_t k = 1; k <= need; ++k) {
    // A sequence cut off by the end is one ill-formed part: E2 82 at the end gives length 2.
    if (i + k >= s.size()) return {BAD, k};
    unsigned char b = byte(i + k);
    bool ok = k == 1 ? in(b, lo, hi) : in(b, 0x80, 0xBF);
    // The offending byte is not counted, so it is decoded afresh: E2 41 gives BAD of length 1,
    // then 'A'.
    if (!ok) return {BAD, k};
    // For E2 82 AC the code grows from 0x2 to 0x82 to 0x20AC.
    code = (code << 6) | (b & 0x3F);
  }
  return {code, need + 1};
}

// The code point that ends just before `end`, if the bytes there are UTF-8.
Decoded decode_before(std::string_view s, std::size_t end) {
  std::size_t start = end;
  // A sequence is at most 4 bytes: step back over continuation bytes.
  while (start > 0 && end - start < 4) {
    --start;
    if ((static_cast<unsigned char>(s[start]) & 0xC0) != 0x80) break;
  }
  Decoded d = decode_at(s, start);
  // The sequence must reach `end` exactly: in 41 80, the 41 decodes alone and leaves a stray 80,
  // so the answer is BAD.
  if (d.code == BAD || start + d.length != end) return {BAD, 0};
  return d;
}

}  // namespace

bool valid_utf8(std::string_view s) { return base::valid_utf8(s); }

bool is_blank(std::string_view s) { return trim(s).empty(); }

std::string lossy_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    Decoded d = decode_at(s, i);
    if (d.code == BAD) {
      // U+FFFD takes three bytes, so the result can outgrow the space reserved.
      out += "\xEF\xBF\xBD";
    } else {
      out.append(s.substr(i, d.length));
    }
    i += d.length;
  }
  return out;
}

// `i` must be below s.size(), as the ICU macro reads the first byte before it looks at the length.
char32_t next_char(std::string_view s, std::size_t& i) {
  // At most four bytes are looked at, so ICU's 32-bit offsets always fit.
  const std::int32_t avail = static_cast<std::int32_t>(std::min<std::size_t>(4, s.size() - i));
  std::int32_t pos = 0;
  UChar32 c = 0;
  U8_NEXT(reinterpret_cast<const std::uint8_t*>(s.data() + i), pos, avail, c);
  i += static_cast<std::size_t>(pos);
  return c < 0 ? U'\uFFFD' : static_cast<char32_t>(c);
}

// `c` must be a Unicode scalar value: the macro checks nothing, and a surrogate would come out as
// ill-formed UTF-8.
void append_char(std::string& out, char32_t c) {
  std::uint8_t buf[4];
  std::int32_t len = 0;
  U8_APPEND_UNSAFE(buf, len, static_cast<UChar32>(c));
  out.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(len));
}

std::string lower(std::string_view s) {
  icu::UnicodeString u =
      icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<std::int32_t>(s.size())));
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

bool is_white_space(char32_t c) {
  switch (c) {
    case 0x0009:
    case 0x000A:
    case 0x000B:
    case 0x000C:
    case 0x000D:
    case 0x0020:
    case 0x0085:
    case 0x00A0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000: return true;
    // Stops before U+200B, the zero width space, which lacks the property.
    default: return c >= 0x2000 && c <= 0x200A;
  }
}

std::string_view trim_start(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    Decoded d = decode_at(s, i);
    if (d.code == BAD || !is_white_space(d.code)) break;
    i += d.length;
  }
  return s.substr(i);
}

std::string_view trim_end(std::string_view s) {
  std::size_t end = s.size();
  while (end > 0) {
    Decoded d = decode_before(s, end);
    if (d.code == BAD || !is_white_space(d.code)) break;
    end -= d.length;
  }
  return s.substr(0, end);
}

std::string_view trim(std::string_view s) { return trim_end(trim_start(s)); }

}  // namespace quarl::unicode
