// The library's switches of folder through the command seam, with the power
// cut after every step and the application started again over what the
// disk holds: the library's root file names the old folder or the new one,
// whole; the note is whole where the root file says the library is; and an
// answer that the switch is kept holds after the cut.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "framework/testing/harness.h"
#include "json/json.h"
#include "library/location/root_file.h"
#include "library/store/note.h"
#include "support/command_fixture.h"
#include "support/faulty_files.h"
#include "support/switched_seams.h"
#include "support/temp_dir.h"

namespace quarl::library::cut_power {
namespace {

namespace fs = std::filesystem;
using framework::Dialogs;
using framework::testing::Harness;
using framework::testing::shown;

// The note commands over `files`, with the data folder in `base`.
std::unique_ptr<Harness> started(const fs::path& base, files::Files& files) {
  testing::States states;
  states.files = &files;
  framework::Builder b = testing::surface(true, states);
  b.paths(framework::PathResolver("com.orvenworks.quarl",
                                  [base](const char* name) -> std::optional<std::string> {
                                    if (std::string(name) == "XDG_DATA_HOME")
                                      return (base / "data").string();
                                    if (std::string(name) == "XDG_CACHE_HOME")
                                      return (base / "cache").string();
                                    return std::nullopt;
                                  }));
  auto h = std::make_unique<Harness>(std::move(b));
  EXPECT_FALSE(h->startup_failure()) << *h->startup_failure();
  return h;
}

std::string call(Harness& h, const std::string& command, const std::string& args = "{}") {
  return shown(h.invoke(command, args));
}

struct Switch {
  const char* name;
  bool starts_in_the_folder;  // else in the app's own
  const char* command;        // the switch, once any choice is made
  const char* args;
};

// One switch over a fresh data folder, cut after `cut` changes and the
// folders read again, or not cut at all; answers the changes the switch
// made.
std::size_t attempt(const Switch& c, std::optional<std::size_t> cut, std::size_t steps) {
  quarl::testing::TempDir tmp;
  const fs::path data = tmp / "data" / "com.orvenworks.quarl";
  const fs::path notes = tmp / "Notes";
  fs::create_directories(notes);
  const Root folder_root = root::Folder{notes};
  const Root before = c.starts_in_the_folder ? folder_root : Root(root::App{});
  const Root after = c.starts_in_the_folder ? Root(root::App{}) : folder_root;
  if (c.starts_in_the_folder) {
    fs::create_directories(data);
    EXPECT_TRUE(root::save(folder_root, data, files::system()));
  }

  testing::SwitchedFiles seam;
  testing::FaultyFiles twin;
  twin.flush_the_disk = false;
  std::string answer;
  {
    auto h = started(tmp.path(), seam);
    EXPECT_TRUE(call(*h, "create_note", R"({"id":"n1","body":"One","source":"editor"})")
                    .starts_with("ok: "));
    if (!c.starts_in_the_folder) {
      h->dialogs().answer(Dialogs::Choice(notes));
      EXPECT_TRUE(call(*h, "library_choose_folder").starts_with("ok: {"));
    }
    if (cut) twin.crash_after(*cut);
    const auto during = seam.during(twin);
    answer = call(*h, c.command, c.args);
  }
  if (!cut) {
    EXPECT_TRUE(answer.starts_with("ok: {")) << answer;
    return twin.changes();
  }
  twin.power_cut();

  const Root kept = root::load(data, files::system());
  EXPECT_TRUE(kept == before || kept == after);
  if (answer.starts_with("ok: ")) {
    EXPECT_EQ(*cut, steps);
    EXPECT_TRUE(kept == after) << "answered kept, not on the disk: " << answer;
  } else {
    EXPECT_LT(*cut, steps) << answer;
  }
  // Started again over the disk: the library it opens holds the note.
  auto again = started(tmp.path(), files::system());
  const std::string got = call(*again, "get_note", R"({"id":"n1"})");
  auto note =
      json::read_text<Note>(std::string_view(got).substr(std::min<std::size_t>(4, got.size())));
  EXPECT_TRUE(note) << got;
  if (note) {
    EXPECT_EQ(note->body, "One");
  }
  return twin.changes();
}

TEST(LibraryPowerCut, ASwitchCutAtAnyStepOpensTheOldFolderOrTheNewWithTheNote) {
  const Switch cases[] = {
      {"to a folder of one's own", false, "library_move", "{}"},
      {"back to the app's folder", true, "library_use_app_folder", R"({"copy":true})"},
  };
  for (const Switch& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t steps = attempt(c, std::nullopt, 0);
    ASSERT_GE(steps, 4u);
    for (std::size_t n = 0; n <= steps; ++n) {
      SCOPED_TRACE(n);
      attempt(c, n, steps);
    }
  }
}

}  // namespace
}  // namespace quarl::library::cut_power
