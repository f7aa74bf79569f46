/*
 * Compares the compact JSON of drive records with exact text, and checks which markers yield a
 * last backup.
 */
#include "archive/backup/drive.h"

#include <gtest/gtest.h>

namespace quarl::backup {
namespace {

TEST(DriveRecord, WritesEveryKeyWithNullForWhatIsNotKnown) {
  const Drive known{"E:\\", "STICK (E:)", 1024, 4096, LastBackup{"2024-03-01T09:30:00.000Z", 7}};
  EXPECT_EQ(json::to_compact(known),
            R"j({"id":"E:\\","name":"STICK (E:)","free":1024,"total":4096,)j"
            R"("last":{"backedUpAt":"2024-03-01T09:30:00.000Z","notes":7}})");
  // The three members left out are written as null, not dropped, so all five keys are there.
  EXPECT_EQ(json::to_compact(std::vector<Drive>{{"F:\\", "USB drive (F:)"}}),
            R"j([{"id":"F:\\","name":"USB drive (F:)","free":null,"total":null,"last":null}])j");
  EXPECT_EQ(json::to_compact(std::vector<Drive>{}), "[]");
  EXPECT_EQ(json::to_compact(std::optional<LastBackup>{}), "null");
}

TEST(DriveRecord, OnlyAMarkerThatSaysWhenTellsOfALastBackup) {
  EXPECT_EQ(last_backup_of(Manifest{}), std::nullopt);
  // The date decides, not the count: three notes without a date give nothing, while "t" is
  // accepted as it stands.
  EXPECT_EQ(last_backup_of(Manifest{.app = "Pellow.md", .notes = 3}), std::nullopt);
  EXPECT_EQ(last_backup_of(Manifest{.backed_up_at = "t", .notes = 3}), (LastBackup{"t", 3}));
}

}  // namespace
}  // namespace quarl::backup
