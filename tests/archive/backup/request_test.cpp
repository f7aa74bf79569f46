/*
 * Reads backup requests as command arguments, given as an object or as an array by position, and
 * compares the record or the exact refusal. Such refusals carry no line or column.
 */
#include "archive/backup/request.h"

#include <gtest/gtest.h>

#include "support/record_reading.h"

namespace quarl::backup {
namespace {

using testing::error_of;
using testing::From;
using testing::read_from;

TEST(BackupRequestRecord, ReadsBothFormsWithTheDriveAndTreeOptional) {
  const BackupRequest plain{std::nullopt, std::nullopt, "2024-03-01T09:30:00.000Z", "Read me."};
  const BackupRequest with_drive{"E:\\", std::nullopt, "t", "r"};
  struct Case {
    const char* text;
    const BackupRequest* request;
  };
  // A drive or tree that is null equals one left out, key order does not matter, and the unknown
  // key "x" is passed over.
  const Case cases[] = {
      {R"({"backedUpAt":"2024-03-01T09:30:00.000Z","readme":"Read me."})", &plain},
      {R"([null,null,"2024-03-01T09:30:00.000Z","Read me."])", &plain},
      {R"({"readme":"Read me.","tree":null,"backedUpAt":"2024-03-01T09:30:00.000Z","x":{}})",
       &plain},
      {R"({"drive":"E:\\","backedUpAt":"t","readme":"r"})", &with_drive},
      {R"(["E:\\",null,"t","r"])", &with_drive},
      // The page wrote "backedUpAt" twice: the last one reaches the reader.
      {R"({"drive":"E:\\","backedUpAt":"a","readme":"r","backedUpAt":"t"})", &with_drive},
  };
  for (const Case& c : cases) {
    auto r = read_from<BackupRequest>(From::argument, c.text);
    ASSERT_TRUE(r) << c.text << ": " << r.error();
    EXPECT_EQ(*r, *c.request) << c.text;
  }
}

TEST(BackupRequestRecord, RefusesAnIncompleteRequest) {
  struct Case {
    const char* text;
    const char* error;
  };
  // For a short array the length names the first required place left unfilled, not the elements
  // given: [] and ["E:\\"] both say 2, because the drive and tree at places 0 and 1 may be absent
  // and backedUpAt at 2 may not. With three elements readme is unfilled, so it says 3. An array
  // that is too long reports its full length, 5.
  const Case cases[] = {
      {R"({"backedUpAt":"t"})", "missing field `readme`"},
      {R"({})", "missing field `backedUpAt`"},
      {R"({"drive":5,"backedUpAt":"t","readme":"r"})",
       "invalid type: integer `5`, expected a string"},
      {R"([])", "invalid length 2, expected struct BackupRequest with 4 elements"},
      {R"(["E:\\"])", "invalid length 2, expected struct BackupRequest with 4 elements"},
      {R"(["E:\\",null,"t"])", "invalid length 3, expected struct BackupRequest with 4 elements"},
      {R"([null,null,"t","r",1])", "invalid length 5, expected fewer elements in array"},
      {R"(true)", "invalid type: boolean `true`, expected struct BackupRequest"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(error_of<BackupRequest>(From::argument, c.text), c.error) << c.text;
}

}  // namespace
}  // namespace quarl::backup
