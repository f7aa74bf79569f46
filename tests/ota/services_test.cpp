/*
 * Checks how the services block is read from JSON and written back: each row goes through one
 * shared reader check and gives either the compact record or the exact error with its column.
 */
#include "ota/services.h"

#include <gtest/gtest.h>

#include "json/json.h"
#include "support/record_reading.h"

namespace quarl::ota {
namespace {

using testing::From;

TEST(Services, EveryKeyDefaultsAndFormatIsWrittenBackAsRead) {
  const char* none = R"({"format":null,"modelMirrors":[]})";
  // An array fills the keys by position, format first and then modelMirrors; a third element is
  // refused at its own column, 10.
  testing::expect_read<Services>(
      From::text,
      {
          {"{}", none},
          {"[]", none},
          {"[null]", none},
          {R"({"format":null})", none},
          {R"({"modelMirrors":["https://m.test/a/","https://m.test/b/"],"format":"hf"})",
           R"({"format":"hf","modelMirrors":["https://m.test/a/","https://m.test/b/"]})"},
          {R"(["hf",["https://m.test/"]])",
           R"({"format":"hf","modelMirrors":["https://m.test/"]})"},
          {R"(["hf",[],1])", "trailing characters at line 1 column 10"},
          {R"({"format":1})", "invalid type: integer `1`, expected a string at line 1 column 11"},
          {R"({"modelMirrors":null})",
           "invalid type: null, expected a sequence at line 1 column 20"},
          {R"("hf")", R"(invalid type: string "hf", expected struct Services at line 1 column 4)"},
      });
}

}  // namespace
}  // namespace quarl::ota
