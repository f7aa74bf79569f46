/*
 * Turns the host text of an address into one normal spelling, or gives the reason it has none.
 * parse_host picks the route: brackets go through parse_ipv6 and ipv6_text, opaque hosts are
 * checked and percent-encoded, and the rest is percent-decoded, mapped to ASCII and then checked
 * for forbidden bytes. A domain whose last label looks numeric must then pass as an IPv4 address.
 * The order counts, since decoding and mapping can produce bytes that the later checks refuse or
 * read as digits.
 */
#include "url/host.h"

#include <unicode/uidna.h>

#include <optional>
#include <vector>

#include "base/ascii.h"
#include "base/hex.h"
#include "url/percent.h"

namespace quarl::url {
namespace {

const std::string INVALID_DOMAIN = "invalid domain character";
const std::string INVALID_IPV4 = "invalid IPv4 address";
const std::string INVALID_IPV6 = "invalid IPv6 address";
const std::string INVALID_IDNA = "invalid international domain name";

using ascii::is_digit;
using base::hex_value;
using base::is_hex_digit;
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

bool forbidden_host(unsigned char c) {
  switch (c) {
    case 0x00:
    case '\t':
    case '\n':
    case '\r':
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|': return true;
    default: return false;
  }
}

// Applied after percent-decoding, so a "%" found here is left from a malformed escape or came from
// "%25".
bool forbidden_domain(unsigned char c) {
  return forbidden_host(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

// An empty text gives one empty part and a trailing dot gives an empty last one, so back() on the
// result is always valid.
std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    auto dot = s.find('.', start);
    parts.push_back(s.substr(start, dot == std::string_view::npos ? dot : dot - start));
    if (dot == std::string_view::npos) return parts;
    start = dot + 1;
  }
}

// One part of an IPv4 address: decimal, "0x" hex or leading-zero octal.
// Values past 2^32 are kept as 2^32, which every later check refuses.
std::optional<std::uint64_t> ipv4_number(std::string_view s) {
  if (s.empty()) return std::nullopt;
  unsigned radix = 10;
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    s.remove_prefix(2);
    radix = 16;
  } else if (s.size() >= 2 && s[0] == '0') {
    s.remove_prefix(1);
    radix = 8;
  }
  // A bare "0x" has no digits left at this point and so counts as 0.
  std::uint64_t value = 0;
  for (char c : s) {
    int digit = -1;
    if (radix == 16 && is_hex_digit(c)) digit = hex_value(c);
    if (radix != 16 && is_digit(c)) digit = c - '0';
    if (digit < 0 || static_cast<unsigned>(digit) >= radix) return std::nullopt;
    value = value * radix + static_cast<unsigned>(digit);
    // Capping at each step keeps the 64-bit value from overflowing however long the part is: 2^32
    // times 16 plus a digit still fits.
    if (value > 0xFFFFFFFFull) value = 0x100000000ull;
  }
  return value;
}

bool ends_in_number(std::string_view s) {
  auto parts = split_dots(s);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  std::string_view last = parts.back();
  if (last.empty()) return false;
  bool all_digits = true;
  for (char c : last) all_digits = all_digits && is_digit(c);
  // "08" is no valid octal number but is all digits, so such a host goes to parse_ipv4 and fails
  // there instead of passing as a domain.
  return all_digits || ipv4_number(last).has_value();
}

std::expected<std::string, std::string> parse_ipv4(std::string_view s) {
  auto parts = split_dots(s);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::unexpected(INVALID_IPV4);
  std::vector<std::uint64_t> numbers;
  for (auto part : parts) {
    auto n = ipv4_number(part);
    if (!n) return std::unexpected(INVALID_IPV4);
    numbers.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return std::unexpected(INVALID_IPV4);
  }
  // The last part fills all the bytes the earlier ones leave: with two parts its limit is 2^24,
  // with four it is 2^8. "127.1" thus becomes (127 << 24) + 1, written 127.0.0.1.
  if (numbers.back() >= (1ull << (8 * (5 - numbers.size())))) return std::unexpected(INVALID_IPV4);
  std::uint64_t address = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    if (!out.empty()) out += '.';
    out += std::to_string((address >> shift) & 0xFF);
  }
  return out;
}

// UTS #46 to ASCII as web addresses use it: hyphens and DNS lengths are
// not checked, joiners and bidirectional text are.
std::expected<std::string, std::string> domain_to_ascii(const std::string& domain) {
  bool plain = true;
  for (unsigned char c : domain) plain = plain && c < 0x80;
  if (plain) {
    std::string lowered;
    for (char c : domain) lowered += ascii_lower(c);
    bool punycode = false;
    // An ASCII label that starts with "xn--" still goes through ICU, which checks the encoded
    // name.
    for (auto label : split_dots(lowered)) punycode = punycode || label.starts_with("xn--");
    if (!punycode) return lowered;
  }
  UErrorCode status = U_ZERO_ERROR;
  UIDNA* idna =
      uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII |
                          UIDNA_NONTRANSITIONAL_TO_UNICODE,
                      &status);
  if (U_FAILURE(status)) return std::unexpected(INVALID_IDNA);
  std::string out(domain.size() * 2 + 64, '\0');
  UIDNAInfo info = UIDNA_INFO_INITIALIZER;
  auto convert = [&] {
    return uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()),
                                  out.data(), static_cast<int32_t>(out.size()), &info, &status);
  };
  int32_t length = convert();
  if (status == U_BUFFER_OVERFLOW_ERROR && length > 0) {
    // Some characters map to several: ask again with the room it needs.
    out.assign(static_cast<std::size_t>(length), '\0');
    // ICU does nothing when handed a failing status, so it must be cleared before the second call.
    status = U_ZERO_ERROR;
    info = UIDNA_INFO_INITIALIZER;
    length = convert();
  }
  uidna_close(idna);
  constexpr uint32_t NOT_CHECKED = UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN |
                                   UIDNA_ERROR_HYPHEN_3_4 | UIDNA_ERROR_EMPTY_LABEL |
                                   UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG;
  if (U_FAILURE(status) || (info.errors & ~NOT_CHECKED) != 0 || length <= 0) {
    return std::unexpected(INVALID_IDNA);
  }
  out.resize(static_cast<std::size_t>(length));
  return out;
}

}  // namespace

// Fills the pieces from the left and, at "::", notes in compress the index after the gap; the
// pieces from there on are moved to the right end once the text is read. The "::" itself takes up
// one piece, so it stands for at least one zero.
std::expected<Ipv6, std::string> parse_ipv6(std::string_view in) {
  Ipv6 address{};
  std::size_t piece = 0;
  std::optional<std::size_t> compress;
  std::size_t p = 0;
  auto at = [&](std::size_t i) -> char { return i < in.size() ? in[i] : '\0'; };
  const auto fail = std::unexpected(INVALID_IPV6);

  if (at(p) == ':') {
    if (at(p + 1) != ':') return fail;
    p += 2;
    compress = ++piece;
  }
  while (p < in.size()) {
    if (piece == 8) return fail;
    if (in[p] == ':') {
      if (compress) return fail;
      ++p;
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    std::size_t length = 0;
    // Stops after four digits; a fifth is neither a colon nor the end of the text and fails below.
    while (length < 4 && p < in.size() && is_hex_digit(in[p])) {
      value = value * 16 + static_cast<unsigned>(hex_value(in[p]));
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      // The last 32 bits written as an IPv4 address.
      if (length == 0) return fail;
      // The digits were read as hex, so step back and read them again as decimal. The IPv4 form
      // fills two pieces, hence at most six may come before it.
      p -= length;
      if (piece > 6) return fail;
      int seen = 0;
      while (p < in.size()) {
        std::optional<unsigned> part;
        if (seen > 0) {
          if (in[p] == '.' && seen < 4) {
            ++p;
          } else {
            return fail;
          }
        }
        if (!is_digit(at(p))) return fail;
        while (p < in.size() && is_digit(in[p])) {
          const unsigned digit = static_cast<unsigned>(in[p] - '0');
          if (!part) {
            part = digit;
          } else if (*part == 0) {
            // A leading zero is refused: "0" passes, "01" does not.
            return fail;
          } else {
            part = *part * 10 + digit;
          }
          if (*part > 255) return fail;
          ++p;
        }
        // Two decimal parts share one piece: 192 then 168 gives 0xC0 * 0x100 + 0xA8 = 0xC0A8.
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + *part);
        ++seen;
        if (seen == 2 || seen == 4) ++piece;
      }
      if (seen != 4) return fail;
      break;
    }
    if (at(p) == ':') {
      ++p;
      if (p >= in.size()) return fail;
    } else if (p < in.size()) {
      return fail;
    }
    address[piece++] = static_cast<std::uint16_t>(value);
  }
  if (compress) {
    // "1::2" arrives with compress 2 and piece 3, so one swap moves the 2 from index 2 to index 7
    // and leaves zeros between. Working from the right keeps the moved pieces in order.
    std::size_t swaps = piece - *compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[*compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return fail;
  }
  return address;
}

std::string ipv6_text(const Ipv6& a) {
  // The first longest run of zero pieces, if it is two or longer.
  std::optional<std::size_t> compress;
  // Starting at 1 with a strict comparison leaves a lone zero written out and lets the first of
  // equally long runs win.
  std::size_t best = 1;
  for (std::size_t i = 0; i < 8;) {
    if (a[i] != 0) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < 8 && a[j] == 0) ++j;
    if (j - i > best) {
      best = j - i;
      compress = i;
    }
    i = j;
  }
  std::string out;
  for (std::size_t i = 0; i < 8; ++i) {
    if (compress && i == *compress) {
      // Past the start, the piece before has already written one of the two colons.
      out += i == 0 ? "::" : ":";
      i += best - 1;
      continue;
    }
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
      const unsigned digit = (a[i] >> shift) & 0xF;
      // Leading zeros are dropped, but the last digit is written even when it is zero, so a zero
      // piece reads "0".
      if (digit != 0 || started || shift == 0) {
        out += base::HEX_DIGITS[digit];
        started = true;
      }
    }
    if (i != 7) out += ':';
  }
  return out;
}

std::expected<std::string, std::string> parse_host(std::string_view input, bool opaque) {
  if (input.starts_with('[')) {
    if (!input.ends_with(']') || input.size() < 2) return std::unexpected(INVALID_IPV6);
    auto address = parse_ipv6(input.substr(1, input.size() - 2));
    if (!address) return std::unexpected(address.error());
    return "[" + ipv6_text(*address) + "]";
  }
  if (opaque) {
    for (unsigned char c : input) {
      if (forbidden_host(c)) return std::unexpected(INVALID_DOMAIN);
    }
    std::string out;
    encode_into(out, input, EncodeSet::c0_control);
    return out;
  }
  if (input.empty()) return std::unexpected(std::string("empty host"));
  auto ascii = domain_to_ascii(percent_decode(input));
  if (!ascii) return ascii;
  if (ascii->empty()) return std::unexpected(INVALID_IDNA);
  for (unsigned char c : *ascii) {
    if (forbidden_domain(c)) return std::unexpected(INVALID_DOMAIN);
  }
  if (ends_in_number(*ascii)) return parse_ipv4(*ascii);
  return ascii;
}

}  // namespace quarl::url
