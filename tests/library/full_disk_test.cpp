// A full disk never locks the notes away, and every answer says what was
// done: whatever a note command answers is what the next reader sees, with
// the disk still full. Through the command seam, with the index's writes
// failing as a full disk fails them, after each step of each command in
// turn.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "framework/testing/harness.h"
#include "json/json.h"
#include "library/store/library.h"
#include "support/command_fixture.h"
#include "support/faulty_files.h"
#include "support/full_index.h"
#include "support/library_files.h"
#include "support/temp_dir.h"

namespace quarl::library {
namespace {

namespace fs = std::filesystem;
using framework::testing::Harness;
using framework::testing::shown;
using quarl::testing::FaultyFiles;
using quarl::testing::FullIndex;
using quarl::testing::Op;

struct FullDisk : ::testing::Test {
  std::optional<quarl::testing::TempDir> dir;
  std::shared_ptr<FullIndex> index = std::make_shared<FullIndex>();
  FaultyFiles disk;
  std::unique_ptr<Harness> h;

  fs::path root() const { return dir->path() / "Library"; }

  // The app started over the folder (again), its index on `index`'s disk.
  void start() {
    h.reset();
    testing::States s;
    s.open_library = [this](const fs::path&) -> std::expected<Library, std::string> {
      auto vault = FsVault::create(root(), disk, quarl::testing::no_wait());
      if (!vault) return std::unexpected(vault.error().text);
      auto lib =
          Library::open_at(std::move(*vault), root() / ".quarl" / "index.sqlite", true,
                           files::folder_locks(), clock::system_shared(), FullIndex::fault(index));
      if (!lib) return std::unexpected(lib.error().text());
      return std::move(*lib);
    };
    h = std::make_unique<Harness>(testing::surface(true, s));
    ASSERT_EQ(h->startup_failure(), std::nullopt);
  }

  std::string call(const std::string& command, const std::string& args = "{}") {
    return shown(h->invoke(command, args));
  }

  // A note "a" with a history, a note "b", and a draft "d".
  void seed() {
    dir.emplace();
    start();
    ASSERT_TRUE(call("create_note", R"({"id":"a","body":"# Alpha\nfirst","source":"editor"})")
                    .starts_with("ok: "));
    ASSERT_EQ(call("versions_write", R"({"id":"a","text":"[one]"})"), "ok: true");
    ASSERT_TRUE(call("create_note", R"({"id":"b","body":"# Beta\nsecond","source":"capture"})")
                    .starts_with("ok: "));
    ASSERT_TRUE(
        call("create_note", R"({"id":"d","body":"  ","source":"editor"})").starts_with("ok: "));
  }

  // Everything a reader finds: the list, each note and its history (the
  // draft too, unless `drafts` is false: a start forgets it), and every
  // file of the folder but the index's own, bytes and all.
  std::string seen(bool drafts = true) {
    std::string out = call("list_notes") + "\n";
    for (std::string id : {"a", "b", "d", "n"}) {
      if (!drafts && (id == "d" || id == "n")) continue;
      out += call("get_note", R"({"id":")" + id + R"("})") + "\n";
      out += call("versions_read", R"({"id":")" + id + R"("})") + "\n";
    }
    std::map<std::string, std::string> found;
    for (const auto& e : fs::recursive_directory_iterator(root())) {
      const std::string name = e.path().filename().string();
      if (!e.is_regular_file() || name.starts_with("index.sqlite")) continue;
      const std::string rel = fs::relative(e.path(), root()).string();
      // The drafts of a start: a draft has no file, and one made now
      // and taken back has none either.
      found[rel] = quarl::testing::read_file(e.path());
    }
    for (const auto& [rel, bytes] : found) out += rel + ": " + bytes + "\n";
    return out;
  }
};

struct Change {
  const char* what;
  const char* command;
  const char* args;
};

const Change CHANGES[] = {
    {"a new note", "create_note", R"({"id":"n","body":"# New\nwords","source":"editor"})"},
    {"an edit under the same title", "update_note",
     R"({"id":"a","body":"# Alpha\nedited","expectedRevision":1})"},
    {"an edit with a new title", "update_note",
     R"({"id":"a","body":"# Retitled\nedited","expectedRevision":1})"},
    {"a draft's first words", "update_note",
     R"({"id":"d","body":"# Drafted\nwords","expectedRevision":1})"},
    {"a deletion", "delete_note", R"({"id":"a"})"},
    {"a pin", "set_note_starred", R"({"id":"a","starred":true})"},
    {"a draft's pin", "set_note_starred", R"({"id":"d","starred":true})"},
    {"a history", "versions_write", R"({"id":"a","text":"[two]"})"},
    {"a draft's history", "versions_write", R"({"id":"d","text":"[two]"})"},
    {"a recording", "set_note_recording",
     R"({"id":"b","recordingMs":1500,"segments":[{"text":"hi","startMs":0,"endMs":900}]})"},
    {"a note from sync", "store_apply",
     R"({"note":{"id":"b","body":"# Beta\nsynced","createdAt":1,"updatedAt":2,"source":"editor",)"
     R"("starred":true,"path":"Elsewhere/Beta.md","revision":7}})"},
};

// On a file system that swaps names, a file rewritten trades names with the
// one it replaces; on one that cannot, it is kept by a second name.
TEST_F(FullDisk, EveryAnswerIsWhatTheNextReaderFindsWhenTheIndexFillsAtAnyStep) {
  for (const bool swaps : {true, false})
    for (const Change& change : CHANGES) {
      disk.refuse_swaps = !swaps;
      bool succeeded = false;
      for (std::size_t n = 1; n <= 16 && !succeeded; ++n) {
        SCOPED_TRACE(std::string(change.what) + ", the index full from its write " +
                     std::to_string(n) + (swaps ? "" : ", no swaps"));
        seed();
        const std::string before = seen();
        index->full_after(n);
        const std::string answer = call(change.command, change.args);
        const std::string after = seen();  // the disk still full
        if (answer.starts_with("error: ")) {
          EXPECT_EQ(answer, "error: the library's index: the disk is full");
          EXPECT_EQ(after, before);
        } else {
          succeeded = true;
          EXPECT_NE(after, before);
          // A note answered is the note read next.
          auto v = json::read_text<json::Value>(std::string_view(answer).substr(4));
          ASSERT_TRUE(v) << answer;
          if (auto note = json::read_value<Note>(*v)) {
            const std::string got = call("get_note", R"({"id":")" + note->id + R"("})");
            auto read = json::read_text<Note>(std::string_view(got).substr(4));
            ASSERT_TRUE(read) << got;
            EXPECT_EQ(*read, *note);
          }
        }
        // The next start, with room again, finds the same.
        index->room();
        const std::string kept = seen(false);
        start();
        EXPECT_EQ(seen(false), kept);
        h.reset();
      }
      EXPECT_TRUE(succeeded) << change.what;
    }
}

TEST_F(FullDisk, ANoteFileTheDiskHasNoRoomForIsToldInWordsAndChangesNothing) {
  seed();
  const std::string before = seen();
  disk.fail_nth(Op::write, 1, ENOSPC);
  EXPECT_EQ(call("update_note", R"({"id":"a","body":"# Alpha\nedited","expectedRevision":1})"),
            "error: the library's files: the disk is full");
  EXPECT_EQ(seen(), before);
}

TEST_F(FullDisk, AStartOnAFullDiskListsAndReadsEveryNoteAndRefusesEveryChange) {
  seed();
  h.reset();
  // A note put in the folder while the app was closed: the opening's scan
  // has a row to write, and the disk takes none.
  quarl::testing::write_file(root() / "Inbox" / "Gamma.md", "---\nid: g\n---\n# Gamma\nthird");
  index->full_after(1);
  start();
  const std::string listed = call("list_notes");
  for (const char* title : {"# Alpha", "# Beta", "# Gamma"}) {
    EXPECT_NE(listed.find(title), std::string::npos) << listed;
  }
  EXPECT_NE(call("get_note", R"({"id":"g"})").find(R"("body":"# Gamma\nthird")"),
            std::string::npos);
  EXPECT_NE(call("get_note", R"({"id":"a"})").find(R"("revision":1)"), std::string::npos);

  const std::string before = seen(false);
  for (const Change& change : CHANGES) {
    const std::string answer = call(change.command, change.args);
    // The draft went with the last run: its update finds no note.
    if (std::string_view(change.args).find(R"("id":"d")") != std::string_view::npos &&
        std::string_view(change.command) == "update_note") {
      EXPECT_EQ(answer, "error: the note was deleted or changed");
    } else {
      EXPECT_EQ(answer, "error: the library's index: the disk is full") << change.what;
    }
  }
  EXPECT_EQ(seen(false), before);

  // With room, the next start saves again.
  index->room();
  start();
  EXPECT_TRUE(call("update_note", R"({"id":"g","body":"# Gamma\nmore","expectedRevision":1})")
                  .starts_with("ok: "));
}

// Starts with the index's disk full, so the library opens over the
// stand-in in memory.
struct FullAtStart : FullDisk {
  // No power is cut here: the disk's own flushes would only cost time.
  FullAtStart() { disk.flush_the_disk = false; }

  // The app started on a disk with no room for the index's writes, with a
  // note put in while it was closed (so the opening has a row to write).
  void start_full() {
    seed();
    h.reset();
    quarl::testing::write_file(root() / "Inbox" / "Gamma.md", "---\nid: g\n---\n# Gamma\nthird");
    index->full_after(1);
    start();
  }
};

// A change a start on a full disk refuses goes through once there is
// room, without a restart; a retry that finds no room at any one of its
// writes (or at the change's own, once the index is on the disk) leaves
// every note read as before and is told as the full disk it is, and the
// try after it saves. The next start finds what was saved.
TEST_F(FullAtStart, AChangeTriesTheDiskAgainAndGoesThroughWhenAnyWriteOfThatFindsNoRoom) {
  // The retry is the same before every change; these are the changes
  // whose own writes differ most once the index is on the disk.
  const std::set<std::string_view> tried = {"a new note", "an edit with a new title", "a deletion",
                                            "a note from sync"};
  for (const Change& change : CHANGES) {
    if (!tried.contains(change.what)) continue;
    bool every_write = false;
    for (std::size_t n = 1; n <= 40 && !every_write; ++n) {
      SCOPED_TRACE(std::string(change.what) + ", no room at the retry's write " +
                   std::to_string(n));
      start_full();
      const std::string before = seen(false);
      EXPECT_EQ(call(change.command, change.args), "error: the library's index: the disk is full");
      EXPECT_EQ(seen(false), before);
      index->full_after(n, true);
      const std::string answer = call(change.command, change.args);
      // Past the retry's and the change's last write: every one was tried.
      every_write = index->writes < *index->full_from;
      index->room();
      if (answer.starts_with("error: ")) {
        EXPECT_EQ(answer, "error: the library's index: the disk is full");
        EXPECT_EQ(seen(false), before);
        EXPECT_TRUE(call(change.command, change.args).starts_with("ok: "));
      }
      const std::string kept = seen(false);
      EXPECT_NE(kept, before);
      start();
      EXPECT_EQ(seen(false), kept);
      h.reset();
    }
    EXPECT_TRUE(every_write) << change.what;
  }
}

// What the page was shown while the disk was full stays true once the
// index is on the disk again: a note another program changed twice keeps
// the revision the page was last given, and a note file without an id
// keeps the id it was listed under.
TEST_F(FullAtStart, TheIdsAndRevisionsShownWhileTheDiskWasFullHoldOnceItHasRoom) {
  start_full();
  const fs::path beta = root() / "Inbox" / "Beta.md";
  std::int64_t beta_revision = 0;
  for (const char* words : {"second, changed", "second, changed again"}) {
    std::string text = quarl::testing::read_file(beta);
    const std::size_t body = text.rfind("# Beta\n");
    ASSERT_NE(body, std::string::npos) << text;
    quarl::testing::write_file(beta, text.substr(0, body) + "# Beta\n" + words);
    auto read =
        json::read_text<Note>(std::string_view(call("get_note", R"({"id":"b"})")).substr(4));
    ASSERT_TRUE(read);
    EXPECT_EQ(read->body, std::string("# Beta\n") + words);
    beta_revision = read->revision;
  }
  quarl::testing::write_file(root() / "Inbox" / "Delta.md", "# Delta\nfourth");
  auto listed = json::read_text<std::vector<Note>>(std::string_view(call("list_notes")).substr(4));
  ASSERT_TRUE(listed);
  std::string delta;
  for (const Note& note : *listed) {
    if (note.body == "# Delta\nfourth") delta = note.id;
  }
  ASSERT_FALSE(delta.empty());

  index->room();
  const std::string edited =
      call("update_note", R"({"id":"b","body":"# Beta\nmine","expectedRevision":)" +
                              std::to_string(beta_revision) + "}");
  EXPECT_NE(edited.find(R"("revision":)" + std::to_string(beta_revision + 1)), std::string::npos)
      << edited;
  EXPECT_TRUE(call("update_note",
                   R"({"id":")" + delta + R"(","body":"# Delta\nmine","expectedRevision":1})")
                  .starts_with("ok: "));
  start();
  auto b = json::read_text<Note>(std::string_view(call("get_note", R"({"id":"b"})")).substr(4));
  ASSERT_TRUE(b);
  EXPECT_EQ(b->body, "# Beta\nmine");
  EXPECT_EQ(b->revision, beta_revision + 1);
  EXPECT_NE(call("get_note", R"({"id":")" + delta + R"("})").find(R"("body":"# Delta\nmine")"),
            std::string::npos);
}

// The birth record an opening had no room for is written by the change
// that finds room again; while it cannot be, the change is refused as the
// disk is, or with what failed.
TEST_F(FullAtStart, TheBirthRecordComesBackWithTheIndexAndItsFailureKeepsTheRefusal) {
  struct Case {
    int code;
    const char* refusal;  // empty: the files' own words, not the full disk
  };
  for (const Case& c :
       {Case{ENOSPC, "error: the library's index: the disk is full"}, Case{EIO, ""}}) {
    SCOPED_TRACE(c.code);
    seed();
    h.reset();
    const fs::path born = root() / ".quarl" / "library.json";
    fs::remove(born);
    quarl::testing::write_file(root() / "Inbox" / "Gamma.md", "---\nid: g\n---\n# Gamma\nthird");
    index->full_after(1);
    disk.fail_nth(Op::write, 1, ENOSPC);
    start();
    ASSERT_FALSE(fs::exists(born));
    const std::string before = seen(false);
    index->room();
    disk.fail_nth(Op::write, 1, c.code);
    const std::string edit = R"({"id":"a","body":"# Alpha\nedited","expectedRevision":1})";
    const std::string answer = call("update_note", edit);
    if (*c.refusal != '\0') {
      EXPECT_EQ(answer, c.refusal);
    } else {
      EXPECT_TRUE(answer.starts_with("error: the library's files: ")) << answer;
      EXPECT_EQ(answer.find("full"), std::string::npos) << answer;
    }
    EXPECT_EQ(seen(false), before);
    EXPECT_FALSE(fs::exists(born));
    EXPECT_TRUE(call("update_note", edit).starts_with("ok: "));
    EXPECT_TRUE(fs::exists(born));
    h.reset();
  }
}

// With the index on the disk, a birth record the opening had no room for
// waits for a change that has room; the change does not wait for it.
TEST_F(FullDisk, ABirthRecordTheOpeningHadNoRoomForIsWrittenByALaterChange) {
  seed();
  h.reset();
  const fs::path born = root() / ".quarl" / "library.json";
  fs::remove(born);
  disk.fail_nth(Op::write, 1, ENOSPC);
  start();
  ASSERT_FALSE(fs::exists(born));
  disk.fail_nth(Op::write, 1, ENOSPC);
  EXPECT_TRUE(call("versions_write", R"({"id":"b","text":"[one]"})").starts_with("ok: "));
  EXPECT_FALSE(fs::exists(born));
  EXPECT_TRUE(call("versions_write", R"({"id":"b","text":"[two]"})").starts_with("ok: "));
  EXPECT_TRUE(fs::exists(born));
}

}  // namespace
}  // namespace quarl::library
