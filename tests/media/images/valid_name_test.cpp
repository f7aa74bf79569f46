// A picture name from outside is a file name in the pictures folder and
// nothing else.
#include "media/images/valid_name.h"

#include <gtest/gtest.h>

#include <string>

namespace quarl::images {
namespace {

TEST(PictureName, AStemOfPlainBytesAndAKnownLowerCaseExtension) {
  const std::string stem64(64, 'a');
  for (std::string ok : {"a.jpg", "b.jpeg", "c.png", "d.webp", "Z-9_x.png",
                         "0e3c8a8e-2f5a-4d6e-9b1c-7f1e2d3c4b5a.jpg"}) {
    EXPECT_TRUE(valid_name(ok)) << ok;
  }
  EXPECT_TRUE(valid_name(stem64 + ".png"));
  for (std::string bad : {".png", "a.PNG", "a.Jpg", "a.gif", "a.b.png", "a", "a.", "../a.png",
                          "x/a.png", "x\\a.png", "a png.png", "\xC3\xA9.png"}) {
    EXPECT_FALSE(valid_name(bad)) << bad;
  }
  EXPECT_FALSE(valid_name(stem64 + "a.png"));
  EXPECT_FALSE(valid_name(std::string("a\0b.png", 7)));
}

}  // namespace
}  // namespace quarl::images
