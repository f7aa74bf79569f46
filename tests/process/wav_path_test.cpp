// A note's recording is "<id>.wav" in the recordings folder, and only for
// an id that can be a file name.
#include "process/wav_path.h"

#include <gtest/gtest.h>

namespace quarl::recordings {
namespace {

TEST(WavPath, OnlyForAPlainId) {
  const std::filesystem::path dir = "/data/recordings";
  EXPECT_EQ(wav_path(dir, "note-1_A"), dir / "note-1_A.wav");
  EXPECT_EQ(wav_path(dir, std::string(128, 'a')), dir / (std::string(128, 'a') + ".wav"));
  for (std::string bad : {std::string(129, 'a'), std::string(), std::string("a.b"),
                          std::string("../a"), std::string("a/b")}) {
    EXPECT_EQ(wav_path(dir, bad), std::nullopt) << bad;
  }
}

}  // namespace
}  // namespace quarl::recordings
