// Pinning, archiving, the sidecar operations, the version history,
// deleting and resetting.

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "library/markdown/dates.h"
#include "library/store/library.h"
#include "support/faulty_vault.h"
#include "support/library_files.h"
#include "support/temp_dir.h"

namespace quarl::library {
namespace {

namespace fs = std::filesystem;
using quarl::testing::query_int;
using quarl::testing::read_file;
using quarl::testing::some;
using quarl::testing::TempDir;
using quarl::testing::write_file;

using quarl::testing::T0;

struct Flags : quarl::testing::LibraryFolder {
  // Reads the column over a connection of its own, so it shows what is committed and not what the
  // library answers. The id is pasted into the SQL and must hold no quote.
  std::int64_t row_modified(const std::string& id) {
    auto db = quarl::testing::open_db(db_path);
    return query_int(db, "SELECT modified_at FROM notes WHERE id = '" + id + "'").value();
  }
};

// The comment line, the quotes and the trailing remark would be lost if the block were parsed and
// written out anew. Comparing whole files against this text shows that a flag edits its own line
// only.
const std::string BLOCK = "---\nid: a\n# kept as it is\ntitle: 'Mine'  # quoted\n---\nWords\n";

TEST_F(Flags, APinLeavesTheFileTimeAndTheRowWhereTheyWere) {
  note("a.md", BLOCK, T0);
  Library lib = open();
  note("b.md", "---\nid: b\n---\nNewer\n", T0 + 10);
  // A listing takes in files added since the opening, here b.md.
  lib.list_notes().value();

  Note pinned = some(lib.set_starred("a", true));
  EXPECT_TRUE(pinned.starred);
  // A pin is no edit of the words, so the revision does not rise, and the old file time keeps the
  // note at its place in the list.
  EXPECT_EQ(pinned.revision, 1);
  EXPECT_EQ(pinned.updated_at, T0);
  EXPECT_EQ(mtime("a.md"), T0);
  EXPECT_EQ(row_modified("a"), T0);
  EXPECT_EQ(read_file(root / "a.md"),
            "---\nid: a\n# kept as it is\ntitle: 'Mine'  # quoted\npinned: true\n---\nWords\n");
  EXPECT_EQ(lib.list_notes().value()[0].id, "b");  // still below the newer note

  Note unpinned = some(lib.set_starred("a", false));
  EXPECT_FALSE(unpinned.starred);
  // Unpinning takes the line out instead of writing "pinned: false", which brings the file back
  // byte for byte.
  EXPECT_EQ(read_file(root / "a.md"), BLOCK);
  EXPECT_EQ(mtime("a.md"), T0);
}

TEST_F(Flags, APinThatChangesNothingWritesNothing) {
  note("a.md", "---\nid: a\npinned: true\n---\nWords\n");
  note("b.md", "---\nid: b\n---\nWords\n");
  Library lib = open_faulty();
  // With every write set to fail, a success can only mean that none was tried. The first note
  // already has the key; the second has none, which counts as unpinned.
  faults->fail_write = [](std::string_view) { return true; };
  EXPECT_TRUE(some(lib.set_starred("a", true)).starred);
  EXPECT_FALSE(some(lib.set_starred("b", false)).starred);
}

TEST_F(Flags, APinWhoseTimeCannotBePutBackStillStands) {
  note("a.md", "---\nid: a\n---\nWords\n", T0);
  Library lib = open_faulty();
  // Writing the pin gives the file a new time, and putting the old one back is a separate step;
  // only that step fails here. The note then has to carry the time the file really has, or the two
  // would disagree.
  faults->fail_keep_modified = [](std::string_view) { return true; };
  Note pinned = some(lib.set_starred("a", true));
  EXPECT_TRUE(pinned.starred);
  EXPECT_NE(pinned.updated_at, T0);
  EXPECT_EQ(pinned.updated_at, mtime("a.md"));
}

TEST_F(Flags, PinningAFileWithoutABlockKeepsItsId) {
  note("a.md", "Words\n");
  Library lib = open();
  // The file names no id, so the one made at indexing has to be looked up in the row.
  const std::string id = lib.list_rows().value()[0].id;
  Note pinned = some(lib.set_starred(id, true));
  EXPECT_EQ(pinned.id, id);
  // The new block holds the pin alone. The id is not written into it, so the note is recognised by
  // its row even though the file has changed.
  EXPECT_EQ(read_file(root / "a.md"), "---\npinned: true\n---\nWords\n");
}

TEST_F(Flags, ArchivingWritesNowAndRestoringRemovesTheLine) {
  note("a.md", "---\nid: a\n---\nWords\n");
  Library lib = open();
  Note archived = some(lib.set_archived("a", true));
  // The date comes from the fixture's clock, so both the field and the text in the file can be
  // compared exactly.
  EXPECT_EQ(archived.archived_at, clock_ms);
  EXPECT_EQ(read_file(root / "a.md"),
            "---\nid: a\narchived: " + dates::date_text(clock_ms) + "\n---\nWords\n");
  Note restored = some(lib.set_archived("a", false));
  EXPECT_EQ(restored.archived_at, std::nullopt);
  EXPECT_EQ(read_file(root / "a.md"), "---\nid: a\n---\nWords\n");
}

TEST_F(Flags, PinningADraftGivesItItsFileFirst) {
  Library lib = open();
  // A body of nothing but blanks is kept as a draft without a file; the pin needs a block to write
  // in and so makes the file, named Untitled for want of a title.
  ASSERT_TRUE(lib.save_note("d", " ", "capture"));
  Note pinned = some(lib.set_starred("d", true));
  EXPECT_EQ(pinned.path, "Inbox/Untitled.md");
  EXPECT_TRUE(pinned.starred);
  EXPECT_TRUE(lib.drafts().empty());
  EXPECT_FALSE(lib.born_drafts().contains("d"));
  // Its mark is gone, so emptying it again keeps the file.
  EXPECT_EQ(lib.save_note("d", "", "capture").value().path, "Inbox/Untitled.md");
}

TEST_F(Flags, FlagsOfAnUnknownOrVanishedNote) {
  note("a.md", "---\nid: a\n---\nWords\n");
  Library lib = open();
  // An unknown id is a success with an empty answer, not an error, and it must leave neither an
  // Inbox folder nor a sidecar behind.
  EXPECT_EQ(lib.set_starred("nobody", true).value(), std::nullopt);
  EXPECT_EQ(lib.set_archived("nobody", true).value(), std::nullopt);
  EXPECT_EQ(lib.set_formatted("nobody", "x", 1, "m").value(), std::nullopt);
  EXPECT_EQ(lib.set_recording("nobody", Recording{.length_ms = 1}).value(), std::nullopt);
  EXPECT_FALSE(fs::exists(root / "Inbox"));
  EXPECT_FALSE(fs::exists(root / ".quarl/notes/nobody.json"));

  // Here the row is still known and only the file is gone. That is an error from the vault, and
  // the pin must not bring the file back with nothing but a block in it.
  fs::remove(root / "a.md");
  auto failed = lib.set_starred("a", true);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().arm(), LibraryError::Arm::Vault);
  EXPECT_FALSE(fs::exists(root / "a.md"));
}

TEST_F(Flags, TheSidecarOperationsLeaveTheFileAlone) {
  note("a.md", "---\nid: a\n---\nWords\n", T0);
  Library lib = open();
  const std::vector<RecordedSegment> phrases{{"hi", 0, 900}};

  Note formatted = some(lib.set_formatted("a", "# Words", 5, "tiny"));
  EXPECT_EQ(formatted.formatted, "# Words");
  EXPECT_EQ(formatted.formatted_for, 5);
  EXPECT_EQ(formatted.formatted_model, "tiny");
  Note recorded = some(lib.set_recording("a", Recording{.length_ms = 900, .segments = phrases}));
  EXPECT_EQ(recorded.recording_ms, 900);
  EXPECT_EQ(recorded.segments, phrases);
  // The formatted text and the recording share one sidecar file, so setting or clearing one has to
  // carry the other over.
  EXPECT_EQ(recorded.formatted, "# Words");

  Note cleared = some(lib.set_recording("a", std::nullopt));
  EXPECT_EQ(cleared.recording_ms, std::nullopt);
  EXPECT_EQ(cleared.segments, std::nullopt);
  EXPECT_EQ(cleared.formatted, "# Words");
  // Cleared fields are left out of the JSON rather than written as null.
  EXPECT_EQ(read_file(root / ".quarl/notes/a.json"),
            R"({"formatted":"# Words","formattedFor":5,"formattedModel":"tiny"})");

  Note none = some(lib.set_formatted("a", std::nullopt, std::nullopt, std::nullopt));
  EXPECT_EQ(none.formatted, std::nullopt);
  EXPECT_EQ(none.formatted_for, std::nullopt);
  EXPECT_EQ(none.formatted_model, std::nullopt);
  // Once the last field is cleared the sidecar is removed, not left as an empty object.
  EXPECT_FALSE(fs::exists(root / ".quarl/notes/a.json"));
  auto db = quarl::testing::open_db(db_path);
  EXPECT_EQ(query_int(db,
                      "SELECT count(*) FROM notes WHERE formatted_for IS NULL AND "
                      "formatted_model IS NULL AND recording_ms IS NULL"),
            1);
  EXPECT_EQ(read_file(root / "a.md"), "---\nid: a\n---\nWords\n");
  EXPECT_EQ(mtime("a.md"), T0);
  EXPECT_EQ(none.revision, 1);
}

// ---- The version history

TEST_F(Flags, TheHistoryIsWrittenAndReadWhole) {
  note("a.md", "---\nid: a\n---\nWords\n");
  Library lib = open();
  // A note without a history and an id nobody has give the same empty answer; only the write below
  // tells them apart, by returning false.
  EXPECT_EQ(lib.read_versions("a").value(), std::nullopt);
  EXPECT_EQ(lib.read_versions("nobody").value(), std::nullopt);
  EXPECT_TRUE(lib.write_versions("a", "one").value());
  EXPECT_TRUE(lib.write_versions("a", "two").value());
  EXPECT_EQ(lib.read_versions("a").value(), "two");
  EXPECT_EQ(read_file(root / "a.versions"), "two");

  EXPECT_FALSE(lib.write_versions("nobody", "x").value());
  EXPECT_FALSE(fs::exists(root / "Inbox"));

  ASSERT_TRUE(lib.save_note("d", "", "editor"));
  EXPECT_EQ(lib.read_versions("d").value(), std::nullopt);  // a draft has none
  // A history sits beside a note's file, so writing one for a draft first gives the draft its
  // file, Inbox/Untitled.md.
  EXPECT_TRUE(lib.write_versions("d", "draft history").value());
  EXPECT_EQ(read_file(root / "Inbox/Untitled.versions"), "draft history");
  EXPECT_TRUE(fs::exists(root / "Inbox/Untitled.md"));
}

// ---- Deleting and resetting

TEST_F(Flags, DeletingEndsANoteInEveryForm) {
  note("a.md", "---\nid: a\n---\nWords\n");
  write_file(root / "a.versions", "history");
  write_file(root / ".quarl/notes/a.json", R"({"recordingMs":5})");
  Library lib = open();
  EXPECT_TRUE(lib.delete_note("a").value());
  EXPECT_FALSE(fs::exists(root / "a.md"));
  EXPECT_FALSE(fs::exists(root / "a.versions"));
  EXPECT_FALSE(fs::exists(root / ".quarl/notes/a.json"));
  EXPECT_EQ(lib.find_row("a").value(), std::nullopt);
  // The answer says whether there was anything to delete, so a second call returns false without
  // an error.
  EXPECT_FALSE(lib.delete_note("a").value());

  ASSERT_TRUE(lib.save_note("d", "", "editor"));
  EXPECT_TRUE(lib.delete_note("d").value());
  EXPECT_TRUE(lib.drafts().empty());
  EXPECT_FALSE(lib.born_drafts().contains("d"));
  EXPECT_FALSE(lib.delete_note("never").value());
  // The draft was deleted before it had a file, so not even the Inbox folder was made.
  EXPECT_EQ(TempDir::names_in(root), std::vector<std::string>{".quarl"});
}

TEST_F(Flags, ResettingTheAppsOwnLibraryRemovesNotesAndLeavesOtherFiles) {
  note("a.md", "---\nid: a\n---\nA\n");
  note("Sub/Deep/b.MD", "---\nid: b\n---\nB\n");
  write_file(root / "a.versions", "history");
  write_file(root / "Sub/Deep/b.versions", "history");
  write_file(root / "notes.txt", "not a note");
  write_file(root / "Sub/picture.png", "png");
  // The name begins like a note's, but the ending has to match whole.
  write_file(root / "Sub/c.mdx", "not a note either");
  write_file(root / ".quarl/notes/a.json", R"({"recordingMs":5})");
  Library lib = open();
  ASSERT_TRUE(lib.save_note("d", "", "editor"));
  auto db = quarl::testing::open_db(db_path);
  // A row put in by hand for the note that is about to go; the count at the end shows that a reset
  // clears the notes table and leaves this one.
  ASSERT_TRUE(db.execute(
      "INSERT INTO command_mutations (id, note_id, kind, after_body, after_revision, created_at) "
      "VALUES ('m', 'a', 'append', 'A', 2, 1)"));

  ASSERT_TRUE(lib.reset());
  EXPECT_FALSE(fs::exists(root / "a.md"));
  EXPECT_FALSE(fs::exists(root / "a.versions"));
  EXPECT_FALSE(fs::exists(root / "Sub/Deep/b.MD"));
  EXPECT_FALSE(fs::exists(root / "Sub/Deep/b.versions"));
  EXPECT_EQ(read_file(root / "notes.txt"), "not a note");
  EXPECT_TRUE(fs::exists(root / "Sub/picture.png"));
  EXPECT_TRUE(fs::exists(root / "Sub/c.mdx"));
  EXPECT_EQ(TempDir::names_in(root / ".quarl/notes"), std::vector<std::string>{});
  EXPECT_EQ(query_int(db, "SELECT count(*) FROM notes"), 0);
  EXPECT_EQ(query_int(db, "SELECT count(*) FROM command_mutations"), 1);
  EXPECT_TRUE(lib.drafts().empty());
  EXPECT_TRUE(lib.born_drafts().empty());
  EXPECT_TRUE(lib.list_notes().value().empty());
}

TEST_F(Flags, ResettingAChosenFolderOnlyForgetsItsNotes) {
  note("a.md", "---\nid: a\n---\nA\n");
  write_file(root / "a.versions", "history");
  write_file(root / ".quarl/notes/a.json", R"({"recordingMs":5})");
  // False opens the folder as one the person chose, where a reset must not delete files.
  Library lib = open(false);
  // Raises the revision to 2, so the 1 found after the reset proves that the row was made anew.
  ASSERT_TRUE(lib.update_note("a", "A\nmore", 1).value());
  ASSERT_TRUE(lib.save_note("d", "", "editor"));

  ASSERT_TRUE(lib.reset());
  EXPECT_TRUE(lib.drafts().empty());
  EXPECT_EQ(read_file(root / "a.versions"), "history");
  EXPECT_TRUE(fs::exists(root / ".quarl/notes/a.json"));
  // The listing indexes the folder again: the id comes from the file's block and the edited body
  // from its text, while the draft, which had no file, does not return.
  auto listed = lib.list_notes().value();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].id, "a");
  EXPECT_EQ(listed[0].body, "A\nmore");
  EXPECT_EQ(listed[0].revision, 1);
}

}  // namespace
}  // namespace quarl::library
