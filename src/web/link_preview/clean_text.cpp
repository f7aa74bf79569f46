/*
 * Turns text taken from a document into one short line. Character references are decoded over the
 * whole text first, so white space written as a reference collapses like any other and the length
 * limit counts decoded characters. A single pass then joins the words and notes where a cut would
 * fall, which is used only if the text proves too long.
 */
#include "web/link_preview/clean_text.h"

#include <array>
#include <cstdint>
#include <optional>
#include <utility>

#include "base/ascii.h"
#include "base/hex.h"
#include "base/unicode.h"

namespace quarl::link_preview {

namespace {

namespace text = unicode;

// "&" and up to 11 bytes after it must hold the ";".
constexpr std::size_t REFERENCE_WINDOW = 12;

constexpr std::array<std::pair<std::string_view, char32_t>, 10> NAMED{{
    {"lt", U'<'},
    {"gt", U'>'},
    {"amp", U'&'},
    {"quot", U'"'},
    {"apos", U'\''},
    {"#39", U'\''},
    {"nbsp", U' '},
    {"mdash", U'\u2014'},
    {"ndash", U'\u2013'},
    {"hellip", U'\u2026'},
}};

int digit_value(char c, int radix) {
  if (radix == 16) return base::hex_value(c);
  return ascii::is_digit(c) ? c - '0' : -1;
}

// The number of "#…" or "#x…": an optional "+", then at least one digit,
// all of it within 32 bits.
std::optional<std::uint32_t> number_of(std::string_view digits, int base) {
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : digits) {
    int d = digit_value(c, base);
    if (d < 0) return std::nullopt;
    n = n * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(d);
    // Checked after every digit, which keeps `n` below 2^32, so the next multiplication cannot
    // overflow 64 bits however many digits follow.
    if (n > 0xFFFFFFFFu) return std::nullopt;
  }
  return static_cast<std::uint32_t>(n);
}

std::optional<char32_t> reference(std::string_view name) {
  for (const auto& [n, c] : NAMED)
    if (n == name) return c;
  if (!name.starts_with('#')) return std::nullopt;
  std::optional<std::uint32_t> n;
  if (name.starts_with("#x") || name.starts_with("#X")) {
    n = number_of(name.substr(2), 16);
  } else {
    n = number_of(name.substr(1), 10);
  }
  // Surrogates and values above 0x10FFFF are not scalar values and have no UTF-8 form, so such a
  // reference stays as text.
  if (!n || *n > 0x10FFFF || (*n >= 0xD800 && *n <= 0xDFFF)) return std::nullopt;
  return static_cast<char32_t>(*n);
}

std::string decode_references(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    if (s[i] != '&') {
      out.push_back(s[i++]);
      continue;
    }
    // The window includes the "&" itself. For "&amp;" `end` is 4, the name is the 3 bytes between,
    // and `i` moves on by 5.
    const std::size_t end = s.substr(i, REFERENCE_WINDOW).find(';');
    if (end != std::string_view::npos) {
      if (auto c = reference(s.substr(i + 1, end - 1))) {
        text::append_char(out, *c);
        // Decoded output is not scanned again, so "&amp;lt;" becomes "&lt;" and not "<".
        i += end + 1;
        continue;
      }
    }
    // Only the "&" is copied, so a reference starting inside the window is still found: "&&lt;"
    // becomes "&<".
    out.push_back('&');
    ++i;
  }
  return out;
}

}  // namespace

std::string clean_text(std::string_view raw) {
  const std::string decoded = decode_references(raw);
  // The words, joined by single spaces, counted as they go.
  std::string out;
  out.reserve(decoded.size());
  std::size_t chars = 0;
  std::size_t cut_at = std::string::npos;  // the bytes of the first 299 characters
  bool gap = false;
  std::size_t i = 0;
  while (i < decoded.size()) {
    const char32_t c = text::next_char(decoded, i);
    if (text::is_white_space(c)) {
      gap = true;
      continue;
    }
    // A space is written only when another word follows, so none appears at either end.
    if (gap && !out.empty()) {
      if (++chars == MAX_CHARS) cut_at = out.size();
      out.push_back(' ');
    }
    gap = false;
    // On reaching the 300th character `out` still holds 299, and that size is the cut. A text of
    // exactly 300 is returned whole; one of 301 becomes 299 characters and "…", again 300.
    if (++chars == MAX_CHARS) cut_at = out.size();
    text::append_char(out, c);
  }
  if (chars <= MAX_CHARS) return out;
  // `cut_at` is set by now, because `chars` rises by one at a time and cannot pass MAX_CHARS
  // without equalling it. The 299th character may be a space, which is removed so that "…" follows
  // a word directly.
  out.resize(cut_at);
  while (out.ends_with(' ')) out.pop_back();
  out += "\u2026";
  return out;
}

}  // namespace quarl::link_preview
