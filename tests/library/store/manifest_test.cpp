/*
 * Checks the small JSON record of a library folder from two sides. The record tests turn
 * `Manifest` values into text and back through the JSON layer, in object and array form, and pin
 * the exact error text with its position. The write test lets `write_manifest` put the record into
 * a temporary folder as `library.json` and compares that file with the same pretty text. Two
 * constants are shared by the tests: one holds just the required values, the other the two move
 * fields as well.
 */
#include "library/store/manifest.h"

#include <gtest/gtest.h>

#include "library/markdown/dates.h"
#include "support/record_reading.h"
#include "support/temp_dir.h"

namespace quarl::library {
namespace {

using testing::error_of;
using testing::From;

const Manifest born{.version = 1, .created = "2024-03-01T09:30:00.000Z"};
const Manifest moved{.version = 1,
                     .created = "2024-03-01T09:30:00.000Z",
                     .moved_from = "quarl.sqlite",
                     .moved_notes = 42};

TEST(LibraryManifestRecord, WritesPrettyLeavingOutTheMoveUntilItHappened) {
  EXPECT_EQ(json::to_pretty(born),
            "{\n"
            "  \"version\": 1,\n"
            "  \"created\": \"2024-03-01T09:30:00.000Z\"\n"
            "}");
  EXPECT_EQ(json::to_pretty(moved),
            "{\n"
            "  \"version\": 1,\n"
            "  \"created\": \"2024-03-01T09:30:00.000Z\",\n"
            "  \"movedFrom\": \"quarl.sqlite\",\n"
            "  \"movedNotes\": 42\n"
            "}");
}

TEST(LibraryManifestRecord, ReadsBothForms) {
  struct Case {
    const char* text;
    const Manifest* manifest;
  };
  // The array form may stop after `created`, since the two move fields are optional, and a null
  // there reads the same as an absent key. Key order does not matter, and the unknown key `x` is
  // skipped along with its nested value.
  const Case cases[] = {
      {"{\n  \"version\": 1,\n  \"created\": \"2024-03-01T09:30:00.000Z\"\n}", &born},
      {R"({"created":"2024-03-01T09:30:00.000Z","version":1,"movedFrom":null,"movedNotes":null,"x":[{}]})",
       &born},
      {R"([1,"2024-03-01T09:30:00.000Z"])", &born},
      {R"([1,"2024-03-01T09:30:00.000Z","quarl.sqlite",42])", &moved},
      {R"({"version":1,"created":"2024-03-01T09:30:00.000Z","movedFrom":"quarl.sqlite","movedNotes":42})",
       &moved},
  };
  for (const Case& c : cases) {
    auto r = json::read_text<Manifest>(c.text);
    ASSERT_TRUE(r) << c.text << ": " << r.error();
    EXPECT_EQ(*r, *c.manifest) << c.text;
  }
  // Read with only the two keys, written back with only those two.
  EXPECT_EQ(json::to_compact(*json::read_text<Manifest>(R"([1,"c"])")),
            R"({"version":1,"created":"c"})");
}

TEST(LibraryManifestRecord, AFileThatIsNotAManifestFailsWithItsPosition) {
  struct Case {
    const char* text;
    const char* error;
  };
  // Columns count from 1 and point at the last character read when the fault is known. In the
  // duplicate case the text before the second `version` is 27 characters long and the quoted key
  // takes 9, so the error stands at 36, the closing quote. 4294967296 is 2^32, one more than a u32
  // holds. A short array is measured against all 4 fields, though two values would do.
  const Case cases[] = {
      {"{}", "missing field `version` at line 1 column 2"},
      {R"({"version":1})", "missing field `created` at line 1 column 13"},
      {R"({"version":4294967296,"created":"c"})",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 21"},
      {R"({"version":-1,"created":"c"})",
       "invalid value: integer `-1`, expected u32 at line 1 column 13"},
      {R"({"version":1.0,"created":"c"})",
       "invalid type: floating point `1.0`, expected u32 at line 1 column 14"},
      {R"({"version":1,"created":"c","version":1})",
       "duplicate field `version` at line 1 column 36"},
      {R"({"version":1,"created":"c","movedFrom":5})",
       "invalid type: integer `5`, expected a string at line 1 column 40"},
      {R"({"version":1,"created":"c","movedNotes":-2})",
       "invalid value: integer `-2`, expected u64 at line 1 column 42"},
      {"[]", "invalid length 0, expected struct Manifest with 4 elements at line 1 column 2"},
      {"[1]", "invalid length 1, expected struct Manifest with 4 elements at line 1 column 3"},
      {R"([1,"c",null,null,5])", "trailing characters at line 1 column 18"},
      {"7", "invalid type: integer `7`, expected struct Manifest at line 1 column 1"},
      {R"(["c"])", "invalid type: string \"c\", expected u32 at line 1 column 4"},
  };
  for (const Case& c : cases) EXPECT_EQ(error_of<Manifest>(From::text, c.text), c.error) << c.text;
}

TEST(LibraryManifestWrite, WritesTheBirthRecordOnlyWhenThereIsNone) {
  testing::TempDir dir;
  const std::int64_t now = 1'709'285'400'000;  // 2024-03-01T09:30:00Z
  ASSERT_TRUE(write_manifest(dir.path(), now, files::system()));
  EXPECT_EQ(testing::read_file(dir / "library.json"), json::to_pretty(born));

  // Whatever is there stays, even what does not read as a record.
  testing::write_file(dir / "library.json", "not json");
  // The later time would give a different `created` text, so a rewrite would show as surely as
  // lost words would.
  ASSERT_TRUE(write_manifest(dir.path(), now + 1, files::system()));
  EXPECT_EQ(testing::read_file(dir / "library.json"), "not json");

  // A clock before 1970 counts as 1970.
  testing::TempDir early;
  ASSERT_TRUE(write_manifest(early.path(), -5, files::system()));
  EXPECT_NE(testing::read_file(early / "library.json").find(dates::date_text(0)),
            std::string::npos);

  // The parent folder has to exist: the writer does not make it, and answers with the file arm of
  // the error.
  auto failed = write_manifest(dir / "missing", now, files::system());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().arm(), LibraryError::Arm::Vault);
  EXPECT_TRUE(failed.error().text().starts_with("the library's files: ")) << failed.error().text();
}

}  // namespace
}  // namespace quarl::library
