/*
 * Compares the compact JSON of the progress and outcome records as exact text, so a renamed or
 * reordered key fails.
 */
#include "archive/export/reports.h"

#include <gtest/gtest.h>

namespace quarl::export_ {
namespace {

TEST(ExportReports, WriteEveryKeyInOrder) {
  // The total is 2^64 - 1, which a double would round.
  EXPECT_EQ(json::to_compact(ExportProgress{512, 18446744073709551615ull, 3, 9}),
            R"({"done":512,"total":18446744073709551615,"files":3,"of":9})");
  EXPECT_EQ(
      json::to_compact(ExportOutcome{"Pellow.md 2024-03-01.zip", 12, 4, 90000, 41000}),
      R"({"name":"Pellow.md 2024-03-01.zip","notes":12,"files":4,"bytes":90000,"written":41000})");
  EXPECT_EQ(json::to_compact(std::optional<ExportOutcome>{}), "null");
}

}  // namespace
}  // namespace quarl::export_
