/*
 * Reads a version text from the back: build metadata is cut off first, then the pre-release, and
 * the three numbers come last. Each piece is checked before the next cut, and text() joins the
 * parts in the opposite order, so an accepted text is written back exactly.
 */
#include "config/semver.h"

#include <charconv>

#include "base/ascii.h"

namespace quarl::config {
namespace {

using ascii::is_digit;
bool is_ident_char(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// A number with no leading zero (except "0" itself) that fits 64 bits.
bool parse_number(std::string_view s, std::uint64_t& out) {
  // The zero rule refuses "01" but takes "0"; the empty test catches "1..2".
  if (s.empty() || (s.size() > 1 && s[0] == '0')) return false;
  for (char c : s) {
    if (!is_digit(c)) return false;
  }
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  // A value past 64 bits sets ec, so it is refused, not wrapped.
  return ec == std::errc() && end == s.data() + s.size();
}

// Dot-separated identifiers of [0-9A-Za-z-]; in a pre-release a numeric
// identifier may not start with 0.
bool valid_identifiers(std::string_view s, bool pre) {
  if (s.empty()) return false;
  size_t start = 0;
  for (;;) {
    size_t dot = s.find('.', start);
    auto id = s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    // Catches a leading, doubled or trailing dot: after "a." start equals the size and substr
    // gives an empty piece.
    if (id.empty()) return false;
    bool numeric = true;
    for (char c : id) {
      if (!is_ident_char(c)) return false;
      numeric = numeric && is_digit(c);
    }
    if (pre && numeric && id.size() > 1 && id[0] == '0') return false;
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

}  // namespace

std::string SemVer::text() const {
  std::string s = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  if (!pre.empty()) s += "-" + pre;
  if (!build.empty()) s += "+" + build;
  return s;
}

std::expected<SemVer, std::string> parse_semver(std::string_view text) {
  auto failed = [&](std::string_view why) {
    return std::unexpected("invalid version \"" + std::string(text) + "\": " + std::string(why));
  };
  std::string_view rest = text;
  SemVer v;
  // Build metadata must go first because it may hold "-": in "1.0.0+a-b" the dash is no
  // pre-release mark.
  if (auto plus = rest.find('+'); plus != std::string_view::npos) {
    if (!valid_identifiers(rest.substr(plus + 1), false)) return failed("bad build metadata");
    v.build = rest.substr(plus + 1);
    rest = rest.substr(0, plus);
  }
  // Only the first dash splits, so "1.0.0-a-b" has the pre-release "a-b".
  if (auto dash = rest.find('-'); dash != std::string_view::npos) {
    if (!valid_identifiers(rest.substr(dash + 1), true)) return failed("bad pre-release");
    v.pre = rest.substr(dash + 1);
    rest = rest.substr(0, dash);
  }
  std::uint64_t* parts[] = {&v.major, &v.minor, &v.patch};
  for (int i = 0; i < 3; ++i) {
    size_t dot = i < 2 ? rest.find('.') : rest.size();
    if (dot == std::string_view::npos) return failed("expected major.minor.patch");
    if (!parse_number(rest.substr(0, dot), *parts[i])) return failed("expected major.minor.patch");
    rest = i < 2 ? rest.substr(dot + 1) : std::string_view();
  }
  return v;
}

}  // namespace quarl::config
