/*
 * Opens the library as a start of the app does, over a temporary data folder, and checks which
 * folder opens, where its index lies and what standard error says. A test saves a choice with
 * root::save, arranges the chosen folder on disk, then calls launch(), which goes by the saved
 * library-root.json. The choice lives in that file and not in memory, so two launches in one test
 * stand for two starts of the app.
 */
#include "library/location/launch.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <string>

#include "json/json.h"
#include "library/location/describe_root.h"
#include "library/location/root_file.h"
#include "library/location/root_index.h"
#include "support/stderr_capture.h"
#include "support/temp_dir.h"

namespace quarl::library {
namespace {

namespace fs = std::filesystem;
using quarl::testing::read_file;
using quarl::testing::TempDir;
using quarl::testing::write_file;

// The reason and a line break follow this text. Tests compare all the captured output with the
// whole line, so a second message at launch would fail them too.
const std::string FELL_BACK =
    "[quarl] the library's folder could not be opened, so the app's own is, until it can be: ";

// `data` and `chosen` are built from `dir`, so `dir` has to be declared first. Neither folder is
// made here: a test that needs `chosen` to exist creates it or writes a file into it.
struct Launch : ::testing::Test {
  TempDir dir;
  fs::path data = dir / "data";
  fs::path chosen = dir / "Notes";

  // open_at_launch with standard error captured; throws when it fails.
  std::pair<Library, std::string> launch() {
    auto [lib, err] = quarl::testing::capture_stderr([&] {
      return open_at_launch(data, true, files::system(), files::folder_locks(), clock::system());
    });
    // A fatal gtest assertion needs a function returning void, so a failed open throws instead,
    // and gtest reports the exception as the test's failure.
    if (!lib) throw std::runtime_error(lib.error());
    return {std::move(*lib), err};
  }
};

TEST_F(Launch, WithoutAChoiceTheAppsOwnFolderOpens) {
  auto [lib, err] = launch();
  EXPECT_EQ(err, "");
  EXPECT_TRUE(lib.owned());
  EXPECT_EQ(lib.vault().root(), data / "Library");
  EXPECT_TRUE(fs::exists(data / "Library" / ".quarl" / "library.json"));
  EXPECT_TRUE(fs::exists(data / "Library" / ".quarl" / "index.sqlite"));
  EXPECT_FALSE(fs::exists(data / "index"));
}

TEST_F(Launch, AChosenFolderOpensWithItsIndexInTheDataFolder) {
  write_file(chosen / "Plans.md", "# Plans\n");
  ASSERT_TRUE(root::save(root::Folder{chosen}, data, files::system()));
  auto [lib, err] = launch();
  EXPECT_EQ(err, "");
  EXPECT_FALSE(lib.owned());
  EXPECT_EQ(lib.vault().root(), chosen);
  // The path follows from the data folder and the chosen root, so it can be worked out here
  // without asking the opened library.
  EXPECT_EQ(lib.index_path(), index_path(data, root::Folder{chosen}));
  EXPECT_TRUE(fs::exists(lib.index_path()));
  EXPECT_TRUE(fs::exists(chosen / ".quarl" / "library.json"));
  EXPECT_FALSE(fs::exists(chosen / ".quarl" / "index.sqlite"));
  auto notes = lib.list_notes();
  ASSERT_TRUE(notes) << notes.error().text();
  ASSERT_EQ(notes->size(), 1u);
  EXPECT_EQ(notes->front().path, "Plans.md");
}

TEST_F(Launch, AChosenFolderThatIsGoneFallsBackForThisRunOnly) {
  ASSERT_TRUE(root::save(root::Folder{chosen}, data, files::system()));
  fs::create_directories(chosen);
  // The Library returned here is a temporary that closes at the end of the statement, before the
  // folder is removed. Its opening also shows that the later fallback comes from the removal and
  // not from the saved choice.
  EXPECT_FALSE(launch().first.owned());

  fs::remove_all(chosen);  // removed between two starts
  const std::string saved = read_file(data / "library-root.json");
  auto [lib, err] = launch();
  EXPECT_EQ(err, FELL_BACK + chosen.string() + " is not there\n");
  EXPECT_TRUE(lib.owned());
  EXPECT_EQ(lib.vault().root(), data / "Library");
  // Falling back must leave the choice byte for byte as saved, or the start after the folder's
  // return would not open it.
  EXPECT_EQ(read_file(data / "library-root.json"), saved);

  fs::create_directories(chosen);  // back again: the next start opens it
  auto [again, quiet] = launch();
  EXPECT_EQ(quiet, "");
  EXPECT_FALSE(again.owned());
}

TEST_F(Launch, WhatCannotBeOpenedIsToldAndStoodInFor) {
  struct Case {
    const char* name;
    Root root;
    std::string line;
  } cases[] = {
      {"tree", root::Tree{"content://tree/primary%3ANotes", "Notes"},
       FELL_BACK + "a folder chosen on an Android phone\n"},
      {"a file", root::Folder{dir / "a-file"},
       FELL_BACK + (dir / "a-file").string() + " is not there\n"},
  };
  write_file(dir / "a-file", "not a folder");
  for (const Case& c : cases) {
    ASSERT_TRUE(root::save(c.root, data, files::system()));
    auto [lib, err] = launch();
    EXPECT_EQ(err, c.line) << c.name;
    EXPECT_TRUE(lib.owned()) << c.name;
  }

  // A broken file is the app's own folder, with its own line.
  write_file(data / "library-root.json", "{\"kind\":\"folder\"}");
  // That text is valid JSON but has no path, so the choice counts as unreadable and FELL_BACK is
  // not printed.
  auto [lib, err] = launch();
  EXPECT_EQ(
      err,
      "[quarl] library-root.json could not be read: the library opens in the app's own folder\n");
  EXPECT_TRUE(lib.owned());
}

TEST_F(Launch, OpenFolderNamesWhatFailed) {
  // A chosen folder whose hidden folder cannot be made.
  write_file(chosen / ".quarl", "a file in the way");
  auto blocked = open_folder(data, root::Folder{chosen}, files::system(), files::folder_locks(),
                             clock::system());
  ASSERT_FALSE(blocked);
  EXPECT_TRUE(blocked.error().starts_with(chosen.string() + ": ")) << blocked.error();
  EXPECT_NE(blocked.error().find("(os error"), std::string::npos) << blocked.error();

  // The app's own folder: the library's own error text; the launch fails.
  write_file(data / "Library", "a file in the way");
  auto own = open_app_folder(data, false, files::system(), files::folder_locks(), clock::system());
  ASSERT_FALSE(own);
  EXPECT_TRUE(own.error().starts_with("the library's files: ")) << own.error();
  // Nothing stands in for the app's own folder, so its failure is the launch's failure: the same
  // error text comes back and nothing is printed. launch() would throw here, hence the direct
  // call.
  auto [launched, err] = quarl::testing::capture_stderr([&] {
    return open_at_launch(data, true, files::system(), files::folder_locks(), clock::system());
  });
  EXPECT_EQ(err, "");
  ASSERT_FALSE(launched);
  EXPECT_EQ(launched.error(), own.error());
}

TEST_F(Launch, TheRootIsDescribedAsItIsOpen) {
  const std::string own = (data / "Library").string();
  {
    auto [lib, err] = launch();
    // Compared as text to pin the order of the fields and that an absent path or name is written
    // as null; the cases below compare the struct.
    EXPECT_EQ(json::to_compact(describe_root(data, lib, files::system())),
              R"({"kind":"app","path":null,"name":null,"reachable":true,"notes":0,"own":")" + own +
                  R"("})");
  }

  write_file(chosen / "One.md", "One\n");
  write_file(chosen / "Two.md", "Two\n");
  ASSERT_TRUE(root::save(root::Folder{chosen}, data, files::system()));
  {
    auto [lib, err] = launch();
    EXPECT_EQ(describe_root(data, lib, files::system()), (RootInfo{.kind = "folder",
                                                                   .path = chosen.string(),
                                                                   .name = "Notes",
                                                                   .reachable = true,
                                                                   .notes = 2,
                                                                   .own = own}));
  }

  fs::remove_all(chosen);  // the app's own folder stands in for it
  {
    auto [lib, err] = launch();
    // Kind, path and name still come from the saved choice although `lib` is the app's own
    // library; `reachable` is what tells the page so.
    EXPECT_EQ(describe_root(data, lib, files::system()), (RootInfo{.kind = "folder",
                                                                   .path = chosen.string(),
                                                                   .name = "Notes",
                                                                   .reachable = false,
                                                                   .notes = 0,
                                                                   .own = own}));
  }

  ASSERT_TRUE(root::save(root::Tree{"content://tree/primary%3ANotes", "Phone notes"}, data,
                         files::system()));
  {
    auto [lib, err] = launch();
    // A tree has no file path to show, and its name is the one saved beside the uri, not the
    // `Notes` the uri ends in.
    EXPECT_EQ(describe_root(data, lib, files::system()), (RootInfo{.kind = "tree",
                                                                   .path = std::nullopt,
                                                                   .name = "Phone notes",
                                                                   .reachable = false,
                                                                   .notes = 0,
                                                                   .own = own}));
  }
}

}  // namespace
}  // namespace quarl::library
