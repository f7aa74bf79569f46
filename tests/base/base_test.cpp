// The small helpers every subsystem shares: plain ids, hexadecimal text,
// ASCII trimming and comparing, UUIDs, and work shared over threads.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "base/ascii.h"
#include "base/hex.h"
#include "base/parallel.h"
#include "base/plain_id.h"
#include "base/text.h"
#include "base/uuid.h"

namespace quarl {
namespace {

TEST(PlainId, AcceptsOnlyShortAsciiWords) {
  struct Row {
    std::string id;
    bool want;
  };
  // Lengths 128 and 129 stand on either side of the limit, which is inclusive. The last row gives
  // its length, 3, because a plain literal would end at the NUL and arrive as "a", a good id.
  const Row rows[] = {
      {std::string(128, 'a'), true},
      {std::string(129, 'a'), false},
      {"", false},
      {"Az09-_", true},
      {"a.b", false},
      {"a b", false},
      {"\xc3\xa9", false},
      {"a/b", false},
      {std::string("a\0b", 3), false},
  };
  for (const Row& row : rows) EXPECT_EQ(base::plain_id(row.id), row.want) << row.id;
}

TEST(ToHex, TwoLowerCaseDigitsPerByte) {
  // 0 and 15 would come out as one digit each if the leading zero were dropped.
  const std::uint8_t bytes[] = {0, 15, 255};
  EXPECT_EQ(base::to_hex(bytes), "000fff");
  EXPECT_EQ(base::to_hex(std::string_view{}), "");
  EXPECT_EQ(base::to_hex(std::string_view("\x01\xab", 2)), "01ab");
}

TEST(HexValue, ReadsEveryDigitInEitherCaseAndNothingElse) {
  for (int i = 0; i < 16; ++i) {
    EXPECT_EQ(base::hex_value(base::HEX_DIGITS[i]), i);
    EXPECT_EQ(base::hex_value(base::UPPER_HEX_DIGITS[i]), i);
  }
  // The neighbours of each range, and a byte of UTF-8.
  for (char c : {'/', ':', '@', 'G', '`', 'g', ' ', '\0', '\xc3'}) {
    // Where char is signed, '\xc3' is negative, so a lookup that used it directly as an index
    // would read before its table.
    EXPECT_EQ(base::hex_value(c), -1) << int(c);
    EXPECT_FALSE(base::is_hex_digit(c)) << int(c);
  }
}

TEST(AsciiTrim, TakesOnlyTheGivenBytesAndOnlyAtTheEnds) {
  // The literal is in two pieces because a hex escape takes every hex digit after it: "\xa0a"
  // would be read as one escape, not as 0xA0 and the letter a.
  constexpr std::string_view NBSP_A_NBSP =
      "\xc2\xa0"
      "a\xc2\xa0";
  struct Row {
    std::string_view text, blanks, trim, start, end;
  };
  const Row rows[] = {
      {" \t\r\na b\v\f ", base::ASCII_SPACE, "a b", "a b\v\f ", " \t\r\na b"},
      {" \ta\t ", " ", "\ta\t", "\ta\t ", " \ta\t"},
      // No-break spaces are Unicode's white space, not ASCII's.
      {NBSP_A_NBSP, base::ASCII_SPACE, NBSP_A_NBSP, NBSP_A_NBSP, NBSP_A_NBSP},
      {" \t ", " \t", "", "", ""},
      {"", base::ASCII_SPACE, "", "", ""},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(base::trim(r.text, r.blanks), r.trim) << r.text;
    EXPECT_EQ(base::trim_start(r.text, r.blanks), r.start) << r.text;
    EXPECT_EQ(base::trim_end(r.text, r.blanks), r.end) << r.text;
  }
  // A slice of the text, never a copy.
  const std::string_view text = "  ab  ";
  // Two blanks are skipped, so the result must begin two bytes into the same buffer.
  EXPECT_EQ(base::trim(text).data(), text.data() + 2);
}

TEST(AsciiSameIgnoringCase, FoldsOnlyAsciiLetters) {
  EXPECT_TRUE(ascii::same_ignoring_case("Content-Type", "content-TYPE"));
  EXPECT_TRUE(ascii::same_ignoring_case("", ""));
  EXPECT_FALSE(ascii::same_ignoring_case("Content-Type", "Content-Typ"));
  EXPECT_FALSE(ascii::same_ignoring_case("[", "{"));  // 0x5B and 0x7B differ by 0x20 too
  EXPECT_FALSE(ascii::same_ignoring_case("\xc3\x89", "\xc3\xa9"));  // É and é
}

TEST(Uuid, VersionAndVariantBitsAndFormats) {
  auto u = uuid::new_v4();
  // The version is the high half of byte 6. In the hyphenated form that is character 14, after 8
  // digits, a hyphen, 4 digits and another hyphen.
  EXPECT_EQ(u[6] >> 4, 4);
  EXPECT_EQ(u[8] & 0xc0, 0x80);
  EXPECT_EQ(uuid::simple(u).size(), 32u);
  auto h = uuid::hyphenated(u);
  ASSERT_EQ(h.size(), 36u);
  EXPECT_EQ(h[8], '-');
  EXPECT_EQ(h[14], '4');
  EXPECT_NE(uuid::simple(uuid::new_v4()), uuid::simple(u));
}

TEST(ForEachIndex, RunsEveryStepOnceHoweverTheWorkIsSplit) {
  struct Row {
    std::size_t count, threads, block;
  };
  // The rows cover no work at all, fewer steps than threads, a short last block (7 is 3 + 3 + 1,
  // and 1000 is 62 blocks of 16 and one of 8), many threads on single steps, and a block size of
  // 0, which must still finish.
  for (Row row : {Row{0, 4, 8}, Row{1, 4, 8}, Row{7, 1, 3}, Row{1000, 4, 16}, Row{1000, 64, 1},
                  Row{5, 4, 0}}) {
    // One counter per index, so a skipped step shows as 0 and a repeated one as 2.
    std::vector<std::atomic<int>> runs(row.count);
    base::for_each_index(row.count, row.threads, row.block, [&](std::size_t i) { ++runs[i]; });
    for (std::size_t i = 0; i < row.count; ++i) {
      EXPECT_EQ(runs[i].load(), 1) << i << " of " << row.count << ", " << row.threads << " threads";
    }
  }
  EXPECT_GE(base::threads_for(4), 1u);
  EXPECT_LE(base::threads_for(4), 4u);
}

TEST(ForEachIndex, AThrowingStepReachesTheCallerAndNoFurtherBlockBegins) {
  // A plain counter is enough here, as this run asks for one thread.
  std::size_t ran = 0;
  auto step = [&](std::size_t i) {
    ++ran;
    if (i == 15) throw std::runtime_error("step 15");
  };
  EXPECT_THROW(base::for_each_index(100, 1, 10, step), std::runtime_error);
  // Step 15 lies in the second block, 10 to 19. Steps 0 to 15 make 16 runs; 16 to 19 and the later
  // blocks are not run.
  EXPECT_EQ(ran, 16u);
  std::atomic<int> seen{0};
  EXPECT_THROW(base::for_each_index(10'000, 4, 1,
                                    [&](std::size_t i) {
                                      ++seen;
                                      if (i == 10) throw std::runtime_error("step 10");
                                    }),
               std::runtime_error);
  // With four threads only a lower bound can be given: steps 0 to 10 have begun by the time step
  // 10 throws, while the other threads may have gone further.
  EXPECT_GE(seen.load(), 11);
}

}  // namespace
}  // namespace quarl
