/*
 * Checks the conversion between signed 64-bit milliseconds since 1970 in UTC and date text, in
 * both directions. date_text writes one fixed form, while parse_date also takes shorter clocks,
 * zone offsets and surrounding blanks, and answers nullopt for what it refuses. The tables fix
 * exact results on each side, including the ends of the 64-bit range. A final loop joins the two
 * functions by parsing what was just written.
 */
#include "library/markdown/dates.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

namespace quarl::library::dates {
namespace {

constexpr std::int64_t LARGEST = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t SMALLEST = std::numeric_limits<std::int64_t>::min();

TEST(DateText, WritesUtcWithMillisecondsAndZ) {
  // Negative values count back from 1970, so -1 is the last millisecond of 1969. Years have at
  // least four digits and grow when needed, and the year before 0000 gets a minus sign. The two
  // extremes show that the writer must not overflow on its way to the calendar fields.
  struct Case {
    std::int64_t ms;
    const char* text;
  } cases[] = {
      {0, "1970-01-01T00:00:00.000Z"},
      {-1, "1969-12-31T23:59:59.999Z"},
      {1789381930123, "2026-09-14T10:32:10.123Z"},
      {1709164800000, "2024-02-29T00:00:00.000Z"},
      {-62167219200000, "0000-01-01T00:00:00.000Z"},
      {-62167305600000, "-0001-12-31T00:00:00.000Z"},
      {253402300800000, "10000-01-01T00:00:00.000Z"},
      {LARGEST, "292278994-08-17T07:12:55.807Z"},
      {SMALLEST, "-292275055-05-16T16:47:04.192Z"},
  };
  for (const Case& c : cases) EXPECT_EQ(date_text(c.ms), c.text) << c.ms;
}

TEST(ParseDate, ReadsTheWrittenFormAndLooserOnes) {
  const std::int64_t day = 1709251200000;  // 2024-03-01T00:00:00Z
  // 10:30 is 37,800 seconds, or 37,800,000 ms after midnight. The zone cases reuse this instant:
  // 12:30 at +02:00 and 05:30 at -05:00 both have to land on it.
  const std::int64_t at_1030 = day + (10 * 3600 + 30 * 60) * 1000LL;
  // Clock parts are added up without a range check: 25:61:61 is 93,721 seconds, which ends at
  // 02:02:01 the next day. Days are checked against 1 to 31 but not against the month, so
  // 2024-04-31 becomes May 1, while day 32 is refused. Fraction digits past the third are dropped,
  // not rounded.
  struct Case {
    const char* text;
    std::optional<std::int64_t> ms;
  } cases[] = {
      {"2026-09-14T10:32:10.123Z", 1789381930123},
      {"1970-01-01T00:00:00.000Z", 0},
      {"1969-12-31T23:59:59.999Z", -1},
      // A date alone, or with an empty clock, is midnight UTC.
      {"2024-03-01", day},
      {"2024-03-01T", day},
      {"2024-03-01TZ", day},
      {"2024-03-01-whatever", day},
      {" \t2024-03-01\xC2\xA0\xE3\x80\x80", day},  // Unicode blanks trimmed
      // The clock, piece by piece.
      {"2024-03-01T10", day + 10 * 3600 * 1000LL},
      {"2024-03-01T10:30", at_1030},
      {"2024-03-01 10:30", at_1030},
      {"2024-03-01T10:30:15", at_1030 + 15000},
      {"2024-03-01T10:30:15:", at_1030 + 15000},
      {"2024-03-01T10:30:15.", at_1030 + 15000},
      {"2024-03-01T10:30:15.5", at_1030 + 15500},
      {"2024-03-01T10:30:15.123456", at_1030 + 15123},
      {"2024-03-01T:30", day + 30 * 60 * 1000LL},
      {"2024-03-01T25:61:61", day + (25 * 3600 + 61 * 60 + 61) * 1000LL},
      // Zones.
      {"2024-03-01T12:30:00+02:00", at_1030},
      {"2024-03-01T12:30:00+0200", at_1030},
      {"2024-03-01T12:30:00+02", at_1030},
      {"2024-03-01T10:30:00+2", at_1030},
      {"2024-03-01T05:30:00-05:00", at_1030},
      {"2024-03-01T10:30:00Zjunk", at_1030},
      {"2024-03-01T+-5", day},  // one digit of zone is no offset
      {"2024-03-01T12:00+02:30", day + (9 * 3600 + 30 * 60) * 1000LL},
      // Days past the month's end count on.
      {"2024-04-31", 1714521600000},
      {"2023-02-30", 1677715200000},
      {"2024-02-30", day},
      {"2024-02-29", 1709164800000},
      // Refused.
      {"", std::nullopt},
      {"2024-03", std::nullopt},
      {"2024--01", std::nullopt},
      {"2024-03-", std::nullopt},
      {"-2024-03-01", std::nullopt},
      {"2024/03/01", std::nullopt},
      {"2024-03-01t10:30", std::nullopt},
      {"2024-00-10", std::nullopt},
      {"2024-13-10", std::nullopt},
      {"2024-01-00", std::nullopt},
      {"2024-01-32", std::nullopt},
      {"2024-x1-01", std::nullopt},
      {"2024-03-01T10:", std::nullopt},
      {"2024-03-01T10:30:", std::nullopt},
      {"2024-03-01T10:30-05:00", std::nullopt},  // "-" at index 5 is no zone
      {"2024-03-01T10:30:15.1x", std::nullopt},
      {"2024-03-01T10:30:.5", std::nullopt},
      {"2024-03-01 10:30 +02:00", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_date(c.text), c.ms) << '"' << c.text << '"';
}

TEST(ParseDate, AnswersNoneWhereMillisecondsLeaveSixtyFourBits) {
  EXPECT_EQ(parse_date("292278994-08-17T07:12:55.807Z"), LARGEST);
  // The first text is one millisecond past the largest value. In others the number itself fits 64
  // bits but overflows once scaled to milliseconds, so the multiplications and additions need
  // checking as well as the digits.
  const char* too_far[] = {
      "292278994-08-17T07:12:55.808Z",
      "292278994-08-17T07:12:56Z",
      "99999999999999-01-01",
      "9223372036854775807-01-01",
      "9223372036854775807-12-31T23:59:59Z",
      "99999999999999999999-01-01",  // the year itself does not fit
      "2024-03-01T9223372036854775807",
      "2024-03-01T00:9223372036854775807",
      "2024-03-01T00:00:9223372036854775807",
  };
  for (const char* t : too_far) EXPECT_EQ(parse_date(t), std::nullopt) << t;
}

TEST(ParseDate, ReadsBackEveryTextWrittenFromYearZeroOn) {
  // The range starts at year 0 because a text with a leading minus, which date_text writes for
  // earlier years, is refused by parse_date.
  const std::int64_t year_zero = -62167219200000;
  std::uint64_t x = 88172645463325252ull;
  for (int i = 0; i < 2000; ++i) {
    // A xorshift step from a fixed seed gives the same values on each run, so a failure can be
    // repeated. The seed must not be zero, since zero would stay zero.
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    // Spread over years 0 to about 12000, plus the edges.
    std::int64_t ms = year_zero + static_cast<std::int64_t>(x % 440'000'000'000'000ull);
    if (i == 0) ms = year_zero;
    if (i == 1) ms = LARGEST;
    ASSERT_EQ(parse_date(date_text(ms)), ms) << date_text(ms);
  }
}

}  // namespace
}  // namespace quarl::library::dates
