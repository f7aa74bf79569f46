/*
 * Checks where a note's companions live, the JSON sidecar under .quarl/notes and the .versions
 * history beside the note, and what happens to the history when its note is renamed or removed.
 * Each test gets a fresh temporary folder with a vault over it, calls the free functions with that
 * vault, and then looks at the files on the disk directly.
 */
#include "library/sidecar.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <string>

#include "support/temp_dir.h"

namespace quarl::library {
namespace {

namespace fs = std::filesystem;
using quarl::testing::TempDir;
using quarl::testing::read_file;
using quarl::testing::write_file;

struct Companions : ::testing::Test {
  TempDir dir;
  // The vault is built from dir.path(), so dir has to be declared first; it is then also destroyed
  // last.
  std::unique_ptr<FsVault> vault = std::move(FsVault::create(dir.path()).value());
};

TEST_F(Companions, OnlyAPlainIdHasASidecarPath) {
  EXPECT_EQ(sidecar_path(*vault, "abc-123_X"), dir / ".quarl" / "notes" / "abc-123_X.json");
  // 128 characters is the longest id accepted; the 129 in the list below is the first length
  // refused.
  EXPECT_EQ(sidecar_path(*vault, std::string(128, 'a')),
            dir / ".quarl" / "notes" / (std::string(128, 'a') + ".json"));
  for (const std::string& id : std::initializer_list<std::string>{"", "a.b", "a/b", "../x", "\xC3\xA4", "a b", "a\\b",
                               std::string(129, 'a')}) {
    EXPECT_FALSE(sidecar_path(*vault, id).has_value()) << id;
  }
}

TEST_F(Companions, HistoryPathIsTheNoteStemAndVersions) {
  EXPECT_EQ(versions_path("Inbox/Groceries.md"), "Inbox/Groceries.versions");
  EXPECT_EQ(versions_path("Inbox/Groceries.MD"), "Inbox/Groceries.versions");
  // Only the endings .md and .MD are cut off. Mixed case counts as part of the stem, so the whole
  // name stays in front of .versions.
  EXPECT_EQ(versions_path("Inbox/Groceries.Md"), "Inbox/Groceries.Md.versions");
  EXPECT_EQ(versions_path("Inbox/notes"), "Inbox/notes.versions");
}

TEST_F(Companions, RenameMovesTheHistoryOnlyToAFreeName) {
  write_file(dir / "a.md", "A");
  write_file(dir / "a.versions", "old history");
  write_file(dir / "c.md", "C");
  write_file(dir / "c.versions", "c history");
  write_file(dir / "d.versions", "d history");

  ASSERT_TRUE(rename_versions(*vault, "a.md", "Work/b.md").has_value());
  // Nothing made the folder Work before, so the move has to create it.
  EXPECT_EQ(read_file(dir / "Work" / "b.md"), "A");
  EXPECT_EQ(read_file(dir / "Work" / "b.versions"), "old history");
  EXPECT_FALSE(fs::exists(dir / "a.md"));
  EXPECT_FALSE(fs::exists(dir / "a.versions"));

  // A companion already at the new name is never overwritten.
  ASSERT_TRUE(rename_versions(*vault, "c.md", "d.md").has_value());
  EXPECT_EQ(read_file(dir / "d.md"), "C");
  // The note itself still moves; its history stays behind under the old stem.
  EXPECT_EQ(read_file(dir / "c.versions"), "c history");
  EXPECT_EQ(read_file(dir / "d.versions"), "d history");

  // A note without a history just moves.
  write_file(dir / "f.md", "F");
  ASSERT_TRUE(rename_versions(*vault, "f.md", "g.md").has_value());
  EXPECT_EQ(read_file(dir / "g.md"), "F");
  EXPECT_FALSE(fs::exists(dir / "g.versions"));
}

TEST_F(Companions, AFailedNoteMoveLeavesTheHistoryWhereItIs) {
  write_file(dir / "gone.versions", "history");
  auto moved = rename_versions(*vault, "gone.md", "new.md");
  ASSERT_FALSE(moved.has_value());
  EXPECT_TRUE(moved.error().not_found());
  EXPECT_EQ(read_file(dir / "gone.versions"), "history");
  EXPECT_FALSE(fs::exists(dir / "new.versions"));
}

TEST_F(Companions, RemovingAHistoryNeverFails) {
  write_file(dir / "Inbox" / "n.versions", "history");
  remove_versions(*vault, "Inbox/n.md");
  EXPECT_FALSE(fs::exists(dir / "Inbox" / "n.versions"));
  remove_versions(*vault, "Inbox/n.md");   // already gone
  remove_versions(*vault, "../escape.md");  // refused by the vault, ignored
}

}  // namespace
}  // namespace quarl::library
