// The setup step's first act: the notes store opens over the app's library,
// or the app does not start.
#include "library/location/open_notes_store.h"

#include <gtest/gtest.h>

#include "support/command_fixture.h"
#include "support/held_folders.h"
#include "support/temp_dir.h"

namespace quarl::library {
namespace {

using framework::testing::Harness;

TEST(OpenNotesStore, OpensTheAppsOwnLibraryInTheDataFolder) {
  Harness h(testing::surface(true));
  ASSERT_EQ(h.startup_failure(), std::nullopt);
  ASSERT_NE(h.app().state<NotesStore>(), nullptr);
  // The index lives inside the library's own .quarl folder, not beside it in the data folder.
  EXPECT_TRUE(
      std::filesystem::is_regular_file(h.data_dir() / "Library" / ".quarl" / "index.sqlite"));
  EXPECT_EQ(h.app().state<NotesStore>()->hold()->vault().root(), h.data_dir() / "Library");
}

// A first start on a library without an index tells the page, as it
// builds the index, how far it has come.
TEST(OpenNotesStore, ALibraryWithoutAnIndexTellsThePageHowFarItsIndexHasCome) {
  // Three notes past one reporting step, so the run has a start, one full step and a shorter
  // remainder, each with its own event.
  const std::uint64_t count = INDEX_PROGRESS_EVERY + 3;
  framework::Builder b;
  // The notes are written inside the setup step because the data folder is known only from the
  // app, and they must be there before the store opens and builds its index.
  b.setup([count](const framework::App& app) -> std::expected<void, std::string> {
    auto data = app.path().app_data_dir();
    if (!data) return std::unexpected(data.error());
    std::filesystem::create_directories(*data / "Library" / "Inbox");
    for (std::uint64_t i = 0; i < count; ++i) {
      testing::write_file(*data / "Library" / "Inbox" / ("n" + std::to_string(i) + ".md"), "Note");
    }
    return open_notes_store(app, files::system(), files::folder_locks(), clock::system());
  });
  Harness h(std::move(b));
  ASSERT_EQ(h.startup_failure(), std::nullopt);
  ASSERT_TRUE(h.wait_for_events(3));  // they reach the page through its loop
  std::vector<std::string> said;
  // Other events may be among those received, so only the opening ones are compared, in the order
  // they came.
  for (const auto& event : h.events()) {
    if (event.name == OPENING_EVENT) said.push_back(event.payload);
  }
  const std::string of = std::to_string(count);
  // The first event comes before any note is indexed, and the last has indexed equal to of, which
  // tells the page that the index is complete.
  EXPECT_EQ(said,
            (std::vector<std::string>{
                R"({"indexed":0,"of":)" + of + "}",
                R"({"indexed":)" + std::to_string(INDEX_PROGRESS_EVERY) + R"(,"of":)" + of + "}",
                R"({"indexed":)" + of + R"(,"of":)" + of + "}"}));
}

TEST(OpenNotesStore, AFailedOpeningEndsTheStartWithItsText) {
  std::filesystem::path given;
  bool existed = false;
  testing::States states;
  // Stands in for the real opening and notes what it was given. It captures locals by reference,
  // so they are declared before the harness that calls it.
  states.open_library =
      [&](const std::filesystem::path& data) -> std::expected<library::Library, std::string> {
    given = data;
    existed = std::filesystem::is_directory(data);
    return std::unexpected(std::string("the library's files: Permission denied (os error 13)"));
  };
  Harness h(testing::surface(true, states));
  EXPECT_EQ(h.startup_failure(), "the library's files: Permission denied (os error 13)");
  // A failed start leaves no store behind in the app's state.
  EXPECT_EQ(h.app().state<NotesStore>(), nullptr);
  EXPECT_EQ(given, h.data_dir());
  EXPECT_TRUE(existed);  // made before the library is opened in it
}

TEST(OpenNotesStore, ADataFolderAnotherProcessHoldsEndsTheStartInWords) {
  testing::HeldFolders locks;
  // Reports only the data folder as held by another process, matched by its last path component.
  locks.elsewhere = [](const std::filesystem::path& f) {
    return f.filename() == "com.orvenworks.quarl";
  };
  testing::States states;
  // States keeps only a pointer, so locks must outlive the harness.
  states.locks = &locks;
  Harness h(testing::surface(true, states));
  EXPECT_EQ(h.startup_failure(), "Another window of Pellow.md has the library open.");
  EXPECT_EQ(h.app().state<NotesStore>(), nullptr);
}

TEST(OpenNotesStore, AFileSystemThatCannotHoldFoldersStillOpensTheNotes) {
  testing::HeldFolders locks;
  // ENOLCK means that no lock could be had, not that another process has the folder. The start
  // therefore goes on, unlike in the test above, where a folder held elsewhere ends it.
  locks.fail_with = ENOLCK;
  testing::States states;
  states.locks = &locks;
  Harness h(testing::surface(true, states));
  EXPECT_EQ(h.startup_failure(), std::nullopt);
  EXPECT_NE(h.app().state<NotesStore>(), nullptr);
}

}  // namespace
}  // namespace quarl::library
