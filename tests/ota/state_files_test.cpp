/*
 * Pins down the JSON form of the records kept in the ota folder: which texts read, which error the
 * others give, and the exact text written. The row tables go through one shared reader check,
 * which takes a text and either the compact record or the error message. files::read_json_or is
 * then tried on real files, where a failed read turns into the fallback it was given. Key order
 * matters in both directions, because an array fills the fields by position and the written text
 * is compared whole.
 */
#include "ota/state_files.h"

#include <gtest/gtest.h>

#include "files/files.h"
#include "files/json_file.h"
#include "json/json.h"
#include "support/record_reading.h"
#include "support/temp_dir.h"

namespace quarl::ota {
namespace {

using testing::From;

TEST(Stored, EmptyFormsReadAsTheEmptyStateAndBothLayoutsAreExact) {
  const char* empty =
      R"({"active":null,"previous":null,"pending":null,"strikes":0,"quarantined":[]})";
  // Missing keys take their defaults and an unknown key such as note is skipped, but a repeated
  // key is an error even when its first value was null. It is reported at column 23, the end of
  // the second key, which is before its value.
  testing::expect_read<Stored>(
      From::text,
      {
          {"{}", empty},
          {"[]", empty},
          {R"(["20250101120000"])",
           R"({"active":"20250101120000","previous":null,"pending":null,"strikes":0,"quarantined":[]})"},
          {R"({"quarantined":["3"],"strikes":2,"pending":"3","previous":"1","active":"2","note":"x"})",
           R"({"active":"2","previous":"1","pending":"3","strikes":2,"quarantined":["3"]})"},
          {R"({"strikes":-1})", "invalid value: integer `-1`, expected u32 at line 1 column 13"},
          {R"({"strikes":0.5})",
           "invalid type: floating point `0.5`, expected u32 at line 1 column 14"},
          {R"({"active":null,"active":"1"})", "duplicate field `active` at line 1 column 23"},
          {R"({"quarantined":null})",
           "invalid type: null, expected a sequence at line 1 column 19"},
          {R"(["1",null,null,0,[],null])", "trailing characters at line 1 column 21"},
      });

  const Stored s{"2", std::nullopt, "3", 1, {"0", "1"}};
  EXPECT_EQ(json::to_pretty(s),
            "{\n"
            "  \"active\": \"2\",\n"
            "  \"previous\": null,\n"
            "  \"pending\": \"3\",\n"
            "  \"strikes\": 1,\n"
            "  \"quarantined\": [\n"
            "    \"0\",\n"
            "    \"1\"\n"
            "  ]\n"
            "}");
  // The compact form is the one used to tell whether the state changed.
  Stored moved = s;
  EXPECT_EQ(json::to_compact(moved), json::to_compact(s));
  // One cleared field is enough to make the texts differ, since every key is written even when it
  // is null.
  moved.pending.reset();
  EXPECT_NE(json::to_compact(moved), json::to_compact(s));
}

TEST(StateFiles, AFileThatDoesNotReadGivesTheEmptyRecord) {
  testing::TempDir dir;
  // active can be read before strikes fails; finding it empty below shows that no part of a broken
  // file is kept.
  testing::write_file(dir / "state.json", R"({"active":"2","strikes":-1})");
  const Stored s = files::read_json_or(files::system(), dir / "state.json", Stored{});
  EXPECT_FALSE(s.active);
  EXPECT_EQ(s.strikes, 0u);
  EXPECT_TRUE(s.quarantined.empty());

  // No such file exists yet, and that gives the same fallback as a broken one.
  EXPECT_FALSE(files::read_json_or(files::system(), dir / "installed.json", Installed{}).build);
  testing::write_file(dir / "installed.json", R"({"build":"20250101120000"})");
  EXPECT_EQ(files::read_json_or(files::system(), dir / "installed.json", Installed{}).build,
            "20250101120000");
}

TEST(Known, SourcesFirstBuildLastAndCommentKeysSkipped) {
  // Keys may come in another order when read, with build ahead of sources here, but they go out as
  // sources, services, build.
  testing::expect_read<Known>(
      From::text,
      {
          {"{}", R"({"sources":[],"services":{"format":null,"modelMirrors":[]},"build":null})"},
          {R"({"//":"kept by the update service","build":"7","services":{"modelMirrors":["https://m.test/"]},)"
           R"("sources":["https://u.test/"]})",
           R"({"sources":["https://u.test/"],"services":{"format":null,"modelMirrors":["https://m.test/"]},"build":"7"})"},
          {R"([["https://u.test/"]])",
           R"({"sources":["https://u.test/"],"services":{"format":null,"modelMirrors":[]},"build":null})"},
          {R"({"build":7})", "invalid type: integer `7`, expected a string at line 1 column 10"},
          {R"([[],{},null,1])", "trailing characters at line 1 column 13"},
      });
  EXPECT_EQ(json::to_pretty(Known{{"https://u.test/"}, {"hf", {}}, "7"}),
            "{\n"
            "  \"sources\": [\n"
            "    \"https://u.test/\"\n"
            "  ],\n"
            "  \"services\": {\n"
            "    \"format\": \"hf\",\n"
            "    \"modelMirrors\": []\n"
            "  },\n"
            "  \"build\": \"7\"\n"
            "}");
}

TEST(Installed, NullOrMissingBuildIsNone) {
  // An absent build is written as null and not left out, so the key is there in each record
  // written.
  testing::expect_read<Installed>(
      From::text, {
                      {R"({"build":"20250101120000"})", R"({"build":"20250101120000"})"},
                      {R"({"build":null})", R"({"build":null})"},
                      {"{}", R"({"build":null})"},
                      {R"(["1"])", R"({"build":"1"})"},
                      {R"({"build":false})",
                       "invalid type: boolean `false`, expected a string at line 1 column 14"},
                      {R"(["1",null])", "trailing characters at line 1 column 6"},
                  });
}

}  // namespace
}  // namespace quarl::ota
