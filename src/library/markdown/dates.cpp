/*
 * Turns Unix milliseconds into the one date form notes are written with, and reads looser forms
 * back into milliseconds. Writing splits the time into a day count and a time of day, then turns
 * the days into a calendar date. Reading goes the other way: it cuts the text into date, clock and
 * zone, converts each to a number and adds them up. The functions share no state, and arithmetic
 * on numbers taken from the text is checked for overflow and answers none.
 */
#include "library/markdown/dates.h"

#include <charconv>
#include <vector>

#include "base/ascii.h"
#include "base/unicode.h"

namespace quarl::library::dates {
namespace {

constexpr std::int64_t DAYS_TO_UNIX_EPOCH = 719468;  // 0000-03-01 to 1970-01-01
constexpr std::int64_t DAYS_PER_ERA = 146097;        // 400 Gregorian years

// Rounds down where C++ division rounds toward zero: -1 / 1000 is 0 in C++ but -1 here. Times
// before 1970 need this, or the last millisecond of 1969 would fall in 1970.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

struct Civil {
  std::int64_t year;
  unsigned month;
  unsigned day;
};

// Day count since 1970-01-01 to a date, over 400-year eras counted from
// 0000-03-01 so that the leap day falls at the end of each year.
Civil civil_from_days(std::int64_t days) {
  const std::int64_t z = days + DAYS_TO_UNIX_EPOCH;  // |days| < 2^37: no overflow
  const std::int64_t era = floor_div(z, DAYS_PER_ERA);
  const std::int64_t doe = z - era * DAYS_PER_ERA;                                 // [0, 146096]
  // The corrections take out the leap days before dividing by 365. On the last day of an era,
  // 146096 becomes 146096 - 100 + 4 - 1 = 145999, which gives year 399; a plain division would
  // give 400.
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;  // [0, 399]
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);                // [0, 365]
  // Months count from March as 0, and five months from there have 153 days. Day 30 gives 152 / 153
  // = 0, so March 31; day 31 gives 157 / 153 = 1, so April 1.
  const std::int64_t mp = (5 * doy + 2) / 153;                                     // [0, 11]
  const unsigned day = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
  const unsigned month = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
  // January and February close the year that began the March before, so the calendar year is one
  // higher.
  const std::int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  return {year, month, day};
}

// The inverse, with every step checked: the year is unbounded in the text.
std::optional<std::int64_t> days_from_civil(std::int64_t year, std::int64_t month,
                                            std::int64_t day) {
  std::int64_t y;
  if (__builtin_sub_overflow(year, month <= 2 ? 1 : 0, &y)) return std::nullopt;
  const std::int64_t era = floor_div(y, 400);
  const std::int64_t yoe = y - era * 400;  // [0, 399]
  // A day past the month's end runs on into the next month by plain addition, so February 30, 2023
  // is counted as March 2. The caller must have checked that the month is 1 to 12.
  const std::int64_t doy = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  std::int64_t days;
  if (__builtin_mul_overflow(era, DAYS_PER_ERA, &days)) return std::nullopt;
  if (__builtin_add_overflow(days, doe - DAYS_TO_UNIX_EPOCH, &days)) return std::nullopt;
  return days;
}

// Pads with zeros up to `width`; a longer number is written in full. The value must not be
// negative, as the zeros would land before its sign. The buffer holds any 64-bit number, so the
// conversion cannot fail.
void append_padded(std::string& out, std::int64_t value, int width) {
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  (void)ec;
  for (int n = static_cast<int>(end - buf); n < width; ++n) out += '0';
  out.append(buf, end);
}

// A signed decimal: an optional sign, then ASCII digits only.
std::optional<std::int64_t> read_int(std::string_view s) {
  if (!s.empty() && s.front() == '+') {
    s.remove_prefix(1);
    // Without this, "+-5" would lose its plus and be read as -5.
    if (!s.empty() && s.front() == '-') return std::nullopt;
  }
  if (s.empty()) return std::nullopt;
  std::int64_t v = 0;
  // from_chars takes a "-" but no "+", no blanks, and refuses a value that
  // does not fit.
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// Gives at least one piece, an empty one for empty text, so callers may use the first piece
// unchecked. Neighbouring separators give empty pieces.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  for (;;) {
    std::size_t at = s.find(sep);
    out.push_back(s.substr(0, at));
    if (at == std::string_view::npos) return out;
    s.remove_prefix(at + 1);
  }
}

using ascii::is_digit;

// Seconds to add to a local clock to get UTC, for the zone text starting
// at its sign ("+02:00", "-0500", "+02").
std::int64_t zone_correction(std::string_view zone) {
  // Only the digits count, so "+02:00" and "+0200" both become "0200". That is 7200 seconds,
  // answered as -7200 because a zone ahead of UTC must be taken back.
  std::string digits;
  for (char c : zone.substr(1)) {
    if (is_digit(c)) digits += c;
  }
  std::int64_t hours = 0, minutes = 0;
  if (digits.size() >= 2) hours = (digits[0] - '0') * 10 + (digits[1] - '0');
  if (digits.size() >= 4) minutes = (digits[2] - '0') * 10 + (digits[3] - '0');
  const std::int64_t amount = hours * 3600 + minutes * 60;
  return zone.front() == '+' ? -amount : amount;
}

struct Clock {
  std::int64_t seconds = 0;  // hours, minutes and seconds added up
  std::int64_t millis = 0;
};

// Empty hours count as 0, which makes a bare date midnight. Fields are not held to a clock's
// range: "25:00" gives 90000 seconds and so carries into the next day.
std::optional<Clock> read_clock(std::string_view clock) {
  std::vector<std::string_view> pieces = split(clock, ':');
  std::int64_t hours = 0, minutes = 0, seconds = 0, millis = 0;
  if (!pieces[0].empty()) {
    auto h = read_int(pieces[0]);
    if (!h) return std::nullopt;
    hours = *h;
  }
  if (pieces.size() > 1) {
    auto m = read_int(pieces[1]);
    if (!m) return std::nullopt;
    minutes = *m;
  }
  if (pieces.size() > 2) {
    std::string_view sec = pieces[2];
    std::size_t dot = sec.find('.');
    auto s = read_int(sec.substr(0, dot));
    if (!s) return std::nullopt;
    seconds = *s;
    if (dot != std::string_view::npos) {
      // The added zeros guarantee three digits to read: ".5" becomes "5000" and gives 500, while
      // ".123456" gives 123 and the rest is not looked at.
      std::string frac = std::string(sec.substr(dot + 1)) + "000";
      for (int i = 0; i < 3; ++i) {
        if (!is_digit(frac[i])) return std::nullopt;
        millis = millis * 10 + (frac[i] - '0');
      }
    }
  }
  std::int64_t total, part;
  if (__builtin_mul_overflow(hours, 3600, &total)) return std::nullopt;
  if (__builtin_mul_overflow(minutes, 60, &part)) return std::nullopt;
  if (__builtin_add_overflow(total, part, &total)) return std::nullopt;
  if (__builtin_add_overflow(total, seconds, &total)) return std::nullopt;
  return Clock{total, millis};
}

}  // namespace

std::string date_text(std::int64_t ms) {
  // Remainders first: secs * 1000 would overflow at the lowest time.
  std::int64_t millis = ms % 1000;
  // Keeps the remainder in 0 to 999 to match the rounded-down seconds: -1 ms is second -1 plus 999
  // ms, written as 1969-12-31T23:59:59.999Z.
  if (millis < 0) millis += 1000;
  const std::int64_t secs = floor_div(ms, 1000);
  std::int64_t of_day = secs % 86400;
  if (of_day < 0) of_day += 86400;
  const std::int64_t days = floor_div(secs, 86400);
  const Civil c = civil_from_days(days);

  std::string out;
  if (c.year < 0) {
    out += '-';
    // The magnitude of any year reached from 64-bit milliseconds fits.
    append_padded(out, -c.year, 4);
  } else {
    append_padded(out, c.year, 4);
  }
  out += '-';
  append_padded(out, c.month, 2);
  out += '-';
  append_padded(out, c.day, 2);
  out += 'T';
  append_padded(out, of_day / 3600, 2);
  out += ':';
  append_padded(out, of_day / 60 % 60, 2);
  out += ':';
  append_padded(out, of_day % 60, 2);
  out += '.';
  append_padded(out, millis, 3);
  out += 'Z';
  return out;
}

std::optional<std::int64_t> parse_date(std::string_view input) {
  const std::string_view s = unicode::trim(input);

  const std::size_t sep = s.find_first_of("T ");
  const std::string_view date = s.substr(0, sep);
  const std::string_view time =
      sep == std::string_view::npos ? std::string_view() : s.substr(sep + 1);

  if (date.starts_with('-')) return std::nullopt;
  std::vector<std::string_view> parts = split(date, '-');
  if (parts.size() < 3 || parts[1].empty() || parts[2].empty()) return std::nullopt;
  auto year = read_int(parts[0]);
  auto month = read_int(parts[1]);
  auto day = read_int(parts[2]);
  if (!year || !month || !day) return std::nullopt;
  if (*month < 1 || *month > 12 || *day < 1 || *day > 31) return std::nullopt;
  auto days = days_from_civil(*year, *month, *day);
  if (!days) return std::nullopt;

  // A "-" near the start of the clock is the minutes' own separator or a
  // sign, not a zone: a zone needs at least "hh:mm:" before it.
  std::size_t zone_at = time.find_first_of("Z+");
  if (zone_at == std::string_view::npos) {
    std::size_t minus = time.rfind('-');
    if (minus != std::string_view::npos && minus >= 6) zone_at = minus;
  }
  std::int64_t correction = 0;
  std::string_view clock = time;
  if (zone_at != std::string_view::npos) {
    clock = time.substr(0, zone_at);
    // The slice starts at the sign, which decides the direction of the correction.
    if (time[zone_at] != 'Z') correction = zone_correction(time.substr(zone_at));
  }
  auto c = read_clock(clock);
  if (!c) return std::nullopt;

  std::int64_t total;
  if (__builtin_mul_overflow(*days, 86400, &total)) return std::nullopt;
  if (__builtin_add_overflow(total, c->seconds, &total)) return std::nullopt;
  if (__builtin_add_overflow(total, correction, &total)) return std::nullopt;
  if (__builtin_mul_overflow(total, 1000, &total)) return std::nullopt;
  // The milliseconds count forward before 1970 too, mirroring date_text: second -1 with 999 ms
  // gives -1000 + 999 = -1.
  if (__builtin_add_overflow(total, c->millis, &total)) return std::nullopt;
  return total;
}

}  // namespace quarl::library::dates
