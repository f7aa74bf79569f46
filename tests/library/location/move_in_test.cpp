/*
 * Exercises the move of notes from an old quarl.sqlite into Markdown files and sidecars in a
 * library folder. The tests prepare the database or the folder on disk, run open_and_move_in, and
 * check the files, the line printed to standard error and the manifest. The manifest's moved_from
 * marks a finished move and keeps later openings away from the old database. A move that stops
 * part way leaves it unset, so the next opening goes through the notes again and must recognize
 * those already written.
 */
#include "library/location/move_in.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "json/json.h"
#include "library/markdown/dates.h"
#include "library/store/sidecar.h"
#include "support/library_files.h"
#include "support/note_printing.h"
#include "support/stderr_capture.h"
#include "support/temp_dir.h"

namespace quarl::library {
namespace {

namespace fs = std::filesystem;
using quarl::testing::open_db;
using quarl::testing::query_int;
using quarl::testing::read_file;
using quarl::testing::TempDir;
using quarl::testing::write_file;

// The table of notes as the first version of the old store made it.
const std::string ORIGINAL_NOTES =
    "CREATE TABLE notes (id TEXT PRIMARY KEY, body TEXT NOT NULL, created_at INTEGER, "
    "updated_at INTEGER, source TEXT);";

constexpr std::int64_t CREATED = 1'700'000'000'000;  // 2023-11-14T22:13:20.000Z

// The paths are built from dir, so it has to stay declared first, and data before root and old.
// Only data is made up front, which lets a test open a library whose folder does not exist yet.
struct MoveIn : ::testing::Test {
  TempDir dir;
  fs::path data = dir / "data";
  fs::path root = data / "Library";
  fs::path old = data / "quarl.sqlite";

  void SetUp() override { fs::create_directories(data); }

  // Runs SQL on the old database through a connection of its own.
  void old_sql(const std::string& sql) {
    // Opening creates the file when there is none, which is how the tests make an old database.
    // The connection ends with this call, so it does not hold the file during the move.
    auto db = sqlite::Connection::open(old);
    if (!db) throw std::runtime_error(db.error().message);
    auto done = db->execute_batch(sql);
    if (!done) throw std::runtime_error(sql + ": " + done.error().message);
  }

  // open_and_move_in with standard error captured; throws when it fails.
  std::pair<Library, std::string> open() {
    auto [lib, err] = quarl::testing::capture_stderr([&] {
      return open_and_move_in(root, data, files::system(), files::folder_locks(), clock::system());
    });
    if (!lib) throw std::runtime_error(lib.error());
    return {std::move(*lib), err};
  }

  // The expected lists depend on sorted names: "Groceries 2.md" comes before "Groceries.md"
  // because a space sorts before a dot.
  std::vector<std::string> inbox() const { return TempDir::names_in(root / "Inbox"); }
  // Reads through a new vault instead of an open Library, so the tests see what is on the disk.
  Manifest record() const {
    return move_in::read_manifest(
        FsVault(root, files::system(), library::PlaceholderWait{.clock = clock::system_shared()}));
  }
};

TEST_F(MoveIn, AnOriginalDatabaseIsUpgradedAndItsNotesMoveIntoTheInbox) {
  // The first two share the title "Groceries" and differ in updated_at, 1700000500000 against
  // 1700000100000, which decides the names. The third has only white space and nothing else of its
  // own, so it is not moved and the count is 2.
  old_sql(ORIGINAL_NOTES +
          "INSERT INTO notes VALUES ('n-new', 'Groceries\nmilk', 1700000000000, 1700000500000, "
          "'capture');"
          "INSERT INTO notes VALUES ('n-old', 'Groceries\neggs', 1700000000000, 1700000100000, "
          "'editor');"
          "INSERT INTO notes VALUES ('n-empty', '  \n', 1, 2, 'editor');");

  auto [lib, err] = open();
  EXPECT_EQ(err, "[quarl] moved 2 notes from quarl.sqlite into the library\n");
  // The newest of two notes of one title gets the plain name; "editor" is
  // not written.
  EXPECT_EQ(inbox(), (std::vector<std::string>{"Groceries 2.md", "Groceries.md"}));
  // The body follows the front matter unchanged, without a newline added at its end.
  EXPECT_EQ(
      read_file(root / "Inbox" / "Groceries.md"),
      "---\nid: n-new\ncreated: 2023-11-14T22:13:20.000Z\nsource: capture\n---\nGroceries\nmilk");
  EXPECT_EQ(read_file(root / "Inbox" / "Groceries 2.md"),
            "---\nid: n-old\ncreated: 2023-11-14T22:13:20.000Z\n---\nGroceries\neggs");
  // The front matter has no update time, so updated_at survives as the file's modification time,
  // in milliseconds.
  for (auto [path, modified] : {std::pair{"Inbox/Groceries.md", 1'700'000'500'000},
                                std::pair{"Inbox/Groceries 2.md", 1'700'000'100'000}}) {
    auto stat = lib.vault().stat(path);
    ASSERT_TRUE(stat) << path;
    EXPECT_EQ(stat->modified, modified) << path;
  }

  const Manifest moved = record();
  EXPECT_EQ(moved.version, 1u);
  // The record is stamped by the system clock, so only its form can be checked.
  EXPECT_TRUE(dates::parse_date(moved.created)) << moved.created;
  EXPECT_EQ(moved.moved_from, "quarl.sqlite");
  EXPECT_EQ(moved.moved_notes, 2u);
  // The old database is renamed, not deleted.
  EXPECT_EQ(TempDir::names_in(data), (std::vector<std::string>{"Library", "quarl.sqlite.moved"}));
  // The old database was brought up to the last schema on the way.
  auto db = open_db(data / "quarl.sqlite.moved");
  // ORIGINAL_NOTES has 5 columns, so 14 can only come from the upgrade.
  EXPECT_EQ(query_int(db, "SELECT COUNT(*) FROM pragma_table_info('notes')"), 14);
}

TEST_F(MoveIn, FlagsRecordingAndFormattedVersionComeAlong) {
  ASSERT_TRUE(old_store::open(old));  // the last schema
  // archived_at is 200 seconds after created_at, so 22:13:20 becomes 22:16:40 in the front matter.
  // Star and archive time go there, while the recording and the formatted version go to the
  // sidecar.
  old_sql(
      "INSERT INTO notes (id, body, created_at, updated_at, source, starred, archived_at, "
      "recording_ms, segments, formatted, formatted_for, formatted_model, revision) VALUES "
      "('talk', 'Talk', 1700000000000, 1700000500000, 'capture', 1, 1700000200000, 4200, "
      "'[{\"text\":\"Talk\",\"startMs\":0,\"endMs\":4200}]', '- Talk', 7, 'tiny', 9);");
  // Another process holding the database keeps its two companions there.
  auto other = sqlite::Connection::open(old);
  // SQLite removes the -wal and -shm files when the last connection closes, so this one must stay
  // open past the move for them to be there to rename.
  ASSERT_TRUE(other && other->execute_batch("CREATE TABLE kept_open (x);"));

  auto [lib, err] = open();
  EXPECT_EQ(err, "[quarl] moved 1 notes from quarl.sqlite into the library\n");
  EXPECT_EQ(read_file(root / "Inbox" / "Talk.md"),
            "---\nid: talk\ncreated: 2023-11-14T22:13:20.000Z\nsource: capture\npinned: true\n"
            "archived: 2023-11-14T22:16:40.000Z\n---\nTalk");
  EXPECT_EQ(read_sidecar(lib.vault(), "talk"),
            (Sidecar{.recording_ms = 4200,
                     .segments = std::vector<RecordedSegment>{{"Talk", 0, 4200}},
                     .formatted = "- Talk",
                     .formatted_for = 7,
                     .formatted_model = "tiny"}));
  auto note = lib.get_note("talk");
  ASSERT_TRUE(note && *note);
  // Everything comes back joined from the file and the sidecar, except the old revision 9, which
  // is not carried over: the note starts at 1.
  EXPECT_EQ(**note, (Note{.id = "talk",
                          .body = "Talk",
                          .created_at = CREATED,
                          .updated_at = 1'700'000'500'000,
                          .source = "capture",
                          .starred = true,
                          .archived_at = 1'700'000'200'000,
                          .recording_ms = 4200,
                          .segments = std::vector<RecordedSegment>{{"Talk", 0, 4200}},
                          .formatted = "- Talk",
                          .formatted_for = 7,
                          .formatted_model = "tiny",
                          .path = "Inbox/Talk.md",
                          .revision = 1}));
  EXPECT_EQ(TempDir::names_in(data),
            (std::vector<std::string>{"Library", "quarl.sqlite-shm.moved", "quarl.sqlite-wal.moved",
                                      "quarl.sqlite.moved"}));
}

TEST_F(MoveIn, NothingToMoveAndAMoveDoneBeforeLeaveTheOldFilesAlone) {
  auto [fresh, quiet] = open();
  EXPECT_EQ(quiet, "");
  // With no old database the manifest exists but names no source, so a database that turns up
  // later could still be moved.
  EXPECT_FALSE(record().moved_from);

  // Recorded before: the old database is neither opened (so not upgraded)
  // nor renamed.
  old_sql(ORIGINAL_NOTES + "INSERT INTO notes VALUES ('a', 'Kept', 1, 2, 'editor');");
  // The recorded name alone marks the move as done, even with a count of 0.
  ASSERT_TRUE(move_in::record_move(fresh, "quarl.sqlite", 0));
  auto [lib, err] = open();
  EXPECT_EQ(err, "");
  EXPECT_FALSE(fs::exists(root / "Inbox"));
  auto db = open_db(old);
  // Still the 5 columns of ORIGINAL_NOTES, under the old name.
  EXPECT_EQ(query_int(db, "SELECT COUNT(*) FROM pragma_table_info('notes')"), 5);
}

TEST_F(MoveIn, AStoppedMoveFinishesNextLaunchWithoutDuplicates) {
  // The update times 300, 200 and 100 fix the order, since notes are moved newest first: first,
  // second, third.
  old_sql(ORIGINAL_NOTES +
          "INSERT INTO notes VALUES ('first', 'First', 1, 300, 'editor');"
          "INSERT INTO notes VALUES ('second', 'Second', 1, 200, 'editor');"
          "INSERT INTO notes VALUES ('third', 'Third', 1, 100, 'editor');");
  // The original table has no recording_ms, so the upgrade has to come before the UPDATE. The
  // recording is what gives the second note a sidecar to write.
  ASSERT_TRUE(old_store::open(old));
  old_sql("UPDATE notes SET recording_ms = 1500 WHERE id = 'second';");
  // The second note's sidecar cannot be written: the move stops there.
  fs::create_directories(root / ".quarl" / "notes" / "second.json" / "in-the-way");

  auto [stopped, err] = open();
  // A stopped move does not fail the opening: open() would have thrown, yet a library came back
  // along with this message.
  EXPECT_TRUE(
      err.starts_with("[quarl] the move into the library stopped, and will finish next "
                      "launch: the library's files: "))
      << err;
  // The second note's Markdown file is missing too, so no note is left in the inbox without its
  // recording.
  EXPECT_EQ(inbox(), std::vector<std::string>{"First.md"});
  EXPECT_FALSE(record().moved_from);
  EXPECT_TRUE(fs::exists(old));

  fs::remove_all(root / ".quarl" / "notes" / "second.json");
  auto [lib, done] = open();
  // The count is 3, not 2, because the note written by the stopped run is recognized by its id and
  // counted again.
  EXPECT_EQ(done, "[quarl] moved 3 notes from quarl.sqlite into the library\n");
  EXPECT_EQ(inbox(), (std::vector<std::string>{"First.md", "Second.md", "Third.md"}));
  EXPECT_EQ(read_sidecar(lib.vault(), "second"), Sidecar{.recording_ms = 1500});
  EXPECT_EQ(record().moved_notes, 3u);
}

TEST_F(MoveIn, OnlyNotesWithSomethingOfTheirOwnAreWrittenAndTheLibrarysOwnAreCounted) {
  // The library already holds "kept" under another name.
  write_file(root / "Mine.md", "---\nid: kept\n---\nMine\n");
  // "kept" is matched by id despite its other name and text, "blank" has nothing worth a file, and
  // "pinned" has its star. The count of 2 is "kept" and "pinned", though only "pinned" is written.
  old_sql(ORIGINAL_NOTES +
          "INSERT INTO notes VALUES ('kept', 'Old words', 1, 50, 'editor');"
          "INSERT INTO notes VALUES ('blank', '', 1, 40, 'editor');"
          "INSERT INTO notes VALUES ('pinned', '', 1000, 30, 'editor');");
  ASSERT_TRUE(old_store::open(old));
  old_sql("UPDATE notes SET starred = 1 WHERE id = 'pinned';");

  auto [lib, err] = open();
  EXPECT_EQ(err, "[quarl] moved 2 notes from quarl.sqlite into the library\n");
  EXPECT_EQ(inbox(), std::vector<std::string>{"Untitled.md"});
  // An empty body gives no title, hence "Untitled". The created_at of 1000 milliseconds is one
  // second past the epoch.
  EXPECT_EQ(read_file(root / "Inbox" / "Untitled.md"),
            "---\nid: pinned\ncreated: 1970-01-01T00:00:01.000Z\npinned: true\n---\n");
  // The library's words win over the old database's.
  EXPECT_EQ(read_file(root / "Mine.md"), "---\nid: kept\n---\nMine\n");
}

TEST_F(MoveIn, AnOldDatabaseThatCannotBeOpenedFailsTheOpening) {
  // These bytes lack the SQLite header, so the file exists but is refused as a database.
  write_file(old, std::string(4096, 'x'));
  // Called directly because open() would turn the expected error into an exception.
  auto [lib, err] = quarl::testing::capture_stderr([&] {
    return open_and_move_in(root, data, files::system(), files::folder_locks(), clock::system());
  });
  EXPECT_EQ(err, "");
  ASSERT_FALSE(lib);
  EXPECT_EQ(lib.error(), "the notes database could not be opened: file is not a database");
}

TEST_F(MoveIn, TheRecordKeepsItsBirthOrStartsOne) {
  auto [lib, err] = open();
  Manifest born = record();
  ASSERT_EQ(born.version, 1u);
  ASSERT_TRUE(move_in::record_move(lib, "quarl.sqlite", 12));
  EXPECT_EQ(
      record(),
      (Manifest{
          .version = 1, .created = born.created, .moved_from = "quarl.sqlite", .moved_notes = 12}));
  // Compared byte for byte: two-space indent, camelCase keys and no newline at the end.
  EXPECT_EQ(read_file(root / ".quarl" / "library.json"),
            "{\n  \"version\": 1,\n  \"created\": \"" + born.created +
                "\",\n  \"movedFrom\": \"quarl.sqlite\",\n  \"movedNotes\": 12\n}");

  // A damaged record reads as none and is started anew at the end.
  write_file(root / ".quarl" / "library.json", "{\"version\": 1}");
  // The text is valid JSON but lacks created, which is enough to count as damaged. Version 0
  // stands for no record.
  EXPECT_EQ(record(), Manifest{.version = 0});
  ASSERT_TRUE(move_in::record_move(lib, "quarl.sqlite", 3));
  EXPECT_EQ(record().version, 1u);
  EXPECT_TRUE(dates::parse_date(record().created));
  EXPECT_EQ(record().moved_notes, 3u);
}

}  // namespace
}  // namespace quarl::library
