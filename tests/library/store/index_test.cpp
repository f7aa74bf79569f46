/*
 * Checks the SQLite index that mirrors a library folder: what an opening or a scan writes for each
 * file, which rows keep their id and revision, and what is left after a failure. The tests put
 * files in the folder, open the library, change files or rows behind its back, scan again and
 * compare the rows. A change on the disk reaches the rows only through an opening, a scan or an
 * explicit index_file, so the order of these steps matters. Many tests also hold a second
 * connection to the same database, to plant rows and triggers or to see what is really committed.
 */
#include "library/store/index.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <limits>
#include <thread>
#include <stdexcept>
#include <string>
#include <vector>

#include "library/markdown/dates.h"
#include "library/store/library.h"
#include "library/store/read_ahead.h"
#include "support/faulty_files.h"
#include "support/library_files.h"
#include "support/fake_clock.h"
#include "support/temp_dir.h"

namespace quarl::library {
namespace {

namespace fs = std::filesystem;
using quarl::testing::open_db;
using quarl::testing::query_int;
using quarl::testing::query_text;
using quarl::testing::read_file;
using quarl::testing::TempDir;
using quarl::testing::write_file;

using quarl::testing::T0;
constexpr std::int64_t MAY_FIRST = 1'714'557'600'000;  // 2024-05-01T10:00:00Z

struct Index : quarl::testing::LibraryFolder {
  // Throws both when the lookup fails and when there is no such row, so a caller can use the
  // result at once and the test ends with the reason.
  static IndexRow row(Library& lib, std::string_view id) {
    auto r = lib.find_row(id);
    if (!r) throw std::runtime_error(r.error().text());
    if (!*r) throw std::runtime_error("no row for " + std::string(id));
    return **r;
  }

  // Finds a row by path, for notes whose id was made up at indexing and is not known to the test.
  // A missing row is an empty answer here, since some tests expect one; a failed listing still
  // throws.
  static std::optional<IndexRow> row_at(Library& lib, std::string_view path) {
    auto rows = lib.list_rows();
    if (!rows) throw std::runtime_error(rows.error().text());
    for (const IndexRow& r : *rows) {
      if (r.path == path) return r;
    }
    return std::nullopt;
  }

  // A failed assertion leaves only this helper; the test that called it goes on with the old rows.
  void rescan(Library& lib) {
    auto s = scan(lib);
    ASSERT_TRUE(s) << s.error().text();
  }
};

// A schema statement as SQLite keeps it: less "IF NOT EXISTS" and ";".
std::string stored(std::string_view statement) {
  std::string s(statement);
  // The 14 is the length of "IF NOT EXISTS " with its last space, so "CREATE TABLE IF NOT EXISTS
  // notes" becomes "CREATE TABLE notes". A statement without the phrase makes erase throw.
  s.erase(s.find("IF NOT EXISTS "), 14);
  // Takes off the last character whatever it is, so a statement has to end with its semicolon and
  // nothing after it.
  s.pop_back();
  return s;
}

// Tests the shape of a UUID: 36 characters in groups of 8, 4, 4, 4 and 12, with dashes at 8, 13,
// 18 and 23 and lower-case hex digits elsewhere. The version digit is not looked at here.
bool looks_random(const std::string& id) {
  if (id.size() != 36) return false;
  for (std::size_t i = 0; i < id.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash != (id[i] == '-')) return false;
    // The cast matters: a plain char may be negative, which these functions do not accept.
    if (!dash && !std::isxdigit(static_cast<unsigned char>(id[i]))) return false;
    if (!dash && std::isupper(static_cast<unsigned char>(id[i]))) return false;
  }
  return true;
}

TEST_F(Index, AFirstOpenMakesTheMetaFolderAndIndexesEveryFileAtRevisionOne) {
  // This file has no block, so its row shows the fallbacks; the next one sets the keys itself.
  note("a.md", "Plain words\nmore", T0);
  note("Inbox/b.md",
       "---\nid: note-b\ncreated: 2024-01-02T03:04:05.000Z\nsource: capture\npinned: true\n"
       "archived: 2024-05-01T10:00:00Z\n---\n# Groceries\n- milk\n",
       T0 + 5);
  // A sidecar is found by the note's id, not by the file's name.
  write_file(root / ".quarl/notes/note-b.json",
             R"({"recordingMs":1500,"formattedFor":3,"formattedModel":"m","formatted":"F"})");
  note("notes.txt", "not a note");

  auto opened = Library::open(root, files::system(), files::folder_locks(),
                              testing::wall_clock([this] { return clock_ms; }));
  ASSERT_TRUE(opened) << opened.error().text();
  Library lib = std::move(*opened);

  EXPECT_TRUE(fs::is_directory(root / ".quarl/notes"));
  EXPECT_EQ(read_file(root / ".quarl/library.json"),
            "{\n  \"version\": 1,\n  \"created\": \"" + dates::date_text(clock_ms) + "\"\n}");
  EXPECT_EQ(lib.index_path(), db_path);

  auto db = open_db(db_path);
  EXPECT_EQ(query_int(db, "PRAGMA user_version"), 2);
  EXPECT_EQ(query_text(db, "PRAGMA journal_mode"), "wal");
  // This setting belongs to a connection and is not stored in the file, so it is asked of the
  // library's own; the version and the WAL mode can be read from any.
  EXPECT_EQ(query_int(lib.conn(), "PRAGMA busy_timeout"), 5000);
  // Compares the schema as text and in the order of creation. Indexes that SQLite makes by itself
  // have no SQL and are left out.
  EXPECT_EQ(query_text(db,
                       "SELECT group_concat(sql, '|') FROM (SELECT sql FROM sqlite_master "
                       "WHERE sql IS NOT NULL ORDER BY rowid)"),
            stored(index::CREATE_NOTES) + "|" + stored(index::CREATE_COMMAND_MUTATIONS) + "|" +
                stored(index::CREATE_COMMAND_MUTATIONS_NOTE) + "|" +
                stored(index::CREATE_NOTES_ORDER));

  auto rows = lib.list_rows();
  ASSERT_TRUE(rows) << rows.error().text();
  ASSERT_EQ(rows->size(), 2u);

  const IndexRow& b = (*rows)[0];
  // The whole row is compared, so a field not named here must hold its default. This note comes
  // first because its file is 5 ms newer.
  EXPECT_EQ(b, (IndexRow{.id = "note-b",
                         .path = "Inbox/b.md",
                         .body = "# Groceries\n- milk\n",
                         .created_at = *dates::parse_date("2024-01-02T03:04:05.000Z"),
                         .modified_at = T0 + 5,
                         .source = "capture",
                         .pinned = true,
                         .archived_at = MAY_FIRST,
                         .recording_ms = 1500,
                         .formatted_for = 3,
                         .formatted_model = "m",
                         .revision = 1}));

  const IndexRow& a = (*rows)[1];
  EXPECT_TRUE(looks_random(a.id)) << a.id;
  // Without a block the creation time falls back to the file's time and the source to "editor".
  // The id is random, so it is taken from the row itself.
  EXPECT_EQ(a, (IndexRow{.id = a.id,
                         .path = "a.md",
                         .body = "Plain words\nmore",
                         .created_at = T0,
                         .modified_at = T0,
                         .source = "editor",
                         .revision = 1}));

  EXPECT_EQ(
      query_text(db,
                 "SELECT group_concat(id_in_file || ' ' || title || ' ' || size, '|') "
                 "FROM (SELECT * FROM notes ORDER BY path)"),
      "1 Groceries " + std::to_string(fs::file_size(root / "Inbox/b.md")) + "|0 Plain words 16");
}

TEST_F(Index, AnUnchangedFileIsSkippedAndAChangedOneKeepsItsIdFromItsPath) {
  note("a.md", "Plain words", T0);
  note("b.md", "---\nid: b\n---\nBody of b\n", T0);
  std::string a_id;
  {
    Library lib = open();
    a_id = row_at(lib, "a.md")->id;
    // A scan that finds every file as it was reads none of them again.
    auto db = open_db(db_path);
    // Plants a body the file does not have. If the next opening read b.md again, the text would be
    // replaced, so finding it there proves the skip.
    ASSERT_TRUE(db.execute("UPDATE notes SET body = 'stale' WHERE path = 'b.md'"));
  }
  Library lib = open();
  EXPECT_EQ(row_at(lib, "a.md")->id, a_id);
  EXPECT_EQ(row(lib, "b").body, "stale");

  note("a.md", "Plain words, more of them", T0);  // same time, new size
  rescan(lib);
  IndexRow a = *row_at(lib, "a.md");
  // The file names no id, so the row is matched by its path. The size went from 11 to 25 bytes,
  // which is enough to have it read again although the time is the same.
  EXPECT_EQ(a.id, a_id);
  EXPECT_EQ(a.revision, 2);
  EXPECT_EQ(a.body, "Plain words, more of them");

  // Only the block changed: the row is written again, the revision stays.
  note("a.md", "Plain words, more of them", T0 + 1);
  note("b.md", "---\nid: b\ntag: x\n---\nBody of b\n", T0);
  rescan(lib);
  EXPECT_EQ(row_at(lib, "a.md")->revision, 2);
  EXPECT_EQ(row(lib, "b").revision, 2);  // "stale" differed from the file's body
  // One more character in the block changes the size, so the file is read, but the body is the
  // same and the revision must not rise.
  note("b.md", "---\nid: b\ntag: xy\n---\nBody of b\n", T0);
  rescan(lib);
  EXPECT_EQ(row(lib, "b").revision, 2);
  EXPECT_EQ(row(lib, "b").body, "Body of b\n");
}

TEST_F(Index, OfTwoFilesClaimingOneIdTheOneWhoseRowHoldsItKeepsIt) {
  note("b.md", "---\nid: same\n---\nB\n");
  Library lib = open();
  EXPECT_EQ(row(lib, "same").path, "b.md");

  // The newcomer is met first in the scan, so the id cannot simply go to the first file that
  // claims it; the row already there decides.
  note("a.md", "---\nid: same\n---\nA copy\n");  // listed before b.md
  rescan(lib);
  EXPECT_EQ(row(lib, "same").path, "b.md");
  const IndexRow copy = *row_at(lib, "a.md");
  EXPECT_TRUE(looks_random(copy.id)) << copy.id;
  auto db = open_db(db_path);
  // Zero marks an id that is not the one written in the file.
  EXPECT_EQ(query_int(db, "SELECT id_in_file FROM notes WHERE path = 'a.md'"), 0);

  // Until the copy is saved, each indexing gives it a fresh id.
  note("a.md", "---\nid: same\n---\nA copy, edited\n");
  rescan(lib);
  const IndexRow again = *row_at(lib, "a.md");
  EXPECT_TRUE(looks_random(again.id));
  EXPECT_NE(again.id, copy.id);
  EXPECT_EQ(again.revision, 2);  // still the row of its path
  auto all = lib.list_rows();
  ASSERT_TRUE(all);
  EXPECT_EQ(all->size(), 2u);

  // Once the first file is gone, the id is free for the copy.
  fs::remove(root / "b.md");
  // The text has to change as well: a file with the same time and size would be skipped and would
  // keep its made-up id.
  note("a.md", "---\nid: same\n---\nA copy, on its own\n");
  rescan(lib);
  EXPECT_EQ(row(lib, "same").path, "a.md");
}

TEST_F(Index, AFileMovedOutsideStartsAgainWhileOneTheLibraryMovedKeepsItsRow) {
  note("a.md", "---\nid: x\n---\nWords\n", T0);
  Library lib = open();
  auto db = open_db(db_path);
  // 5 and 42 are values no fresh row would get, so they show below whether the row was kept or
  // made again.
  ASSERT_TRUE(db.execute("UPDATE notes SET revision = 5, created_at = 42 WHERE id = 'x'"));

  // Moved by another program: the old row goes first, then a new one.
  fs::create_directories(root / "Sub");
  fs::rename(root / "a.md", root / "Sub/c.md");
  rescan(lib);
  IndexRow moved = row(lib, "x");
  EXPECT_EQ(moved.path, "Sub/c.md");
  EXPECT_EQ(moved.revision, 1);
  // The rename leaves the file's time alone, and with no created key in the block the new row
  // takes T0 from it.
  EXPECT_EQ(moved.created_at, T0);

  // Moved by the library and indexed at once: the row follows the file.
  ASSERT_TRUE(db.execute("UPDATE notes SET revision = 5, created_at = 42 WHERE id = 'x'"));
  ASSERT_TRUE(lib.vault().rename("Sub/c.md", "d.md"));
  // Only this one file is indexed, with no scan in between. A scan would see the old path missing
  // and drop the row before the id could be matched.
  auto entry = lib.vault().stat("d.md");
  ASSERT_TRUE(entry);
  auto indexed = index_file(lib, *entry);
  ASSERT_TRUE(indexed) << indexed.error().text();
  IndexRow followed = row(lib, "x");
  EXPECT_EQ(followed.path, "d.md");
  EXPECT_EQ(followed.revision, 5);
  EXPECT_EQ(followed.created_at, 42);
  // The row was moved to the new path; it was not added a second time.
  EXPECT_EQ(query_int(db, "SELECT count(*) FROM notes"), 1);
}

// A plain true carries no date, so the file's own time stands in, here T0. The quoted "true" is a
// string and, like any other text that is no date, leaves the note unarchived.
TEST_F(Index, TheArchivedKeyReadsAsADateOrAsTrue) {
  struct Case {
    std::string line;
    std::optional<std::int64_t> archived_at;
  } cases[] = {
      {"archived: true", T0},
      {"archived: 2024-05-01T10:00:00Z", MAY_FIRST},
      {"archived: false", std::nullopt},
      {"archived: later", std::nullopt},
      {"archived: \"true\"", std::nullopt},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    // Each case gets its own file and id, n0 to n4, so a single opening covers them all.
    note("n" + std::to_string(i) + ".md",
         "---\nid: n" + std::to_string(i) + "\n" + cases[i].line + "\n---\nx\n", T0);
  }
  Library lib = open();
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(row(lib, "n" + std::to_string(i)).archived_at, cases[i].archived_at) << cases[i].line;
  }
}

TEST_F(Index, FilesThatCannotBeReadAreLeftAsTheyWere) {
  // The byte 0xFF never occurs in UTF-8.
  note("bad.md", "\xff\xfe not text");
  note("good.md", "Good words");
  note("y.md", "Why");
  // iCloud leaves such a hidden file in place of one that is not on this disk; this one stands for
  // x.md.
  write_file(root / ".x.md.icloud", "placeholder");
  Library lib = open();

  EXPECT_FALSE(row_at(lib, "bad.md"));
  EXPECT_FALSE(row_at(lib, "x.md"));
  auto& vault = dynamic_cast<FsVault&>(lib.vault());
  // The scan asks for the file under its real name, without the leading dot and the ending.
  EXPECT_EQ(vault.fetch_requests(), std::set<fs::path>{root / "x.md"});

  // A known file that turns unreadable, or into a placeholder, keeps its row.
  const IndexRow good = *row_at(lib, "good.md");
  const IndexRow y = *row_at(lib, "y.md");
  // 0xC0 0xAF is a slash encoded in two bytes where one is enough, which UTF-8 forbids.
  note("good.md", "\xc0\xaf overlong");
  fs::remove(root / "y.md");
  write_file(root / ".y.md.icloud", "placeholder");
  rescan(lib);
  // The whole row is compared, so neither the revision nor the file's time may have moved on.
  EXPECT_EQ(row_at(lib, "good.md"), good);
  EXPECT_EQ(row_at(lib, "y.md"), y);
  // Still only x.md: the placeholder of y.md adds no request.
  EXPECT_EQ(vault.fetch_requests().size(), 1u);
}

TEST_F(Index, AnIndexOfAnotherVersionIsRebuilt) {
  // One version before the current 2 and one after it, since an index from a newer app is rebuilt
  // as well.
  for (int version : {1, 3}) {
    SCOPED_TRACE(version);
    TempDir other;
    // The fixture's helpers work on root and db_path, so both are pointed at the new folder before
    // the first note is written.
    root = other / "lib";
    db_path = root / ".quarl" / "index.sqlite";
    note("a.md", "---\nid: a\n---\nA\n");
    {
      fs::create_directories(db_path.parent_path());
      auto db = sqlite::Connection::open(db_path);
      ASSERT_TRUE(db);
      // The old tables hold a revision of 9, a note without a file and a stored command. None of
      // them may survive, since the new index is filled from the files alone.
      ASSERT_TRUE(
          db->execute_batch("CREATE TABLE notes (id TEXT PRIMARY KEY, body TEXT, revision INTEGER);"
                            "INSERT INTO notes VALUES ('a', 'A\n', 9), ('gone', 'x', 4);"
                            "CREATE TABLE command_mutations (id TEXT);"
                            "INSERT INTO command_mutations VALUES ('undo');"
                            "PRAGMA user_version = " +
                            std::to_string(version) + ";"));
    }
    Library lib = open();
    auto db = open_db(db_path);
    EXPECT_EQ(query_int(db, "PRAGMA user_version"), 2);
    EXPECT_EQ(query_int(db, "SELECT count(*) FROM command_mutations"), 0);
    EXPECT_EQ(query_int(db, "SELECT count(*) FROM notes"), 1);
    EXPECT_EQ(row(lib, "a").revision, 1);
    EXPECT_EQ(query_text(db, "SELECT sql FROM sqlite_master WHERE name = 'notes'"),
              stored(index::CREATE_NOTES));
  }
}

TEST_F(Index, LibrariesOpenedAtOnceOverOneNewIndexAllOpen) {
  for (int i = 0; i < 20; ++i) note("n" + std::to_string(i) + ".md", "Note " + std::to_string(i));
  // One slot for each thread, made before they start, so they share nothing that needs a lock; the
  // slots are read only after all have joined.
  std::vector<std::string> failures(4);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < failures.size(); ++t) {
    threads.emplace_back([&, t] {
      auto lib =
          Library::open(root, files::system(), files::folder_locks(), clock::system_shared());
      if (!lib) failures[t] = lib.error().text();
    });
  }
  for (auto& t : threads) t.join();
  for (const std::string& f : failures) EXPECT_EQ(f, "");
  auto db = open_db(db_path);
  EXPECT_EQ(query_int(db, "PRAGMA user_version"), 2);
  // Four openings scanned the same 20 files, and each file still has a single row.
  EXPECT_EQ(query_int(db, "SELECT count(*) FROM notes"), 20);
}

// A person waiting for a large library to open is told how far its index
// has come; an opening with nothing to index says nothing.
TEST_F(Index, AnOpeningTellsHowFarTheIndexHasCome) {
  // The 7 extra files keep the count off a multiple of the step, so the closing report differs
  // from the last regular one.
  const std::uint64_t count = 2 * INDEX_PROGRESS_EVERY + 7;
  for (std::uint64_t i = 0; i < count; ++i) note("n" + std::to_string(i) + ".md", "Note");
  std::vector<std::pair<std::uint64_t, std::uint64_t>> told;
  const IndexProgress progress = [&](std::uint64_t indexed, std::uint64_t of) {
    told.emplace_back(indexed, of);
  };
  {
    auto lib = Library::open(root, files::system(), files::folder_locks(), clock::system_shared(),
                             progress);
    ASSERT_TRUE(lib) << lib.error().text();
  }
  const std::vector<std::pair<std::uint64_t, std::uint64_t>> expected = {
      {0, count}, {INDEX_PROGRESS_EVERY, count}, {2 * INDEX_PROGRESS_EVERY, count}, {count, count}};
  EXPECT_EQ(told, expected);

  told.clear();
  note("new.md", "One more");
  {
    auto lib = Library::open(root, files::system(), files::folder_locks(), clock::system_shared(),
                             progress);
    ASSERT_TRUE(lib);
  }
  // The total counts the files that need indexing, not those in the folder, so one new note gives
  // 0 of 1 and 1 of 1.
  EXPECT_EQ(told, (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{0, 1}, {1, 1}}));
  told.clear();
  {
    auto lib = Library::open(root, files::system(), files::folder_locks(), clock::system_shared(),
                             progress);
    ASSERT_TRUE(lib);
  }
  EXPECT_TRUE(told.empty());
}

TEST_F(Index, ABrokenIndexAtTheCurrentVersionFailsTheOpeningNamingItsFile) {
  note("a.md", "A");
  { Library lib = open(); }
  {
    auto db = open_db(db_path);
    // The version stays at 2, so the index passes for a current one and is not rebuilt; the
    // missing table is then reported as an error.
    ASSERT_TRUE(db.execute_batch("DROP TABLE notes;"));
  }
  auto lib = Library::open(root, files::system(), files::folder_locks(), clock::system_shared());
  ASSERT_FALSE(lib);
  EXPECT_EQ(lib.error().arm(), LibraryError::Arm::Index);
  EXPECT_EQ(lib.error().text(),
            "the library's index: no such table: notes (index file " + db_path.string() + ")");

  // Not a database at all.
  write_file(db_path, std::string(4096, 'j'));
  // The log files of the earlier database go too, so that SQLite has nothing but the junk to judge
  // by.
  fs::remove(root / ".quarl/index.sqlite-wal");
  fs::remove(root / ".quarl/index.sqlite-shm");
  auto junk = Library::open(root, files::system(), files::folder_locks(), clock::system_shared());
  ASSERT_FALSE(junk);
  EXPECT_EQ(junk.error().text(),
            "the library's index: file is not a database (index file " + db_path.string() + ")");
}

TEST_F(Index, TheFilesArmWhenTheFoldersCannotBeMade) {
  write_file(root / ".quarl", "a file where the meta folder goes");
  auto lib = Library::open(root, files::system(), files::folder_locks(), clock::system_shared());
  ASSERT_FALSE(lib);
  // The arm tells trouble with the folder from trouble with the database, which the test above
  // meets.
  EXPECT_EQ(lib.error().arm(), LibraryError::Arm::Vault);
  EXPECT_TRUE(lib.error().text().starts_with("the library's files: ")) << lib.error().text();
}

TEST_F(Index, ImageInUseLooksForTheTextInEveryBody) {
  note("a.md", "See ![](image/a1.png) here");
  note("b.md", "Nothing");
  Library lib = open();
  EXPECT_EQ(lib.image_in_use("(image/a1.png)"), true);
  // Case counts, which rules out a plain LIKE, since SQLite's ignores it for ASCII letters.
  EXPECT_EQ(lib.image_in_use("(image/A1.png)"), false);
  // Quotes and SQL in the text are searched for as they stand; the last question below still finds
  // its table.
  EXPECT_EQ(lib.image_in_use("'); DROP TABLE notes; --"), false);
  fs::remove(root / "a.md");
  // The answer comes from the rows and not from the disk, so a deleted note counts until a scan
  // has dropped its row.
  rescan(lib);
  EXPECT_EQ(lib.image_in_use("(image/a1.png)"), false);
}

TEST_F(Index, RowsListNewestFirstWithTiesById) {
  note("one.md", "---\nid: b-id\n---\nB\n", T0);
  note("two.md", "---\nid: a-id\n---\nA\n", T0);
  note("three.md", "---\nid: c-id\n---\nC\n", T0 - 1);
  note("four.md", "---\nid: d-id\n---\nD\n", T0 + 1);
  Library lib = open();
  auto rows = lib.list_rows();
  ASSERT_TRUE(rows);
  std::vector<std::string> ids;
  for (const IndexRow& r : *rows) ids.push_back(r.id);
  // By time the order is T0 + 1, the two at T0, then T0 - 1; the tie goes by id, not by file name,
  // which would put one.md before two.md.
  EXPECT_EQ(ids, (std::vector<std::string>{"d-id", "a-id", "b-id", "c-id"}));
}

TEST_F(Index, TheListIsReadInTheOrderOfItsOwnIndexWhichEveryOpeningMakes) {
  note("one.md", "---\nid: b-id\n---\nB\n", T0);
  note("two.md", "---\nid: a-id\n---\nA\n", T0);
  note("three.md", "---\nid: c-id\n---\nC\n", T0 + 1);
  note("four.md", "---\nid: e-id\n---\nE\n", T0 - 1);
  note("five.md", "---\nid: d-id\n---\nD\n", T0 - 1);
  const std::vector<std::string> order{"c-id", "a-id", "b-id", "d-id", "e-id"};
  auto ids = [](Library& lib) {
    auto rows = lib.list_rows();
    if (!rows) throw std::runtime_error(rows.error().text());
    std::vector<std::string> out;
    for (const IndexRow& r : *rows) out.push_back(r.id);
    return out;
  };
  // Collects what SQLite says it would do; column 3 of each plan row is the readable text. The
  // plan speaks only for the statement spelled here, so a change to the columns or order of the
  // listing has to be made here too.
  auto plan = [](Library& lib) {
    std::string details;
    auto read = lib.conn().query("EXPLAIN QUERY PLAN SELECT " + std::string(index::COLUMNS) +
                                     " FROM notes ORDER BY modified_at DESC, id",
                                 {}, [&](const sqlite::Row& r) -> sqlite::Result<void> {
                                   auto detail = r.text(3);
                                   if (!detail) return std::unexpected(detail.error());
                                   details += *detail + "|";
                                   return {};
                                 });
    if (!read) throw std::runtime_error(read.error().message);
    return details;
  };
  {
    Library lib = open();
    EXPECT_EQ(ids(lib), order);
    // Read along the index: no sort of whole rows.
    EXPECT_NE(plan(lib).find("notes_order"), std::string::npos) << plan(lib);
    // SQLite names a temporary B-tree in the plan when it has to sort the result itself.
    EXPECT_EQ(plan(lib).find("TEMP B-TREE"), std::string::npos) << plan(lib);
    // Every commit flushes its log (FULL), so a revision answered stays.
    EXPECT_EQ(query_int(lib.conn(), "PRAGMA synchronous"), 2);
  }
  // An index of this version made without it gains it at the next opening,
  // and keeps its rows and the version.
  {
    auto db = open_db(db_path);
    ASSERT_TRUE(db.execute_batch("DROP INDEX notes_order;"));
    // The 7 shows afterwards that the opening added the missing index and did not rebuild the
    // table, which would have put the revision back to 1.
    ASSERT_TRUE(db.execute("UPDATE notes SET revision = 7 WHERE id = 'a-id'"));
  }
  Library lib = open();
  EXPECT_EQ(ids(lib), order);
  EXPECT_NE(plan(lib).find("notes_order"), std::string::npos) << plan(lib);
  EXPECT_EQ(row(lib, "a-id").revision, 7);
  EXPECT_EQ(query_int(lib.conn(), "PRAGMA user_version"), 2);
}

TEST_F(Index, AScanThatFailsHalfWayKeepsWhatItIndexedBefore) {
  // Failing at the second file, and at the second file of the second
  // batch, also in a library large enough for the scan's own page cache.
  for (const std::size_t files : {std::size_t{3}, index::SCAN_BATCH + 3, index::SCAN_CACHE_FROM}) {
    SCOPED_TRACE(files);
    fs::remove_all(root);
    // Opened while the folder is still empty, so all the files written below are left for the scan
    // under test.
    Library lib = open();
    auto db = open_db(db_path);
    // Counted from zero: 1 is the second file, and SCAN_BATCH + 1 is the second file of the second
    // batch.
    const std::size_t failing = files == 3 ? 1 : index::SCAN_BATCH + 1;
    char name[32];
    auto path_of = [&](std::size_t i) {
      // The zeros in front make the names sort by number, which both the scan's order and
      // max(path) below rely on; without them n10 would come before n2.
      std::snprintf(name, sizeof name, "n%05zu.md", i);
      return std::string(name);
    };
    for (std::size_t i = 0; i < files; ++i) note(path_of(i), "Note " + std::to_string(i) + "\n");
    // The trigger lives in the database, so it also stops the library's own connection, and its
    // message comes back as the error's text.
    ASSERT_TRUE(db.execute_batch("CREATE TRIGGER refuse BEFORE INSERT ON notes WHEN NEW.path = '" +
                                 path_of(failing) +
                                 "' BEGIN SELECT RAISE(ABORT, 'refused'); END;"));
    // Both settings belong to a connection, so they are read from the one that scans, before and
    // after.
    const auto cache = query_int(lib.conn(), "PRAGMA cache_size");
    const auto checkpoints = query_int(lib.conn(), "PRAGMA wal_autocheckpoint");
    auto s = scan(lib);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().text(), "the library's index: refused");
    EXPECT_FALSE(lib.conn().in_transaction());
    // The scan's larger page cache and its held checkpoints are given back,
    // failing or not.
    EXPECT_EQ(query_int(lib.conn(), "PRAGMA cache_size"), cache);
    EXPECT_EQ(query_int(lib.conn(), "PRAGMA wal_autocheckpoint"), checkpoints);
    // Seen from another connection, so it is committed.
    EXPECT_EQ(query_int(db, "SELECT count(*) FROM notes"), static_cast<std::int64_t>(failing));
    // Failing at number 1 leaves one row, n00000. In the longer runs the first batch and one file
    // of the second are kept, so files of the broken batch that came before the failure are
    // committed too.
    EXPECT_EQ(query_text(db, "SELECT max(path) FROM notes"), path_of(failing - 1));

    ASSERT_TRUE(db.execute_batch("DROP TRIGGER refuse;"));
    rescan(lib);
    EXPECT_EQ(query_int(db, "SELECT count(*) FROM notes"), static_cast<std::int64_t>(files));
    EXPECT_EQ(query_int(lib.conn(), "PRAGMA cache_size"), cache);
    EXPECT_EQ(query_int(lib.conn(), "PRAGMA wal_autocheckpoint"), checkpoints);
  }
}

// A scan of many changed files reads them ahead on a thread of its own;
// the rows must be those of a scan that reads one file at a time.
TEST_F(Index, AScanThatReadsAheadIndexesWhatOneFileAtATimeWould) {
  // Without filler this is the scan of a few files; the filler brings the same folder over the
  // threshold for reading ahead, and the checks stay the same for both.
  for (const std::size_t filler : {std::size_t{0}, READ_AHEAD_FROM}) {
    SCOPED_TRACE(filler);
    fs::remove_all(root);
    note("Inbox/b.md",
         "---\nid: note-b\ncreated: 2024-01-02T03:04:05.000Z\nsource: capture\npinned: true\n"
         "archived: 2024-05-01T10:00:00Z\n---\n# Groceries\n",
         T0 + 5);
    write_file(root / ".quarl/notes/note-b.json", R"({"recordingMs":1500,"formattedFor":3})");
    note("c1.md", "---\nid: same\n---\nFirst\n");
    note("c2.md", "---\nid: same\n---\nA copy\n");  // listed after c1.md
    // The copy's fresh id has no sidecar, whatever the file's id has.
    write_file(root / ".quarl/notes/same.json", R"({"recordingMs":9})");
    note("e.md", "---\narchived: true\n---\nDone\n", T0 + 7);
    note("not-utf8.md", "\xff\xfe words");
    for (std::size_t i = 0; i < filler; ++i) note("f" + std::to_string(i) + ".md", "Filler\n");

    Library lib = open();
    auto rows = lib.list_rows();
    ASSERT_TRUE(rows) << rows.error().text();
    // Five files are named above, and the one that is not UTF-8 gets no row.
    EXPECT_EQ(rows->size(), 4 + filler);
    EXPECT_FALSE(row_at(lib, "not-utf8.md"));
    const IndexRow b = row(lib, "note-b");
    EXPECT_EQ(b.created_at, *dates::parse_date("2024-01-02T03:04:05.000Z"));
    EXPECT_EQ(b.source, "capture");
    EXPECT_TRUE(b.pinned);
    EXPECT_EQ(b.archived_at, MAY_FIRST);
    EXPECT_EQ(b.recording_ms, 1500);
    EXPECT_EQ(b.formatted_for, 3);
    EXPECT_EQ(row(lib, "same").path, "c1.md");
    EXPECT_EQ(row(lib, "same").recording_ms, 9);
    const IndexRow copy = *row_at(lib, "c2.md");
    EXPECT_TRUE(looks_random(copy.id)) << copy.id;
    // The file says "same", and that id's sidecar holds 9. Taking the sidecar by the id in the
    // file, before the clash is settled, would give the copy that 9.
    EXPECT_EQ(copy.recording_ms, std::nullopt);
    // A plain true takes the file's own time, which therefore has to come through the reading
    // ahead unchanged.
    EXPECT_EQ(row_at(lib, "e.md")->archived_at, T0 + 7);
    EXPECT_EQ(row_at(lib, "e.md")->source, "editor");
  }
}

TEST_F(Index, AReadThatThrowsEndsAScanThatReadsAheadAndTheNextScanIndexesAll) {
  // Ten more than the threshold, so the scan reads ahead. The loop must also reach 40, the file
  // that fails below.
  for (std::size_t i = 0; i < READ_AHEAD_FROM + 10; ++i) {
    note("n" + std::to_string(i) + ".md", "Note " + std::to_string(i) + "\n");
  }
  // Declared before the libraries opened over it, so it is still there when they are destroyed.
  testing::FaultyFiles twin;
  auto open_over_twin = [&] {
    auto vault = FsVault::create(root, twin, testing::no_wait());
    if (!vault) throw std::runtime_error(vault.error().text);
    auto lib = Library::open_at(std::move(*vault), db_path, true, files::folder_locks(),
                                clock::system_shared());
    if (!lib) throw std::runtime_error(lib.error().text());
    return std::move(*lib);
  };
  twin.before_read = [](const fs::path& p) {
    if (p.filename() == "n40.md") throw std::runtime_error("the disk went");
  };
  // An exception that escapes a thread ends the whole program, so one thrown while reading ahead
  // has to be carried over to the caller, with its message intact.
  try {
    open_over_twin();
    ADD_FAILURE() << "the opening did not throw";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "the disk went");
  }
  twin.before_read = nullptr;
  // The same index file is opened again, so the broken scan must have left it in a usable state.
  Library lib = open_over_twin();
  auto rows = lib.list_rows();
  ASSERT_TRUE(rows) << rows.error().text();
  EXPECT_EQ(rows->size(), READ_AHEAD_FROM + 10);
}

TEST_F(Index, ARevisionAtTheLargestValueStaysThere) {
  note("a.md", "---\nid: a\n---\nA\n");
  Library lib = open();
  ASSERT_TRUE(lib.conn().execute("UPDATE notes SET revision = ?1",
                                 {std::numeric_limits<std::int64_t>::max()}));
  note("a.md", "---\nid: a\n---\nA, changed\n");
  rescan(lib);
  // The body did change, which elsewhere adds one; here there is no larger value, and the revision
  // must neither wrap round nor fail the scan.
  EXPECT_EQ(row(lib, "a").revision, std::numeric_limits<std::int64_t>::max());
}

TEST_F(Index, AFailedWriteLeavesTheRowWhole) {
  note("a.md", "---\nid: a\n---\nA\n");
  Library lib = open();
  auto db = open_db(db_path);
  // Inserts and updates are both refused, so the write fails whichever of the two the scan uses
  // for a row that exists.
  ASSERT_TRUE(db.execute_batch(
      "CREATE TRIGGER refuse BEFORE INSERT ON notes BEGIN SELECT RAISE(ABORT, 'refused'); END;"
      "CREATE TRIGGER refuse_change BEFORE UPDATE ON notes "
      "BEGIN SELECT RAISE(ABORT, 'refused'); END;"));
  note("a.md", "---\nid: a\n---\nA, changed\n");
  auto s = scan(lib);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().text(), "the library's index: refused");
  // A transaction left open would keep the lock and hide the row's true state from the other
  // connection.
  EXPECT_FALSE(lib.conn().in_transaction());
  EXPECT_EQ(row(lib, "a").body, "A\n");

  ASSERT_TRUE(db.execute_batch("DROP TRIGGER refuse; DROP TRIGGER refuse_change;"));
  rescan(lib);
  EXPECT_EQ(row(lib, "a").body, "A, changed\n");
  // Two and not three: the refused attempt did not count.
  EXPECT_EQ(row(lib, "a").revision, 2);
}

TEST_F(Index, AValueOfTheWrongTypeFailsTheQuery) {
  note("a.md", "---\nid: a\n---\nA\n");
  Library lib = open();
  // SQLite stores the text as it is even in an integer column, because it cannot be turned into a
  // number.
  ASSERT_TRUE(lib.conn().execute("UPDATE notes SET created_at = 'soon'"));
  auto rows = lib.list_rows();
  // One bad row fails the whole listing instead of being left out, so a damaged index does not
  // pass for a shorter one.
  ASSERT_FALSE(rows);
  EXPECT_EQ(rows.error().text(),
            "the library's index: column 3 (created_at) holds text where an integer was expected");
  EXPECT_FALSE(lib.find_row("a"));
}

TEST_F(Index, BackingOutACopiedNoteRemovesWhatWasWritten) {
  note("a.md", "---\nid: x\n---\nA\n");
  note("a.versions", "history");
  note("b.md", "---\nid: y\n---\nB\n");
  note("b.versions", "history");
  write_file(root / ".quarl/notes/x.json", R"({"recordingMs":1})");
  Library lib = open();

  // With true, the note, its history and its sidecar go along with the row; with false, further
  // down, the history stays.
  lib.delete_row_at("x", "a.md", true);
  EXPECT_FALSE(fs::exists(root / "a.md"));
  EXPECT_FALSE(fs::exists(root / "a.versions"));
  EXPECT_FALSE(fs::exists(root / ".quarl/notes/x.json"));
  EXPECT_FALSE(lib.find_row("x").value());

  // A row that has another path now is left alone.
  lib.delete_row_at("y", "elsewhere.md", false);
  EXPECT_TRUE(lib.find_row("y").value());
  lib.delete_row_at("y", "b.md", false);
  EXPECT_FALSE(lib.find_row("y").value());
  EXPECT_TRUE(fs::exists(root / "b.versions"));
  lib.delete_row_at("../../z", "../z.md", true);  // refused paths and ids: nothing happens
}

TEST_F(Index, AChosenFolderKeepsItsIndexWhereItIsTold) {
  note("a.md", "A");
  // The test makes no folder on this path, so the opening has to.
  const fs::path elsewhere = dir / "appdata" / "index" / "key.sqlite";
  auto vault = FsVault::create(root, files::system(),
                               library::PlaceholderWait{.clock = clock::system_shared()});
  ASSERT_TRUE(vault);
  auto lib = Library::open_at(std::move(*vault), elsewhere, false, files::folder_locks(),
                              clock::system_shared());
  ASSERT_TRUE(lib) << lib.error().text();
  EXPECT_FALSE(lib->owned());
  EXPECT_TRUE(fs::exists(elsewhere));
  EXPECT_FALSE(fs::exists(db_path));
  // Only the index moves elsewhere; the library's description and the sidecars stay in the chosen
  // folder.
  EXPECT_TRUE(fs::exists(root / ".quarl/library.json"));
  EXPECT_TRUE(fs::is_directory(root / ".quarl/notes"));
  EXPECT_TRUE(row_at(*lib, "a.md"));
}

TEST(NewNoteId, IsAVersionFourUuidInLowerCase) {
  const std::string a = new_note_id();
  EXPECT_TRUE(looks_random(a)) << a;
  // Position 14 is the first digit of the third group, where a UUID carries its version.
  EXPECT_EQ(a[14], '4');
  EXPECT_NE(a, new_note_id());
}

}  // namespace
}  // namespace quarl::library
