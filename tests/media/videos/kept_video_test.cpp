/*
 * Pins the exact compact JSON of a kept video, so key names and their order both count.
 */
#include "media/videos/kept_video.h"

#include <gtest/gtest.h>

#include "json/json.h"

namespace quarl::videos {
namespace {

TEST(KeptVideo, WritesTheFilmThenItsPoster) {
  EXPECT_EQ(json::to_compact(KeptVideo{"f3a1.mp4", "f3a1.jpg"}),
            R"({"video":"f3a1.mp4","poster":"f3a1.jpg"})");
}

}  // namespace
}  // namespace quarl::videos
