/*
 * Turns bytes into base64 text and back. Encoding reads three bytes as one 24-bit number and cuts
 * it into four 6-bit symbols, padding what is left over. Decoding first checks the length, the
 * padding and every symbol, so its second pass can look values up without testing them; only the
 * leftover bits are checked after that.
 */
#include "crypto/base64/base64.h"

#include <array>
#include <cstdint>
#include <cstdio>

namespace quarl::base64 {
namespace {

constexpr std::string_view ALPHABET =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::uint8_t NOT_A_SYMBOL = 0xFF;

// The reverse of ALPHABET, built at compile time with a slot for every byte value. Symbols map to
// 0 to 63, so 0xFF cannot be mistaken for one.
constexpr std::array<std::uint8_t, 256> VALUES = [] {
  std::array<std::uint8_t, 256> v{};
  v.fill(NOT_A_SYMBOL);
  for (std::size_t i = 0; i < ALPHABET.size(); ++i)
    v[static_cast<unsigned char>(ALPHABET[i])] = static_cast<std::uint8_t>(i);
  return v;
}();

std::string at(std::string_view what, std::size_t offset) {
  return std::string(what) + " at offset " + std::to_string(offset);
}

std::string not_in_alphabet(unsigned char byte, std::size_t offset) {
  char hex[8];
  std::snprintf(hex, sizeof hex, "0x%02x", byte);
  return at("byte " + std::string(hex), offset) + " is not in the base64 alphabet";
}

}  // namespace

std::string encode(std::string_view bytes) {
  std::string out;
  // Rounds up to whole groups: 4 bytes reserve (4 + 2) / 3 * 4 = 8 characters.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // The casts through unsigned char keep a byte of 0x80 or more from being sign-extended over
    // its neighbours. "Man" is 0x4d616e and gives "TWFu".
    const std::uint32_t n = static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << 16 |
                            static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + 1]))
                                << 8 |
                            static_cast<unsigned char>(bytes[i + 2]);
    out += ALPHABET[n >> 18];
    out += ALPHABET[(n >> 12) & 63];
    out += ALPHABET[(n >> 6) & 63];
    out += ALPHABET[n & 63];
  }
  const std::size_t left = bytes.size() - i;
  if (left > 0) {
    // One byte left gives two symbols and "==", two give three and "=": "M" becomes "TQ==".
    std::uint32_t n = static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << 16;
    if (left == 2) n |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8;
    out += ALPHABET[n >> 18];
    out += ALPHABET[(n >> 12) & 63];
    out += left == 2 ? ALPHABET[(n >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

std::expected<std::string, std::string> decode(std::string_view text) {
  if (text.size() % 4 != 0)
    return std::unexpected(at("padding is missing", text.size()) +
                           " (the length is not a multiple of 4)");
  // The padding, if any, is the last one or two characters; anywhere else
  // an "=" is simply not in the alphabet.
  std::size_t padding = 0;
  // A text that is not empty has at least four characters here, so looking two back stays in
  // range.
  if (!text.empty() && text.back() == '=') padding = text[text.size() - 2] == '=' ? 2 : 1;
  const std::size_t symbols = text.size() - padding;
  for (std::size_t i = 0; i < symbols; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (VALUES[c] != NOT_A_SYMBOL) continue;
    // At most two "=" count as padding, so "A===" is refused here at offset 1.
    if (c == '=') return std::unexpected(at("padding is out of place", i));
    return std::unexpected(not_in_alphabet(c, i));
  }

  std::string out;
  out.reserve(text.size() / 4 * 3);
  std::uint32_t bits = 0;
  int held = 0;
  for (std::size_t i = 0; i < symbols; ++i) {
    // Old bits are never cleared: they shift out at the top, and the mask below picks just the
    // eight wanted. Over one group held runs 6, 4, 2, 0.
    bits = bits << 6 | VALUES[static_cast<unsigned char>(text[i])];
    held += 6;
    if (held >= 8) {
      held -= 8;
      out += static_cast<char>((bits >> held) & 0xFF);
    }
  }
  // One symbol before the padding leaves 2 or 4 bits over: they must be
  // zero, or another text would decode to the same bytes.
  if ((bits & ((1u << held) - 1)) != 0)
    return std::unexpected(at("the last symbol has bits set past the data", symbols - 1));
  return out;
}

}  // namespace quarl::base64
