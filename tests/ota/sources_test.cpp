// Where updates are looked for: the compiled-in list (or the setting in its
// place), the list remembered from verified manifests, and the services
// block the model downloads read from it.
#include "ota/sources.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "framework/testing/harness.h"
#include "files/files.h"
#include "files/json_file.h"
#include "json/json.h"
#include "ota/compiled_texts.h"
#include "ota/model_services.h"
#include "process/paths.h"
#include "support/faulty_files.h"
#include "support/temp_dir.h"

namespace quarl::ota::sources {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;
using List = std::vector<std::string>;

// What SOURCES_TEXT gives once its comments and line end are off, so it has to change together
// with that list.
const std::string COMPILED = "https://updates.quarl.invalid/quarl";

TEST(OtaSources, TheShippedListIsOneUnreachableBaseUnderItsRules) {
  const std::string_view text = SOURCES_TEXT;
  ASSERT_TRUE(text.ends_with("\r\n"));
  std::size_t lines = 0, comments = 0;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = text.find('\n', at);
    // Has to stop the test: text[end - 1] would read outside the text, and npos + 1 wraps to 0,
    // which would start the loop over without end.
    ASSERT_NE(end, std::string_view::npos);
    EXPECT_EQ(text[end - 1], '\r') << "line " << lines + 1;
    comments += text[at] == '#' ? 1 : 0;
    ++lines;
    at = end + 1;
  }
  // Exactly one line does not start with #, so the list holds no blank line and no second base.
  EXPECT_EQ(lines, comments + 1);
  EXPECT_GE(comments, 5u);
  EXPECT_EQ(parse_source_lines(text), List{COMPILED});
}

// Remembered bases come first in their own order, then those of the list that are not there yet.
// So COMPILED stays second when it was remembered second, and is not tried again at the end.
// Entries with http, a trailing slash or a space are dropped from the remembered list too, and the
// rest still count.
TEST(OtaSources, TheListToTry) {
  const std::string list = std::string(SOURCES_TEXT);
  struct Case {
    const char* name;
    List remembered;
    std::string list;
    List tried;
  } cases[] = {
      {"nothing remembered", {}, list, {COMPILED}},
      {"the compiled base remembered",
       {"https://new.test/q", COMPILED, "https://old.test/q"},
       list,
       {"https://new.test/q", COMPILED, "https://old.test/q"}},
      {"remembered bases that are none",
       {"https://a.test/q/", "http://a.test/q", "https://a .test/q", "https://b.test/q"},
       list,
       {"https://b.test/q", COMPILED}},
      {"a list's comments and blank lines",
       {},
       "# sources\r\n\r\n  https://one.test/q  # first\r\n \t \r\n#https://off.test\n"
       "https://two.test/q\nhttps://one.test/q",
       {"https://one.test/q", "https://two.test/q"}},
      {"an empty list", {"https://a.test/q"}, "", {"https://a.test/q"}},
  };
  for (const Case& c : cases) {
    Known known;
    known.sources = c.remembered;
    EXPECT_EQ(sources_to_try(known, c.list), c.tried) << c.name;
  }
}

TEST(OtaSources, TheSettingStandsInForTheCompiledList) {
  // Builds an environment lookup that answers one name only, so reading another name would give
  // the compiled text and fail the checks on the set value. The inner lambda holds its own copy of
  // the value, as it outlives the call.
  auto env = [](std::string value) {
    return [value](const char* name) {
      return std::string(name) == "QUARL_OTA_SOURCES" ? value : std::string();
    };
  };
  EXPECT_EQ(compiled_list(env("")), SOURCES_TEXT);
  const std::string set =
      "https://127.0.0.1:8443/q\nhttp://127.0.0.1:8080/q\nhttps://127.0.0.2:9/q";
  // The text comes back whole, http line included; refusing a base is left to sources_to_try.
  EXPECT_EQ(compiled_list(env(set)), set);
  // The same checks as the compiled list: https only, even on loopback.
  EXPECT_EQ(sources_to_try(Known{}, compiled_list(env(set))),
            (List{"https://127.0.0.1:8443/q", "https://127.0.0.2:9/q"}));
}

// Fills only the fields these tests depend on and leaves the rest at their defaults, so the result
// is no complete bundle manifest.
Manifest manifest(std::string build, List sources, Services services = {}) {
  Manifest m;
  m.build = std::move(build);
  m.sources = std::move(sources);
  m.services = std::move(services);
  return m;
}

TEST(OtaSources, ANewerOrEqualManifestReplacesTheListAndAnOlderOneNever) {
  const std::string B1 = "20261001000000";
  // The remembered format f1 has no counterpart in the new manifest: if the services were merged
  // and not replaced whole, f1 would still be there afterwards.
  const Known before{{"https://old.test/q"}, {"f1", {"https://m1.test"}}, B1};
  struct Case {
    const char* name;
    std::string build;
    bool replaces;
  } cases[] = {
      {"a higher build", "20261002000000", true},
      {"the same build", B1, true},
      {"a lower build", "20260930000000", false},
      {"a build that is no build id", "2026-10-02", false},
  };
  for (const Case& c : cases) {
    TempDir dir;
    write_file(dir / "sources.json", json::to_pretty(before));
    remember_sources(dir.path(),
                     manifest(c.build, {"https://new.test/q", "https://old.test/q"},
                              {std::nullopt, {"https://m2.test"}}),
                     files::system());
    Known after = files::read_json_or(files::system(), dir / "sources.json", Known{});
    if (c.replaces) {
      EXPECT_EQ(after.sources, (List{"https://new.test/q", "https://old.test/q"})) << c.name;
      EXPECT_EQ(after.services, (Services{std::nullopt, {"https://m2.test"}})) << c.name;
      EXPECT_EQ(after.build, c.build) << c.name;
    } else {
      EXPECT_EQ(read_file(dir / "sources.json"), json::to_pretty(before)) << c.name;
    }
  }
}

TEST(OtaSources, TheFileIsWrittenPrettyInItsKeyOrder) {
  TempDir dir;
  remember_sources(dir.path(), manifest("20261002000000", {"https://a.test/q", "https://b.test/q"}),
                   files::system());
  EXPECT_EQ(read_file(dir / "sources.json"),
            "{\n"
            "  \"sources\": [\n"
            "    \"https://a.test/q\",\n"
            "    \"https://b.test/q\"\n"
            "  ],\n"
            "  \"services\": {\n"
            "    \"format\": null,\n"
            "    \"modelMirrors\": []\n"
            "  },\n"
            "  \"build\": \"20261002000000\"\n"
            "}");
  // A damaged file is no remembered build: the next manifest replaces it.
  write_file(dir / "sources.json", "{\"build\": \"20991231000000\", \"build\": 1}");
  // The key build stands twice, so the read fails and the 2099 build does not count. Had it been
  // taken, 20261003000000 would be lower and the new list refused.
  remember_sources(dir.path(), manifest("20261003000000", {"https://c.test/q"}), files::system());
  EXPECT_EQ(files::read_json_or(files::system(), dir / "sources.json", Known{}).sources,
            List{"https://c.test/q"});
}

TEST(OtaSources, NothingNewWritesNothing) {
  TempDir dir;
  const fs::path file = dir / "sources.json";
  const Services services{"hf", {"https://m.test"}};
  remember_sources(dir.path(), manifest("20261001000000", {"https://a.test/q"}, services),
                   files::system());
  // An old time, so that any rewrite would show.
  const auto old = fs::file_time_type::clock::now() - std::chrono::hours(24);
  fs::last_write_time(file, old);
  const std::string bytes = read_file(file);

  // The build is higher, so it passes the comparison of builds; only the unchanged sources and
  // services keep the file from being written.
  remember_sources(dir.path(), manifest("20261005000000", {"https://a.test/q"}, services),
                   files::system());
  EXPECT_EQ(read_file(file), bytes);
  EXPECT_EQ(fs::last_write_time(file), old);
  // The remembered build therefore stays behind the newest manifest seen: it is the one whose
  // manifest was last written, and later manifests are compared with it.
  EXPECT_EQ(files::read_json_or(files::system(), file, Known{}).build, "20261001000000");

  // Mirrors without sources remember nothing, not even the mirrors.
  TempDir empty;
  remember_sources(empty.path(), manifest("20261005000000", {}, services), files::system());
  EXPECT_TRUE(TempDir::names_in(empty.path()).empty());
}

TEST(OtaSources, AFailedWriteKeepsTheOldFile) {
  TempDir dir;
  remember_sources(dir.path(), manifest("20261001000000", {"https://a.test/q"}), files::system());
  const std::string bytes = read_file(dir / "sources.json");
  testing::FaultyFiles faulty;
  faulty.fail_nth(testing::Op::write, 1);
  remember_sources(dir.path(), manifest("20261002000000", {"https://b.test/q"}), faulty);
  // Proves that the write was tried and failed. Without this the test would also pass if
  // remember_sources had never got as far as writing.
  EXPECT_FALSE(faulty.fault_pending());
  EXPECT_EQ(read_file(dir / "sources.json"), bytes);
  // No temporary file may be left beside the old one.
  EXPECT_EQ(TempDir::names_in(dir.path()), List{"sources.json"});
}

TEST(OtaSources, TheModelDownloadsReadTheRememberedServices) {
  framework::testing::Harness h;
  const fs::path ota = h.data_dir() / "ota";
  // Nothing remembered, with the ota folder made on the way.
  EXPECT_EQ(services(paths::ota_dir(h.app().path()), files::system()), Services{});
  EXPECT_TRUE(fs::is_directory(ota));

  // Written through the harness's folder and read through the app's path, so both have to lead to
  // the same place.
  remember_sources(ota,
                   manifest("20261001000000", {"https://a.test/q"},
                            {"hf", {"https://m1.test", "https://m2.test"}}),
                   files::system());
  EXPECT_EQ(services(paths::ota_dir(h.app().path()), files::system()),
            (Services{"hf", {"https://m1.test", "https://m2.test"}}));

  // A file that cannot be read as one answers the empty block.
  fs::remove(ota / "sources.json");
  // A folder in the file's place makes the read fail for any user, which taking away permissions
  // would not do for root.
  fs::create_directory(ota / "sources.json");
  const Services unreadable = services(paths::ota_dir(h.app().path()), files::system());
  EXPECT_EQ(unreadable.format, std::nullopt);
  EXPECT_TRUE(unreadable.model_mirrors.empty());
}

TEST(OtaSources, NoServicesWhenTheOtaFolderCannotBeMade) {
  framework::testing::Harness h;
  // The file sits at the data folder's own path, so no ota folder can be made beneath it; services
  // still has to answer, with the empty block.
  write_file(h.data_dir(), "a file where the data folder should be");
  EXPECT_EQ(services(paths::ota_dir(h.app().path()), files::system()), Services{});
}

}  // namespace
}  // namespace quarl::ota::sources
