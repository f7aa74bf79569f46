// What a failing disk, a killed process and a power cut leave of the
// library. Each operation runs over the files twin, which fails one step,
// stops the process at any change, or forgets what was never flushed; then
// the folder is opened again as the next launch would, and every note must
// be its old text or its new one, the index must match the files, and no
// note may be lost or go back in revision.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "files/files.h"
#include "framework/testing/harness.h"
#include "json/json.h"
#include "files/ops.h"
#include "library/markdown/frontmatter.h"
#include "library/store/library.h"
#include "library/store/mutations.h"
#include "library/store/sidecar.h"
#include "support/command_fixture.h"
#include "support/fake_clock.h"
#include "support/faulty_files.h"
#include "support/full_index.h"
#include "support/library_files.h"
#include "support/sqlite_unflushed.h"
#include "support/temp_dir.h"

namespace quarl::library {
namespace {

namespace fs = std::filesystem;
using testing::Crashed;
using testing::FaultyFiles;
using testing::Op;

const std::string ALPHA = "# Alpha\nfirst words\n";
const std::string BETA = "# Beta\nother words\n";
const std::string OLD_FORM = "# Beta, formatted";
const std::string SYNCED = "# Beta\nsynced words\n";
const std::string NEW_FORM = "# Beta, synced and formatted";

// "b" as sync brings it: new words with a new formatted version.
Note synced_b() {
  return Note{.id = "b",
              .body = SYNCED,
              .created_at = 1,
              .updated_at = 2'000,
              .source = "editor",
              .formatted = NEW_FORM,
              .formatted_for = 3,
              .revision = 7};
}

// What one note may be after the operation: any of these bodies, or gone
// when `may_go`.
struct Outcome {
  std::set<std::string> bodies;
  bool may_go = false;
};

struct Scenario {
  std::string name;
  std::function<void(Library&, std::int64_t alpha_revision)> run;
  std::map<std::string, Outcome> notes;  // by id; every other id must not be there
  // The recording length the sidecar and the row of "b" may show.
  std::set<std::optional<std::int64_t>> b_recording = {std::nullopt};
  // The formatted version "b" must show beside each body it may have: its
  // note and its sidecar are old or new together.
  std::map<std::string, std::optional<std::string>> b_formatted = {{BETA, OLD_FORM}};
};

std::vector<Scenario> scenarios() {
  const std::string appended = ALPHA + "\nbought milk";
  return {
      {"create",
       [](Library& l, std::int64_t) { (void)l.create_note("c", "# Gamma\nnew note", "editor"); },
       {{"a", {{ALPHA}}}, {"b", {{BETA}}}, {"c", {{"# Gamma\nnew note"}, true}}}},
      {"update with a new title",
       [](Library& l, std::int64_t rev) { (void)l.update_note("a", "# Retitled\nnew words", rev); },
       {{"a", {{ALPHA, "# Retitled\nnew words"}}}, {"b", {{BETA}}}}},
      {"delete",
       [](Library& l, std::int64_t) { (void)l.delete_note("b"); },
       {{"a", {{ALPHA}}}, {"b", {{BETA}, true}}}},
      {"apply and undo of a spoken command",
       [appended](Library& l, std::int64_t rev) {
         const ApplyCommandRequest append{.mutation_id = "m1",
                                          .note_id = "a",
                                          .kind = "append",
                                          .before_revision = rev,
                                          .before_body = ALPHA,
                                          .after_body = appended,
                                          .source = "editor"};
         if (apply_command(l, append)) (void)undo_command(l, "m1");
       },
       {{"a", {{ALPHA, appended}}}, {"b", {{BETA}}}}},
      {"a sidecar write",
       [](Library& l, std::int64_t) { (void)l.set_recording("b", Recording{.length_ms = 1500}); },
       {{"a", {{ALPHA}}}, {"b", {{BETA}}}},
       {std::nullopt, 1500}},
      {"a note from sync with a new formatted version",
       [](Library& l, std::int64_t) { (void)l.apply_note(synced_b()); },
       {{"a", {{ALPHA}}}, {"b", {{BETA, SYNCED}}}},
       {std::nullopt},
       {{BETA, OLD_FORM}, {SYNCED, NEW_FORM}}},
  };
}

struct Durability : ::testing::Test {
  std::optional<testing::TempDir> dir;
  fs::path root;
  std::shared_ptr<testing::FakeClock> clock = std::make_shared<testing::FakeClock>();
  FaultyFiles twin;
  // The files of the seeding and of the next launch: the real ones, as the
  // twin's, without the disk's flushes, since every power cut here is the
  // twin's and a real flush only waits for the disk, thousands of times.
  FaultyFiles disk;
  std::int64_t alpha_revision = 0;

  Durability() {
    twin.flush_the_disk = false;
    disk.flush_the_disk = false;
    testing::sqlite_without_flushes();
  }

  // A fresh folder with two notes: "a" (saved twice, with a history) and "b".
  void seed() {
    dir.emplace();
    root = dir->path() / "lib";
    Library lib = open_over(disk);
    testing::some(lib.create_note("a", "# Alpha\nfirst", "editor"));
    alpha_revision = testing::some(lib.update_note("a", ALPHA, 1)).revision;
    ASSERT_TRUE(lib.write_versions("a", "[history]"));
    testing::some(lib.create_note("b", BETA, "editor"));
    testing::some(lib.set_formatted("b", OLD_FORM, 1, std::nullopt));
  }

  Library open_over(files::Files& files, sqlite::StatementFault index_fault = {}) {
    auto vault = FsVault::create(root, files, testing::no_wait());
    if (!vault) throw std::runtime_error(vault.error().text);
    auto lib = Library::open_at(std::move(*vault), root / ".quarl" / "index.sqlite", true,
                                files::folder_locks(), clock, std::move(index_fault));
    if (!lib) throw std::runtime_error(lib.error().text());
    return std::move(*lib);
  }

  // The index matches the files: a row for every note file, each id once,
  // each row's body the body of its file. Answers the ids.
  static std::set<std::string> expect_index_matches_files(Library& lib) {
    std::set<std::string> ids;
    auto notes = lib.list_notes();
    EXPECT_TRUE(notes) << notes.error().text();
    auto listed = lib.vault().list();
    EXPECT_TRUE(listed);
    if (!notes || !listed) return ids;
    EXPECT_EQ(notes->size(), listed->size());
    for (const Note& n : *notes) {
      EXPECT_TRUE(ids.insert(n.id).second) << "twice: " << n.id;
      if (!n.path) {
        ADD_FAILURE() << "a listed note without a path: " << n.id;
        continue;
      }
      auto text = lib.vault().read(*n.path);
      EXPECT_TRUE(text) << *n.path;
      if (text) {
        EXPECT_EQ(FrontBlock::parse(*text).body, n.body) << *n.path;
      }
      EXPECT_FALSE(files::is_temporary_name(fs::path(*n.path).filename().string()));
    }
    return ids;
  }

  // The next launch: the folder opened on the real files, then checked.
  void expect_sound(const Scenario& s, const std::string& when) {
    SCOPED_TRACE(s.name + ", " + when);
    Library lib = open_over(disk);
    std::set<std::string> ids = expect_index_matches_files(lib);
    for (const auto& [id, outcome] : s.notes) {
      auto note = lib.get_note(id);
      ASSERT_TRUE(note);
      if (!*note) {
        EXPECT_TRUE(outcome.may_go) << id << " was lost";
        continue;
      }
      EXPECT_TRUE(outcome.bodies.contains((*note)->body)) << id << ": " << (*note)->body;
      if (id == "b" && s.b_formatted.contains((*note)->body)) {
        EXPECT_EQ((*note)->formatted, s.b_formatted.at((*note)->body)) << (*note)->body;
      }
      ids.erase(id);
      // Revisions never go back.
      if (id == "a") {
        EXPECT_GE((*note)->revision, alpha_revision);
      }
    }
    EXPECT_TRUE(ids.empty()) << "a note nobody made: " << *ids.begin();

    if (auto b = lib.find_row("b"); b && *b) {
      const Sidecar side = read_sidecar(lib.vault(), "b").value_or(Sidecar{});
      EXPECT_TRUE(s.b_recording.contains(side.recording_ms));
      EXPECT_TRUE(s.b_recording.contains((*b)->recording_ms));
    }
    EXPECT_EQ(lib.read_versions("a").value_or(std::nullopt), "[history]");
  }
};

TEST_F(Durability, AKillAtAnyChangeWithOrWithoutAPowerCutLosesNothing) {
  for (const Scenario& s : scenarios()) {
    for (bool power_cut : {false, true}) {
      for (std::size_t k = 0;; ++k) {
        seed();
        bool crashed = false;
        {
          Library lib = open_over(twin);
          twin.crash_after(k);
          try {
            s.run(lib, alpha_revision);
          } catch (const Crashed&) {
            crashed = true;
          }
          // The index loses what it never flushed, before its connection
          // closes as a killed process's never does.
          if (power_cut) testing::index_power_cut();
        }
        if (power_cut) {
          twin.power_cut();
          testing::index_power_back();
        } else {
          twin.recover();
        }
        expect_sound(s,
                     (power_cut ? "power cut at change " : "kill at change ") + std::to_string(k));
        if (::testing::Test::HasFailure() || !crashed) break;
      }
    }
  }
}

TEST_F(Durability, AnyOneFailedStepLeavesTheNotesWholeAndAPowerCutAfterItToo) {
  for (const Scenario& s : scenarios()) {
    for (Op op : {Op::write, Op::rename, Op::remove, Op::mkdir, Op::sync}) {
      for (std::size_t n = 1;; ++n) {
        seed();
        {
          Library lib = open_over(twin);
          twin.fail_nth(op, n);
          s.run(lib, alpha_revision);
          // The same library goes on as the page would: its next list
          // matches the files.
          auto listed = lib.list_notes();
          EXPECT_TRUE(listed) << s.name;
        }
        const bool reached = !twin.fault_pending();
        twin.power_cut();
        expect_sound(s, "step " + std::to_string(n) + " of kind " +
                            std::to_string(static_cast<int>(op)) + " failed, then a power cut");
        if (::testing::Test::HasFailure() || !reached) break;
      }
    }
  }
}

// A note from sync whose rows cannot be committed (the index's disk is
// full) is put back, its sidecar first; cut short at any step of that,
// forward or back, it is still its old or its new self with its own
// sidecar.
TEST_F(Durability, ASyncPutBackAndCutShortAtAnyStepKeepsEachNoteWithItsSidecar) {
  const std::vector<Scenario> all = scenarios();
  const Scenario& sync = all.back();
  // The apply's index writes, its commit the last of them.
  std::size_t commit = 0;
  {
    seed();
    auto index = std::make_shared<testing::FullIndex>();
    Library lib = open_over(disk, testing::FullIndex::fault(index));
    const std::size_t before = index->writes;
    testing::ok(lib.apply_note(synced_b()));
    commit = index->writes - before;
  }
  for (std::size_t k = 0;; ++k) {
    seed();
    auto index = std::make_shared<testing::FullIndex>();
    bool crashed = false;
    {
      Library lib = open_over(twin, testing::FullIndex::fault(index));
      index->full_after(commit, true);
      twin.crash_after(k);
      try {
        EXPECT_FALSE(lib.apply_note(synced_b()));
      } catch (const Crashed&) {
        crashed = true;
      }
      testing::index_power_cut();
    }
    twin.power_cut();
    testing::index_power_back();
    expect_sound(sync, "put back, power cut at change " + std::to_string(k));
    if (::testing::Test::HasFailure() || !crashed) break;
  }
}

// What the library answered as done is on the disk: without the flushes
// of the folder a power cut would bring a deleted note back, return a
// retitled one to its old name, or lose a new folder with its note; without
// the index's, it would take back the revision answered, and the page's
// next save at that revision would be refused for a conflict nobody made.
TEST_F(Durability, WhatWasAnsweredAsDoneOutlivesAPowerCut) {
  struct Case {
    std::string name;
    // The note answered, when the operation answers one.
    std::function<std::optional<Note>(Library&)> run;
    std::function<void(Library&)> check = [](Library&) {};
  };
  const Case cases[] = {
      {"an edit under the same title",
       [&](Library& l) { return l.update_note("a", ALPHA + "more\n", alpha_revision).value(); }},
      {"retitle",
       [&](Library& l) { return l.update_note("a", "# Retitled\nnew", alpha_revision).value(); },
       [&](Library& l) {
         EXPECT_TRUE(fs::exists(root / "Inbox/Retitled.md"));
         EXPECT_FALSE(fs::exists(root / "Inbox/Alpha.md"));
         EXPECT_TRUE(fs::exists(root / "Inbox/Retitled.versions"));
         const Note a = testing::some(l.get_note("a"));
         EXPECT_EQ(a.body, "# Retitled\nnew");
         EXPECT_EQ(a.revision, alpha_revision + 1);
       }},
      {"create", [](Library& l) { return l.create_note("c", "# Gamma\nnew", "editor").value(); }},
      {"delete",
       [](Library& l) {
         EXPECT_TRUE(l.delete_note("b").value());
         return std::optional<Note>{};
       },
       [](Library& l) { EXPECT_EQ(l.get_note("b").value(), std::nullopt); }},
      {"create in a new folder",
       [](Library& l) {
         return std::optional(testing::some(l.apply_note(Note{.id = "c",
                                                              .body = "# Gamma",
                                                              .updated_at = 5,
                                                              .source = "editor",
                                                              .path = "Deep/Er/Gamma.md"})));
       },
       [](Library& l) { EXPECT_EQ(testing::some(l.get_note("c")).path, "Deep/Er/Gamma.md"); }},
      {"a note from sync keeps its revision and its formatted version",
       [](Library& l) { return std::optional(testing::some(l.apply_note(synced_b()))); },
       [](Library& l) {
         const Note b = testing::some(l.get_note("b"));
         EXPECT_EQ(b.revision, 7);
         EXPECT_EQ(b.formatted, NEW_FORM);
       }},
      {"sidecar",
       [](Library& l) { return l.set_recording("b", Recording{.length_ms = 7}).value(); },
       [](Library& l) {
         EXPECT_EQ(testing::some(l.get_note("b")).recording_ms, 7);
         EXPECT_EQ(read_sidecar(l.vault(), "b").value_or(Sidecar{}).recording_ms, 7);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    seed();
    std::optional<Note> answered;
    {
      Library lib = open_over(twin);
      answered = c.run(lib);
      testing::index_power_cut();
    }
    twin.power_cut();
    testing::index_power_back();
    Library lib = open_over(files::system());
    c.check(lib);
    if (!answered) continue;
    EXPECT_EQ(testing::some(lib.get_note(answered->id)), *answered);
    // The page's next save, at the revision it was answered, is taken.
    auto next = lib.update_note(answered->id, answered->body + "\nnext", answered->revision);
    ASSERT_TRUE(next) << next.error().text();
    EXPECT_TRUE(next->has_value());
  }
}

// A kill between a retitled note's rename and its row's move: the row
// follows the file at the next opening and keeps its revision, so the
// page's next save at that revision goes through.
TEST_F(Durability, ARetitleCutShortBeforeItsRowMovedKeepsTheRevision) {
  seed();
  {
    Library lib = open_over(twin);
    // The note and its history kept aside (2 steps), the journal's write
    // (4 steps), the rename, then its flush: stop right there.
    twin.crash_after(7);
    EXPECT_THROW((void)lib.update_note("a", "# Retitled\nnew words", alpha_revision), Crashed);
  }
  twin.recover();
  ASSERT_TRUE(fs::exists(root / "Inbox/Retitled.md"));
  ASSERT_TRUE(fs::exists(root / ".quarl/moving.json"));

  Library lib = open_over(files::system());
  const Note a = testing::some(lib.get_note("a"));
  EXPECT_EQ(a.path, "Inbox/Retitled.md");
  EXPECT_EQ(a.revision, alpha_revision);
  EXPECT_FALSE(fs::exists(root / ".quarl/moving.json"));
  EXPECT_EQ(testing::some(lib.update_note("a", "# Retitled\nnew words", alpha_revision)).revision,
            alpha_revision + 1);
}

// The same promise as the page meets it, through the command seam: each
// writing command cut short after every step it takes, by a kill with a
// power cut of the files and the index, and the app started again. An
// answer given is what the next launch reads, and the page's next save at
// the revision it was answered is taken; a note the command did not answer
// is its old or its new self, its words and its sidecar together.
struct SeamDurability : ::testing::Test {
  std::optional<testing::TempDir> dir;
  FaultyFiles twin;
  FaultyFiles disk;
  std::unique_ptr<framework::testing::Harness> h;

  SeamDurability() {
    twin.flush_the_disk = false;
    disk.flush_the_disk = false;
    testing::sqlite_without_flushes();
  }

  fs::path root() const { return dir->path() / "Library"; }

  void start(files::Files& files) {
    h.reset();
    testing::States s;
    s.open_library = [this, &files](const fs::path&) -> std::expected<Library, std::string> {
      auto vault = FsVault::create(root(), files, testing::no_wait());
      if (!vault) return std::unexpected(vault.error().text);
      auto lib = Library::open_at(std::move(*vault), root() / ".quarl" / "index.sqlite", true,
                                  files::folder_locks(), clock::system_shared());
      if (!lib) return std::unexpected(lib.error().text());
      return std::move(*lib);
    };
    s.files = &files;
    h = std::make_unique<framework::testing::Harness>(testing::surface(true, s));
    ASSERT_EQ(h->startup_failure(), std::nullopt);
  }

  std::string call(const std::string& command, const std::string& args) {
    return framework::testing::shown(h->invoke(command, args));
  }

  std::optional<Note> note(const std::string& id) {
    const std::string got = call("get_note", R"({"id":")" + id + R"("})");
    auto read = json::read_text<std::optional<Note>>(std::string_view(got).substr(4));
    EXPECT_TRUE(got.starts_with("ok: ") && read) << got;
    return read ? *read : std::nullopt;
  }

  // "a" saved twice, "b" with a formatted version.
  void seed() {
    dir.emplace();
    start(disk);
    for (const char* args : {R"({"id":"a","body":"# Alpha\nfirst","source":"editor"})",
                             R"({"id":"b","body":"# Beta\nother words\n","source":"editor"})"}) {
      ASSERT_TRUE(call("create_note", args).starts_with("ok: "));
    }
    ASSERT_TRUE(
        call("update_note", R"({"id":"a","body":"# Alpha\nfirst words\n","expectedRevision":1})")
            .starts_with("ok: "));
    ASSERT_TRUE(
        call("set_note_formatted", R"({"id":"b","formatted":"# Beta, formatted","formattedFor":1})")
            .starts_with("ok: "));
    h.reset();
  }
};

struct SeamWrite {
  const char* what;
  const char* command;
  const char* args;
  const char* id;
  // What the note may be afterwards, each body with the formatted version
  // that must come with it; and whether it may be gone (a note that was
  // not there before may always be).
  std::set<std::pair<std::string, std::optional<std::string>>> outcomes;
  bool may_go = false;
};

TEST_F(SeamDurability, EveryWriterCutAtAnyStepLeavesTheOldOrTheNewAndNeverAnAnswerTheDiskLacks) {
  const std::optional<std::string> none;
  const SeamWrite writes[] = {
      {"a new note",
       "create_note",
       R"({"id":"n","body":"# New\nwords","source":"editor"})",
       "n",
       {{"# New\nwords", none}},
       true},
      {"an edit under the same title",
       "update_note",
       R"({"id":"a","body":"# Alpha\nedited","expectedRevision":2})",
       "a",
       {{ALPHA, none}, {"# Alpha\nedited", none}}},
      {"an edit with a new title",
       "update_note",
       R"({"id":"a","body":"# Retitled\nedited","expectedRevision":2})",
       "a",
       {{ALPHA, none}, {"# Retitled\nedited", none}}},
      {"a note from sync with a new formatted version",
       "store_apply",
       R"({"note":{"id":"b","body":"# Beta\nsynced words\n","createdAt":1,"updatedAt":2000,)"
       R"("source":"editor","formatted":"# Beta, synced and formatted","formattedFor":3,)"
       R"("path":"Elsewhere/Beta.md","revision":7}})",
       "b",
       {{BETA, OLD_FORM}, {SYNCED, NEW_FORM}}},
      {"a note from sync without its formatted version",
       "store_apply",
       R"({"note":{"id":"b","body":"# Beta\nsynced words\n","createdAt":1,"updatedAt":2000,)"
       R"("source":"editor","revision":7}})",
       "b",
       {{BETA, OLD_FORM}, {SYNCED, none}}},
      {"a formatted version",
       "set_note_formatted",
       R"({"id":"b","formatted":"# Beta, synced and formatted","formattedFor":3})",
       "b",
       {{BETA, OLD_FORM}, {BETA, NEW_FORM}}},
      {"a pin", "set_note_starred", R"({"id":"a","starred":true})", "a", {{ALPHA, none}}},
      {"a deletion", "delete_note", R"({"id":"a"})", "a", {{ALPHA, none}}, true},
  };
  for (const SeamWrite& w : writes) {
    for (std::size_t k = 0;; ++k) {
      SCOPED_TRACE(std::string(w.what) + ", cut at change " + std::to_string(k));
      seed();
      start(twin);
      twin.crash_after(k);
      const std::string answer = call(w.command, w.args);
      const bool crashed = twin.crashed();
      testing::index_power_cut();
      twin.power_cut();
      h.reset();
      testing::index_power_back();

      start(disk);
      const std::optional<Note> found = note(w.id);
      if (answer == "ok: true") {  // a deletion answered
        EXPECT_EQ(found, std::nullopt);
      } else if (answer.starts_with("ok: ")) {
        auto answered = json::read_text<Note>(std::string_view(answer).substr(4));
        ASSERT_TRUE(answered) << answer;
        EXPECT_EQ(found, *answered) << answer;
        // The page's next save at the revision it was answered is taken.
        const std::string next =
            call("update_note", json::to_compact(json::Value(json::Object{
                                    {"id", json::Value(std::string(w.id))},
                                    {"body", json::Value(answered->body + "\nnext")},
                                    {"expectedRevision", json::Value(answered->revision)}})));
        EXPECT_TRUE(next.starts_with("ok: {")) << next;
      } else if (!found) {
        EXPECT_TRUE(w.may_go) << "lost";
      } else {
        EXPECT_TRUE(w.outcomes.contains({found->body, found->formatted}))
            << found->body << " with " << found->formatted.value_or("no formatted version");
      }
      h.reset();
      if (::testing::Test::HasFailure() || !crashed) break;
    }
  }
}

TEST_F(Durability, ANoteRetitledByAnotherWriterBetweenTheLookAndTheReadIsFoundAtItsNewName) {
  seed();
  Library lib = open_over(twin);
  Library other = open_over(files::system());
  bool moved = false;
  twin.before_read = [&](const fs::path&) {
    if (std::exchange(moved, true)) return;
    testing::some(other.update_note("a", "# Moved\nnew words", alpha_revision));
  };
  auto a = lib.get_note("a");
  ASSERT_TRUE(moved);
  ASSERT_TRUE(a && *a) << (a ? "no note" : a.error().text());
  EXPECT_EQ((*a)->path, "Inbox/Moved.md");
  EXPECT_EQ((*a)->body, "# Moved\nnew words");
  EXPECT_EQ((*a)->revision, alpha_revision + 1);
}

TEST_F(Durability, TheOpeningSweepsOnlyOldTemporaryFilesOfTheExactName) {
  seed();
  const std::string hex(32, 'a');
  const fs::path old_ones[] = {root / ("." + hex + ".tmp"), root / "Inbox" / ("." + hex + ".tmp"),
                               root / ".quarl" / ("." + hex + ".tmp"),
                               root / ".quarl/notes" / ("." + hex + ".tmp")};
  const fs::path kept[] = {
      root / "Inbox" / ("." + std::string(32, 'b') + ".tmp.md"),  // another name
      root / "Inbox" / ("." + std::string(31, 'c') + ".tmp"),     // too short
      root / "Inbox" / ("." + std::string(32, 'A') + ".tmp"),     // not lower-case hex
      root / ".git" / ("." + hex + ".tmp"),                       // not the library's
      root / "Inbox" / "notes.tmp",
  };
  const std::int64_t now = clock->now_ms();
  for (const fs::path& p : old_ones) {
    testing::write_file(p, "x");
    testing::set_mtime_ms(p, now - STALE_TEMPORARY_MS - 1);
  }
  for (const fs::path& p : kept) {
    testing::write_file(p, "x");
    testing::set_mtime_ms(p, now - 10 * STALE_TEMPORARY_MS);
  }
  const fs::path fresh = root / "Inbox" / ("." + std::string(32, 'd') + ".tmp");
  testing::write_file(fresh, "a write under way");
  testing::set_mtime_ms(fresh, now - STALE_TEMPORARY_MS + 1000);

  Library lib = open_over(files::system());
  for (const fs::path& p : old_ones) EXPECT_FALSE(fs::exists(p)) << p;
  for (const fs::path& p : kept) EXPECT_TRUE(fs::exists(p)) << p;
  EXPECT_TRUE(fs::exists(fresh));
  EXPECT_EQ(lib.list_notes().value().size(), 2u);
}

// Two libraries over one folder, each on its own thread, saving, retitling
// and listing at once: every row stays whole (its body that of its file),
// and no revision the page was answered is ever taken back.
TEST_F(Durability, TwoWritersOverOneFolderKeepRowsWholeAndRevisionsRising) {
  seed();
  constexpr int ROUNDS = 60;
  auto writer = [&](std::string id, bool retitle) {
    Library lib = open_over(files::system());
    // The revisions this writer has seen of both notes; the other writer's
    // saves (and its scans) may move them on, never back.
    std::map<std::string, std::int64_t> seen;
    for (int i = 0; i < ROUNDS; ++i) {
      for (const std::string note : {"a", "b"}) {
        auto current = lib.get_note(note);
        ASSERT_TRUE(current && *current) << current.error().text();
        EXPECT_GE((*current)->revision, seen[note]) << note << " went back";
        seen[note] = (*current)->revision;
      }
      const std::int64_t last = seen[id];
      const std::string title = retitle ? "# " + id + " " + std::to_string(i % 3) : "# " + id;
      auto saved = lib.update_note(id, title + "\nround " + std::to_string(i), last);
      ASSERT_TRUE(saved) << saved.error().text();
      // The page's save at the revision it was answered always goes through.
      ASSERT_TRUE(*saved) << id << " refused at revision " << last;
      EXPECT_EQ((**saved).revision, last + 1);
      seen[id] = (**saved).revision;
      ASSERT_TRUE(lib.list_notes());
    }
  };
  std::thread one(writer, "a", true);
  std::thread two(writer, "b", false);
  one.join();
  two.join();

  Library lib = open_over(files::system());
  EXPECT_EQ(expect_index_matches_files(lib), (std::set<std::string>{"a", "b"}));
  const std::vector<Note> notes = lib.list_notes().value();
  for (const Note& n : notes) {
    EXPECT_TRUE(n.body.ends_with("round " + std::to_string(ROUNDS - 1))) << n.id << ": " << n.body;
    EXPECT_GE(n.revision, ROUNDS);
  }
}

}  // namespace
}  // namespace quarl::library
