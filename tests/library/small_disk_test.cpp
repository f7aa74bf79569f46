// The note commands on a real disk that fills: an 8 MiB tmpfs holding the
// library and its index (needs the right to mount; skipped without it).
// Notes are written, edited, retitled, pinned, given histories and
// deleted at random until long after the disk is full, and after every
// answer the note reads back as the answer said: the new text and revision
// after a success, the old after a failure. Then the app starts again on
// the full disk, and with room, and finds every note as last answered.
#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>

#include "framework/testing/harness.h"
#include "json/json.h"
#include "library/store/library.h"
#include "library/store/note.h"
#include "support/command_fixture.h"
#include "support/stderr_capture.h"
#include "support/temp_dir.h"

namespace quarl::library {
namespace {

namespace fs = std::filesystem;
using framework::testing::Harness;
using framework::testing::shown;

// The tmpfs, mounted over a folder of its own and let go at the end.
struct SmallDisk {
  quarl::testing::TempDir dir;
  bool mounted = false;
  SmallDisk() { mounted = ::mount("tmpfs", dir.path().c_str(), "tmpfs", 0, "size=8m") == 0; }
  ~SmallDisk() {
    if (mounted) ::umount2(dir.path().c_str(), MNT_DETACH);
  }
};

// Fills the disk `path` is on to its last byte with the file at `path`;
// true once the disk refuses more.
bool fill(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const std::string chunk(1 << 20, 'b');
  int last = 0;
  for (std::size_t size = chunk.size(); size > 0; size /= 2) {
    while (::write(fd, chunk.data(), size) == static_cast<ssize_t>(size)) {
    }
    last = errno;
  }
  ::close(fd);
  return last == ENOSPC;
}

// Every "{}" in `text` replaced by `value`.
std::string with(std::string text, const std::string& value) {
  for (std::size_t at = text.find("{}"); at != std::string::npos; at = text.find("{}", at)) {
    text.replace(at, 2, value);
    at += value.size();
  }
  return text;
}

struct Kept {
  std::string body;
  std::int64_t revision = 0;
};

std::unique_ptr<Harness> start(const fs::path& root) {
  testing::States s;
  s.open_library = [root](const fs::path&) -> std::expected<Library, std::string> {
    auto lib = Library::open(root, files::system(), files::folder_locks(), clock::system_shared());
    if (!lib) return std::unexpected(lib.error().text());
    return std::move(*lib);
  };
  return std::make_unique<Harness>(testing::surface(true, s));
}

std::string args(std::initializer_list<std::pair<const char*, json::Value>> fields) {
  json::Object o;
  for (const auto& [k, v] : fields) o.push_back(json::Member{k, v});
  return json::to_compact(json::Value(std::move(o)));
}

TEST(SmallDisk, NothingIsLostAndEveryAnswerIsTrueWhenTheDiskFills) {
  SmallDisk disk;
  if (!disk.mounted) GTEST_SKIP() << "a tmpfs cannot be mounted here";
  const fs::path root = disk.dir.path() / "Library";
  // Room to give back at the end.
  const fs::path ballast = disk.dir.path() / "ballast";
  quarl::testing::write_file(ballast, std::string(2 << 20, 'b'));
  auto h = start(root);
  ASSERT_EQ(h->startup_failure(), std::nullopt);
  auto call = [&](const std::string& command, const std::string& a) {
    return shown(h->invoke(command, a));
  };

  std::mt19937 rng(58);
  std::map<std::string, Kept> notes;
  int next = 0, full_answers = 0, index_full = 0, other_failures = 0;
  // Whether the note reads back as kept (or is gone, when it is not kept).
  auto reads_as_kept = [&](const std::string& id) {
    const std::string got = call("get_note", args({{"id", id}}));
    auto it = notes.find(id);
    if (it == notes.end()) return got == "ok: null";
    auto v = json::read_text<Note>(std::string_view(got).substr(got.starts_with("ok: ") ? 4 : 0));
    return v && v->body == it->second.body && v->revision == it->second.revision;
  };
  auto words = [&](const std::string& title) {
    std::string body = "# " + title + "\n";
    body.append(std::uniform_int_distribution<std::size_t>(5'000, 80'000)(rng), 'x');
    return body;
  };
  auto some_note = [&]() -> std::string {
    if (notes.empty()) return "none";
    auto it = notes.begin();
    std::advance(it, std::uniform_int_distribution<std::size_t>(0, notes.size() - 1)(rng));
    return it->first;
  };

  for (int step = 0; step < 400; ++step) {
    const int pick = std::uniform_int_distribution<int>(0, 9)(rng);
    std::string id;
    std::string answer;
    std::optional<Kept> then;  // what the note is after a success
    bool gone = false;         // a success removes it
    if (pick < 4 || notes.empty()) {
      id = "n" + std::to_string(next++);
      const std::string body = words("Note " + id);
      answer = call("create_note", args({{"id", id}, {"body", body}, {"source", "editor"}}));
      then = Kept{body, 1};
    } else {
      id = some_note();
      const Kept& was = notes[id];
      if (pick < 7) {
        // An edit, under a new title every other time.
        const std::string body =
            words(pick == 5 ? "Retitled " + std::to_string(step) : "Note " + id);
        answer = call("update_note",
                      args({{"id", id}, {"body", body}, {"expectedRevision", was.revision}}));
        then = Kept{body, was.revision + 1};
      } else if (pick == 7) {
        answer = call("set_note_starred", args({{"id", id}, {"starred", step % 2 == 0}}));
        then = was;
      } else if (pick == 8) {
        answer = call("versions_write", args({{"id", id}, {"text", std::string(50'000, 'v')}}));
      } else {
        answer = call("delete_note", args({{"id", id}}));
        gone = true;
      }
    }
    if (answer.starts_with("ok: ")) {
      if (gone) {
        notes.erase(id);
      } else if (then) {
        notes[id] = *then;
      }
    } else if (answer.find("the disk is full") != std::string::npos) {
      ++full_answers;
      if (answer.find("index") != std::string::npos) ++index_full;
    } else {
      ++other_failures;
      ADD_FAILURE() << "step " << step << ": " << answer;
    }
    ASSERT_TRUE(reads_as_kept(id)) << "step " << step << " after " << answer.substr(0, 200);
  }
  EXPECT_GT(full_answers, 0) << "the disk never filled";
  std::printf(
      "[ small disk ] 400 commands, %d answered that the disk is full (%d of them the index's), "
      "%zu notes kept\n",
      full_answers, index_full, notes.size());

  // Every note as last answered, in the list, again after a start on the
  // full disk, and after one with room.
  auto all_as_kept = [&] {
    const std::string listed = call("list_notes", "{}");
    auto v = json::read_text<std::vector<Note>>(std::string_view(listed).substr(4));
    if (!v) return ::testing::AssertionFailure() << listed.substr(0, 200);
    if (v->size() != notes.size()) return ::testing::AssertionFailure() << v->size() << " listed";
    for (const Note& n : *v) {
      auto it = notes.find(n.id);
      if (it == notes.end() || it->second.body != n.body || it->second.revision != n.revision) {
        return ::testing::AssertionFailure() << n.id << " is not as answered";
      }
    }
    return ::testing::AssertionSuccess();
  };
  EXPECT_TRUE(all_as_kept());
  h = start(root);
  ASSERT_EQ(h->startup_failure(), std::nullopt);
  EXPECT_TRUE(all_as_kept());
  for (const auto& [id, kept] : notes) EXPECT_TRUE(reads_as_kept(id)) << id;
  // Room again: the notes are as they were, and saves go through.
  h.reset();
  fs::remove(ballast);
  h = start(root);
  ASSERT_EQ(h->startup_failure(), std::nullopt);
  EXPECT_TRUE(all_as_kept());
  const std::string after =
      call("create_note", args({{"id", "after"}, {"body", "# After\nroom"}, {"source", "editor"}}));
  EXPECT_TRUE(after.starts_with("ok: ")) << after;
  EXPECT_EQ(other_failures, 0);
}

// A start on a full disk reads every note and refuses changes; once the
// person makes room, the same change goes through in the same run, and the
// next start finds it. The page keeps the revision it was shown while the
// disk was full.
TEST(SmallDisk, AChangeRefusedForAFullDiskGoesThroughOnceThereIsRoomWithoutARestart) {
  struct Change {
    const char* command;
    const char* args;   // "{}": the revision of "a" as the page was shown it
    const char* id;     // the note to read on the next start
    const char* found;  // what it holds then; empty: it is gone
  };
  const Change changes[] = {
      {"create_note", R"({"id":"n","body":"# New\nwords","source":"editor"})", "n",
       R"("body":"# New\nwords")"},
      {"update_note", R"({"id":"a","body":"# Alpha\nthird","expectedRevision":{}})", "a",
       R"("body":"# Alpha\nthird")"},
      {"delete_note", R"({"id":"b"})", "b", ""},
  };
  for (const Change& change : changes) {
    SCOPED_TRACE(change.command);
    SmallDisk disk;
    if (!disk.mounted) GTEST_SKIP() << "a tmpfs cannot be mounted here";
    const fs::path root = disk.dir.path() / "Library";
    auto h = start(root);
    ASSERT_EQ(h->startup_failure(), std::nullopt);
    auto call = [&](const std::string& command, const std::string& a) {
      return shown(h->invoke(command, a));
    };
    ASSERT_TRUE(call("create_note", R"({"id":"a","body":"# Alpha\nfirst","source":"editor"})")
                    .starts_with("ok: "));
    ASSERT_TRUE(call("update_note", R"({"id":"a","body":"# Alpha\nsecond","expectedRevision":1})")
                    .starts_with("ok: "));
    ASSERT_TRUE(call("create_note", R"({"id":"b","body":"# Beta\nwords","source":"editor"})")
                    .starts_with("ok: "));
    h.reset();
    // Put in while the app was closed, so the opening has a row to write.
    quarl::testing::write_file(root / "Inbox" / "Gamma.md", "---\nid: g\n---\n# Gamma\nthird");
    const fs::path ballast = disk.dir.path() / "ballast";
    ASSERT_TRUE(fill(ballast));

    auto [opened, said] = quarl::testing::capture_stderr([&] { return start(root); });
    h = std::move(opened);
    ASSERT_EQ(h->startup_failure(), std::nullopt);
    EXPECT_NE(said.find("cannot be written, the disk is full: the notes are read from their "
                        "files, and a change is refused until the disk has room again"),
              std::string::npos)
        << said;
    const std::string listed = call("list_notes", "{}");
    for (const char* title : {"# Alpha", "# Beta", "# Gamma"}) {
      EXPECT_NE(listed.find(title), std::string::npos) << listed;
    }
    const std::string alpha = call("get_note", R"({"id":"a"})");
    auto shown_alpha = json::read_text<Note>(std::string_view(alpha).substr(4));
    ASSERT_TRUE(shown_alpha) << alpha;
    const std::string revision = std::to_string(shown_alpha->revision);
    const std::string change_args = with(change.args, revision);

    // Refused, and refused again on a second try: the disk is still full.
    for (int attempt = 0; attempt < 2; ++attempt) {
      EXPECT_EQ(call(change.command, change_args), "error: the library's index: the disk is full");
    }
    EXPECT_EQ(call("get_note", R"({"id":"a"})"), alpha);
    EXPECT_EQ(call("list_notes", "{}"), listed);

    fs::remove(ballast);
    auto [answer, said_then] =
        quarl::testing::capture_stderr([&] { return call(change.command, change_args); });
    EXPECT_TRUE(answer.starts_with("ok: ")) << answer;
    EXPECT_NE(said_then.find("is written on the disk again: changes are saved"), std::string::npos)
        << said_then;
    const std::string after = call("get_note", std::string(R"({"id":")") + change.id + "\"}");

    h = start(root);
    ASSERT_EQ(h->startup_failure(), std::nullopt);
    const std::string found = call("get_note", std::string(R"({"id":")") + change.id + "\"}");
    EXPECT_EQ(found, after);
    if (*change.found == '\0') {
      EXPECT_EQ(found, "ok: null");
    } else {
      EXPECT_NE(found.find(change.found), std::string::npos) << found;
    }
    if (std::string_view(change.command) == "update_note") {
      EXPECT_NE(found.find(R"("revision":)" + std::to_string(shown_alpha->revision + 1)),
                std::string::npos)
          << found;
    }
    EXPECT_NE(call("get_note", R"({"id":"g"})").find("# Gamma"), std::string::npos);
    EXPECT_NE(call("list_notes", "{}").find("# Alpha"), std::string::npos);
    // A change saves at once now.
    EXPECT_TRUE(call("create_note", R"({"id":"later","body":"# Later\nroom","source":"editor"})")
                    .starts_with("ok: "));
  }
}

}  // namespace
}  // namespace quarl::library
