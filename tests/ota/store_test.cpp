// The bundle store in the ota folder: the state file written whole and read
// back safely, bundles removed, pruned, quarantined and checked, and the
// newest build recorded, on real folders.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "files/files.h"
#include "files/json_file.h"
#include "json/json.h"
#include "ota/boot.h"
#include "ota/bundle_folder.h"
#include "ota/checks.h"
#include "ota/install.h"
#include "support/faulty_files.h"
#include "support/temp_dir.h"

namespace quarl::ota {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// Fourteen digits each and in rising order, A before B before C; the tests of the installed record
// depend on that order.
constexpr const char* BUILD_A = "20261007175045";
constexpr const char* BUILD_B = "20261008090000";
constexpr const char* BUILD_C = "20261009090000";

Stored read_state(const fs::path& ota) {
  return files::read_json_or(files::system(), ota / "state.json", Stored{});
}

TEST(OtaStore, StateIsWrittenPrettyAndWholeAndAFailedWriteKeepsTheOldFile) {
  TempDir ota;
  Stored s;
  s.active = BUILD_A;
  ASSERT_TRUE(write_state(ota.path(), s, files::system()));
  EXPECT_EQ(read_file(ota / "state.json"),
            "{\n"
            "  \"active\": \"20261007175045\",\n"
            "  \"previous\": null,\n"
            "  \"pending\": null,\n"
            "  \"strikes\": 0,\n"
            "  \"quarantined\": []\n"
            "}");
  EXPECT_EQ(read_state(ota.path()).active, BUILD_A);

  testing::FaultyFiles files;
  // The first write through these files fails; the state written before went through the real ones
  // and is what has to survive.
  files.fail_nth(testing::Op::write, 1);
  Stored next = s;
  next.active = BUILD_B;
  auto written = write_state(ota.path(), next, files);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), "cannot write OTA state: Input/output error (os error 5)");
  EXPECT_EQ(read_state(ota.path()).active, BUILD_A);
  // A temporary file left by the failed write would show up as a second name.
  EXPECT_EQ(TempDir::names_in(ota.path()), std::vector<std::string>{"state.json"});
}

// Where a text starts with a readable active build, that build must not survive the error further
// on: a half-read state could pair a build with the wrong strikes or quarantine.
TEST(OtaStore, AStateFileThatDoesNotReadWhollyGivesTheWholeDefault) {
  const std::string fallback = json::to_compact(Stored{});
  const char* texts[] = {
      nullptr,  // no file
      R"({"active":"20261007175045","active":"20261008090000"})",
      R"({"active":"20261007175045","strikes":-1})",
      R"({"active":"20261007175045"} x)",
      R"({"active":"20261007175045"}{})",
      R"(["20261007175045")",
      "",
  };
  for (const char* text : texts) {
    TempDir ota;
    if (text) write_file(ota / "state.json", text);
    EXPECT_EQ(json::to_compact(read_state(ota.path())), fallback) << (text ? text : "(none)");
  }
}

TEST(OtaStore, OnlyABuildIdBecomesABundleFolder) {
  EXPECT_EQ(bundle_folder("/data/ota", BUILD_A), fs::path("/data/ota") / BUILD_A);
  // Joined to the folder as they are, .. would climb out of it and /etc, being absolute, would
  // replace it altogether. The two numbers have 13 and 15 digits, one off the 14 of a build id on
  // either side.
  for (const char* text :
       {"..", ".", "../20261007175045", "/etc", "abc", "2026100717504", "202610071750450", ""}) {
    EXPECT_FALSE(bundle_folder("/data/ota", text)) << text;
  }
}

TEST(OtaStore, RemovingABundleTouchesOnlyAFolderNamedByABuildId) {
  TempDir root;
  const fs::path ota = root / "ota";
  const char* kept[] = {"abc", "2026100717504", "202610071750450"};
  for (const char* name : kept) write_file(ota / name / "f", "x");
  write_file(root / "beside", "x");
  // Followed as paths, .. would take the whole root with the file beside, and . the ota folder
  // itself, so the name has to be checked before anything is removed.
  for (const char* name : {"..", "abc", "2026100717504", "202610071750450", "."}) {
    install::remove_bundle(ota, name, files::system());
  }
  for (const char* name : kept) EXPECT_TRUE(fs::exists(ota / name / "f")) << name;
  EXPECT_TRUE(fs::exists(root / "beside"));

  write_file(ota / BUILD_A / "assets" / "index.js", "x");
  install::remove_bundle(ota, BUILD_A, files::system());
  EXPECT_FALSE(fs::exists(ota / BUILD_A));
  install::remove_bundle(ota, BUILD_A, files::system());  // already gone: nothing to report

  // A link named like a build loses the link only.
  write_file(root / "elsewhere" / "precious", "x");
  fs::create_directory_symlink(root / "elsewhere", ota / BUILD_B);
  install::remove_bundle(ota, BUILD_B, files::system());
  // symlink_status looks at the link itself. Plain exists would follow it, and would also answer
  // false for a link left behind with its target gone.
  EXPECT_FALSE(fs::exists(fs::symlink_status(ota / BUILD_B)));
  EXPECT_TRUE(fs::exists(root / "elsewhere" / "precious"));
}

// Where the build is active, previous takes its place; where it is previous or pending, that slot
// is emptied. With the build in both active and previous there is nothing left to fall back to, so
// active ends empty. Strikes go to 0 in every case, even when the build was in none of the slots,
// and a build already listed keeps its place in the list.
TEST(OtaStore, QuarantineListsTheBuildOnceFallsBackAndRemovesItsFolder) {
  struct Case {
    const char* name;
    Stored before;
    const char* build;
    Stored after;
  };
  using std::nullopt;
  const Case cases[] = {
      {"active falls back to previous",
       {BUILD_A, BUILD_B, nullopt, 2, {}},
       BUILD_A,
       {BUILD_B, nullopt, nullopt, 0, {BUILD_A}}},
      {"both active and previous",
       {BUILD_A, BUILD_A, nullopt, 1, {}},
       BUILD_A,
       {nullopt, nullopt, nullopt, 0, {BUILD_A}}},
      {"previous only",
       {BUILD_B, BUILD_A, nullopt, 1, {}},
       BUILD_A,
       {BUILD_B, nullopt, nullopt, 0, {BUILD_A}}},
      {"the stake",
       {BUILD_B, nullopt, BUILD_A, 1, {}},
       BUILD_A,
       {BUILD_B, nullopt, nullopt, 0, {BUILD_A}}},
      {"already listed",
       {BUILD_A, nullopt, BUILD_A, 1, {BUILD_C, BUILD_A}},
       BUILD_A,
       {nullopt, nullopt, nullopt, 0, {BUILD_C, BUILD_A}}},
      {"neither active, previous nor pending",
       {BUILD_B, BUILD_C, nullopt, 2, {BUILD_C}},
       BUILD_A,
       {BUILD_B, BUILD_C, nullopt, 0, {BUILD_C, BUILD_A}}},
  };
  for (const Case& c : cases) {
    TempDir ota;
    for (const char* build : {BUILD_A, BUILD_B, BUILD_C})
      write_file(ota / build / "ota.json", "{}");
    Stored s = c.before;
    boot::quarantine(ota.path(), s, c.build, files::system());
    EXPECT_EQ(json::to_compact(s), json::to_compact(c.after)) << c.name;
    EXPECT_FALSE(fs::exists(ota / c.build)) << c.name;
    for (const char* other : {BUILD_B, BUILD_C}) {
      // string_view compares the characters; two const char pointers would be compared by address.
      if (std::string_view(other) != c.build) {
        EXPECT_TRUE(fs::exists(ota / other)) << c.name << " " << other;
      }
    }
  }
}

TEST(OtaStore, RevertForgetsEveryBundleButKeepsTheQuarantine) {
  TempDir ota;
  Stored nothing;
  nothing.strikes = 3;
  nothing.quarantined = {BUILD_C};
  boot::revert(ota.path(), nothing, files::system());
  EXPECT_EQ(
      json::to_compact(nothing),
      R"({"active":null,"previous":null,"pending":null,"strikes":0,"quarantined":["20261009090000"]})");

  for (const char* build : {BUILD_A, BUILD_B, BUILD_C}) write_file(ota / build / "ota.json", "{}");
  Stored s{BUILD_A, BUILD_B, BUILD_C, 1, {"20200101000000"}};
  boot::revert(ota.path(), s, files::system());
  EXPECT_EQ(
      json::to_compact(s),
      R"({"active":null,"previous":null,"pending":null,"strikes":0,"quarantined":["20200101000000"]})");
  // The folder is wholly empty, so revert has left no state.json either: the changed record is in
  // memory only, and saving it is the caller's part.
  EXPECT_TRUE(TempDir::names_in(ota.path()).empty());

  // A hand-edited state naming a path reaches nothing outside the folder.
  TempDir root;
  write_file(root / "ota" / "x", "x");
  write_file(root / "keep" / "y", "y");
  Stored edited{"..", "../keep", "/", 0, {}};
  boot::revert(root / "ota", edited, files::system());
  EXPECT_TRUE(fs::exists(root / "ota" / "x"));
  EXPECT_TRUE(fs::exists(root / "keep" / "y"));
}

TEST(OtaStore, TheInstalledRecordOnlyRises) {
  TempDir ota;
  const fs::path file = ota / "installed.json";
  install::record_installed(ota.path(), BUILD_A, files::system());
  EXPECT_EQ(read_file(file), R"({"build":"20261007175045"})");

  // One second lower, equal, and texts that are no build id. As plain text abc sorts after every
  // number, so comparing alone would let it in; the form has to be checked as well.
  for (const char* build :
       {"20261007175044", BUILD_A, "00000000000000", "abc", "2026100717504", ""}) {
    install::record_installed(ota.path(), build, files::system());
    EXPECT_EQ(read_file(file), R"({"build":"20261007175045"})") << build;
  }
  install::record_installed(ota.path(), BUILD_B, files::system());
  EXPECT_EQ(read_file(file), R"({"build":"20261008090000"})");

  // A damaged record counts as none.
  for (const char* damaged : {"{", R"({"build":"x"})", R"({"build":7})"}) {
    // The file held the higher BUILD_B before the first round, so BUILD_A can only get in because
    // the damaged text is not counted. The record with x is valid JSON but names no build id, and
    // it must not block either.
    write_file(file, damaged);
    install::record_installed(ota.path(), BUILD_A, files::system());
    EXPECT_EQ(read_file(file), R"({"build":"20261007175045"})") << damaged;
  }
}

TEST(OtaStore, TwoRecordersAtOnceAlwaysLeaveTheHigherBuild) {
  TempDir ota;
  const std::string low = "20261007175045", high = "20261007175046";
  for (int round = 0; round < 200; ++round) {
    // Each round starts with no record, so both threads may find nothing and both may want to
    // write.
    fs::remove(ota / "installed.json");
    // Reading the old build and writing the new one have to be one step across threads. Otherwise
    // the low thread could read, the high one write, and the low one then write over it. Which
    // thread comes first is chance, hence the many rounds.
    std::thread first([&] { install::record_installed(ota.path(), low, files::system()); });
    std::thread second([&] { install::record_installed(ota.path(), high, files::system()); });
    first.join();
    second.join();
    ASSERT_EQ(read_file(ota / "installed.json"), R"({"build":")" + high + R"("})") << round;
  }
}

TEST(OtaStore, PruningKeepsTheListedBuildsAndEverythingNotOurs) {
  TempDir root;
  const fs::path ota = root / "ota";
  write_file(ota / BUILD_A / "ota.json", "{}");
  write_file(ota / BUILD_B / "assets" / "x.js", "x");
  // Staging folders go whatever build follows the prefix, even none; .stagin below falls short of
  // the prefix and stays.
  write_file(ota / (std::string(".staging-") + BUILD_C) / "x", "x");
  write_file(ota / ".staging-" / "x", "x");
  write_file(ota / "state.json", "{}");
  write_file(ota / "notes" / "n", "x");
  write_file(ota / ".stagin" / "n", "x");
  write_file(root / "outside" / "precious", "x");
  // A link named like a build that is not listed: pruning has to take the link and leave the
  // folder it leads to.
  fs::create_directory_symlink(root / "outside", ota / BUILD_C);

  const std::vector<std::string> keep = {BUILD_A};
  install::prune_bundles(ota, keep, files::system());
  EXPECT_EQ(TempDir::names_in(ota),
            (std::vector<std::string>{".stagin", std::string(BUILD_A), "notes", "state.json"}));
  EXPECT_TRUE(fs::exists(ota / BUILD_A / "ota.json"));
  EXPECT_TRUE(fs::exists(root / "outside" / "precious"));

  install::prune_bundles(root / "missing", keep,
                         files::system());  // cannot be listed: nothing happens
}

// A bundle on disk: its files and the manifest that lists them.
Manifest write_bundle(const fs::path& folder) {
  Manifest m;
  m.schema = 1;
  m.build = BUILD_A;
  m.version = "1.15.0";
  m.native = NATIVE_GENERATION;
  m.entry = "assets/index.js";
  m.styles = {"assets/index.css"};
  const std::string js = "console.log(1)", css = "body{}";
  // Sizes and hashes come from the same strings that are written below, 14 bytes for the script
  // and 6 for the style sheet; the harmed style sheets have 7 and 5 bytes.
  m.files = {{"assets/index.js", install::sha256_hex(js), js.size()},
             {"assets/index.css", install::sha256_hex(css), css.size()}};
  write_file(folder / "assets" / "index.js", js);
  write_file(folder / "assets" / "index.css", css);
  write_file(folder / "ota.json", json::to_pretty(m));
  return m;
}

TEST(OtaStore, ABundleIsUsableOnlyWhenEveryListedFileHasItsSize) {
  {
    TempDir bundle;
    const Manifest m = write_bundle(bundle.path());
    auto read = install::read_bundle_manifest(bundle.path(), files::system());
    ASSERT_TRUE(read);
    EXPECT_EQ(json::to_compact(*read), json::to_compact(m));
  }
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> harm;
  };
  const Case cases[] = {
      {"one byte too long",
       [](const fs::path& b) { write_file(b / "assets" / "index.css", "body{} "); }},
      {"one byte short",
       [](const fs::path& b) { write_file(b / "assets" / "index.css", "body{"); }},
      {"a folder where a file is listed",
       [](const fs::path& b) {
         // The file has to go first: create_directory cannot make a folder where a file stands.
         fs::remove(b / "assets" / "index.css");
         fs::create_directory(b / "assets" / "index.css");
       }},
      {"a file missing", [](const fs::path& b) { fs::remove(b / "assets" / "index.js"); }},
      {"no manifest", [](const fs::path& b) { fs::remove(b / "ota.json"); }},
      {"a manifest that does not read",
       [](const fs::path& b) { write_file(b / "ota.json", read_file(b / "ota.json") + "x"); }},
      {"a manifest that fails its checks",
       [](const fs::path& b) {
         Manifest m = *json::read_text<Manifest>(read_file(b / "ota.json"));
         // The entry is changed along with the path, and a file of the listed 14 bytes is put
         // there, so that only the path leading outside the bundle is left as a reason to refuse
         // it.
         m.files[0].path = "../index.js";
         m.entry = "../index.js";
         write_file(b / ".." / "index.js", "console.log(1)");
         write_file(b / "ota.json", json::to_pretty(m));
       }},
  };
  for (const Case& c : cases) {
    TempDir root;
    // One level below root, so that the case writing to ../index.js still stays inside the
    // temporary folder.
    const fs::path bundle = root / BUILD_A;
    write_bundle(bundle);
    c.harm(bundle);
    EXPECT_FALSE(install::read_bundle_manifest(bundle, files::system())) << c.name;
  }
}

}  // namespace
}  // namespace quarl::ota
