/*
 * Reads export requests from JSON text as a command argument and checks the record or the exact
 * error text that comes back. One test compares whole records through their equality, the other
 * walks a table of malformed requests, where the wording of each refusal is part of what is held
 * fixed.
 */
#include "archive/export_commands/request.h"

#include <gtest/gtest.h>

#include "support/record_reading.h"

namespace quarl::export_commands {
namespace {

using testing::error_of;
using testing::From;
using testing::read_from;

TEST(ExportRequestRecord, ReadsBothFormsWithPageFilesEitherWay) {
  const ExportRequest request{"Pellow.md.zip",
                              -300,
                              "20240301093000",
                              "2024-03-01T09:30:00.000Z",
                              {{"README.txt", "Hello.\n"}, {"settings.json", "{}"}}};
  // The first text is the object form, with the second file's keys swapped to show that their
  // order is free. The second is the array form, where position alone tells the fields apart, for
  // the request and its files alike.
  for (
      const char* text :
      {R"({"name":"Pellow.md.zip","offsetMinutes":-300,"page":"20240301093000","exportedAt":"2024-03-01T09:30:00.000Z",)"
       R"("files":[{"name":"README.txt","text":"Hello.\n"},{"text":"{}","name":"settings.json"}]})",
       R"(["Pellow.md.zip",-300,"20240301093000","2024-03-01T09:30:00.000Z",)"
       R"([["README.txt","Hello.\n"],["settings.json","{}"]]])"}) {
    auto r = read_from<ExportRequest>(From::argument, text);
    ASSERT_TRUE(r) << text << ": " << r.error();
    EXPECT_EQ(*r, request) << text;
  }
  // An empty list of files is accepted, and 2147483647 is the largest offset an i32 holds; one
  // more is refused in the next test.
  auto none = read_from<ExportRequest>(
      From::argument,
      R"({"name":"n","offsetMinutes":2147483647,"page":"p","exportedAt":"e","files":[]})");
  ASSERT_TRUE(none) << none.error();
  EXPECT_TRUE(none->files.empty());
  EXPECT_EQ(none->offset_minutes, 2147483647);
}

TEST(ExportRequestRecord, RefusesAnIncompleteOrMistypedRequest) {
  // Lacks both `page` and `files`, so the first case shows that only `page` is named when both are
  // missing.
  const std::string head = R"("name":"n","offsetMinutes":0,"exportedAt":"e")";
  struct Case {
    std::string text;
    const char* error;
  };
  const Case cases[] = {
      {"{" + head + "}", "missing field `page`"},
      {R"({"name":"n","offsetMinutes":2147483648,"page":"p","exportedAt":"e","files":[]})",
       "invalid value: integer `2147483648`, expected i32"},
      {R"({"name":"n","offsetMinutes":60.5,"page":"p","exportedAt":"e","files":[]})",
       "invalid type: floating point `60.5`, expected i32"},
      {"{" + head + R"(,"page":"p","files":{}})", "invalid type: map, expected a sequence"},
      {"{" + head + R"(,"page":"p","files":[{"name":"README.txt"}]})", "missing field `text`"},
      {"{" + head + R"(,"page":"p","files":[["README.txt"]]})",
       "invalid length 1, expected struct PageFile with 2 elements"},
      {"{" + head + R"(,"page":"p","files":[["a","b","c"]]})",
       "invalid length 3, expected fewer elements in array"},
      {"{" + head + R"(,"page":"p","files":[5]})",
       "invalid type: integer `5`, expected struct PageFile"},
      {R"(["n",0,"p","e"])", "invalid length 4, expected struct ExportRequest with 5 elements"},
      {R"("n")", R"(invalid type: string "n", expected struct ExportRequest)"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(error_of<ExportRequest>(From::argument, c.text), c.error) << c.text;
}

}  // namespace
}  // namespace quarl::export_commands
