// Kills a process in the middle of saving notes, over and over on the same
// folder, and checks after each kill that nothing was lost, torn, doubled
// or left out of step with the index.
//
// QUARL_CRASH_RUNS sets the number of kills (40 here; scripts/fuzz runs
// 1,000). The seed is printed; QUARL_CRASH_SEED=<seed> runs the same
// choices again (where each kill lands still depends on timing).

#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "files/files.h"
#include "library/markdown/frontmatter.h"
#include "library/store/library.h"
#include "library/markdown/names.h"
#include "library/store/saving.h"
#include "library/store/sidecar.h"
#include "reliability/child_process.h"
#include "reliability/crash_scenario.h"

namespace quarl::crash {
namespace {

namespace fs = std::filesystem;
using library::FrontBlock;

using reliability::env_number;

// A folder of its own under the temporary folder, removed at the end.
struct Scratch {
  fs::path path;
  Scratch() {
    std::string pattern = (fs::temp_directory_path() / "quarl-crash-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path = pattern;
  }
  ~Scratch() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

using reliability::ChildProcess;

ChildProcess start_child(const fs::path& folder, std::uint64_t seed,
                         const std::map<int, int>& version) {
  std::vector<std::string> args = {QUARL_CRASH_CHILD, folder.string(), std::to_string(seed)};
  for (const auto& [k, v] : version) args.push_back(std::to_string(k) + ":" + std::to_string(v));
  return reliability::start_child_process(args);
}

// Where one note stood on disk after a kill.
struct Found {
  std::string path;
  std::string body;
  int version = 0;  // the last reported one or the one after it
};

// The model of the folder the test keeps across kills.
struct Model {
  std::map<int, int> version;            // by note: its last version, as checked
  std::map<int, std::string> created;    // its "created" text, first seen
  std::map<int, std::int64_t> revision;  // its revision in the index, as last seen
};

// The counts the test prints at its end.
struct Tally {
  int kills = 0;
  int saves = 0;
  int cut_calls_landed = 0;     // the call in progress had reached its file
  int history_left_behind = 0;  // a retitling cut before its history moved
};

bool is_tmp_name(const std::string& name) {
  static const std::regex tmp(R"(\.[0-9a-f]{32}\.tmp)");
  return std::regex_match(name, tmp);
}

std::string read_text(const fs::path& p) {
  auto text = files::system().read(p);
  if (!text) throw std::runtime_error("cannot read " + p.string());
  return *text;
}

// The note number of a "crash-k" id; -1 for any other.
int note_of(const std::string& id) {
  for (int k = 0; k < NOTES; ++k) {
    if (id == id_of(k)) return k;
  }
  return -1;
}

bool matches(int k, int v, const FrontBlock& block, const std::string& body) {
  const State s = state_of(v);
  return body == body_of(k, s.body_version) && block.get_bool("pinned") == s.starred;
}

class CrashTest : public ::testing::Test {
 protected:
  Scratch scratch;
  fs::path root = scratch.path / "lib";
  Model model;
  Tally tally;
  std::string context;             // names the kill in every failure
  std::set<std::string> tmp_seen;  // temporary files left in the folder

  // The files of the folder after a kill: each note's file and history,
  // checked against the last version reported (or the one after it, for
  // the one call that was cut short). Answers the notes found, by number.
  std::map<int, Found> check_files(const std::map<int, int>& reported) {
    std::map<int, Found> found;
    std::set<std::string> histories;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
         ++it) {
      const std::string name = it->path().filename().string();
      if (it->is_directory()) {
        if (name == ".quarl") it.disable_recursion_pending();
        continue;
      }
      const std::string path = fs::relative(it->path(), root).generic_string();
      if (is_tmp_name(name)) {
        tmp_seen.insert(path);
        continue;
      }
      if (path.ends_with(".versions")) {
        histories.insert(path);
        continue;
      }
      EXPECT_TRUE(path.ends_with(".md") && name[0] != '.') << context << "a stray file " << path;
      const std::string text = read_text(it->path());
      const FrontBlock::Parsed parsed = FrontBlock::parse(text);
      EXPECT_TRUE(parsed.block) << context << path << " lost its front matter";
      if (!parsed.block) continue;
      const int k = note_of(parsed.block->get_text("id").value_or(""));
      EXPECT_GE(k, 0) << context << path << " lost its id";
      if (k < 0) continue;
      EXPECT_FALSE(found.contains(k))
          << context << "note " << k << " is doubled: " << path << " and " << found[k].path;
      const int last = reported.contains(k) ? reported.at(k) : -1;
      Found f{path, parsed.body, last};
      if (last >= 0 && matches(k, last, *parsed.block, parsed.body)) {
        f.version = last;
      } else if (matches(k, last + 1, *parsed.block, parsed.body)) {
        f.version = last + 1;
      } else {
        ADD_FAILURE() << context << path << " holds neither version " << last << " nor " << last + 1
                      << " of note " << k << " (torn or lost)";
      }
      const std::optional<std::string> created = parsed.block->get_text("created");
      EXPECT_TRUE(created) << context << path << " lost its created date";
      if (created && !model.created.emplace(k, *created).second) {
        EXPECT_EQ(*created, model.created[k]) << context << path << " changed its created date";
      }
      found[k] = f;
    }

    int cut = 0;
    for (const auto& [k, last] : reported) {
      EXPECT_TRUE(found.contains(k))
          << context << "note " << k << " at version " << last << " is lost";
    }
    for (auto& [k, f] : found) {
      const int last = reported.contains(k) ? reported.at(k) : -1;
      // Its history: the old text or, when the call cut short wrote it, the
      // new one; none only when it never had one.
      const int old_history = last >= 0 ? state_of(last).versions_version : -1;
      const int new_history = state_of(f.version == last ? last + 1 : f.version).versions_version;
      const std::string history = library::versions_path(f.path);
      if (histories.erase(history) > 0) {
        const std::string text = read_text(root / history);
        if (new_history >= 0 && new_history != old_history &&
            text == versions_text_of(k, new_history)) {
          f.version = new_history;  // a history step, which shows only here
        } else {
          EXPECT_TRUE(old_history >= 0 && text == versions_text_of(k, old_history))
              << context << history << " holds neither its old nor its new text";
        }
      } else if (history_left_behind(k, f, last, histories)) {
        ++tally.history_left_behind;
      } else {
        EXPECT_EQ(old_history, -1) << context << "note " << k << " lost its history";
      }
      cut += f.version != last ? 1 : 0;
    }
    EXPECT_LE(cut, 1) << context << "more than the one call cut short went on";
    tally.cut_calls_landed += cut;
    for (const auto& h : histories) ADD_FAILURE() << context << "a history without its note: " << h;
    return found;
  }

  // Whether note k, its retitling cut short, moved without its history:
  // the kill came between the rename of the file and that of its history,
  // which still holds the old text under the old name. Counted apart; the
  // history is put beside its note, as a mending would, so later kills
  // check a sound folder.
  bool history_left_behind(int k, const Found& f, int last, std::set<std::string>& histories) {
    if (!retitling_cut(k, f, last)) return false;
    // The file's name before the cut rename: the old title's, in its folder
    // (no other note takes a title of this one's).
    const std::string old_stem =
        library::names::safe_stem(library::title_of(body_of(k, state_of(last).body_version)));
    const std::string old_history = library::versions_path(
        fs::path(f.path).parent_path().generic_string() + "/" + old_stem + ".md");
    const int held = state_of(last).versions_version;
    if (held < 0 || !histories.contains(old_history) ||
        read_text(root / old_history) != versions_text_of(k, held)) {
      return false;
    }
    histories.erase(old_history);
    fs::rename(root / old_history, root / library::versions_path(f.path));
    return true;
  }

  // Whether note k's file holds its last reported text under the name of
  // the next version's new title: the retitling update after it was cut
  // short after the rename.
  bool retitling_cut(int k, const Found& f, int last) const {
    if (last < 0 || f.version != last || step_of(last + 1) != Step::update) return false;
    const std::string old_stem =
        library::names::safe_stem(library::title_of(body_of(k, state_of(last).body_version)));
    const std::string new_stem = library::names::safe_stem(library::title_of(body_of(k, last + 1)));
    return old_stem != new_stem && library::stem_matches(f.path, new_stem);
  }

  // The library reopened: every note listed once, matching its file, with
  // an index that is whole and revisions that never go back.
  std::set<std::tuple<std::string, std::string, std::string>> check_reopened(
      const std::map<int, Found>& found) {
    std::set<std::tuple<std::string, std::string, std::string>> listed;
    auto lib = library::Library::open(root, files::system(), files::folder_locks(),
                                      clock::system_shared());
    EXPECT_TRUE(lib) << context << "the library does not reopen";
    if (!lib) return listed;
    auto notes = lib->list_notes();
    EXPECT_TRUE(notes) << context << "the notes do not list";
    if (!notes) return listed;
    std::map<int, const Note*> by_note;
    for (const Note& n : *notes) {
      const int k = note_of(n.id);
      EXPECT_GE(k, 0) << context << "a note nobody saved: " << n.id << " at "
                      << n.path.value_or("");
      EXPECT_FALSE(n.path && is_tmp_name(fs::path(*n.path).filename().string()))
          << context << "a temporary file is listed as a note: " << *n.path;
      EXPECT_TRUE(by_note.emplace(k, &n).second) << context << "note " << k << " is listed twice";
      listed.emplace(n.id, n.path.value_or(""), n.body);
    }
    for (const auto& [k, f] : found) {
      EXPECT_TRUE(by_note.contains(k)) << context << "the file " << f.path << " has no row";
      if (!by_note.contains(k)) continue;
      const Note& n = *by_note[k];
      EXPECT_EQ(n.path.value_or(""), f.path)
          << context << "note " << k << "'s row is not at its file";
      EXPECT_TRUE(n.body == f.body)
          << context << "note " << k << "'s row body differs from its file";
      check_revision(k, n);
    }
    EXPECT_EQ(by_note.size(), found.size()) << context << "rows without their files";

    std::string integrity;
    auto checked = lib->conn().query("PRAGMA integrity_check", {},
                                     [&](const sqlite::Row& row) -> sqlite::Result<void> {
                                       auto t = row.text(0);
                                       if (!t) return std::unexpected(t.error());
                                       integrity += *t;
                                       return {};
                                     });
    EXPECT_TRUE(checked) << context << "the integrity check did not run";
    EXPECT_EQ(integrity, "ok") << context;
    return listed;
  }

  // A revision never goes back, not even a retitled note's whose rename the
  // kill cut off from its index update: the move was written down first,
  // and the scan finishes it.
  void check_revision(int k, const Note& n) {
    auto seen = model.revision.find(k);
    if (seen != model.revision.end() && n.revision < seen->second) {
      ADD_FAILURE() << context << "note " << k << "'s revision went back from " << seen->second
                    << " to " << n.revision;
    }
    model.revision[k] = n.revision;
  }

  // The index deleted: a reopening rebuilds the same ids, paths and bodies.
  void check_rebuilt(const std::set<std::tuple<std::string, std::string, std::string>>& listed) {
    const fs::path copy = scratch.path / "rebuilt";
    fs::remove_all(copy);
    fs::copy(root, copy, fs::copy_options::recursive);
    for (const char* f : {"index.sqlite", "index.sqlite-wal", "index.sqlite-shm"})
      fs::remove(copy / ".quarl" / f);
    auto lib = library::Library::open(copy, files::system(), files::folder_locks(),
                                      clock::system_shared());
    ASSERT_TRUE(lib) << context << "the library does not reopen without its index";
    auto notes = lib->list_notes();
    ASSERT_TRUE(notes) << context;
    std::set<std::tuple<std::string, std::string, std::string>> rebuilt;
    for (const Note& n : *notes) rebuilt.emplace(n.id, n.path.value_or(""), n.body);
    EXPECT_TRUE(rebuilt == listed) << context << "the rebuilt index differs (" << rebuilt.size()
                                   << " notes, " << listed.size() << " before)";
  }

  // One kill: the child makes `saves` saves and runs on for `delay`.
  void one_kill(std::uint64_t child_seed, int saves, std::chrono::microseconds delay) {
    ChildProcess child = start_child(root, child_seed, model.version);
    std::map<int, int> reported = model.version;
    auto take = [&](const std::string& line) {
      int k = 0, v = 0;
      ASSERT_EQ(std::sscanf(line.c_str(), "%d %d", &k, &v), 2)
          << context << "a bad report: " << line;
      reported[k] = v;
      ++tally.saves;
    };
    bool ended = false;
    for (int i = 0; i < saves; ++i) {
      auto line = child.next_line(std::chrono::seconds(120));
      if (!line) {
        ended = true;
        break;
      }
      take(*line);
    }
    std::this_thread::sleep_for(delay);
    ::kill(child.pid, SIGKILL);
    int status = 0;
    ::waitpid(child.pid, &status, 0);
    // What it reported before the signal came counts too.
    while (auto line = child.next_line(std::chrono::milliseconds(0))) take(*line);
    ::close(child.reports);
    ASSERT_FALSE(ended) << context << "the child stopped by itself";
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
        << context << "the child ended before it was killed (status " << status << ")";
    ++tally.kills;

    const std::map<int, Found> found = check_files(reported);
    const auto listed = check_reopened(found);
    check_rebuilt(listed);
    for (const auto& [k, f] : found) model.version[k] = f.version;
  }
};

TEST_F(CrashTest, AKilledSaveLosesNothing) {
  const std::uint64_t seed = env_number("QUARL_CRASH_SEED", std::random_device{}());
  const int kills = static_cast<int>(env_number("QUARL_CRASH_RUNS", 40));
  std::printf("crash test: seed %llu, %d kills (QUARL_CRASH_SEED=%llu replays it)\n",
              static_cast<unsigned long long>(seed), kills, static_cast<unsigned long long>(seed));
  std::fflush(stdout);  // so a run that hangs still shows its seed
  std::mt19937_64 rng(seed);
  fs::create_directories(root);
  for (int i = 0; i < kills && !HasFailure(); ++i) {
    context = "kill " + std::to_string(i + 1) + " of seed " + std::to_string(seed) + ": ";
    const std::uint64_t child_seed = rng();
    const int saves = static_cast<int>(rng() % 51);
    const auto delay = std::chrono::microseconds(rng() % 20'000);
    one_kill(child_seed, saves, delay);
  }
  std::printf(
      "crash test: %d kills, %d saves reported, %d cut calls had reached their file, "
      "%d temporary files left, %d retitled notes whose history had not moved yet\n",
      tally.kills, tally.saves, tally.cut_calls_landed, static_cast<int>(tmp_seen.size()),
      tally.history_left_behind);
}

}  // namespace
}  // namespace quarl::crash
