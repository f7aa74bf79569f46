/*
 * Pins the exact text of numbers in JSON output. The formatters are called directly for the digits
 * and layout of finite values, while whole vectors go through to_compact to show what the writer
 * makes of non-finite values and wide integers.
 */
#include "json/number_format.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "json/json.h"

namespace quarl::json {
namespace {

TEST(NumberFormat, DoublesTakeShortestDigitsInTheirLayout) {
  struct Case {
    double value;
    const char* text;
  };
  // The plain layout ends sooner for small values than for large ones: 1e15 is written out in full
  // and 1e16 is not, while 0.00001 stays plain and 0.000001 turns into 1e-6. 9007199254740993 is
  // 2^53 + 1, which no double holds, so the literal itself is already the even neighbour.
  const Case cases[] = {
      {3.0, "3.0"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {-2.5, "-2.5"},
      {0.1, "0.1"},
      {0.3, "0.3"},
      {1234.5, "1234.5"},
      {1e15, "1000000000000000.0"},  // 16 digits before the point stay plain
      {1e16, "1e16"},
      {1e21, "1e21"},
      {1.2345678901234568e17, "1.2345678901234568e17"},
      {9007199254740993.0, "9007199254740992.0"},
      {0.0001, "0.0001"},
      {0.00001, "0.00001"},  // up to four zeros after "0." stay plain
      {0.000001, "1e-6"},
      {1.5e-7, "1.5e-7"},
      {1.7976931348623157e308, "1.7976931348623157e308"},
      {5e-324, "5e-324"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_f64(c.value), c.text) << c.text;
  }
}

TEST(NumberFormat, FloatsUseTheShortestDigitsOfTheirOwnWidth) {
  struct Case {
    float value;
    const char* text;
  };
  // Widening 0.3f to a double first would give 0.30000001192092896. The layout limits differ from
  // those of doubles too: 1e13f already takes an exponent, and 0.000001f stays plain.
  const Case cases[] = {
      {0.3f, "0.3"},
      {1.0f, "1.0"},
      {16777216.0f, "16777216.0"},
      {1e12f, "1000000000000.0"},
      {1e13f, "1e13"},
      {0.000001f, "0.000001"},
      {1e-7f, "1e-7"},
      {3.4028235e38f, "3.4028235e38"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_f32(c.value), c.text) << c.text;
  }
}

TEST(NumberFormat, NonFiniteValuesAreWrittenAsNull) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(to_compact(std::vector<double>{nan, inf, -inf, 1.5}), "[null,null,null,1.5]");
  EXPECT_EQ(to_compact(std::vector<float>{std::numeric_limits<float>::infinity(), 0.3f}),
            "[null,0.3]");
  // The formatter itself still names these values; null appears when they pass through to_compact.
  EXPECT_EQ(format_f64(nan), "NaN");
  EXPECT_EQ(format_f64(-inf), "-inf");
}

TEST(NumberFormat, IntegersAreWrittenAtFullWidth) {
  EXPECT_EQ(to_compact(std::vector<std::int64_t>{std::numeric_limits<std::int64_t>::min(),
                                                 std::numeric_limits<std::int64_t>::max(), 0}),
            "[-9223372036854775808,9223372036854775807,0]");
  // The second number would come out as 9007199254740992 if integers passed through a double.
  EXPECT_EQ(to_compact(std::vector<std::uint64_t>{18446744073709551615u, 9007199254740993u}),
            "[18446744073709551615,9007199254740993]");
}

}  // namespace
}  // namespace quarl::json
