/*
 * Pins the compact JSON of a progress event: without an id the key is left out rather than written
 * as null, with one it comes first, and counts up to the largest u64 are written in full.
 */
#include "models/model_downloads/progress.h"

#include <gtest/gtest.h>

#include "json/json.h"

namespace quarl::model_downloads {
namespace {

TEST(DownloadProgress, SpeechModelsLeaveOutTheIdLanguageModelsBeginWithIt) {
  EXPECT_EQ(json::to_compact(DownloadProgress{std::nullopt, 1479514, 147951465}),
            R"({"receivedBytes":1479514,"totalBytes":147951465})");
  EXPECT_EQ(json::to_compact(DownloadProgress{"qwen-1.5b", 0, 18446744073709551615u}),
            R"({"id":"qwen-1.5b","receivedBytes":0,"totalBytes":18446744073709551615})");
}

}  // namespace
}  // namespace quarl::model_downloads
