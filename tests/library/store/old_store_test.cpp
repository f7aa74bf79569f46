/*
 * Checks how the earlier SQLite notes database is opened, brought up to the full set of columns
 * and read. The tests plant tables and rows with plain SQL on a separate connection, then go
 * through `open`, `list_notes` and `get_note` and compare whole notes. The listing reads fewer
 * columns than the single read, which shows both in its answers and in which bad values make it
 * fail. Errors are pinned by arm: `Open` while the file cannot be used as a database, `Statement`
 * once a query is refused.
 */
#include "library/store/old_store.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "support/note_printing.h"
#include "support/temp_dir.h"

namespace quarl::library::old_store {
namespace {

namespace fs = std::filesystem;
using quarl::testing::TempDir;
using Segments = std::vector<RecordedSegment>;

TEST(SegmentsFromJson, ReadsOneListOfSegmentsOrNothing) {
  struct Case {
    std::string text;
    std::optional<Segments> segments;
  } cases[] = {
      {R"([{"text":"Hello","startMs":0,"endMs":1200},["again",1200,2500]])"
       "\n ",
       Segments{{"Hello", 0, 1200}, {"again", 1200, 2500}}},
      {"[]", Segments{}},
      {"[] []", std::nullopt},
      {R"({"text":"a","startMs":0,"endMs":1})", std::nullopt},
      {R"([{"text":"a","startMs":-5,"endMs":1}])", std::nullopt},
      {R"([{"text":"a","startMs":0}])", std::nullopt},
      {"null", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(segments_from_json(c.text), c.segments) << c.text;
  }
}

// Runs SQL on a database file with a connection of its own, as the old
// store left it.
void exec_on(const fs::path& file, const std::string& sql) {
  auto db = sqlite::Connection::open(file);
  // A fatal assertion in a helper leaves just the helper: the calling test is marked as failed but
  // runs on.
  ASSERT_TRUE(db) << db.error().message;
  auto done = db->execute_batch(sql);
  ASSERT_TRUE(done) << done.error().message;
}

// One column of every answer row, as text.
std::vector<std::string> column_of(sqlite::Connection& db, const std::string& sql, int col = 0) {
  std::vector<std::string> out;
  auto read = db.query(sql, {}, [&](const sqlite::Row& row) -> sqlite::Result<void> {
    // The value's type is not known beforehand, so text is tried first. A failed text read is not
    // an error yet; the integer read after it decides. A NULL counts as a successful text read and
    // comes out as the word `NULL`.
    auto text = row.optional_text(col);
    if (!text) {  // an integer answer
      auto n = row.integer(col);
      if (!n) return std::unexpected(n.error());
      out.push_back(std::to_string(*n));
      return {};
    }
    out.push_back(text->value_or("NULL"));
    return {};
  });
  EXPECT_TRUE(read) << sql << ": " << read.error().message;
  return out;
}

const char* FIVE_COLUMNS =
    "CREATE TABLE notes (id TEXT PRIMARY KEY, body TEXT NOT NULL, created_at INTEGER, "
    "updated_at INTEGER, source TEXT);";

// The last schema, with a revision that may be NULL as in hand-made copies.
const char* ALL_COLUMNS =
    "CREATE TABLE notes (id TEXT PRIMARY KEY, body TEXT NOT NULL, created_at INTEGER, "
    "updated_at INTEGER, source TEXT, starred INTEGER NOT NULL DEFAULT 0, archived_at INTEGER, "
    "formatted TEXT, formatted_for INTEGER, project_id TEXT, recording_ms INTEGER, "
    "segments TEXT, formatted_model TEXT, revision INTEGER);";

// A five-column table with one row must come out with all fourteen columns and the row intact. The
// new columns follow the old ones, so the position of the first five does not change.
TEST(OldStore, OpeningAnOriginalDatabaseAddsTheLaterColumnsInOrder) {
  TempDir dir;
  const fs::path file = dir / "quarl.sqlite";
  exec_on(file, std::string(FIVE_COLUMNS) +
                    "INSERT INTO notes VALUES ('n1', 'Groceries\nmilk', 1000, 2000, 'capture');");

  auto db = open(file);
  ASSERT_TRUE(db) << db.error().text();
  // Column 1 of `table_info` holds the column name. The order is part of what is checked, as the
  // table grows one added column after another.
  EXPECT_EQ(column_of(*db, "PRAGMA table_info(notes)", 1),
            (std::vector<std::string>{"id", "body", "created_at", "updated_at", "source", "starred",
                                      "archived_at", "formatted", "formatted_for", "project_id",
                                      "recording_ms", "segments", "formatted_model", "revision"}));
  // The `sqlite_autoindex` names are made by SQLite itself for primary keys that are not integers.
  // The other names show that opening also adds the two further tables and the indexes.
  EXPECT_EQ(column_of(*db, "SELECT name FROM sqlite_master ORDER BY name"),
            (std::vector<std::string>{"captures", "command_mutations", "command_mutations_note",
                                      "notes", "notes_updated_at", "sqlite_autoindex_captures_1",
                                      "sqlite_autoindex_command_mutations_1",
                                      "sqlite_autoindex_notes_1"}));
  EXPECT_EQ(column_of(*db, "PRAGMA journal_mode"), std::vector<std::string>{"wal"});
  // The busy timeout belongs to a connection, not to the file, so it has to be asked on the
  // connection that `open` returned. WAL mode is stored in the file.
  EXPECT_EQ(column_of(*db, "PRAGMA busy_timeout"), std::vector<std::string>{"5000"});

  auto notes = list_notes(*db);
  ASSERT_TRUE(notes) << notes.error().text();
  // The fields left out here are the defaults of `Note`: not starred, revision 1, nothing
  // recorded. A row from before those columns existed must read as exactly that.
  Note expected{.id = "n1",
                .body = "Groceries\nmilk",
                .created_at = 1000,
                .updated_at = 2000,
                .source = "capture"};
  EXPECT_EQ(*notes, std::vector<Note>{expected});
  auto one = get_note(*db, "n1");
  ASSERT_TRUE(one) << one.error().text();
  EXPECT_EQ(*one, std::optional<Note>(expected));
}

TEST(OldStore, ADatabaseWithEveryColumnIsLeftAsItIs) {
  TempDir dir;
  const fs::path file = dir / "quarl.sqlite";
  std::vector<std::string> schema, version;
  {
    auto first = open(file);  // a new file gets the whole schema
    ASSERT_TRUE(first) << first.error().text();
    schema = column_of(*first, "SELECT sql FROM sqlite_master ORDER BY name");
    // SQLite raises this counter whenever the schema changes. Comparing it catches a second open
    // that changed the schema and ended with the same text, which comparing the SQL alone would
    // miss.
    version = column_of(*first, "PRAGMA schema_version");
  }

  auto again = open(file);
  ASSERT_TRUE(again) << again.error().text();
  EXPECT_EQ(column_of(*again, "SELECT sql FROM sqlite_master ORDER BY name"), schema);
  EXPECT_EQ(column_of(*again, "PRAGMA schema_version"), version);

  // A table made with all columns in another layout keeps its own text.
  TempDir other;
  exec_on(other / "quarl.sqlite", ALL_COLUMNS);
  auto db = open(other / "quarl.sqlite");
  ASSERT_TRUE(db) << db.error().text();
  // SQLite keeps the text of the statement without its closing semicolon, hence the cut of one
  // character.
  EXPECT_EQ(column_of(*db, "SELECT sql FROM sqlite_master WHERE name = 'notes'"),
            std::vector<std::string>{std::string(ALL_COLUMNS).substr(0, strlen(ALL_COLUMNS) - 1)});
}

TEST(OldStore, RowsBecomeNotesFieldByField) {
  TempDir dir;
  const fs::path file = dir / "quarl.sqlite";
  // The three rows cover a full note, one with nearly everything NULL, and one whose segments are
  // text but not JSON. The last still reads as a note, without segments. The column list in the
  // statement differs from the table's order, so the values follow the list.
  exec_on(file, std::string(ALL_COLUMNS) +
                    "INSERT INTO notes (id, body, created_at, updated_at, source, starred, "
                    "archived_at, formatted, formatted_for, recording_ms, segments, "
                    "formatted_model, revision) VALUES "
                    "('full', 'Talk', 10, 50, 'capture', 1, 40, '# Talk', 7, 1200, "
                    "'[{\"text\":\"Talk\",\"startMs\":0,\"endMs\":1200}]', 'tiny', 9),"
                    "('nulls', '', NULL, NULL, NULL, 2, NULL, NULL, NULL, NULL, NULL, NULL, NULL),"
                    "('bad-segments', 'x', 1, 50, 'editor', 0, NULL, NULL, NULL, NULL, 'not json', "
                    "NULL, 3);");
  auto db = open(file);
  ASSERT_TRUE(db) << db.error().text();

  Note full{.id = "full",
            .body = "Talk",
            .created_at = 10,
            .updated_at = 50,
            .source = "capture",
            .starred = true,
            .archived_at = 40,
            .recording_ms = 1200,
            .segments = Segments{{"Talk", 0, 1200}},
            .formatted = "# Talk",
            .formatted_for = 7,
            .formatted_model = "tiny",
            .revision = 9};
  // The NULL revision reads as 1, the default of `Note`, and not as 0 like the times.
  Note nulls{.id = "nulls", .starred = true};  // 2 is starred; NULL times 0, source empty
  Note bad{.id = "bad-segments",
           .body = "x",
           .created_at = 1,
           .updated_at = 50,
           .source = "editor",
           .revision = 3};

  for (const Note& want : {full, nulls, bad}) {
    auto got = get_note(*db, want.id);
    ASSERT_TRUE(got) << got.error().text();
    EXPECT_EQ(*got, std::optional<Note>(want)) << want.id;
  }
  // A missing id is a successful read with an empty answer, apart from the error arms.
  auto none = get_note(*db, "no-such-note");
  ASSERT_TRUE(none) << none.error().text();
  EXPECT_EQ(*none, std::nullopt);

  // Newest first, equal times by id; the listing reads no segments and no
  // formatted version.
  auto listed = list_notes(*db);
  ASSERT_TRUE(listed) << listed.error().text();
  // The time and model of the formatted version stay in the listing even though its text is left
  // out. Both `bad` and `full` have time 50, and `bad-segments` sorts before `full`; `nulls` has
  // time 0 and comes last.
  Note full_listed = full;
  full_listed.segments.reset();
  full_listed.formatted.reset();
  EXPECT_EQ(*listed, (std::vector<Note>{bad, full_listed, nulls}));
}

TEST(OldStore, AValueOfAnotherTypeFailsTheRead) {
  struct Case {
    const char* values;
    const char* cause;
    // The numbers in the messages count from 0 in the reading query, not in the table: `segments`
    // is column 8 there but index 10 in the table made below. The byte ff cannot occur in UTF-8,
    // so that text is refused even though SQLite calls it text.
    bool listed;  // the listing reads the column
  } cases[] = {
      {"('a', 'x', 'yesterday', 1, 's', 0, NULL, NULL, NULL, NULL, NULL, NULL, 1)",
       "column 2 (created_at) holds text where an integer was expected", true},
      {"('a', 'x', 1, 1.5, 's', 0, NULL, NULL, NULL, NULL, NULL, NULL, 1)",
       "column 3 (updated_at) holds a real number where an integer was expected", true},
      {"('a', CAST(x'ff' AS TEXT), 1, 1, 's', 0, NULL, NULL, NULL, NULL, NULL, NULL, 1)",
       "column 1 (body) holds text where UTF-8 text was expected", true},
      {"('a', 'x', 1, 1, 's', 0, NULL, NULL, NULL, NULL, 5, NULL, 1)",
       "column 8 (segments) holds an integer where text was expected", false},
  };
  for (const Case& c : cases) {
    TempDir dir;
    // No constraints, so the old store's mistakes can be planted.
    exec_on(dir / "quarl.sqlite",
            std::string("CREATE TABLE notes (id, body, created_at, updated_at, source, starred, "
                        "archived_at, formatted, formatted_for, recording_ms, segments, "
                        "formatted_model, revision);"
                        "INSERT INTO notes (id, body, created_at, updated_at, source, starred, "
                        "archived_at, recording_ms, formatted, formatted_for, segments, "
                        "formatted_model, revision) VALUES ") +
                c.values + ";");
    auto db = open(dir / "quarl.sqlite");
    ASSERT_TRUE(db) << db.error().text();
    const std::string refused = std::string("the notes database refused a statement: ") + c.cause;
    auto listed = list_notes(*db);
    // One bad value fails the entire listing; the row is not skipped. The segments case passes
    // here because the listing does not read that column.
    if (c.listed) {
      ASSERT_FALSE(listed) << c.values;
      EXPECT_EQ(listed.error().arm, StoreError::Arm::Statement);
      EXPECT_EQ(listed.error().text(), refused);
    } else {
      EXPECT_TRUE(listed) << c.values;
    }
    // The single read covers all the columns in the cases, so it fails each time, with the same
    // words as the listing where that fails too.
    auto got = get_note(*db, "a");
    ASSERT_FALSE(got) << c.values;
    EXPECT_EQ(got.error().text(), refused);
  }
}

TEST(OldStore, FailuresNameTheirArm) {
  TempDir dir;
  fs::create_directories(dir / "a-folder");
  auto folder = open(dir / "a-folder");
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().arm, StoreError::Arm::Open);
  EXPECT_TRUE(folder.error().text().starts_with("the notes database could not be opened: "))
      << folder.error().text();

  // SQLite may open a file without reading it and complain at the first statement. The failure
  // must still arrive as an opening error, so `open` has to touch the contents before it answers.
  quarl::testing::write_file(dir / "garbage.sqlite", std::string(4096, 'x'));
  auto garbage = open(dir / "garbage.sqlite");
  ASSERT_FALSE(garbage);
  EXPECT_EQ(garbage.error().text(),
            "the notes database could not be opened: file is not a database");

  auto db = open(dir / "quarl.sqlite");
  ASSERT_TRUE(db) << db.error().text();
  // Dropping the table on the open connection makes later reads fail, which shows the other arm:
  // the database is open, but its statement is refused.
  ASSERT_TRUE(db->execute_batch("DROP TABLE notes"));
  auto listed = list_notes(*db);
  ASSERT_FALSE(listed);
  EXPECT_EQ(listed.error().text(), "the notes database refused a statement: no such table: notes");
  auto got = get_note(*db, "x");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().arm, StoreError::Arm::Statement);
}

}  // namespace
}  // namespace quarl::library::old_store
