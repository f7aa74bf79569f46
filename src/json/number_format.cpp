#include "json/number_format.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string_view>

namespace quarl::json {
namespace {

// Lays out shortest digits `digits` (no leading or trailing zeros) of a
// value digits × 10^k. Plain notation is kept while the decimal point falls
// within `max_whole` digits of the start, or at most `max_zeros` zeros follow
// "0."; beyond either an exponent is written.
std::string lay_out(bool negative, std::string_view digits, int k, int max_whole, int max_zeros) {
  const int length = static_cast<int>(digits.size());
  const int kk = length + k;  // 10^(kk-1) <= value < 10^kk
  std::string out;
  if (negative) out += '-';
  if (k >= 0 && kk <= max_whole) {
    out += digits;
    out.append(static_cast<std::size_t>(k), '0');
    out += ".0";
  } else if (kk > 0 && kk <= max_whole) {
    out += digits.substr(0, static_cast<std::size_t>(kk));
    out += '.';
    out += digits.substr(static_cast<std::size_t>(kk));
  } else if (kk <= 0 && kk > -max_zeros) {
    out += "0.";
    out.append(static_cast<std::size_t>(-kk), '0');
    out += digits;
  } else {
    out += digits[0];
    if (length > 1) {
      out += '.';
      out += digits.substr(1);
    }
    out += 'e';
    out += std::to_string(kk - 1);
  }
  return out;
}

template <class F>
std::string format_float(F v, int max_whole, int max_zeros) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  const bool negative = std::signbit(v);
  if (v == 0) return negative ? "-0.0" : "0.0";
  // Scientific form with no precision gives the shortest round-trip digits:
  // "d.ddde±XX".
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, std::fabs(v), std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
  const auto e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e)) {
    if (c != '.') digits += c;
  }
  const int exp10 = std::atoi(std::string(sci.substr(e + 1)).c_str());
  const int k = exp10 - static_cast<int>(digits.size()) + 1;
  return lay_out(negative, digits, k, max_whole, max_zeros);
}

}  // namespace

std::string format_f64(double v) { return format_float(v, 16, 5); }
std::string format_f32(float v) { return format_float(v, 13, 6); }

std::string format_integer(std::int64_t v) {
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, res.ptr);
}

std::string format_integer(std::uint64_t v) {
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, res.ptr);
}

}  // namespace quarl::json
