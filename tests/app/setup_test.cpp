/*
 * Takes the start-up steps one at a time over a bare harness application, and as a whole through
 * the assembled application, then compares which states the application holds. A helper asks the
 * application for each of thirteen state types and returns the names it finds, so a state that is
 * missing or comes too early shows as a difference between two lists. Steps are run in the order
 * setup_steps gives them, against one application whose states build up. The other tests look at
 * h.startup_failure() before the states, as those are worth comparing only when it is known how
 * the start ended.
 */
#include "app/setup.h"

#include <gtest/gtest.h>

#include "llm/ai_commands/state.h"
#include "speech/capture_commands/state.h"
#include "library/store/notes_store.h"
#include "archive/backup_commands/state.h"
#include "archive/export_commands/state.h"
#include "framework/testing/harness.h"
#include "library/location/folder_pick.h"
#include "app/links/waiting.h"
#include "models/model_downloads/manifest_mirrors.h"
#include "ota/state.h"
#include "support/application.h"
#include "support/temp_dir.h"
#include "speech/system_audio/state.h"
#include "web/geocode/settings.h"
#include "web/link_preview/settings.h"
#include "web/notion/settings.h"
#include "web/slack/settings.h"

namespace quarl::app {
namespace {

using framework::testing::Harness;

// The states setup registers, by name, in its order: those found now.
std::vector<std::string> registered(const framework::App& app) {
  std::vector<std::string> found;
  // The pointer argument is there so that T can be deduced; it is null and never read, so no state
  // has to be built in order to ask for one.
  auto look = [&]<class T>(const char* name, T*) {
    if (app.state<T>() != nullptr) found.push_back(name);
  };
  // The result follows the order of these calls, not the order of registration. A comparison with
  // it shows which states are present; their order is shown by comparing after each step.
  look("NotesStore", static_cast<library::NotesStore*>(nullptr));
  look("FolderPick", static_cast<library::FolderPick*>(nullptr));
  look("CaptureState", static_cast<capture_commands::CaptureState*>(nullptr));
  look("SystemAudio", static_cast<system_audio::SystemAudio*>(nullptr));
  look("AiState", static_cast<ai_commands::AiState*>(nullptr));
  look("OtaState", static_cast<ota::OtaState*>(nullptr));
  look("Waiting", static_cast<links::Waiting*>(nullptr));
  look("ExportState", static_cast<export_commands::ExportState*>(nullptr));
  look("BackupState", static_cast<backup_commands::BackupState*>(nullptr));
  look("notion::Settings", static_cast<notion::Settings*>(nullptr));
  look("slack::Settings", static_cast<slack::Settings*>(nullptr));
  look("geocode::Settings", static_cast<geocode::Settings*>(nullptr));
  look("link_preview::Settings", static_cast<link_preview::Settings*>(nullptr));
  return found;
}

// Compared element by element with what registered() returns, so spelling and order have to match
// the look calls above. A new state needs its name in both places and in the list of steps below.
const std::vector<std::string> ALL_STATES = {"NotesStore",
                                             "FolderPick",
                                             "CaptureState",
                                             "SystemAudio",
                                             "AiState",
                                             "OtaState",
                                             "Waiting",
                                             "ExportState",
                                             "BackupState",
                                             "notion::Settings",
                                             "slack::Settings",
                                             "geocode::Settings",
                                             "link_preview::Settings"};

TEST(Setup, EachStepRegistersItsStateInOrder) {
  std::vector<std::string> order;
  // Names are gathered before a step is run, so a changed order is reported even when a step would
  // then fail.
  for (const auto& step : setup_steps(system_seams())) order.emplace_back(step.what);
  EXPECT_EQ(order, (std::vector<std::string>{
                       "seams", "ExitLatch, LongJobs", "NotesStore", "FolderPick", "CaptureState",
                       "SystemAudio", "AiState", "OtaState", "Waiting", "film sweep", "ExportState",
                       "BackupState", "notion::Settings", "slack::Settings", "geocode::Settings",
                       "link_preview::Settings", "every state"}));

  // An application whose own setup registers nothing; the steps run one by
  // one, and after each exactly the states of the steps so far are there.
  Harness h;
  ASSERT_FALSE(h.startup_failure());
  std::vector<std::string> expected;
  for (const auto& step : setup_steps(system_seams())) {
    // A failed step ends the test, since each later comparison builds on the states left by the
    // steps before it.
    ASSERT_TRUE(step.run(h.app())) << step.what;
    // Four of the seventeen steps add no name that registered() looks for, and after them the list
    // has to be unchanged. After "film sweep" it still holds the seven names up to Waiting; the
    // ExportState step then makes it eight.
    const bool registers = step.what != "film sweep" && step.what != "seams" &&
                           step.what != "ExitLatch, LongJobs" && step.what != "every state";
    if (registers) expected.emplace_back(step.what);
    // The whole list is compared, so a state registered too early fails at the step that did it.
    EXPECT_EQ(registered(h.app()), expected) << "after " << step.what;
  }
  // The expected names came from the steps themselves; this ties them to the fixed list that the
  // tests of the assembled application use.
  EXPECT_EQ(expected, ALL_STATES);
}

// A state the command table injects and no step registered stops the start
// with a sentence, rather than fail the one command that needs it later.
TEST(Setup, AStateNoStepRegisteredStopsTheStart) {
  Harness h;
  ASSERT_FALSE(h.startup_failure());
  std::optional<std::string> failure;
  for (const auto& step : setup_steps(system_seams())) {
    if (step.what == "FolderPick") continue;
    // The loop goes on after an error and keeps the last one, so the match below also needs every
    // later step to succeed.
    if (auto done = step.run(h.app()); !done) failure = done.error();
  }
  EXPECT_EQ(failure, "setup registered no FolderPick, which library_inspect takes");
}

// The model downloads ask the update code's remembered mirrors at each
// download, through the reader the update step registers.
TEST(Setup, TheModelDownloadsReadTheMirrorsTheUpdateCodeRemembers) {
  Harness h(testing::assembled());
  ASSERT_FALSE(h.startup_failure()) << *h.startup_failure();
  const auto& manifest = *h.app().state<model_downloads::ManifestMirrors>();
  // No sources file has been written yet: that reads as no mirrors, not as an error.
  EXPECT_EQ(manifest.read(), std::vector<std::string>{});
  // Written after the start and read through the same reference, so a reader that kept its first
  // answer would still give an empty list.
  testing::write_file(h.data_dir() / "ota" / "sources.json",
                      R"({"sources":["https://a.test/q"],"services":{"format":null,)"
                      R"("modelMirrors":["https://m1.test","https://m2.test"]},"build":null})");
  EXPECT_EQ(manifest.read(), (std::vector<std::string>{"https://m1.test", "https://m2.test"}));
}

TEST(Setup, AStartedApplicationHasEveryStateAndItsDataFolder) {
  Harness h(testing::assembled());
  ASSERT_FALSE(h.startup_failure()) << *h.startup_failure();
  EXPECT_EQ(registered(h.app()), ALL_STATES);
  EXPECT_TRUE(std::filesystem::is_directory(h.data_dir()));
  // From here on the idle values are checked: nothing under way, no cancel asked for, no link
  // waiting and no folder choice held.
  EXPECT_FALSE(h.app().state<export_commands::ExportState>()->under_way);
  EXPECT_FALSE(h.app().state<export_commands::ExportState>()->cancel);
  EXPECT_FALSE(h.app().state<backup_commands::BackupState>()->under_way);
  EXPECT_FALSE(h.app().state<backup_commands::BackupState>()->cancel);
  EXPECT_TRUE(h.app().state<links::Waiting>()->links.empty());
  EXPECT_FALSE(h.app().state<library::FolderPick>()->choice);
}

TEST(Setup, ASavedFolderThatCannotBeOpenedStartsOnTheOwnLibrary) {
  testing::TempDir tmp;
  // The record has to be in place before the Harness is built, because start-up reads it. The
  // folder it names, "unplugged", is never created, so opening it must fail.
  testing::write_file(tmp / "data" / "com.orvenworks.quarl" / "library-root.json",
                      R"({"kind": "folder", "path": ")" + (tmp / "unplugged").string() + "\"}");
  auto b = testing::assembled();
  b.paths(testing::resolver_over(tmp / "data", tmp / "cache"));
  Harness h(std::move(b));
  ASSERT_FALSE(h.startup_failure()) << *h.startup_failure();
  EXPECT_EQ(registered(h.app()), ALL_STATES);
  // Both checks tell of the fallback: the store holds an owned library, and the Library folder
  // exists inside the data folder.
  EXPECT_TRUE(h.app().state<library::NotesStore>()->hold()->owned());
  EXPECT_TRUE(std::filesystem::is_directory(tmp / "data" / "com.orvenworks.quarl" / "Library"));
}

TEST(Setup, AFailedFirstStepEndsStartUpWith101AndRegistersNothing) {
  testing::TempDir tmp;
  // A plain file stands where a folder is needed, so creating anything below it fails with "Not a
  // directory", error 20 on Linux.
  testing::write_file(tmp / "file", "not a folder");
  struct Case {
    framework::PathResolver resolver;
    std::string failure;
  };
  // The first resolver gives a path that cannot be created; the second finds no value for any name
  // it looks up, so there is no path to try.
  const Case cases[] = {
      {testing::resolver_over(tmp / "file", tmp / "cache"),
       "cannot create " + (tmp / "file" / "com.orvenworks.quarl").string() +
           ": Not a directory (os error 20)"},
      {framework::PathResolver(
           "com.orvenworks.quarl",
           [](const char*) -> std::optional<std::string> { return std::nullopt; }),
       "no app data directory: unknown path"},
  };
  for (const auto& c : cases) {
    auto b = testing::assembled();
    b.paths(c.resolver);
    // The Harness takes the builder by move, hence a new one for each case.
    Harness h(std::move(b));
    // Has to be an ASSERT, as the next line dereferences the optional.
    ASSERT_TRUE(h.startup_failure());
    EXPECT_EQ(*h.startup_failure(), c.failure);
    EXPECT_TRUE(registered(h.app()).empty()) << c.failure;
    EXPECT_EQ(h.exit(), 101);
    EXPECT_TRUE(h.run_events().empty());  // the application never ran
  }
}

}  // namespace
}  // namespace quarl::app
