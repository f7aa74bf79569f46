/*
 * Checks reset_local_data on an application started over temporary folders: what it removes, what
 * it leaves and what the still running application shows afterwards. Files are put in place before
 * or after the start, and the command then runs within the same process. Its steps have a fixed
 * order and the first failure ends the reset, while an item already gone or a folder that cannot
 * be resolved is no failure. A notes folder the user chose is forgotten but left untouched; the
 * application's own Library folder is emptied.
 */
#include "app/reset.h"

#include <gtest/gtest.h>

#include "library/store/notes_store.h"
#include "framework/testing/harness.h"
#include "support/application.h"
#include "support/temp_dir.h"

namespace quarl::app {
namespace {

namespace fs = std::filesystem;
using framework::testing::Harness;
using framework::testing::shown;
using testing::write_file;

// The Markdown files below `folder`, hidden folders left out.
std::vector<fs::path> notes_in(const fs::path& folder) {
  // The paths come in directory order, which is unspecified, so the tests compare only lists of
  // one or none. A missing folder throws, so Library itself must still exist after a reset.
  std::vector<fs::path> found;
  for (auto it = fs::recursive_directory_iterator(folder); it != fs::end(it); ++it) {
    // Only folders are judged by the leading dot: a note inside .x is left out, but a file .a.md
    // in a visible folder counts.
    if (it->is_directory() && it->path().filename().string().starts_with(".")) {
      it.disable_recursion_pending();
    } else if (it->path().extension() == ".md") {
      found.push_back(fs::relative(it->path(), folder));
    }
  }
  return found;
}

// Everything the application keeps, one file in each place.
struct Kept {
  fs::path data, cache, chosen;

  void fill() const {
    write_file(data / "library-root.json",
               R"({"kind": "folder", "path": ")" + chosen.string() + "\"}");
    write_file(chosen / "Inbox" / "Mine.md", "my note");
    for (const char* f : {"index/a/index.sqlite", "trees/t/index.sqlite", "recordings/r.wav",
                          "images/i.png", "video/v.mp4", "jobs/j.json", "notion.json", "slack.json",
                          "models/m.bin", "ota/state.json", "quarl.sqlite", "webview/cookies"}) {
      write_file(data / f, "x");
    }
    write_file(cache / "picked" / "p.png", "x");
    write_file(cache / "updates" / "u.apk", "x");
  }
};

TEST(Reset, RemovesTheLocalDataAndKeepsWhatItLeaves) {
  testing::TempDir chosen;
  Harness h(testing::assembled());
  ASSERT_FALSE(h.startup_failure());
  Kept kept{h.data_dir(), h.cache_dir(), chosen.path()};
  // Filled after the start, so the start saw no root file; the reset finds one that names the
  // chosen folder.
  kept.fill();

  EXPECT_EQ(shown(h.invoke("reset_local_data", R"({"models": false})")), "ok: null");
  for (const char* gone : {"library-root.json", "index", "trees", "recordings", "images", "video",
                           "jobs", "notion.json", "slack.json"}) {
    EXPECT_FALSE(fs::exists(kept.data / gone)) << gone;
  }
  EXPECT_FALSE(fs::exists(kept.cache / "picked"));
  // The chosen folder's notes, the models, the update bundles and packages,
  // the old notes database and the window engine's data stay.
  EXPECT_EQ(testing::read_file(chosen / "Inbox" / "Mine.md"), "my note");
  for (const char* stays : {"models/m.bin", "ota/state.json", "quarl.sqlite", "webview/cookies"}) {
    EXPECT_TRUE(fs::exists(kept.data / stays)) << stays;
  }
  EXPECT_TRUE(fs::exists(kept.cache / "updates" / "u.apk"));

  // Done again it finds everything gone already; with models it takes them.
  EXPECT_EQ(shown(h.invoke("reset_local_data", R"({"models": true})")), "ok: null");
  EXPECT_FALSE(fs::exists(kept.data / "models"));
  EXPECT_TRUE(fs::exists(kept.data / "ota" / "state.json"));
  // Now the models folder is missing too, and that is no error either.
  EXPECT_EQ(shown(h.invoke("reset_local_data", R"({"models": true})")), "ok: null");
}

TEST(Reset, AChosenFolderIsForgottenItsNotesStayAndTheOwnLibraryIsEmptied) {
  testing::TempDir tmp, chosen;
  const std::string mine = "---\nid: mine\n---\n# Mine\n\nkept where I put it";
  write_file(chosen / "Mine.md", mine);
  const fs::path data = tmp / "data" / "com.orvenworks.quarl";
  // Written before the application starts, because the start reads it to decide which library to
  // open; owned() being false below shows that it did.
  write_file(data / "library-root.json",
             R"({"kind": "folder", "path": ")" + chosen.path().string() + "\"}");
  auto b = testing::assembled();
  b.paths(testing::resolver_over(tmp / "data", tmp / "cache"));
  Harness h(std::move(b));
  ASSERT_FALSE(h.startup_failure()) << *h.startup_failure();
  // Asks the store anew at each call, and the temporary hold ends with the expression, so none is
  // kept while a command runs.
  auto owned = [&] { return h.app().state<library::NotesStore>()->hold()->owned(); };
  ASSERT_FALSE(owned());
  // A failed list_notes becomes an empty string, which lacks the text and so fails here as well.
  ASSERT_NE(h.invoke("list_notes").value_or("").find("kept where I put it"), std::string::npos);

  EXPECT_EQ(shown(h.invoke("reset_local_data", R"({"models": false})")), "ok: null");
  EXPECT_FALSE(fs::exists(data / "library-root.json"));
  EXPECT_EQ(testing::read_file(chosen / "Mine.md"), mine);
  // The same application, not restarted, has moved from the chosen folder to its own library.
  EXPECT_TRUE(owned());
  EXPECT_EQ(shown(h.invoke("list_notes")), "ok: []");

  // Notes made now are the app's own, and the next reset takes them.
  ASSERT_TRUE(
      h.invoke("create_note", R"({"id": "n1", "body": "# Here\n\nnow", "source": "editor"})"));
  // The file name comes from the heading: "# Here" is stored as Inbox/Here.md.
  EXPECT_EQ(notes_in(data / "Library"), std::vector<fs::path>{"Inbox/Here.md"});
  EXPECT_EQ(shown(h.invoke("reset_local_data", R"({"models": false})")), "ok: null");
  EXPECT_EQ(shown(h.invoke("list_notes")), "ok: []");
  // An id whose note is gone answers null, not an error.
  EXPECT_EQ(shown(h.invoke("get_note", R"({"id": "n1"})")), "ok: null");
  EXPECT_TRUE(notes_in(data / "Library").empty());
  EXPECT_EQ(notes_in(chosen.path()), std::vector<fs::path>{"Mine.md"});
  EXPECT_EQ(testing::read_file(chosen / "Mine.md"), mine);
}

TEST(Reset, TheFirstFailingStepAnswersAndTheLaterOnesDoNotRun) {
  struct Case {
    const char* blocked;  // made a folder with something in it, so it cannot be unlinked
    std::string answer;
    std::vector<const char*> left;  // later steps' items, still there
  };
  // On Linux, unlinking a folder fails with EISDIR, number 21, hence the common ending of the
  // answers. The rows show the order of the steps: with notion.json blocked, slack.json and the
  // models are still there, so both come later.
  const Case cases[] = {
      {"library-root.json",
       "could not forget the library's folder: Is a directory (os error 21)",
       {"index/a/index.sqlite", "recordings/r.wav", "notion.json", "models/m.bin"}},
      {"notion.json",
       "could not forget the Notion account: Is a directory (os error 21)",
       {"slack.json", "models/m.bin"}},
      {"slack.json",
       "could not forget the Slack webhooks: Is a directory (os error 21)",
       {"models/m.bin"}},
  };
  for (const auto& c : cases) {
    testing::TempDir chosen;
    Harness h(testing::assembled());
    Kept kept{h.data_dir(), h.cache_dir(), chosen.path()};
    kept.fill();
    // The file that fill wrote must go first, since a folder of the same name cannot be made
    // beside it.
    fs::remove(kept.data / c.blocked);
    write_file(kept.data / c.blocked / "inside", "x");

    // Models are asked for here, so finding m.bin afterwards proves that the reset stopped before
    // that step.
    EXPECT_EQ(shown(h.invoke("reset_local_data", R"({"models": true})")), "error: " + c.answer);
    for (const char* left : c.left)
      EXPECT_TRUE(fs::exists(kept.data / left)) << c.blocked << ": " << left;
  }
}

TEST(Reset, FoldersThatCannotBeResolvedAreSkipped) {
  testing::TempDir tmp;
  framework::Builder b = testing::assembled();
  // A data folder and no cache folder: the picked files cannot be found.
  b.paths(framework::PathResolver("com.orvenworks.quarl",
                                  [&](const char* name) -> std::optional<std::string> {
                                    if (std::string(name) == "XDG_DATA_HOME")
                                      return tmp.path().string();
                                    // HOME gets no value either, so no cache folder can be derived
                                    // from it.
                                    return std::nullopt;
                                  }));
  Harness h(std::move(b));
  ASSERT_FALSE(h.startup_failure());
  write_file(tmp / "com.orvenworks.quarl" / "recordings" / "r.wav", "x");
  EXPECT_EQ(shown(h.invoke("reset_local_data", R"({"models": false})")), "ok: null");
  // The recordings are gone although the picked files had no folder to look in: the skipped step
  // does not hold up the others.
  EXPECT_FALSE(fs::exists(tmp / "com.orvenworks.quarl" / "recordings"));
}

}  // namespace
}  // namespace quarl::app
