/*
 * Pins the exact JSON that the update replies are written as, since the comparison is of whole
 * strings: key names, key order and nulls all count. Each test fills a reply, first sparsely and
 * then in full, and compares its compact text. An optional field that is not set is written as
 * null and its key stays, so a reply has the same keys whatever happened.
 */
#include "ota/replies.h"

#include <gtest/gtest.h>

#include "json/json.h"

namespace quarl::ota {
namespace {

TEST(UpdateCheck, OfflineHasOnlyTheErrorAndInstalledCarriesThePackage) {
  UpdateCheck offline;
  offline.web = "offline";
  offline.error = "no update source answered";
  EXPECT_EQ(json::to_compact(offline),
            R"({"web":"offline","webBuild":null,"webVersion":null,"apk":null,)"
            R"("error":"no update source answered","source":null})");

  // Filled by position, so the order of the fields matters: web, build, version, package, error,
  // source. The nullopt is the error, and a new field in the middle would shift the values after
  // it.
  const UpdateCheck installed{
      "installed",
      "20250101120000",
      "1.16.0",
      ApkInfo{"2.0.1", 201, 28, std::string(64, 'd'), 52428800, "https://u.test/app.apk"},
      std::nullopt,
      "https://u.test/"};
  EXPECT_EQ(json::to_compact(installed),
            R"({"web":"installed","webBuild":"20250101120000","webVersion":"1.16.0",)"
            R"("apk":{"version":"2.0.1","versionCode":201,"native":28,"sha256":")" +
                std::string(64, 'd') +
                R"(","bytes":52428800,"url":"https://u.test/app.apk"},)"
                R"("error":null,"source":"https://u.test/"})");
}

// The fields are in snake case and the keys in camel case, so native_generation is written as
// nativeGeneration.
TEST(UpdateStatus, WritesEveryKeyWithTheServicesCompact) {
  UpdateStatus s;
  s.native_version = "1.15.0";
  s.native_generation = 27;
  s.embedded_build = "20250101120000";
  s.embedded_version = "1.15.0";
  // Nothing active or running gives null, while the lists without entries give [] and services
  // stays an object with its own defaults. The store is not set in either half and is null in
  // both.
  EXPECT_EQ(
      json::to_compact(s),
      R"({"nativeVersion":"1.15.0","nativeGeneration":27,"embeddedBuild":"20250101120000",)"
      R"("embeddedVersion":"1.15.0","activeBuild":null,"activeVersion":null,"runningBuild":null,)"
      R"("quarantined":[],"sources":[],"services":{"format":null,"modelMirrors":[]},"store":null})");

  s.active_build = "20250201120000";
  s.active_version = "1.16.0";
  s.running_build = "20250201120000";
  s.quarantined = {"20250115120000"};
  s.sources = {"https://u.test/", "https://v.test/"};
  s.services = {"hf", {"https://m.test/"}};
  EXPECT_EQ(json::to_compact(s),
            R"({"nativeVersion":"1.15.0","nativeGeneration":27,"embeddedBuild":"20250101120000",)"
            R"("embeddedVersion":"1.15.0","activeBuild":"20250201120000","activeVersion":"1.16.0",)"
            R"("runningBuild":"20250201120000","quarantined":["20250115120000"],)"
            R"("sources":["https://u.test/","https://v.test/"],)"
            R"("services":{"format":"hf","modelMirrors":["https://m.test/"]},"store":null})");
}

// A default reply holds no claim and still writes the bundle key, so a reader tells the two cases
// apart by the null.
TEST(ClaimReply, BundleIsNullWhenTheEmbeddedPageRuns) {
  EXPECT_EQ(json::to_compact(ClaimReply{}), R"({"bundle":null})");
  const ClaimReply claimed{BootClaim{"20250201120000",
                                     "1.16.0",
                                     "ota://localhost/",
                                     "assets/index.js",
                                     {"assets/a.css", "assets/b.css"}}};
  EXPECT_EQ(json::to_compact(claimed),
            R"({"bundle":{"build":"20250201120000","version":"1.16.0","base":"ota://localhost/",)"
            R"("entry":"assets/index.js","styles":["assets/a.css","assets/b.css"]}})");
}

}  // namespace
}  // namespace quarl::ota
