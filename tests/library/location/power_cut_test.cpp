// The library's switches of folder through the command seam, with the power
// cut (or the process killed) after every step and the application started
// again over what the disk holds: the library's root file names the old
// folder or the new one, whole; every note is whole where the root file
// says the library is, and whole in one folder or the other; and an answer
// that the switch is kept holds after the cut.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "framework/testing/harness.h"
#include "json/json.h"
#include "library/location/root_file.h"
#include "library/store/note.h"
#include "library/store/sidecar.h"
#include "support/application.h"
#include "support/command_fixture.h"
#include "support/faulty_files.h"
#include "support/sqlite_unflushed.h"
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
  b.paths(testing::resolver_over(base / "data", base / "cache"));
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

// A library of many notes in folders two deep, each with its id in its
// file; every third with a history beside it and every fourth with a
// recording kept in its sidecar: enough files in enough folders that a
// move which flushed each on its own would show it.
constexpr int MANY = 12;
const char* const MANY_FOLDERS[] = {"INBOX", "Work", "Work/Meetings", "Ideas", "Trips/Ålesund"};

std::string many_id(int i) { return "m" + std::to_string(i); }
std::string many_path(int i) {
  return std::string(MANY_FOLDERS[i % std::size(MANY_FOLDERS)]) + "/Note " + std::to_string(i) +
         ".md";
}
std::string many_text(int i) {
  return "---\nid: " + many_id(i) + "\n---\n# Note " + std::to_string(i) + "\n\nWords of " +
         std::to_string(i) + ".\n";
}
std::string many_history(int i) { return "history of " + std::to_string(i); }

// The notes and histories by library path.
std::map<std::string, std::string> seed_many(const fs::path& root, int notes) {
  std::map<std::string, std::string> files;
  for (int i = 0; i < notes; ++i) {
    files[many_path(i)] = many_text(i);
    if (i % 3 == 0) files[versions_path(many_path(i))] = many_history(i);
    if (i % 4 == 0) {
      quarl::testing::write_file(root / ".quarl" / "notes" / (many_id(i) + ".json"),
                                 sidecar_bytes(Sidecar{.recording_ms = 1000 + i}));
    }
  }
  for (const auto& [rel, bytes] : files) quarl::testing::write_file(root / rel, bytes);
  return files;
}

// Every note file and history under `root` (hidden names and the meta
// folder passed over), with its bytes.
std::map<std::string, std::string> files_under(const fs::path& root) {
  std::map<std::string, std::string> out;
  if (!fs::exists(root)) return out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    const std::string name = it->path().filename().string();
    if (name.starts_with(".")) {
      if (it->is_directory()) it.disable_recursion_pending();
      continue;
    }
    if (it->is_regular_file()) {
      out[fs::relative(it->path(), root).string()] = quarl::testing::read_file(it->path());
    }
  }
  return out;
}

// What a cut or a kill after `n` changes of one move leaves.
enum class Stop { none, power_cut, kill };

// One move of `notes` notes over a fresh data folder, stopped after `n`
// changes as `stop` says, the disk read again and the application started
// over it; answers the changes the move made and, in `syncs`, its flushes.
std::size_t move_many(int notes, bool from_the_folder, Stop stop, std::size_t n, std::size_t steps,
                      std::size_t* syncs = nullptr) {
  quarl::testing::TempDir tmp;
  const fs::path data = tmp / "data" / "com.orvenworks.quarl";
  const fs::path own = data / "Library";
  const fs::path chosen = tmp / "Notes";
  fs::create_directories(chosen);
  const Root folder_root = root::Folder{chosen};
  const Root before = from_the_folder ? folder_root : Root(root::App{});
  const Root after = from_the_folder ? Root(root::App{}) : folder_root;
  const fs::path old_root = from_the_folder ? chosen : own;
  const fs::path new_root = from_the_folder ? own : chosen;
  fs::create_directories(data);
  if (from_the_folder) {
    EXPECT_TRUE(root::save(folder_root, data, files::system()));
  }
  const std::map<std::string, std::string> seeded = seed_many(old_root, notes);

  // Only the twin's power cuts count here: no real flush waits for the disk.
  testing::sqlite_without_flushes();
  testing::FaultyFiles disk;
  disk.flush_the_disk = false;
  testing::SwitchedFiles seam;
  seam.use(disk);
  testing::FaultyFiles twin;
  twin.flush_the_disk = false;
  std::string answer;
  {
    auto h = started(tmp.path(), seam);
    if (!from_the_folder) {
      h->dialogs().answer(Dialogs::Choice(chosen));
      EXPECT_TRUE(call(*h, "library_choose_folder").starts_with("ok: {"));
    }
    if (stop != Stop::none) twin.crash_after(n);
    const auto during = seam.during(twin);
    answer = from_the_folder ? call(*h, "library_use_app_folder", R"({"copy":true})")
                             : call(*h, "library_move");
    // The index loses what it never flushed, before its connections close
    // as a cut process's never do.
    if (stop == Stop::power_cut) testing::index_power_cut();
  }
  if (syncs) *syncs = twin.seen(testing::Op::sync);
  if (stop == Stop::power_cut) {
    twin.power_cut();
    testing::index_power_back();
  }
  if (stop == Stop::kill) twin.recover();

  const Root kept = root::load(data, files::system());
  EXPECT_TRUE(kept == before || kept == after);
  if (stop == Stop::none || answer.starts_with("ok: ")) {
    EXPECT_TRUE(answer.starts_with("ok: {")) << answer;
    EXPECT_TRUE(kept == after) << "answered kept, not on the disk: " << answer;
    if (stop != Stop::none) {
      EXPECT_EQ(n, steps);
    }
  } else {
    EXPECT_LT(n, steps) << answer;
  }

  // No file in either folder is anything but whole, and each note is whole
  // in one of them.
  const auto in_old = files_under(old_root);
  const auto in_new = files_under(new_root);
  for (const auto* found : {&in_old, &in_new}) {
    for (const auto& [rel, bytes] : *found) {
      const auto want = seeded.find(rel);
      EXPECT_TRUE(want != seeded.end() && bytes == want->second) << rel << " is not whole";
    }
  }
  for (int i = 0; i < notes; ++i) {
    EXPECT_TRUE(in_old.contains(many_path(i)) || in_new.contains(many_path(i))) << many_path(i);
  }

  // Started again over the disk: the library opens where the kept choice
  // says, with every note, its history and its recording.
  auto again = started(tmp.path(), disk);
  const std::string root_info = call(*again, "library_root");
  EXPECT_TRUE(root_info.starts_with(kept == folder_root ? R"(ok: {"kind":"folder")"
                                                        : R"(ok: {"kind":"app")"))
      << root_info;
  EXPECT_NE(root_info.find(R"("reachable":true)"), std::string::npos) << root_info;
  const std::string listed = call(*again, "list_notes");
  auto list = json::read_text<std::vector<Note>>(std::string_view(listed).substr(4));
  EXPECT_TRUE(list) << listed;
  std::map<std::string, Note> by_id;
  if (list) {
    for (Note& note : *list) by_id.emplace(note.id, std::move(note));
  }
  EXPECT_EQ(by_id.size(), static_cast<std::size_t>(notes));
  for (int i = 0; i < notes; ++i) {
    const auto note = by_id.find(many_id(i));
    if (note == by_id.end()) {
      ADD_FAILURE() << many_id(i) << " is not in the library";
      continue;
    }
    EXPECT_EQ(note->second.body, many_text(i).substr(many_text(i).find("# Note")));
    EXPECT_EQ(note->second.recording_ms,
              i % 4 == 0 ? std::optional<std::int64_t>(1000 + i) : std::nullopt)
        << many_id(i);
    if (i % 3 == 0) {
      EXPECT_EQ(call(*again, "versions_read", R"({"id":")" + many_id(i) + R"("})"),
                "ok: " + json::to_compact(many_history(i)))
          << many_id(i);
    }
  }
  return twin.changes();
}

struct ManyCase {
  const char* name;
  bool from_the_folder;  // back to the app's folder, else to a folder of one's own
  Stop stop;
};

struct LibraryMoveCut : ::testing::TestWithParam<ManyCase> {};

TEST_P(LibraryMoveCut, EveryNoteIsWholeInTheOldFolderOrTheNewAfterAnyStep) {
  const ManyCase& c = GetParam();
  std::size_t syncs = 0, fewer_syncs = 0;
  const std::size_t steps = move_many(MANY, c.from_the_folder, Stop::none, 0, 0, &syncs);
  ASSERT_GE(steps, static_cast<std::size_t>(2 * MANY));
  // The files are flushed together: half the notes, as many flushes.
  move_many(MANY / 2, c.from_the_folder, Stop::none, 0, 0, &fewer_syncs);
  EXPECT_EQ(syncs, fewer_syncs);
  for (std::size_t n = 0; n <= steps; ++n) {
    SCOPED_TRACE(n);
    move_many(MANY, c.from_the_folder, c.stop, n, steps);
    if (HasFailure()) return;
  }
}

INSTANTIATE_TEST_SUITE_P(Moves, LibraryMoveCut,
                         ::testing::Values(ManyCase{"ThereCut", false, Stop::power_cut},
                                           ManyCase{"ThereKilled", false, Stop::kill},
                                           ManyCase{"BackCut", true, Stop::power_cut},
                                           ManyCase{"BackKilled", true, Stop::kill}),
                         [](const ::testing::TestParamInfo<ManyCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace quarl::library::cut_power
