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
#include <string>
#include <vector>

#include "framework/testing/harness.h"
#include "json/json.h"
#include "library/library.h"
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
      auto vault = FsVault::create(root(), quarl::testing::no_wait(), disk);
      if (!vault) return std::unexpected(vault.error().text);
      auto lib = Library::open_at(std::move(*vault), root() / ".quarl" / "index.sqlite", true, {},
                                  files::folder_locks(), FullIndex::fault(index));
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

TEST_F(FullDisk, EveryAnswerIsWhatTheNextReaderFindsWhenTheIndexFillsAtAnyStep) {
  for (const Change& change : CHANGES) {
    bool succeeded = false;
    for (std::size_t n = 1; n <= 16 && !succeeded; ++n) {
      SCOPED_TRACE(std::string(change.what) + ", the index full from its write " +
                   std::to_string(n));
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

}  // namespace
}  // namespace quarl::library
