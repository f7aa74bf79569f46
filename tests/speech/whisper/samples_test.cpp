// Pushed audio bytes read as little-endian floats on any machine.

#include "speech/whisper/samples.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace quarl::whisper {
namespace {

using namespace std::string_literals;

TEST(F32Samples, EachGroupOfFourBytesIsOneLittleEndianFloat) {
  std::string bytes =
      "\x00\x00\x80\x3f"s   // 1.0
      "\x00\x00\x00\xbf"s   // -0.5
      "\x00\x00\x00\xc0"s   // -2.0
      "\x01\x00\x00\x00"s   // the smallest subnormal
      "\x00\x00\xc0\x7f"s;  // a quiet NaN
  auto samples = f32_samples(bytes);
  ASSERT_EQ(samples.size(), 5u);
  EXPECT_EQ(samples[0], 1.0f);
  EXPECT_EQ(samples[1], -0.5f);
  EXPECT_EQ(samples[2], -2.0f);
  EXPECT_EQ(samples[3], std::numeric_limits<float>::denorm_min());
  EXPECT_TRUE(std::isnan(samples[4]));
}

TEST(F32Samples, NoBytesGiveNoSamplesAndAShortTailIsLeftOut) {
  EXPECT_TRUE(f32_samples("").empty());
  EXPECT_EQ(f32_samples("\x00\x00\x80\x3f\x00\x00"s), (std::vector<float>{1.0f}));
}

}  // namespace
}  // namespace quarl::whisper
