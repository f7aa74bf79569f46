/*
 * Runs the companions of a note against a real temporary folder: the sidecar JSON kept by id under
 * .quarl/notes, and the .versions history kept beside the note by path. Results are judged both
 * through the calls and by the files left on disk. Trouble while reading a sidecar or removing a
 * companion is swallowed, while a failed sidecar write or note move comes back as an error.
 */
#include "library/store/sidecar.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <optional>
#include <vector>
#include <string>

#include "support/temp_dir.h"

namespace quarl::library {
namespace {

namespace fs = std::filesystem;
using quarl::testing::read_file;
using quarl::testing::TempDir;
using quarl::testing::write_file;

struct Companions : ::testing::Test {
  TempDir dir;
  // dir must stay declared before vault: members are built in that order and destroyed in reverse,
  // so the vault gets a finished path and goes away before the folder does.
  std::unique_ptr<FsVault> vault =
      std::move(FsVault::create(dir.path(), files::system(),
                                library::PlaceholderWait{.clock = clock::system_shared()})
                    .value());
  fs::path notes = dir / ".quarl" / "notes";

  // write_sidecar does not make this folder itself. Without this step each real write would fail
  // with not found, which AFailedSidecarWriteIsAFilesError brings about by removing it.
  void SetUp() override { fs::create_directories(notes); }
};

TEST_F(Companions, AnEmptiedSidecarRemovesItsFile) {
  ASSERT_TRUE(write_sidecar(*vault, "n1", Sidecar{.recording_ms = 1200}).has_value());
  EXPECT_EQ(read_file(notes / "n1.json"), R"({"recordingMs":1200})");

  const Sidecar full{.recording_ms = 5,
                     .segments = std::vector<RecordedSegment>{{"hi", 0, 900}},
                     .formatted = "# Hi",
                     .formatted_for = 3,
                     .formatted_model = "m"};
  ASSERT_TRUE(write_sidecar(*vault, "n1", full).has_value());
  EXPECT_EQ(read_sidecar(*vault, "n1"), full);

  // A Sidecar with no field set stands for no file at all, so n1.json is deleted rather than
  // rewritten as {}.
  ASSERT_TRUE(write_sidecar(*vault, "n1", Sidecar{}).has_value());
  EXPECT_FALSE(fs::exists(notes / "n1.json"));
  EXPECT_FALSE(read_sidecar(*vault, "n1").has_value());
  // Nothing to remove is success too.
  EXPECT_TRUE(write_sidecar(*vault, "n1", Sidecar{}).has_value());

  // So is a removal that fails: what stands there is left alone.
  write_file(notes / "stuck.json" / "inside", "x");
  // A folder with content stands at the sidecar's name, so removing it as a plain file cannot
  // work. A recursive removal would, but would take the inner file with it.
  EXPECT_TRUE(write_sidecar(*vault, "stuck", Sidecar{}).has_value());
  EXPECT_TRUE(fs::exists(notes / "stuck.json" / "inside"));
}

TEST_F(Companions, AnIdThatIsNoPlainIdNeverBecomesAPath) {
  // This is where ../x would land, since .quarl/notes/../x.json is .quarl/x.json. With an id
  // joined unchecked, the first write would replace this text, the empty one would delete the
  // file, and a read would return its content.
  write_file(dir / ".quarl" / "x.json", R"({"formatted":"outside"})");
  for (const std::string& id : std::initializer_list<std::string>{"../x", "a/b", "", "a.b"}) {
    // A refused id still answers success although nothing is stored, so the proof is the empty
    // notes folder below.
    EXPECT_TRUE(write_sidecar(*vault, id, Sidecar{.formatted = "f"}).has_value()) << id;
    EXPECT_TRUE(write_sidecar(*vault, id, Sidecar{}).has_value()) << id;
    EXPECT_FALSE(read_sidecar(*vault, id).has_value()) << id;
  }
  EXPECT_TRUE(TempDir::names_in(notes).empty());
  EXPECT_EQ(read_file(dir / ".quarl" / "x.json"), R"({"formatted":"outside"})");
}

TEST_F(Companions, ASidecarThatCannotBeReadIsNone) {
  // A file holding {} reads as a present but empty Sidecar, which is not the same as none.
  // Whitespace around the value is fine, but a single bad part, such as a negative startMs or a
  // byte that is not UTF-8, loses the whole sidecar.
  struct Case {
    std::string bytes;
    std::optional<Sidecar> read;
  } cases[] = {
      {"{}\n", Sidecar{}},
      {" {\"formattedFor\":7,\"other\":[1]}\r\n\t", Sidecar{.formatted_for = 7}},
      {"{} x", std::nullopt},
      {"not json", std::nullopt},
      {"", std::nullopt},
      {"{\"segments\":[{\"text\":\"a\",\"startMs\":-1,\"endMs\":2}]}", std::nullopt},
      {"{\"formatted\":\"\xFF\"}", std::nullopt},
  };
  for (const Case& c : cases) {
    write_file(notes / "s.json", c.bytes);
    EXPECT_EQ(read_sidecar(*vault, "s"), c.read) << c.bytes;
  }
  EXPECT_FALSE(read_sidecar(*vault, "missing").has_value());
  fs::create_directories(notes / "dir.json");
  EXPECT_FALSE(read_sidecar(*vault, "dir").has_value());
}

TEST_F(Companions, AFailedSidecarWriteIsAFilesError) {
  fs::remove_all(notes);
  auto written = write_sidecar(*vault, "n1", Sidecar{.formatted = "f"});
  ASSERT_FALSE(written.has_value());
  EXPECT_TRUE(written.error().not_found()) << written.error().text;
}

TEST_F(Companions, OnlyAPlainIdHasASidecarPath) {
  EXPECT_EQ(sidecar_path(*vault, "abc-123_X"), dir / ".quarl" / "notes" / "abc-123_X.json");
  EXPECT_EQ(sidecar_path(*vault, std::string(128, 'a')),
            dir / ".quarl" / "notes" / (std::string(128, 'a') + ".json"));
  // 129 characters is one more than the longest id accepted above. The two bytes C3 A4 are one
  // letter outside ASCII, which is refused as well.
  for (const std::string& id : std::initializer_list<std::string>{
           "", "a.b", "a/b", "../x", "\xC3\xA4", "a b", "a\\b", std::string(129, 'a')}) {
    EXPECT_FALSE(sidecar_path(*vault, id).has_value()) << id;
  }
}

TEST_F(Companions, HistoryPathIsTheNoteStemAndVersions) {
  // The endings .md and .MD are cut off before .versions is added. The mixed-case .Md is kept as
  // part of the stem, as is a name without an ending.
  EXPECT_EQ(versions_path("Inbox/Groceries.md"), "Inbox/Groceries.versions");
  EXPECT_EQ(versions_path("Inbox/Groceries.MD"), "Inbox/Groceries.versions");
  EXPECT_EQ(versions_path("Inbox/Groceries.Md"), "Inbox/Groceries.Md.versions");
  EXPECT_EQ(versions_path("Inbox/notes"), "Inbox/notes.versions");
}

TEST_F(Companions, RenameMovesTheHistoryOnlyToAFreeName) {
  write_file(dir / "a.md", "A");
  write_file(dir / "a.versions", "old history");
  write_file(dir / "c.md", "C");
  write_file(dir / "c.versions", "c history");
  write_file(dir / "d.versions", "d history");

  // Work does not exist yet, so the move also has to make the folder.
  ASSERT_TRUE(rename_versions(*vault, "a.md", "Work/b.md").has_value());
  EXPECT_EQ(read_file(dir / "Work" / "b.md"), "A");
  EXPECT_EQ(read_file(dir / "Work" / "b.versions"), "old history");
  EXPECT_FALSE(fs::exists(dir / "a.md"));
  EXPECT_FALSE(fs::exists(dir / "a.versions"));

  // A companion already at the new name is never overwritten.
  ASSERT_TRUE(rename_versions(*vault, "c.md", "d.md").has_value());
  EXPECT_EQ(read_file(dir / "d.md"), "C");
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
  // There is no gone.md, so the note's move fails. Moving the history regardless would leave it
  // under a name that has no note.
  auto moved = rename_versions(*vault, "gone.md", "new.md");
  ASSERT_FALSE(moved.has_value());
  EXPECT_TRUE(moved.error().not_found());
  EXPECT_EQ(read_file(dir / "gone.versions"), "history");
  EXPECT_FALSE(fs::exists(dir / "new.versions"));
}

TEST_F(Companions, RemovingAHistoryNeverFails) {
  write_file(dir / "Inbox" / "n.versions", "history");
  // The argument is the note's path, from which the history's path is derived. Nothing is
  // returned, so the files on disk are the only evidence.
  remove_versions(*vault, "Inbox/n.md");
  EXPECT_FALSE(fs::exists(dir / "Inbox" / "n.versions"));
  remove_versions(*vault, "Inbox/n.md");    // already gone
  remove_versions(*vault, "../escape.md");  // refused by the vault, ignored
}

}  // namespace
}  // namespace quarl::library
