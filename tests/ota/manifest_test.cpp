/*
 * Pins the JSON text of a Manifest in both directions: what the writer puts out, and which inputs
 * the reader takes or refuses, down to the exact message. The first test goes from text to record,
 * to text and back again; the other two hand tables of input and expected result to shared
 * helpers. A case is read either as a text, whose errors end in a line and column, or as an
 * argument, whose errors carry no position.
 */
#include "ota/manifest.h"

#include <gtest/gtest.h>

#include "json/json.h"
#include "support/record_reading.h"

namespace quarl::ota {
namespace {

using testing::From;

// As long as a SHA-256 in hex. The two differ, so that swapped file entries would show in the
// output.
const std::string hash_js(64, 'a');
const std::string hash_css(64, 'b');

// The embedded page's kind of manifest: no sources, services or notes.
std::string embedded_text() {
  return R"({"schema":1,"build":"20250101120000","version":"1.15.0","native":19,)"
         R"("entry":"assets/index.js","styles":["assets/index.css"],"files":[)"
         R"({"path":"assets/index.js","sha256":")" +
         hash_js +
         R"(","bytes":1234},)"
         R"({"path":"assets/index.css","sha256":")" +
         hash_css + R"(","bytes":56}]})";
}

// An input without the last three keys still comes out with all ten: an empty list for sources, an
// object of null and an empty list for services, and null for notes. The key order is fixed, which
// lets the whole text be compared.
TEST(OtaManifest, KeptCopyIsWrittenAnewWithAllTenKeys) {
  auto m = json::read_text<Manifest>(embedded_text());
  ASSERT_TRUE(m) << m.error();
  EXPECT_TRUE(m->sources.empty());
  EXPECT_FALSE(m->services.format);
  EXPECT_TRUE(m->services.model_mirrors.empty());
  EXPECT_FALSE(m->notes);
  EXPECT_EQ(json::to_pretty(*m),
            "{\n"
            "  \"schema\": 1,\n"
            "  \"build\": \"20250101120000\",\n"
            "  \"version\": \"1.15.0\",\n"
            "  \"native\": 19,\n"
            "  \"entry\": \"assets/index.js\",\n"
            "  \"styles\": [\n"
            "    \"assets/index.css\"\n"
            "  ],\n"
            "  \"files\": [\n"
            "    {\n"
            "      \"path\": \"assets/index.js\",\n"
            "      \"sha256\": \"" +
                hash_js +
                "\",\n"
                "      \"bytes\": 1234\n"
                "    },\n"
                "    {\n"
                "      \"path\": \"assets/index.css\",\n"
                "      \"sha256\": \"" +
                hash_css +
                "\",\n"
                "      \"bytes\": 56\n"
                "    }\n"
                "  ],\n"
                "  \"sources\": [],\n"
                "  \"services\": {\n"
                "    \"format\": null,\n"
                "    \"modelMirrors\": []\n"
                "  },\n"
                "  \"notes\": null\n"
                "}");

  // The defaulted fields are filled now, to show that real values replace the defaults and that
  // lists keep their order. The braces set services by position, the format before the mirrors.
  m->sources = {"https://updates.test/a/"};
  m->services = {"v2", {"https://mirror.test/", "https://mirror2.test/"}};
  m->notes = "Faster search.";
  const std::string compact =
      R"({"schema":1,"build":"20250101120000","version":"1.15.0","native":19,)"
      R"("entry":"assets/index.js","styles":["assets/index.css"],"files":[)"
      R"({"path":"assets/index.js","sha256":")" +
      hash_js +
      R"(","bytes":1234},)"
      R"({"path":"assets/index.css","sha256":")" +
      hash_css +
      R"(","bytes":56}],)"
      R"("sources":["https://updates.test/a/"],)"
      R"("services":{"format":"v2","modelMirrors":["https://mirror.test/","https://mirror2.test/"]},)"
      R"("notes":"Faster search."})";
  EXPECT_EQ(json::to_compact(*m), compact);
  // What is written reads back the same, pretty or compact.
  EXPECT_EQ(testing::compact_or_error<Manifest>(From::text, json::to_pretty(*m)), compact);
  EXPECT_EQ(testing::compact_or_error<Manifest>(From::text, compact), compact);
}

TEST(OtaManifest, ArrayFormNeedsItsFirstSevenValues) {
  // The outer bracket stays open so that each case adds its own ending: a lone bracket stops at
  // seven values, further values fill the last three places. The file entry is an array too, in
  // the order path, hash, size.
  const std::string seven =
      R"([1,"20250101120000","1.15.0",19,"assets/a.js",[],[["assets/a.js",")" + hash_js +
      R"(",3]])";
  // Also the result when the last three values are given as [], {} and null, so leaving them out
  // means the same.
  const std::string read =
      R"({"schema":1,"build":"20250101120000","version":"1.15.0","native":19,"entry":"assets/a.js",)"
      R"("styles":[],"files":[{"path":"assets/a.js","sha256":")" +
      hash_js +
      R"(","bytes":3}],)"
      R"("sources":[],"services":{"format":null,"modelMirrors":[]},"notes":null})";
  const From T = From::text;
  const From A = From::argument;
  // The six-value array lacks the files, and its error stands at the closing bracket, column 21.
  // An eleventh value fails in both readings, but in different words: the text reader meets it as
  // trailing characters at 13 past the seven values, as ",[],{},null," takes up 12.
  testing::expect_read<Manifest>({
      {T, seven + "]", read},
      {A, seven + "]", read},
      {T, seven + R"(,[],{},null])", read},
      {T, seven + R"(,["https://u.test/"],["f",["https://m.test/"]],"Hi"])",
       R"({"schema":1,"build":"20250101120000","version":"1.15.0","native":19,"entry":"assets/a.js",)"
       R"("styles":[],"files":[{"path":"assets/a.js","sha256":")" +
           hash_js +
           R"(","bytes":3}],)"
           R"("sources":["https://u.test/"],"services":{"format":"f","modelMirrors":["https://m.test/"]},)"
           R"("notes":"Hi"})"},
      {T, R"([1,"b","v",19,"e",[]])",
       "invalid length 6, expected struct Manifest with 10 elements at line 1 column 21"},
      {A, R"([1,"b","v",19,"e",[]])",
       "invalid length 6, expected struct Manifest with 10 elements"},
      {T, seven + R"(,[],{},null,1])",
       "trailing characters at line 1 column " + std::to_string(seven.size() + 13)},
      {A, seven + R"(,[],{},null,1])", "invalid length 11, expected fewer elements in array"},
  });
}

// A wrong value is reported as soon as it is read, before any missing key: {"native":null}
// complains of the null although schema is missing too. A missing key comes up only once the
// object closes.
TEST(OtaManifest, RefusalsOfTheManifestAndItsFileEntries) {
  // `head` ends just before "files".
  const std::string head =
      R"({"schema":1,"build":"b","version":"v","native":19,"entry":"e","styles":[],)";
  const std::string file_head = R"("files":[{"path":"p","sha256":"h",)";
  const From T = From::text;
  const From A = From::argument;
  // 18446744073709551615 is 2^64 - 1 and fits u64; one more is read as a floating point number and
  // refused. 4294967296 is 2^32, one too many for u32. An unknown key such as comment is skipped
  // with whatever it holds. An absent services defaults, but a null one fails.
  testing::expect_errors<Manifest>({
      {T, head + R"("files":[]})", "ok"},
      {T, head + R"("files":[],"notes":null,"comment":{"any":[1,2]}})", "ok"},
      {T, head + file_head + R"("bytes":18446744073709551615}]})", "ok"},
      {A, head + file_head + R"("bytes":18446744073709551616}]})",
       "invalid type: floating point `1.8446744073709552e19`, expected u64"},
      {A, head + file_head + R"("bytes":-1}]})", "invalid value: integer `-1`, expected u64"},
      {A, head + R"("files":[{"path":"p","bytes":1}]})", "missing field `sha256`"},
      {A, head + R"("files":[["p","h"]]})",
       "invalid length 2, expected struct ManifestFile with 3 elements"},
      {A, head + R"("files":["p"]})", R"(invalid type: string "p", expected struct ManifestFile)"},
      {A, head + R"("files":[],"services":null})", "invalid type: null, expected struct Services"},
      {A, head + R"("files":[],"notes":5})", "invalid type: integer `5`, expected a string"},
      {A, R"({"schema":1,"build":"b","version":"v","native":19,"entry":"e","styles":[]})",
       "missing field `files`"},
      // A build id is text, though its characters are digits.
      {T, R"({"schema":1,"build":20250101120000})",
       "invalid type: integer `20250101120000`, expected a string at line 1 column 34"},
      {T, R"({"schema":-1})", "invalid value: integer `-1`, expected u32 at line 1 column 12"},
      {T, R"({"schema":1.0})",
       "invalid type: floating point `1.0`, expected u32 at line 1 column 13"},
      {T, R"({"schema":4294967296})",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 20"},
      {T, R"({"native":null})", "invalid type: null, expected u32 at line 1 column 14"},
      // A key given twice fails, also one that would default.
      {T, R"({"sources":[],"sources":[]})", "duplicate field `sources` at line 1 column 23"},
      {T, R"({"build":"b"})", "missing field `schema` at line 1 column 13"},
      {T, "[]", "invalid length 0, expected struct Manifest with 10 elements at line 1 column 2"},
      {T, R"("ota.json")",
       R"(invalid type: string "ota.json", expected struct Manifest at line 1 column 10)"},
      {T, head + R"("files":[]} {})",
       "trailing characters at line 1 column " + std::to_string(head.size() + 13)},
  });
}

}  // namespace
}  // namespace quarl::ota
