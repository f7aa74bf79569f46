/*
 * Turns a Range header into a plan: the whole file, one inclusive span of bytes, or a refusal.
 * range_value filters the raw header, and film_plan and recording_plan each read its text by their
 * own rules, sharing number for the digits. Headers they cannot use fall back to the whole file;
 * only film_plan refuses.
 */
#include "media/ranged/range_header.h"

#include <algorithm>
#include <limits>

#include "base/text.h"

namespace quarl::ranged {
namespace {

constexpr std::uint64_t MAX = std::numeric_limits<std::uint64_t>::max();

// Stops at MAX instead of wrapping, so a huge first byte cannot produce a span end that lies
// before it.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) { return a > MAX - b ? MAX : a + b; }

// The optional white space around a part of the header.
constexpr std::string_view BLANKS = " \t";

Plan range(std::uint64_t first, std::uint64_t last) {
  return {.kind = Plan::Kind::range, .first = first, .last = last};
}

constexpr Plan WHOLE{};
constexpr Plan REFUSED{.kind = Plan::Kind::unsatisfiable};

}  // namespace

// A value with a control character other than tab, or a byte above 0x7e, counts as no header at
// all.
std::optional<std::string_view> range_value(const framework::Headers& headers) {
  auto value = headers.get("Range");
  if (!value) return std::nullopt;
  for (unsigned char c : *value) {
    if (c != '\t' && (c < 0x20 || c > 0x7e)) return std::nullopt;
  }
  return value;
}

std::optional<std::uint64_t> number(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, so n never wraps: after 1844674407370955161 a final 5 still fits,
    // a 6 is refused.
    if (n > (MAX - digit) / 10) return std::nullopt;
    n = n * 10 + digit;
  }
  return n;
}

Plan film_plan(std::optional<std::string_view> value, std::uint64_t size) {
  if (!value) return WHOLE;
  std::string_view text = base::trim(*value, BLANKS);
  constexpr std::string_view unit = "bytes=";
  if (!text.starts_with(unit)) return WHOLE;
  text.remove_prefix(unit.size());
  if (text.find(',') != std::string_view::npos) return WHOLE;
  const auto dash = text.find('-');
  if (dash == std::string_view::npos) return WHOLE;
  const std::string_view first_text = base::trim(text.substr(0, dash), BLANKS);
  const std::string_view last_text = base::trim(text.substr(dash + 1), BLANKS);

  if (!first_text.empty()) {
    const auto first = number(first_text);
    if (!first) return WHOLE;
    // This also catches an empty file, so size - 1 below cannot wrap.
    if (*first >= size) return REFUSED;
    const std::uint64_t span_end = saturating_add(*first, FILM_SPAN);
    if (last_text.empty()) return range(*first, std::min(size, span_end) - 1);
    const auto last = number(last_text);
    if (!last || *last < *first) return WHOLE;
    return range(*first, std::min({*last, size - 1, span_end - 1}));
  }

  // A suffix: the last n bytes.
  const auto n = last_text.empty() ? std::nullopt : number(last_text);
  if (!n) return WHOLE;
  if (size == 0 || *n == 0) return REFUSED;
  // With 1000 bytes, "bytes=-200" starts at 800 and "bytes=-5000" at 0. The span limit then counts
  // from that start, so a long suffix may stop short of the file's end.
  const std::uint64_t first = *n > size ? 0 : size - *n;
  return range(first, std::min(size, saturating_add(first, FILM_SPAN)) - 1);
}

// Stricter than film_plan: blanks are not trimmed, and a suffix such as "bytes=-200" or a list of
// ranges fails in number and gets the whole file.
Plan recording_plan(std::optional<std::string_view> value, std::uint64_t size) {
  if (!value) return WHOLE;
  std::string_view text = *value;
  constexpr std::string_view unit = "bytes=";
  if (!text.starts_with(unit)) return WHOLE;
  text.remove_prefix(unit.size());
  const auto dash = text.find('-');
  if (dash == std::string_view::npos) return WHOLE;
  const auto first = number(text.substr(0, dash));
  if (!first) return WHOLE;
  const std::string_view last_text = text.substr(dash + 1);
  std::uint64_t last = 0;
  if (last_text.empty()) {
    const std::uint64_t end = std::min(saturating_add(*first, RECORDING_OPEN_SPAN), size);
    // An empty file gives an end of 0, which must not be decremented; the last byte of 0 then
    // fails the size test below.
    last = end == 0 ? 0 : end - 1;
  } else {
    const auto n = number(last_text);
    if (!n) return WHOLE;
    last = *n;
  }
  // A last byte past the end is not clamped: "bytes=0-1000" on 1000 bytes answers the whole file.
  if (*first > last || last >= size) return WHOLE;
  return range(*first, last);
}

}  // namespace quarl::ranged
