#include "base/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace quarl::base {
namespace {

// Long runs of ASCII are checked a word at a time: a bad or good sequence
// must be judged the same wherever it falls against those words.
TEST(Utf8, SequencesAreJudgedTheSameAtEveryPlaceInALongRun) {
  struct Case {
    const char* seq;
    bool valid;
  } cases[] = {
      {"\xC3\xA9", true},           // é
      {"\xE2\x98\x85", true},       // ★
      {"\xF0\x9D\x84\x9E", true},   // U+1D11E
      {"\x7F", true},               // the last ASCII byte
      {"\x80", false},              // a lone continuation byte
      {"\xFF", false},              // never in UTF-8
      {"\xC0\xAF", false},          // overlong
      {"\xED\xA0\x80", false},      // a surrogate
      {"\xF4\x90\x80\x80", false},  // above U+10FFFF
  };
  for (const auto& c : cases) {
    for (std::size_t at = 0; at <= 24; ++at) {
      std::string text(at, 'a');
      text += c.seq;
      text += std::string(24, 'b');
      EXPECT_EQ(valid_utf8(text), c.valid) << "at " << at << ": " << text;
    }
  }
  // A sequence cut short by the end of the text, after a long run.
  for (std::size_t at = 0; at <= 24; ++at) {
    EXPECT_FALSE(valid_utf8(std::string(at, 'a') + "\xE2\x98")) << "at " << at;
  }
}

}  // namespace
}  // namespace quarl::base
