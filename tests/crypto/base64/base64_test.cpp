// The strict base64 codec: only the one canonical text of some bytes reads,
// and a refusal says what is wrong and where.
#include "crypto/base64/base64.h"

#include <gtest/gtest.h>

#include <string>

namespace quarl::base64 {
namespace {

// Refusals are compared by their full sentence, so the order of the decoder's checks is fixed too:
// the length is judged first, then the symbols.
TEST(Base64, DecodesOnlyCanonicalPaddedText) {
  struct Case {
    // A std::string, not a C string, so that rows can hold null bytes; those are built with an
    // explicit length.
    std::string text;
    std::expected<std::string, std::string> want;
  };
  using std::unexpected;
  // In "AB==" the symbols are 0 and 1, giving 12 bits of which 8 are data; the 4 left over are
  // 0001, not zero, so offset 1 is refused. "UklG Rg==" has 9 characters and fails on length
  // before its space is seen, while the 8 characters of "UklG\nRg=" get as far as the bad byte.
  const Case cases[] = {
      {"", ""},
      {"AA==", std::string(1, '\0')},
      {"UklGRg==", "RIFF"},
      {"UklGRgA=", std::string("RIFF\0", 5)},
      {"UklGRgAA", std::string("RIFF\0\0", 6)},
      {"+/+/", "\xfb\xff\xbf"},
      {"AA", unexpected("padding is missing at offset 2 (the length is not a multiple of 4)")},
      {"UklGRg", unexpected("padding is missing at offset 6 (the length is not a multiple of 4)")},
      {"AB==", unexpected("the last symbol has bits set past the data at offset 1")},
      {"AAB=", unexpected("the last symbol has bits set past the data at offset 2")},
      {"UklG Rg==",
       unexpected("padding is missing at offset 9 (the length is not a multiple of 4)")},
      {"Ukl Rg==", unexpected("byte 0x20 at offset 3 is not in the base64 alphabet")},
      {"UklG\nRg=", unexpected("byte 0x0a at offset 4 is not in the base64 alphabet")},
      {" AA=", unexpected("byte 0x20 at offset 0 is not in the base64 alphabet")},
      {"AA==AA==", unexpected("padding is out of place at offset 2")},
      {"A===", unexpected("padding is out of place at offset 1")},
      {"====", unexpected("padding is out of place at offset 0")},
      {"AA=A", unexpected("padding is out of place at offset 2")},
      {"AA-_", unexpected("byte 0x2d at offset 2 is not in the base64 alphabet")},
      {"data:audio/wav;base64,UklGRg==",
       unexpected("padding is missing at offset 30 (the length is not a multiple of 4)")},
      {"dat:UklG", unexpected("byte 0x3a at offset 3 is not in the base64 alphabet")},
      {std::string("AA\xc3\xa9"),
       unexpected("byte 0xc3 at offset 2 is not in the base64 alphabet")},
  };
  for (const Case& c : cases) EXPECT_EQ(decode(c.text), c.want) << c.text;
}

TEST(Base64, EncodesPaddedAndDecodesBackEveryLength) {
  EXPECT_EQ(encode(""), "");
  // 'R' is 0x52, bits 01010010: the first six give 20, 'U', and the last two padded with zeros
  // give 32, 'g'.
  EXPECT_EQ(encode("R"), "Ug==");
  EXPECT_EQ(encode("RI"), "Ukk=");
  EXPECT_EQ(encode("RIF"), "UklG");
  EXPECT_EQ(encode("RIFF"), "UklGRg==");
  std::string bytes;
  // At round i the text is i bytes long, so lengths 0 to 299 are tried, with each of the three
  // padding cases many times over.
  for (int i = 0; i < 300; ++i) {
    EXPECT_EQ(decode(encode(bytes)), bytes) << i;
    // 37 is odd, so the values repeat only after 256 steps and every byte value turns up.
    bytes += static_cast<char>(i * 37 + 11);
  }
}

}  // namespace
}  // namespace quarl::base64
