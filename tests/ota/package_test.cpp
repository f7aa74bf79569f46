/*
 * Checks the JSON of the two package records: ApkInfo is read from an object or an array and
 * written as an object, while ApkProgress is only written.
 */
#include "ota/package.h"

#include <gtest/gtest.h>

#include "json/json.h"
#include "support/record_reading.h"

namespace quarl::ota {
namespace {

using testing::From;

TEST(ApkInfo, ReadsBothFormsAndNeedsAllSixKeys) {
  const std::string hash(64, 'c');
  // The version code is 2^64 - 1, so it comes back unchanged only if it is held in 64 unsigned
  // bits.
  const std::string full =
      R"({"version":"2.0.1","versionCode":18446744073709551615,"native":28,"sha256":")" + hash +
      R"(","bytes":52428800,"url":"https://updates.test/app.apk"})";
  const From T = From::text;
  const From A = From::argument;
  // The keys may come in any order and an unknown one is dropped, yet the output has the fixed
  // order of full. No key has a default: five array values fail at the closing bracket, column 20,
  // and a seventh value fails even when it is null.
  testing::expect_read<ApkInfo>({
      {T, full, full},
      {A, full, full},
      {T,
       R"(["2.0.1",18446744073709551615,28,")" + hash +
           R"(",52428800,"https://updates.test/app.apk"])",
       full},
      {T,
       R"({"url":"https://updates.test/app.apk","bytes":52428800,"sha256":")" + hash +
           R"(","native":28,"versionCode":18446744073709551615,"version":"2.0.1","signedBy":["x"]})",
       full},
      {T, R"(["2.0.1",1,28,"h",5])",
       "invalid length 5, expected struct ApkInfo with 6 elements at line 1 column 20"},
      {A, R"(["2.0.1",1,28,"h",5,"u",null])", "invalid length 7, expected fewer elements in array"},
      {A, R"({"version":"2.0.1","versionCode":1,"native":28,"sha256":"h","bytes":5})",
       "missing field `url`"},
      {A, R"({"version":"2.0.1","versionCode":-1})", "invalid value: integer `-1`, expected u64"},
      {A, R"({"native":4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {T, "null", "invalid type: null, expected struct ApkInfo at line 1 column 4"},
  });
}

TEST(ApkProgress, WritesReceivedThenTotal) {
  EXPECT_EQ(json::to_compact(ApkProgress{1048576, 52428800}),
            R"({"received":1048576,"total":52428800})");
}

}  // namespace
}  // namespace quarl::ota
