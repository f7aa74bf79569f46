/*
 * Exercises the SQLite connection wrapper against real database files in temporary folders, from
 * binding and row reading to statement caching and opening. Tests on the fixture start with an
 * empty table `t` in a new database, while the two opening tests create their own files. Values go
 * in through numbered parameters and come back through a row callback, whose returned error ends
 * up in the query's result. Failures are checked as returned values, often down to the exact
 * message, so rewording an error in the wrapper breaks tests here.
 */
#include "sqlite/connection.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace quarl::sqlite {
namespace {

namespace fs = std::filesystem;
using quarl::testing::TempDir;

// `dir` must stay declared before `db`: the connection's path is built from it, and members are
// destroyed in reverse, so the connection goes before its folder. A failed open throws from
// `value()`.
struct Db : ::testing::Test {
  TempDir dir;
  Connection db = std::move(Connection::open(dir / "t.sqlite").value());

  // A fatal failure here makes the framework skip the test body, so no test runs without its
  // table.
  void SetUp() override {
    ASSERT_TRUE(db.execute_batch("CREATE TABLE t (k INTEGER, s TEXT, n INTEGER);").has_value());
  }
};

TEST_F(Db, ValuesTravelAsNumberedParameters) {
  // A text that would end the statement if it were pasted into it.
  const std::string hostile = "x'); DROP TABLE t; --";
  ASSERT_TRUE(db.execute("INSERT INTO t (k, s, n) VALUES (?1, ?2, ?3)", {7, hostile, nullptr}));
  // The numbers are swapped against the columns: ?1 is "second" and lands in `s`, ?2 is 8 and
  // lands in `k`. Binding by order of appearance would mix them up.
  ASSERT_TRUE(db.execute("INSERT INTO t (k, s, n) VALUES (?2, ?1, ?3)",
                         {"second", std::int64_t{8}, std::optional<std::int64_t>(5)}));

  std::vector<std::string> seen;
  auto read = db.query("SELECT k, s, n FROM t ORDER BY k", {}, [&](const Row& r) -> Result<void> {
    auto k = r.integer(0);
    auto s = r.text(1);
    auto n = r.optional_integer(2);
    if (!k || !s || !n) return std::unexpected(Error{0, "bad row"});
    // `n` has two layers: the result of the read, checked above, and the optional inside it. `*n`
    // is therefore false for a NULL column, and `**n` is the number.
    seen.push_back(std::to_string(*k) + "|" + *s + "|" + (*n ? std::to_string(**n) : "null"));
    return {};
  });
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_EQ(seen, (std::vector<std::string>{"7|" + hostile + "|null", "8|second|5"}));

  // ?2 appears first in the text, yet 7 still selects the row and 1 becomes `n`. Only the row with
  // `k` 7 matches, hence one change.
  auto changed = db.execute("UPDATE t SET n = ?2 WHERE k = ?1", {7, 1});
  ASSERT_TRUE(changed);
  EXPECT_EQ(*changed, 1);
}

TEST_F(Db, AParameterLeftUnboundFailsInsteadOfReadingAsNull) {
  auto r = db.execute("INSERT INTO t (k, s) VALUES (?1, ?2)", {1});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "the statement takes 2 values, 1 were given");
  // No values for one parameter, then one value for a statement that takes none: the count must
  // match in both directions.
  EXPECT_FALSE(db.execute("DELETE FROM t WHERE k = ?1"));
  EXPECT_FALSE(db.execute("DELETE FROM t", {1}));
}

TEST_F(Db, AColumnIsReadOnlyAsTheTypeItHolds) {
  // Columns without a declared type keep each value as it was given.
  ASSERT_TRUE(db.execute_batch(
      "CREATE TABLE u (v);"
      "INSERT INTO u VALUES ('seven'), (1), (NULL), (CAST(x'ff41' AS TEXT)), (2);"));
  // Rows of the new table get rowids 1 to 5 in insertion order, which is how each query picks its
  // value. Row 4 is typed as text but starts with byte ff, which never occurs in UTF-8.
  struct Case {
    std::string sql;
    bool as_text;
    std::string error;  // empty: the read succeeds
  } cases[] = {
      {"SELECT v FROM u WHERE rowid = 1", false,
       "column 0 (v) holds text where an integer was expected"},
      {"SELECT v FROM u WHERE rowid = 2", true,
       "column 0 (v) holds an integer where text was expected"},
      {"SELECT v FROM u WHERE rowid = 3", false,
       "column 0 (v) holds null where an integer was expected"},
      {"SELECT v FROM u WHERE rowid = 4", true,
       "column 0 (v) holds text where UTF-8 text was expected"},
      {"SELECT v FROM u WHERE rowid = 5", false, ""},
      {"SELECT v FROM u WHERE rowid = 1", true, ""},
  };
  for (const Case& c : cases) {
    // The returned 1 is only a placeholder; what counts is whether the typed read succeeded or
    // which error it passed on.
    auto v = db.query_optional<int>(c.sql, {}, [&](const Row& r) -> Result<int> {
      if (c.as_text) {
        if (auto s = r.text(0); !s) return std::unexpected(s.error());
      } else if (auto i = r.integer(0); !i) {
        return std::unexpected(i.error());
      }
      return 1;
    });
    if (c.error.empty()) {
      EXPECT_TRUE(v) << c.sql;
    } else {
      ASSERT_FALSE(v) << c.sql;
      EXPECT_EQ(v.error().message, c.error);
    }
  }
}

TEST_F(Db, ADynamicValueCopiesBackWithItsOwnType) {
  // Columns without a declared type keep each value's type, so a copy row by
  // row shows whether a value came back as it went in.
  ASSERT_TRUE(db.execute_batch("CREATE TABLE d (v); CREATE TABLE e (v);").has_value());
  // The integer is -(2^53 + 1), which a double cannot hold, so a detour through floating point
  // would change it. The first blob is given its length, 3, because it starts with a zero byte.
  // The empty blob must stay distinct from null.
  const std::vector<Value> values{
      Value(),
      Value(std::int64_t{-9007199254740993}),
      Value(2.5),
      Value(std::string("caf\xc3\xa9")),
      Value(std::string("\xff not UTF-8")),
      Value(Value::Blob{std::string("\0\x01\xfe", 3)}),
      Value(Value::Blob{}),
  };
  for (const Value& v : values) ASSERT_TRUE(db.execute("INSERT INTO d (v) VALUES (?1)", {v}));

  // The insert runs on the same connection while the select is still stepping. It writes to `e`,
  // not `d`, so the loop never meets its own rows.
  auto copied = db.query("SELECT v FROM d ORDER BY rowid", {}, [&](const Row& r) -> Result<void> {
    auto done = db.execute("INSERT INTO e (v) VALUES (?1)", {r.value(0)});
    if (!done) return std::unexpected(done.error());
    return {};
  });
  ASSERT_TRUE(copied) << copied.error().message;

  std::vector<Value> seen;
  std::vector<std::string> types;
  ASSERT_TRUE(
      db.query("SELECT v, typeof(v) FROM e ORDER BY rowid", {}, [&](const Row& r) -> Result<void> {
        seen.push_back(r.value(0));
        // A failed read becomes "?", which matches no expected type and so fails the comparison
        // below.
        types.push_back(r.text(1).value_or("?"));
        return {};
      }));
  EXPECT_EQ(seen, values);
  EXPECT_EQ(types,
            (std::vector<std::string>{"null", "integer", "real", "text", "text", "blob", "blob"}));
}

TEST_F(Db, StatementsAreKeptPreparedUpToTheCacheSize) {
  EXPECT_EQ(Connection::CACHE_CAPACITY, 16u);
  // Each round has its own text, "+ 0" to "+ 19", so 20 different statements compete for 16
  // places.
  for (int i = 0; i < 20; ++i) {
    ASSERT_TRUE(db.execute("DELETE FROM t WHERE k = ?1 + " + std::to_string(i), {i}));
  }
  EXPECT_EQ(db.cached_statements(), 16u);

  // The same text comes back from the cache; one in use is not shared.
  auto first = db.prepare("DELETE FROM t WHERE k = ?1 + 19");
  ASSERT_TRUE(first);
  // The count falls from 16 to 15 because a statement taken from the cache leaves it while held.
  EXPECT_EQ(db.cached_statements(), 15u);
  auto second = db.prepare("DELETE FROM t WHERE k = ?1 + 19");
  ASSERT_TRUE(second);
  // `first` is still alive, so the second request finds no cached copy and takes nothing more out:
  // the count stays at 15.
  EXPECT_EQ(db.cached_statements(), 15u);
}

TEST_F(Db, OneStatementAtATime) {
  auto two = db.prepare("DELETE FROM t; DELETE FROM t;");
  ASSERT_FALSE(two);
  EXPECT_EQ(two.error().message, "more than one statement was given");
  auto bad = db.prepare("SELEC 1");
  ASSERT_FALSE(bad);
  // Only part of the message is matched, since SQLite also names the offending token in it.
  EXPECT_NE(bad.error().message.find("syntax error"), std::string::npos);
}

TEST(SqliteOpen, ARelativeNameIsAFileEvenWhenItLooksLikeAUri) {
  TempDir dir;
  const fs::path before = fs::current_path();
  // The name under test is relative, so the working directory has to be the temporary folder while
  // it is opened. The inner block destroys the connection before the directory is switched back.
  fs::current_path(dir.path());
  {
    auto db = Connection::open("file:notes.db?mode=ro");
    ASSERT_TRUE(db) << db.error().message;
    EXPECT_TRUE(db->execute_batch("CREATE TABLE x (a);"));
  }
  fs::current_path(before);
  // The whole string, query part included, must be the file's name. Read as a URI, it would have
  // meant a read-only `notes.db`.
  EXPECT_TRUE(fs::exists(dir / "file:notes.db?mode=ro"));
}

TEST(SqliteOpen, AFileThatIsNoDatabaseFailsAtItsFirstStatement) {
  TempDir dir;
  quarl::testing::write_file(dir / "junk.sqlite", std::string(4096, 'j'));
  auto db = Connection::open(dir / "junk.sqlite");
  ASSERT_TRUE(db);
  auto r = db->execute_batch("PRAGMA user_version;");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "file is not a database");
  // A missing parent folder, by contrast, fails at the open itself.
  EXPECT_FALSE(Connection::open(dir / "missing" / "x.sqlite"));
}

}  // namespace
}  // namespace quarl::sqlite
