/*
 * Decodes a byte stream into valid UTF-8, holding back a character whose last bytes have not come
 * yet; push is called for each piece and finish once at the end.
 */
#include "llm/utf8_stream.h"

namespace quarl::llm::generate {

void Utf8Stream::push(std::string_view bytes, std::string& out) {
  pending_.append(bytes);
  const auto* p = reinterpret_cast<const unsigned char*>(pending_.data());
  const std::size_t n = pending_.size();
  std::size_t i = 0;
  constexpr std::string_view replacement = "\xEF\xBF\xBD";
  while (i < n) {
    const unsigned char lead = p[i];
    if (lead < 0x80) {
      out.push_back(static_cast<char>(lead));
      ++i;
      continue;
    }
    // The length of the sequence and the range of its second byte.
    std::size_t length = 0;
    // The narrowed ranges refuse overlong forms (after E0 and F0), surrogates (after ED) and
    // values above U+10FFFF (after F4).
    unsigned char low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    }
    // A stray continuation byte, C0, C1 or F5 and above cannot start a character, so it is
    // replaced alone.
    if (length == 0) {
      out.append(replacement);
      ++i;
      continue;
    }
    std::size_t good = 1;  // bytes of the sequence that are right so far
    while (good < length && i + good < n) {
      const unsigned char c = p[i + good];
      const unsigned char lo = good == 1 ? low : 0x80;
      const unsigned char hi = good == 1 ? high : 0xBF;
      if (c < lo || c > hi) break;
      ++good;
    }
    if (good == length) {
      out.append(pending_, i, length);
      i += length;
    } else if (i + good == n) {
      break;  // open: the next piece may finish it
    } else {
      out.append(replacement);
      // Skips only the bytes that fitted; the one that broke the sequence is read again as a
      // possible lead. E2 82 41 gives one U+FFFD, then "A".
      i += good;
    }
  }
  // What stays is at most three bytes, the start of one open character.
  pending_.erase(0, i);
}

void Utf8Stream::finish(std::string& out) {
  if (!pending_.empty()) out.append("\xEF\xBF\xBD");
  pending_.clear();
}

}  // namespace quarl::llm::generate
