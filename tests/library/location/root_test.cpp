/*
 * Pins the JSON form of Root, which is a folder with a path, a tree with a uri and a name, or an
 * app that carries no data. Values go out through json::try_to_pretty and come back through
 * json::read_text, so writer and reader are held to each other. Two further tables give the reader
 * hand-written text, first what it accepts as an object or an array, then what it refuses. Errors
 * are compared whole, so wording, line and column all count.
 */
#include "library/location/root.h"

#include <gtest/gtest.h>

#include "support/record_reading.h"

namespace quarl::library {
namespace {

using testing::error_of;
using testing::From;

TEST(RootRecord, WritesPrettyWithTheKindFirst) {
  struct Case {
    Root root;
    const char* pretty;
  };
  const Case cases[] = {
      {root::Folder{"/home/me/Notes"},
       "{\n  \"kind\": \"folder\",\n  \"path\": \"/home/me/Notes\"\n}"},
      // A backslash in the path is written as two.
      {root::Folder{"D:\\Notes"}, "{\n  \"kind\": \"folder\",\n  \"path\": \"D:\\\\Notes\"\n}"},
      {root::Tree{"content://tree/primary%3ANotes", "Notes"},
       "{\n  \"kind\": \"tree\",\n  \"uri\": \"content://tree/primary%3ANotes\",\n  \"name\": "
       "\"Notes\"\n}"},
      {root::App{}, "{\n  \"kind\": \"app\"\n}"},
  };
  for (const Case& c : cases) {
    auto written = json::try_to_pretty(c.root);
    // ASSERT ends the test on a failed write, because the lines below dereference the result.
    ASSERT_TRUE(written) << written.error();
    EXPECT_EQ(*written, c.pretty);
    auto back = json::read_text<Root>(*written);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, c.root);
  }
}

// Byte 0xC3 opens a two-byte UTF-8 sequence and `(` cannot continue it, so this path has no valid
// text form. The write must return an error instead of emitting broken JSON.
TEST(RootRecord, APathThatIsNotUnicodeCannotBeWritten) {
  auto written = json::try_to_pretty(Root(root::Folder{std::filesystem::path("/media/\xc3(")}));
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), "path contains invalid UTF-8 characters");
}

TEST(RootRecord, ReadsTheKindWhereverItStandsAndBothForms) {
  struct Case {
    const char* text;
    Root root;
  };
  // In an object the kind may come after the fields it governs, and keys the kind does not use are
  // skipped whatever their type, as `uri` is for app. Keys match by case, so `Path` is not a
  // duplicate of `path`. In an array, order carries the meaning: kind first, then the fields, with
  // uri before name.
  const Case cases[] = {
      {R"({"kind":"app"})", root::App{}},
      {R"({"kind":"app","path":"/x","uri":5,"more":{"a":[]}})", root::App{}},
      {R"({"path":"/x","kind":"folder"})", root::Folder{"/x"}},
      {R"({"kind":"folder","path":"/x","Path":"/y","name":7})", root::Folder{"/x"}},
      {R"({"name":"N","uri":"u","kind":"tree"})", root::Tree{"u", "N"}},
      {R"({"kind":"tree","uri":"u","path":"/x","name":"N"})", root::Tree{"u", "N"}},
      {R"(["app"])", root::App{}},
      {R"(["folder","/x"])", root::Folder{"/x"}},
      {"[\"tree\",\"u\",\"N\"]\n", root::Tree{"u", "N"}},
  };
  for (const Case& c : cases) {
    auto r = json::read_text<Root>(c.text);
    ASSERT_TRUE(r) << c.text << ": " << r.error();
    EXPECT_EQ(*r, c.root) << c.text;
  }
}

TEST(RootRecord, AFileThatIsNotARootFailsWithItsPosition) {
  struct Case {
    const char* text;
    const char* error;
  };
  // Columns count from 1 and point to where reading stopped. In `{"kind":"Folder",...` the key and
  // colon fill columns 1 to 8 and the value 9 to 16, so the unknown variant is reported at 16, its
  // closing quote. A missing field is reported at the closing bracket.
  const Case cases[] = {
      {R"({"path":"/x"})", "missing field `kind` at line 1 column 13"},
      {"[]", "missing field `kind` at line 1 column 2"},
      {R"({"kind":"Folder","path":"/x"})",
       "unknown variant `Folder`, expected one of `app`, `folder`, `tree` at line 1 column 16"},
      {R"({"kind":5})",
       "invalid type: integer `5`, expected variant identifier at line 1 column 9"},
      {R"({"kind":"folder","kind":"folder","path":"/x"})",
       "duplicate field `kind` at line 1 column 23"},
      {R"({"path":"/x","kind":"folder","path":"/y"})",
       "duplicate field `path` at line 1 column 41"},
      {R"({"kind":null})", "invalid type: null, expected variant identifier at line 1 column 12"},
      {R"(["Folder","/x"])",
       "unknown variant `Folder`, expected one of `app`, `folder`, `tree` at line 1 column 9"},
      {R"([5])", "invalid type: integer `5`, expected variant identifier at line 1 column 2"},
      {R"({"kind":"folder"})", "missing field `path` at line 1 column 17"},
      {R"({"kind":"folder","path":null})",
       "invalid type: null, expected a string at line 1 column 29"},
      {R"({"kind":"tree","uri":"u"})", "missing field `name` at line 1 column 25"},
      {R"({"kind":"tree","uri":"u","name":5})",
       "invalid type: integer `5`, expected a string at line 1 column 34"},
      {R"(["folder"])",
       "invalid length 0, expected struct variant Root::Folder with 1 element at line 1 column 10"},
      {R"(["tree","u"])",
       "invalid length 1, expected struct variant Root::Tree with 2 elements at line 1 column 12"},
      {R"(["app",1])", "trailing characters at line 1 column 8"},
      {R"("folder")",
       "invalid type: string \"folder\", expected internally tagged enum Root at line 1 column 8"},
      {"{\"kind\":\"app\"}\nx", "trailing characters at line 2 column 1"},
  };
  for (const Case& c : cases) EXPECT_EQ(error_of<Root>(From::text, c.text), c.error) << c.text;
}

}  // namespace
}  // namespace quarl::library
