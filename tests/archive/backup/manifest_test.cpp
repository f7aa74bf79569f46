/*
 * Pairs one marker record with its exact pretty text and uses the pair both ways: the record must
 * write to the text, and the text must read back to an equal record. Reading is also tried on
 * arrays, where values go by position, and on input with parts left out. Refusals are compared as
 * whole sentences with line and column, so a changed word or position in the reader fails here.
 */
#include "archive/backup/manifest.h"

#include <gtest/gtest.h>

#include "support/record_reading.h"

namespace quarl::backup {
namespace {

using testing::error_of;
using testing::From;

// The paths are given out of order on purpose, so the sorted output cannot come from insertion
// order. The marks differ in which optional values they have, and size 0 with modified -1 shows
// that zero and negative numbers are written, not taken as absent.
const Manifest marker{
    .app = "Pellow.md",
    .backed_up_at = "2024-03-01T09:30:00.000Z",
    .notes = 2,
    .files =
        {
            {"Pellow.md/notes/Inbox/b.md",
             {.size = 10, .hash = "9f86d0", .modified = 1700000000000}},
            {"Pellow.md/media/images/p.png", {.size = 5}},
            {"Pellow.md/notes/Inbox/a.md", {.size = 0, .modified = -1}},
        },
};

// Files in ascending byte order of their paths; a mark's absent hash or
// time left out.
const char* const marker_pretty =
    "{\n"
    "  \"app\": \"Pellow.md\",\n"
    "  \"backedUpAt\": \"2024-03-01T09:30:00.000Z\",\n"
    "  \"notes\": 2,\n"
    "  \"files\": {\n"
    "    \"Pellow.md/media/images/p.png\": {\n"
    "      \"size\": 5\n"
    "    },\n"
    "    \"Pellow.md/notes/Inbox/a.md\": {\n"
    "      \"size\": 0,\n"
    "      \"modified\": -1\n"
    "    },\n"
    "    \"Pellow.md/notes/Inbox/b.md\": {\n"
    "      \"size\": 10,\n"
    "      \"hash\": \"9f86d0\",\n"
    "      \"modified\": 1700000000000\n"
    "    }\n"
    "  }\n"
    "}";

TEST(BackupMarkerRecord, WritesPrettyWithFilesInPathOrder) {
  EXPECT_EQ(json::to_pretty(marker), marker_pretty);
  // An empty marker still writes all four keys, unlike a mark, whose absent hash or time leaves no
  // key.
  EXPECT_EQ(
      json::to_pretty(Manifest{.app = "Pellow.md"}),
      "{\n  \"app\": \"Pellow.md\",\n  \"backedUpAt\": \"\",\n  \"notes\": 0,\n  \"files\": {}\n}");
  EXPECT_EQ(json::to_compact(Mark{.size = 1, .hash = "h"}), R"({"size":1,"hash":"h"})");
}

TEST(BackupMarkerRecord, ReadsBothFormsWithEveryKeyMayBeMissing) {
  struct Case {
    const char* text;
    Manifest manifest;
  };
  // In an array a mark is size, hash, modified: [5] sets the size alone, while [0,null,-1] needs
  // the null to keep -1 in the third place.
  const Case cases[] = {
      {marker_pretty, marker},
      {"{}", {}},
      {"[]", {}},
      {R"(["Pellow.md","t"])", {.app = "Pellow.md", .backed_up_at = "t"}},
      {R"(["Pellow.md","2024-03-01T09:30:00.000Z",2,{"Pellow.md/notes/Inbox/b.md":[10,"9f86d0",1700000000000],)"
       R"("Pellow.md/notes/Inbox/a.md":[0,null,-1],"Pellow.md/media/images/p.png":[5]}])",
       marker},
      // A path given twice keeps the later mark; a mark's hash may be null.
      {R"({"notes":1,"files":{"a":{"size":1},"a":{"size":2,"hash":null}},"other":[1]})",
       {.notes = 1, .files = {{"a", {.size = 2}}}}},
  };
  for (const Case& c : cases) {
    auto r = json::read_text<Manifest>(c.text);
    ASSERT_TRUE(r) << c.text << ": " << r.error();
    EXPECT_EQ(*r, c.manifest) << c.text;
  }
}

TEST(BackupMarkerRecord, AMarkerThatDoesNotReadFailsWhole) {
  struct Case {
    const char* text;
    const char* error;
  };
  // The column shows when the reader can tell. A missing size is known only at the brace closing
  // the mark of "b", column 41; a repeated "notes" is refused at the end of its second key, column
  // 18, before the value is read. Field names may not repeat, though paths may.
  const Case cases[] = {
      {R"({"files":{"a":{"size":1},"b":{"hash":"h"}}})",
       "missing field `size` at line 1 column 41"},
      {R"({"files":{"a":[]}})",
       "invalid length 0, expected struct Mark with 3 elements at line 1 column 16"},
      {R"({"files":{"a":"big"}})",
       "invalid type: string \"big\", expected struct Mark at line 1 column 19"},
      {R"({"files":[]})", "invalid type: sequence, expected a map at line 1 column 9"},
      {R"({"notes":1,"notes":2})", "duplicate field `notes` at line 1 column 18"},
      {R"({"notes":-1})", "invalid value: integer `-1`, expected u64 at line 1 column 11"},
      {R"({"files":{"a":{"size":1,"modified":1.5}}})",
       "invalid type: floating point `1.5`, expected i64 at line 1 column 38"},
      {R"(["a","b",0,{},1])", "trailing characters at line 1 column 15"},
      {R"({"files":{"a":[1,null,null,2]}})", "trailing characters at line 1 column 28"},
      {R"({"files":{"a":{"size":"1"}}})",
       "invalid type: string \"1\", expected u64 at line 1 column 25"},
      {R"({"files":{"a":{"size":1,"hash":7}}})",
       "invalid type: integer `7`, expected a string at line 1 column 32"},
      {R"({"app":null})", "invalid type: null, expected a string at line 1 column 11"},
      {"5", "invalid type: integer `5`, expected struct Manifest at line 1 column 1"},
      {R"({"app":"x"}})", "trailing characters at line 1 column 12"},
  };
  for (const Case& c : cases) EXPECT_EQ(error_of<Manifest>(From::text, c.text), c.error) << c.text;
}

}  // namespace
}  // namespace quarl::backup
