/*
 * Checks how the kept channels are turned from JSON into a record and back, without files or
 * commands. Each row gives the kind of source, the input, and either the compact text expected
 * after reading and writing again or the exact error.
 */
#include "web/slack/kept_channels.h"

#include <gtest/gtest.h>

#include "json/json.h"
#include "support/record_reading.h"

namespace quarl::slack {
namespace {

using testing::From;

TEST(KeptChannels, ReadsBothFormsAndWritesTheChannelsInIdOrder) {
  const From T = From::text;
  // Rows of this kind expect errors without a line and column, while text rows name the place: in
  // {"channels":{"C01":5}} the 5 is the 20th character, hence column 20.
  const From A = From::argument;
  const char* two = R"({"channels":{"C01":"https://hooks.test/a","C02":"https://hooks.test/b"}})";
  testing::expect_read<Kept>({
      {T, two, two},
      {T, R"({"channels":{"C02":"https://hooks.test/b","C01":"https://hooks.test/a"}})", two},
      {T, R"([{"C02":"https://hooks.test/b","C01":"https://hooks.test/a"}])", two},
      // Inside the map a repeated id keeps the address given last.
      {T,
       R"({"channels":{"C01":"https://hooks.test/old","C02":"https://hooks.test/b","C01":"https://hooks.test/a"}})",
       two},
      {T, "{}", R"({"channels":{}})"},
      {T, "[]", R"({"channels":{}})"},
      {T, R"({"version":2})", R"({"channels":{}})"},
      {T, R"({"channels":{"C01":5}})",
       "invalid type: integer `5`, expected a string at line 1 column 20"},
      {T, R"({"channels":["C01"]})", "invalid type: sequence, expected a map at line 1 column 12"},
      {T, R"({"channels":{},"channels":{}})", "duplicate field `channels` at line 1 column 25"},
      {T, R"({"channels":{}} x)", "trailing characters at line 1 column 17"},
      {T, R"([{},{}])", "trailing characters at line 1 column 5"},
      {A, R"([{},{}])", "invalid length 2, expected fewer elements in array"},
      {A, "null", "invalid type: null, expected struct Kept"},
  });
  // Filled with C02 first, so the equal text shows that the order written comes from the ids and
  // not from the order of insertion.
  Kept saved;
  saved.channels["C02"] = "https://hooks.test/b";
  saved.channels["C01"] = "https://hooks.test/a";
  EXPECT_EQ(json::to_compact(saved), two);
}

}  // namespace
}  // namespace quarl::slack
