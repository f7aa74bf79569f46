// The launch wager and the commands around it, through the harness by
// command name as the page's loader calls them, on real state files and
// bundle folders.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "ota/launch_fixture.h"

namespace quarl::ota {
namespace {

namespace fs = std::filesystem;
using test::Bundle;
using test::EMBEDDED;
using test::Launch;
using test::write_bundle;
using testing::read_file;
using testing::write_file;

// All three are later than the embedded build 20261101000000, because a bundle no newer than that
// one is dropped. PREV is the oldest and OTHER the newest.
constexpr const char* PREV = "20261115000000";
constexpr const char* B = "20261201000000";
constexpr const char* OTHER = "20261202000000";

// The default version has to agree with the one write_bundle gives when a test names none, since
// the answer is compared as a whole.
std::string claim_of(const std::string& build, const std::string& version = "1.16.0") {
  return R"(ok: {"bundle":{"build":")" + build + R"(","version":")" + version +
         R"(","base":"ota://localhost/","entry":"assets/index.js","styles":["assets/index.css"]}})";
}
// A null bundle means that the page carries on with the embedded build. It is an ok answer, not an
// error.
const char* const NO_BUNDLE = R"(ok: {"bundle":null})";

// The state in compact form, used both as the starting file and as the expected result. An empty
// build becomes null. The quarantined text goes in as it is, so callers pass the ids already
// quoted and separated by commas.
std::string stored(const std::string& active, const std::string& previous,
                   const std::string& pending, std::uint32_t strikes,
                   const std::string& quarantined = "") {
  auto text = [](const std::string& s) { return s.empty() ? std::string("null") : '"' + s + '"'; };
  return R"({"active":)" + text(active) + R"(,"previous":)" + text(previous) + R"(,"pending":)" +
         text(pending) + R"(,"strikes":)" + std::to_string(strikes) + R"(,"quarantined":[)" +
         quarantined + "]}";
}

TEST(OtaBoot, AFirstLaunchRunsTheEmbeddedPageAndRecordsItsBuild) {
  Launch l;
  ASSERT_FALSE(l.h.startup_failure());
  // The folder does not exist yet, so the installed.json found below shows that the claim made it.
  ASSERT_FALSE(fs::exists(l.ota()));
  EXPECT_EQ(l.call("ota_claim_boot"), NO_BUNDLE);
  EXPECT_EQ(read_file(l.ota() / "installed.json"), R"({"build":"20261101000000"})");
  EXPECT_FALSE(fs::exists(l.ota() / "state.json"));  // nothing changed
}

TEST(OtaBoot, TheActiveBundleIsStakedAndHandedOutFromTheSchemesOrigin) {
  Launch l;
  write_bundle(l.ota(), {.build = B});
  l.write_state(stored(B, "", "", 0));
  EXPECT_EQ(l.h.app().origin("ota"), "ota://localhost/");
  EXPECT_EQ(l.call("ota_claim_boot"), claim_of(B));
  // The claim writes B into pending. That is the stake: it stands until the page reports that it
  // mounted, and one still there at the next claim counts against the build.
  EXPECT_EQ(l.state(), stored(B, "", B, 0));
  // The file people read is pretty.
  EXPECT_TRUE(read_file(l.ota() / "state.json").starts_with("{\n  \"active\": "));
}

// With strikes at 0, a stake left on the active build makes it 1, and B is staked again. With 1 it
// becomes 2, so B is quarantined, its folder is deleted, and PREV becomes active with a stake of
// its own and no strikes. A leftover stake for a build that is not active raises the count too,
// but leads to no quarantine, so B is still handed out at 2.
TEST(OtaBoot, AStakeLeftStandingIsAStrikeAndTheSecondQuarantines) {
  struct Case {
    const char* name;
    std::string before;
    bool with_previous;
    std::string answer, after;
    bool b_kept;
  } cases[] = {
      {"the first strike stakes B again", stored(B, PREV, B, 0), true, claim_of(B),
       stored(B, PREV, B, 1), true},
      {"the second strike falls back to previous", stored(B, PREV, B, 1), true,
       claim_of(PREV, "1.15.5"), stored(PREV, "", PREV, 0, R"(")" + std::string(B) + R"(")"),
       false},
      {"the second strike with no previous runs the embedded page", stored(B, "", B, 1), false,
       NO_BUNDLE, stored("", "", "", 0, R"(")" + std::string(B) + R"(")"), false},
      // A hand-edited count at the top stays there rather than wrapping to 0.
      {"a strike on the highest count still quarantines", stored(B, PREV, B, 4294967295), true,
       claim_of(PREV, "1.15.5"), stored(PREV, "", PREV, 0, R"(")" + std::string(B) + R"(")"),
       false},
      {"a stake for a build no longer active only counts", stored(B, "", OTHER, 1), false,
       claim_of(B), stored(B, "", B, 2), true},
  };
  for (const Case& c : cases) {
    Launch l;
    write_bundle(l.ota(), {.build = B});
    // PREV gets a version of its own, so the answer shows that its manifest was read and not B's.
    if (c.with_previous) write_bundle(l.ota(), {.build = PREV, .version = "1.15.5"});
    l.write_state(c.before);
    EXPECT_EQ(l.call("ota_claim_boot"), c.answer) << c.name;
    EXPECT_EQ(l.state(), c.after) << c.name;
    EXPECT_EQ(fs::exists(l.ota() / B), c.b_kept) << c.name;
  }
}

// Dropping is not striking out. PREV moves up with the strikes going from 1 to 0, but the dropped
// build does not enter the quarantined list.
TEST(OtaBoot, AnUnusableActiveBundleIsDroppedForThePreviousOneWithoutQuarantine) {
  Bundle usable{.build = OTHER};
  // The app is at native generation 27, so a bundle that asks for 28 is one step too new.
  Bundle too_new_native{.build = OTHER, .native = 28};
  struct Case {
    const char* name;
    std::string active;
    // Prepares the ota folder for the case. A bundle's folder name and the build in its manifest
    // must agree, so the case that puts B's manifest into OTHER's folder is unusable even though
    // both ids are well formed.
    std::function<void(const fs::path&)> make;
    fs::path removed;  // relative to the ota folder; empty when nothing is
  } cases[] = {
      {"no newer than the embedded page", EMBEDDED,
       [](const fs::path& ota) { write_bundle(ota, {.build = EMBEDDED}); }, EMBEDDED},
      {"needs native 28", OTHER, [&](const fs::path& ota) { write_bundle(ota, too_new_native); },
       OTHER},
      {"a listed file missing", OTHER,
       [&](const fs::path& ota) {
         // The bundle is written whole first, so its manifest still lists the style sheet that is
         // then deleted.
         write_bundle(ota, usable);
         fs::remove(ota / OTHER / "assets/index.css");
       },
       OTHER},
      {"a manifest naming another build", OTHER,
       [](const fs::path& ota) { write_bundle(ota, OTHER, {.build = B}); }, OTHER},
      {"no bundle folder at all", OTHER, [](const fs::path&) {}, ""},
      {"an active that is no build id", "../x",
       [](const fs::path& ota) { write_file(ota / ".." / "x" / "ota.json", "{}"); }, ""},
  };
  for (const Case& c : cases) {
    Launch l;
    c.make(l.ota());
    write_bundle(l.ota(), {.build = PREV});
    l.write_state(stored(c.active, PREV, "", 1));
    EXPECT_EQ(l.call("ota_claim_boot"), claim_of(PREV)) << c.name;
    EXPECT_EQ(l.state(), stored(PREV, "", PREV, 0)) << c.name;
    // An empty path joined to the ota folder would name that folder itself, which does exist, so
    // this check has to be skipped.
    if (!c.removed.empty()) {
      EXPECT_FALSE(fs::exists(l.ota() / c.removed)) << c.name;
    }
    EXPECT_TRUE(fs::exists(l.ota() / PREV)) << c.name;
  }
  // What a bad `active` names outside the ota folder is left alone.
  Launch l;
  // The ota folder lies directly in the data folder, so "../x" taken from there leads to this x.
  // Deleting whatever active names would take the file along.
  write_file(l.h.data_dir() / "x" / "keep", "mine");
  l.write_state(stored("../x", "", "", 0));
  EXPECT_EQ(l.call("ota_claim_boot"), NO_BUNDLE);
  EXPECT_EQ(l.state(), stored("", "", "", 0));
  EXPECT_EQ(read_file(l.h.data_dir() / "x" / "keep"), "mine");
}

// The embedded page mounting says nothing about B, so only the stake goes and the strike stays: B
// at 1 is still one failed launch away from quarantine. B mounting itself sets the count back to
// 0.
TEST(OtaBoot, AMountedPageClearsTheStake) {
  struct Case {
    const char* name;
    std::string before;
    std::string args;
    std::string after;
  } cases[] = {
      {"the embedded page keeps the strikes", stored(B, "", B, 1), R"({"build":null})",
       stored(B, "", "", 1)},
      {"the staked build clears them", stored(B, "", B, 1), R"({"build":"20261201000000"})",
       stored(B, "", "", 0)},
  };
  for (const Case& c : cases) {
    Launch l;
    fs::create_directories(l.ota());
    l.write_state(c.before);
    EXPECT_EQ(l.call("ota_boot_ok", c.args), "ok: null") << c.name;
    EXPECT_EQ(l.state(), c.after) << c.name;
  }
}

// The report is held against pending before anything is stored. Unlike ota_boot_failed, this
// command also takes text that is no build id; it simply matches no stake and the answer is still
// ok.
TEST(OtaBoot, AReportThatChangesNothingWritesNothing) {
  const std::string cases[][2] = {
      {stored(B, "", B, 1), R"({"build":"20261202000000"})"},  // another build
      {stored(B, "", B, 1), R"({"build":"not even a build"})"},
      {stored(B, "", "", 1), R"({"build":null})"},  // nothing staked
  };
  for (const auto& [before, args] : cases) {
    Launch l;
    fs::create_directories(l.ota());
    const fs::path file = l.ota() / "state.json";
    // Some text no write would give, and a time long past.
    write_file(file, before + "\n");
    const auto old = fs::file_time_type::clock::now() - std::chrono::hours(48);
    // Set after the file is written, since writing would put the current time on it.
    fs::last_write_time(file, old);
    EXPECT_EQ(l.call("ota_boot_ok", args), "ok: null") << args;
    EXPECT_EQ(read_file(file), before + "\n") << args;
    // The text shows a rewrite in another form, and the time shows one that would store the same
    // bytes again.
    EXPECT_EQ(fs::last_write_time(file), old) << args;
  }
}

TEST(OtaBoot, AFailedStartQuarantinesTheBuildAndEndsTheClaim) {
  Launch l;
  write_bundle(l.ota(), {.build = B});
  l.write_state(stored(B, "", "", 0));
  ASSERT_EQ(l.call("ota_claim_boot"), claim_of(B));
  // The claimed bundle is being served at this point, which gives the later checks a claim that
  // can end.
  ASSERT_EQ(l.h.fetch({.uri = "ota://localhost/assets/index.css"}).status, 200);

  // Too short, empty, fourteen characters with a letter among them, and fifteen digits. None of
  // them is a build id.
  for (const char* build : {"2026", "", "2026120100000x", "202612010000000"}) {
    EXPECT_EQ(l.call("ota_boot_failed",
                     R"({"build":")" + std::string(build) + R"(","reason":"did not mount"})"),
              "error: bad build id")
        << build;
  }
  // The refused reports left both the stake and the quarantined list alone.
  EXPECT_EQ(l.state(), stored(B, "", B, 0));

  // A build that was never installed is listed all the same.
  EXPECT_EQ(l.call("ota_boot_failed", R"({"build":"20261202000000","reason":"x"})"), "ok: null");
  // The report was about another build, so B stays active and staked.
  EXPECT_EQ(l.state(), stored(B, "", B, 0, R"("20261202000000")"));
  // The claim ends all the same: after an accepted failure report, whichever build it names, no
  // bundle files are served until the next claim.
  EXPECT_EQ(l.h.fetch({.uri = "ota://localhost/assets/index.css"}).body, "no bundle claimed");

  EXPECT_EQ(l.call("ota_boot_failed",
                   R"({"build":"20261201000000","reason":"did not mount within 8 s"})"),
            "ok: null");
  // B joins the list behind the build reported earlier, so the order is that of the reports. With
  // no previous build to move up, active becomes null and the strikes go back to 0.
  EXPECT_EQ(l.state(), stored("", "", "", 0, R"("20261202000000","20261201000000")"));
  EXPECT_FALSE(fs::exists(l.ota() / B));
  EXPECT_EQ(l.call("ota_claim_boot"), NO_BUNDLE);
}

// Active, previous and pending are all cleared, the strikes return to 0 and both bundle folders
// are deleted. The quarantined list is the one part of the state that stays.
TEST(OtaBoot, ARevertForgetsTheBundlesButNotTheQuarantine) {
  Launch l;
  write_bundle(l.ota(), {.build = B});
  write_bundle(l.ota(), {.build = PREV});
  l.write_state(stored(B, PREV, B, 1, R"("20261202000000")"));
  EXPECT_EQ(l.call("ota_revert"), "ok: null");
  EXPECT_EQ(l.state(), stored("", "", "", 0, R"("20261202000000")"));
  EXPECT_FALSE(fs::exists(l.ota() / B));
  EXPECT_FALSE(fs::exists(l.ota() / PREV));
  EXPECT_EQ(l.call("ota_claim_boot"), NO_BUNDLE);
}

// The end of the status when there is no sources.json: the built-in source alone, no services and
// no store. It closes the JSON object, so it has to come last.
const std::string STATUS_TAIL = R"("sources":["https://updates.quarl.invalid/quarl"],)"
                                R"("services":{"format":null,"modelMirrors":[]},"store":null})";

// Asked before any claim, so the fields about bundles are null and only the embedded build is
// known.
TEST(OtaBoot, TheStatusOfAFirstLaunch) {
  Launch l;
  EXPECT_EQ(l.call("ota_status"),
            R"(ok: {"nativeVersion":"1.15.0","nativeGeneration":27,)"
            R"("embeddedBuild":"20261101000000","embeddedVersion":"1.15.0",)"
            R"("activeBuild":null,"activeVersion":null,"runningBuild":null,"quarantined":[],)" +
                STATUS_TAIL);
}

TEST(OtaBoot, TheStatusOfAFullState) {
  Launch l;
  write_bundle(l.ota(), {.build = B, .version = "1.16.2"});
  l.write_state(stored(B, PREV, "", 1, R"("20261202000000")"));
  // The entry that is no https address is left out of the status, and the built-in source follows
  // the ones that were kept.
  write_file(
      l.ota() / "sources.json",
      R"({"sources":["https://mirror.example/q","not a source"],)"
      R"("services":{"format":"https://models.example/{id}","modelMirrors":["https://m.example"]},)"
      R"("build":"20261201000000"})");
  // The claim has to come first, because it is what sets runningBuild in the status.
  ASSERT_EQ(l.call("ota_claim_boot"), claim_of(B, "1.16.2"));
  EXPECT_EQ(
      l.call("ota_status"),
      R"(ok: {"nativeVersion":"1.15.0","nativeGeneration":27,)"
      R"("embeddedBuild":"20261101000000","embeddedVersion":"1.15.0",)"
      R"("activeBuild":"20261201000000","activeVersion":"1.16.2",)"
      R"("runningBuild":"20261201000000","quarantined":["20261202000000"],)"
      R"("sources":["https://mirror.example/q","https://updates.quarl.invalid/quarl"],)"
      R"("services":{"format":"https://models.example/{id}","modelMirrors":["https://m.example"]},)"
      R"("store":null})");

  // The active build as stored, but a version only from a bundle that reads.
  for (const char* active : {"20261201000000", "../x"}) {
    // With the folder gone the version becomes null, while runningBuild keeps naming B: it follows
    // the claim made earlier in this run and not the state file, which is replaced here.
    fs::remove_all(l.ota() / B);
    l.write_state(stored(active, "", "", 0));
    EXPECT_EQ(
        l.call("ota_status"),
        R"(ok: {"nativeVersion":"1.15.0","nativeGeneration":27,)"
        R"("embeddedBuild":"20261101000000","embeddedVersion":"1.15.0",)"
        R"("activeBuild":")" +
            std::string(active) +
            R"(","activeVersion":null,"runningBuild":"20261201000000","quarantined":[],)"
            R"("sources":["https://mirror.example/q","https://updates.quarl.invalid/quarl"],)"
            R"("services":{"format":"https://models.example/{id}","modelMirrors":["https://m.example"]},)"
            R"("store":null})")
        << active;
  }
}

// With no embedded build there is nothing to compare B's id with, so B is handed out for being
// valid alone.
TEST(OtaBoot, WithoutAnEmbeddedManifestTheStatusSaysSoAndABundleNeedsOnlyBeValid) {
  framework::testing::Harness h{testing::assembled(), test::with_embedded(std::nullopt)};
  write_bundle(h.data_dir() / "ota", {.build = B});
  write_file(h.data_dir() / "ota" / "state.json", stored(B, "", "", 0));
  EXPECT_EQ(framework::testing::shown(h.invoke("ota_claim_boot")), claim_of(B));
  // There is no embedded build to record either, so the file is not written.
  EXPECT_FALSE(fs::exists(h.data_dir() / "ota" / "installed.json"));
  const std::string status = framework::testing::shown(h.invoke("ota_status"));
  EXPECT_NE(status.find(R"("embeddedBuild":null,"embeddedVersion":null,)"), std::string::npos)
      << status;
}

TEST(OtaBoot, AnOtaFolderThatCannotBeMadeGivesTheEmbeddedPage) {
  Launch l;
  write_bundle(l.ota(), {.build = B});
  l.write_state(stored(B, "", "", 0));
  // A claim is made while the folder is still good, so the test can show that the failing one ends
  // it.
  ASSERT_EQ(l.call("ota_claim_boot"), claim_of(B));
  fs::remove_all(l.ota());
  // A plain file where the folder should be makes creating it fail with "Not a directory".
  write_file(l.ota(), "a file in the way");

  // The claim turns the failure into the embedded page. The commands that would change the state
  // report the error instead.
  EXPECT_EQ(l.call("ota_claim_boot"), NO_BUNDLE);
  EXPECT_EQ(l.h.fetch({.uri = "ota://localhost/assets/index.css"}).body, "no bundle claimed");
  const std::string cannot =
      "error: cannot create " + l.ota().string() + ": Not a directory (os error 20)";
  EXPECT_EQ(l.call("ota_boot_ok", R"({"build":null})"), cannot);
  EXPECT_EQ(l.call("ota_boot_failed", R"({"build":"20261201000000","reason":"x"})"), cannot);
  EXPECT_EQ(l.call("ota_revert"), cannot);
  // The status only reads, so it needs no folder: with no state to be found it answers as on a
  // first launch, and runningBuild is null because the claim has ended.
  EXPECT_EQ(l.call("ota_status"),
            R"(ok: {"nativeVersion":"1.15.0","nativeGeneration":27,)"
            R"("embeddedBuild":"20261101000000","embeddedVersion":"1.15.0",)"
            R"("activeBuild":null,"activeVersion":null,"runningBuild":null,"quarantined":[],)" +
                STATUS_TAIL);
  // Not even the revert removes what stands in the folder's place.
  EXPECT_EQ(read_file(l.ota()), "a file in the way");
}

}  // namespace
}  // namespace quarl::ota
