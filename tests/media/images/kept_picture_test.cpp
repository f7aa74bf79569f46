/*
 * Checks that a kept picture is written as JSON with its name alone.
 */
#include "media/images/kept_picture.h"

#include <gtest/gtest.h>

#include "json/json.h"

namespace quarl::images {
namespace {

TEST(KeptPicture, WritesItsName) {
  EXPECT_EQ(json::to_compact(KeptPicture{"c0ffee.png"}), R"({"name":"c0ffee.png"})");
}

}  // namespace
}  // namespace quarl::images
