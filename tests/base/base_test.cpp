// The small helpers every subsystem shares: plain ids, hexadecimal text and
// UUIDs.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "base/hex.h"
#include "base/plain_id.h"
#include "base/uuid.h"

namespace quarl {
namespace {

TEST(PlainId, AcceptsOnlyShortAsciiWords) {
  struct Row {
    std::string id;
    bool want;
  };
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
  const std::uint8_t bytes[] = {0, 15, 255};
  EXPECT_EQ(base::to_hex(bytes), "000fff");
  EXPECT_EQ(base::to_hex(std::string_view{}), "");
  EXPECT_EQ(base::to_hex(std::string_view("\x01\xab", 2)), "01ab");
}

TEST(Uuid, VersionAndVariantBitsAndFormats) {
  auto u = uuid::new_v4();
  EXPECT_EQ(u[6] >> 4, 4);
  EXPECT_EQ(u[8] & 0xc0, 0x80);
  EXPECT_EQ(uuid::simple(u).size(), 32u);
  auto h = uuid::hyphenated(u);
  ASSERT_EQ(h.size(), 36u);
  EXPECT_EQ(h[8], '-');
  EXPECT_EQ(h[14], '4');
  EXPECT_NE(uuid::simple(uuid::new_v4()), uuid::simple(u));
}

}  // namespace
}  // namespace quarl
