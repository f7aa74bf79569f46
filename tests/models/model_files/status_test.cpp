/*
 * Pins the exact compact JSON text of two status records and of an empty list, so that a renamed
 * key, a changed key order or another number form shows up as a string mismatch.
 */
#include "models/model_files/status.h"

#include <gtest/gtest.h>

#include "json/json.h"

namespace quarl::model_files {
namespace {

TEST(ModelStatusRecords, WriteEveryKeyInOrder) {
  EXPECT_EQ(json::to_compact(ModelFileStatus{"qwen-1.5b", "qwen-1.5b-q4.gguf", 1065950112, true,
                                             "/data/models/qwen-1.5b-q4.gguf"}),
            R"({"id":"qwen-1.5b","file":"qwen-1.5b-q4.gguf","bytes":1065950112,"present":true,)"
            R"("path":"/data/models/qwen-1.5b-q4.gguf"})");
  // An empty list must come out as an array, not as null.
  EXPECT_EQ(json::to_compact(std::vector<ModelFileStatus>{}), "[]");
  // The models folder could not be resolved: not present, empty path.
  EXPECT_EQ(json::to_compact(ModelStatus{false, "ggml-base.bin", "", 147951465}),
            R"({"present":false,"name":"ggml-base.bin","path":"","bytes":147951465})");
}

}  // namespace
}  // namespace quarl::model_files
