/*
 * Drives FsVault against real temporary folders, covering path checks, listing, reading, writing,
 * renaming, removing and modified times. A note may be present as its file or only as a hidden
 * placeholder named .NAME.icloud, and the tests pin down how each operation treats both. Reading a
 * placeholder records a fetch request and then polls for the file until a limit. Most of those
 * waits run on FakeWait, whose clock moves without real time passing, and one runs on the system
 * clock.
 */
#include "library/store/vault.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "support/fake_clock.h"
#include "support/temp_dir.h"
#include "files/ops.h"
#include "files/files.h"

namespace quarl::library {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using quarl::testing::read_file;
using quarl::testing::TempDir;
using quarl::testing::write_file;

// UTIME_OMIT leaves the access time alone, and AT_SYMLINK_NOFOLLOW would stamp a link rather than
// its target. A failed ASSERT returns from this helper only, not from the test that called it.
void set_mtime(const fs::path& p, std::int64_t sec, long nsec = 0) {
  struct timespec t[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(sec), nsec}};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), t, AT_SYMLINK_NOFOLLOW), 0) << p;
}

struct timespec mtime_of(const fs::path& p) {
  struct stat st {};
  // EXPECT rather than ASSERT, because ASSERT can only be used in a function that returns void.
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mtim;
}

std::vector<std::string> paths_of(const std::vector<VaultFile>& files) {
  std::vector<std::string> out;
  for (const auto& f : files) out.push_back(f.path);
  return out;
}

// A steady clock that moves only when the vault sleeps, and a hook run at
// each sleep, so a wait of any length takes no time.
struct FakeWait {
  std::chrono::steady_clock::time_point now{};
  int sleeps = 0;
  std::function<void(int)> on_sleep = [](int) {};

  PlaceholderWait wait(std::chrono::milliseconds limit = 3000ms,
                       std::chrono::milliseconds step = 50ms) {
    auto clock = std::make_shared<testing::FakeClock>();
    // The hook keeps a plain pointer to the clock that stores it; a shared_ptr here would make the
    // clock own itself and never be freed. It also captures this, so the FakeWait must outlive any
    // vault that can still sleep.
    clock->on_sleep = [this, c = clock.get()](std::size_t) {
      now = c->monotonic();
      on_sleep(++sleeps);
    };
    PlaceholderWait w;
    w.limit = limit;
    w.step = step;
    w.clock = clock;
    return w;
  }
};

TEST(VaultResolve, RefusesPathsThatCouldLeaveTheRootOrCutShort) {
  TempDir t;
  FsVault v(t.path(), files::system(), PlaceholderWait{.clock = clock::system_shared()});
  EXPECT_EQ(v.resolve("Inbox/a.md"), t.path() / "Inbox/a.md");
  EXPECT_EQ(v.resolve("./a.md"), t.path() / "./a.md");

  // The last two hold a zero byte, so their lengths are given by hand: a C string would end early.
  // In the last one Inbox/x.md is 10 bytes, the zero byte 1 and the rest 10, which makes 21.
  const std::string refused[] = {
      "",
      "/a.md",
      "a//b.md",
      "a/",
      "../a.md",
      "a/../b.md",
      "..",
      "a\\b.md",
      "C:/a.md",
      "a/b:c.md",
      "/",
      std::string("a\0b.md", 6),
      std::string("Inbox/x.md\0/../../etc", 21),
  };
  // With a real a.md in place, the rename from a.md below can be refused only for its target.
  write_file(t / "a.md", "note");
  for (const std::string& p : refused) {
    // Built from the std::string, so the message must carry the whole path, including what follows
    // a zero byte.
    const std::string want = "not a library path: " + p;
    auto r = v.resolve(p);
    ASSERT_FALSE(r) << p;
    EXPECT_EQ(r.error().code, EINVAL);
    EXPECT_EQ(r.error().text, want);
    // Every operation refuses before touching the disk.
    EXPECT_EQ(v.read(p).error().text, want);
    EXPECT_EQ(v.write(p, "x").error().text, want);
    EXPECT_EQ(v.stat(p).error().text, want);
    EXPECT_EQ(v.remove(p).error().text, want);
    EXPECT_EQ(v.keep_modified(p, 0).error().text, want);
    // The target's folder New must not be made before the source is refused; the listing at the
    // end would show it.
    EXPECT_EQ(v.rename(p, "New/b.md").error().text, want);
    EXPECT_EQ(v.rename("a.md", p).error().text, want);
    EXPECT_FALSE(v.exists(p));
    // fetch gives no result to check here, so the empty request set after the loop shows that it
    // refused too.
    v.fetch(p);
  }
  EXPECT_TRUE(v.fetch_requests().empty());
  EXPECT_EQ(TempDir::names_in(t.path()), std::vector<std::string>{"a.md"});
}

TEST(VaultList, ListsNoteFilesInByteOrderSkippingHiddenNamesAndLinks) {
  TempDir t;
  write_file(t / "a.md", "aaa");
  write_file(t / "B.MD", "bb");
  write_file(t / "notes.txt", "x");
  write_file(t / "Sub/c.md", "c");
  write_file(t / ".hidden/d.md", "d");
  write_file(t / ".quarl/index.sqlite", "db");
  write_file(t / ".a.md.tmp", "partial");
  write_file(t / "Sub/Deeper/e.Md", "eeee");
  fs::create_symlink(t / "a.md", t / "link.md");
  fs::create_directory_symlink(t / "Sub", t / "LinkDir");
  fs::create_symlink(t / "missing.md", t / "dangling.md");
  // A FIFO with a note's name must be skipped by its type. Opening one for reading could block
  // until a writer appears.
  ASSERT_EQ(::mkfifo((t / "pipe.md").c_str(), 0644), 0);
  set_mtime(t / "a.md", 1700000000, 123'999'999);

  FsVault v(t.path(), files::system(), PlaceholderWait{.clock = clock::system_shared()});
  auto files = v.list();
  ASSERT_TRUE(files) << files.error().text;
  // Byte order puts capitals before small letters: B, then S, then a, and within Sub the D of
  // Deeper before c.md. The .MD and .Md endings count as notes.
  EXPECT_EQ(paths_of(*files),
            (std::vector<std::string>{"B.MD", "Sub/Deeper/e.Md", "Sub/c.md", "a.md"}));
  // The 123,999,999 nanoseconds are cut to 123 ms, not rounded to 124.
  EXPECT_EQ(files->back(), (VaultFile{"a.md", 1700000000123, 3, false}));
  EXPECT_EQ((*files)[1].size, 4u);
}

TEST(VaultList, FileModifiedBefore1970ListsAsZero) {
  TempDir t;
  write_file(t / "old.md", "x");
  // This is 4999.5 seconds before 1970, so the time in milliseconds would be negative. The listing
  // holds it at 0.
  set_mtime(t / "old.md", -5000, 500'000'000);
  FsVault v(t.path(), files::system(), PlaceholderWait{.clock = clock::system_shared()});
  auto files = v.list();
  ASSERT_TRUE(files);
  ASSERT_EQ(files->size(), 1u);
  EXPECT_EQ((*files)[0].modified, 0);
}

TEST(VaultList, NamesThatAreNotUtf8AreListedWithReplacementCharacters) {
  TempDir t;
  write_file(t / "caf\xE9.md", "x");
  FsVault v(t.path(), files::system(), PlaceholderWait{.clock = clock::system_shared()});
  auto files = v.list();
  ASSERT_TRUE(files);
  // The lone byte E9 is not valid UTF-8 and becomes U+FFFD, which is EF BF BD. The listed path
  // therefore no longer spells the name on disk.
  EXPECT_EQ(paths_of(*files), std::vector<std::string>{"caf\xEF\xBF\xBD.md"});
}

TEST(VaultList, APlaceholderStandsForItsMissingNoteOnce) {
  TempDir t;
  write_file(t / ".x.md.icloud", "plist");
  set_mtime(t / ".x.md.icloud", 1600000000);
  write_file(t / "Sub/.q.MD.icloud", "plist");
  // Both forms of y.md exist, and the real file wins, giving one entry with its own size of 4.
  write_file(t / ".y.md.icloud", "plist");
  write_file(t / "y.md", "here");
  // None of these is a note's placeholder.
  write_file(t / ".icloud", "");
  // Nothing is left between the leading dot and .icloud here. In ..z.md.icloud further down, what
  // is left is .z.md, itself a hidden name.
  write_file(t / "..icloud", "");
  write_file(t / ".x.txt.icloud", "");
  write_file(t / "..z.md.icloud", "");
  fs::create_directory(t / ".w.md.icloud");
  fs::create_symlink(t / ".x.md.icloud", t / ".v.md.icloud");

  FsVault v(t.path(), files::system(), PlaceholderWait{.clock = clock::system_shared()});
  auto files = v.list();
  ASSERT_TRUE(files) << files.error().text;
  // A placeholder's entry takes its modified time from the placeholder file but reports size 0,
  // not the 5 bytes of plist. The two times that were not set are copied from the result, so they
  // are not tested.
  EXPECT_EQ(*files, (std::vector<VaultFile>{
                        {"Sub/q.MD", files->at(0).modified, 0, true},
                        {"x.md", 1600000000000, 0, true},
                        {"y.md", files->at(2).modified, 4, false},
                    }));
  EXPECT_EQ(v.stat("x.md"), (VaultFile{"x.md", 1600000000000, 0, true}));
  EXPECT_TRUE(v.exists("x.md"));
}

TEST(VaultRead, MissingFileAndBadTextFail) {
  TempDir t;
  // C3 opens a two-byte UTF-8 sequence, but 28 is not a continuation byte, so the read fails with
  // EILSEQ instead of returning damaged text.
  write_file(t / "bad.md", "ok \xC3\x28");
  FsVault v(t.path(), files::system(), PlaceholderWait{.clock = clock::system_shared()});
  auto missing = v.read("gone.md");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().not_found());
  EXPECT_EQ(missing.error().text, "No such file or directory (os error 2)");
  EXPECT_FALSE(missing.error().is_not_downloaded());
  auto bad = v.read("bad.md");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().code, EILSEQ);
  // Neither failure involves a placeholder, so no download is asked for.
  EXPECT_TRUE(v.fetch_requests().empty());
}

TEST(VaultRead, PlaceholderThatNeverArrivesFailsAfterTheWait) {
  TempDir t;
  write_file(t / "Inbox/.x.md.icloud", "");
  FakeWait fake;
  FsVault v(t.path(), files::system(), fake.wait());
  auto r = v.read("Inbox/x.md");
  ASSERT_FALSE(r);
  ASSERT_TRUE(r.error().is_not_downloaded());
  EXPECT_EQ(r.error().not_downloaded->path, "Inbox/x.md");
  EXPECT_EQ(r.error().text,
            "Inbox/x.md is in iCloud Drive and not on this Mac yet. It is downloading: try again "
            "in a moment");
  EXPECT_EQ(fake.sleeps, 60);  // 3 s in steps of 50 ms
  // The request names the note's real path under the root, not the hidden placeholder.
  EXPECT_EQ(v.fetch_requests(), std::set<fs::path>{t / "Inbox/x.md"});
}

TEST(VaultRead, PlaceholderWhoseFileArrivesDuringTheWaitReadsIt) {
  TempDir t;
  write_file(t / ".x.md.icloud", "");
  FakeWait fake;
  // The file appears inside the third sleep. The read must look again after that sleep, which is
  // why the count stays at 3.
  fake.on_sleep = [&](int n) {
    if (n == 3) write_file(t / "x.md", "arrived");
  };
  FsVault v(t.path(), files::system(), fake.wait());
  EXPECT_EQ(v.read("x.md"), "arrived");
  EXPECT_EQ(fake.sleeps, 3);
  // A second read of the same path asks again, but it is recorded once.
  v.fetch("x.md");
  EXPECT_EQ(v.fetch_requests().size(), 1u);
}

// The wait that the fake-clock tests above step through is, by default,
// three seconds in steps of 50 ms on the system's clock, which sees a file
// another thread writes meanwhile.
TEST(VaultRead, RealWaitIsThreeSecondsAndSeesAFileWrittenMeanwhile) {
  const PlaceholderWait real;
  EXPECT_EQ(real.limit, 3000ms);
  EXPECT_EQ(real.step, 50ms);
  // The default has no clock, so the tests here supply one before handing the wait to a vault.
  EXPECT_EQ(real.clock, nullptr);

  TempDir t;
  write_file(t / ".x.md.icloud", "");
  FsVault v(t.path(), files::system(), PlaceholderWait{.clock = clock::system_shared()});
  std::thread cloud([&] {
    // 100 ms is long enough for the read to be likely to start waiting first, and far below the
    // three-second limit.
    std::this_thread::sleep_for(100ms);
    ASSERT_TRUE(files::write_whole(files::system(), t / "x.md", "from the cloud"));
  });
  // This has to be EXPECT: an ASSERT that returned early would destroy a thread not yet joined,
  // and that ends the program.
  EXPECT_EQ(v.read("x.md"), "from the cloud");
  cloud.join();
}

TEST(VaultWrite, CreatesFoldersAndAnswersTheNewEntry) {
  TempDir t;
  FsVault v(t.path(), files::system(), PlaceholderWait{.clock = clock::system_shared()});
  auto e = v.write("Inbox/New/a.md", "héllo");
  ASSERT_TRUE(e) << e.error().text;
  EXPECT_EQ(e->path, "Inbox/New/a.md");
  // Size counts bytes, not letters: é takes two in UTF-8, so five letters make 6.
  EXPECT_EQ(e->size, 6u);
  EXPECT_FALSE(e->in_cloud);
  EXPECT_EQ(read_file(t / "Inbox/New/a.md"), "héllo");
  // The note is the only name in the folder, so the write leaves no temporary file behind.
  EXPECT_EQ(TempDir::names_in(t / "Inbox/New"), std::vector<std::string>{"a.md"});
  EXPECT_EQ(v.read("Inbox/New/a.md"), "héllo");

  // A plain file stands where the path needs a folder, so the parents cannot be made and the write
  // reports ENOTDIR.
  write_file(t / "file", "");
  auto blocked = v.write("file/a.md", "x");
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().code, ENOTDIR);
}

TEST(VaultRename, MovesFilesAndPlaceholders) {
  TempDir t;
  write_file(t / ".a.md.icloud", "");
  write_file(t / "c.md", "c");
  write_file(t / "d.md", "old d");
  FsVault v(t.path(), files::system(), PlaceholderWait{.clock = clock::system_shared()});

  // Only the placeholder exists, so it is what gets renamed, hidden name and all. No real b.md may
  // appear, as the content is still not here.
  ASSERT_TRUE(v.rename("a.md", "b.md"));
  EXPECT_TRUE(fs::exists(t / ".b.md.icloud"));
  EXPECT_FALSE(fs::exists(t / "b.md"));
  EXPECT_FALSE(fs::exists(t / ".a.md.icloud"));

  // Neither Work nor Deep exists; the rename makes both.
  ASSERT_TRUE(v.rename("c.md", "Work/Deep/c2.md"));
  EXPECT_EQ(read_file(t / "Work/Deep/c2.md"), "c");
  ASSERT_TRUE(v.rename("Work/Deep/c2.md", "d.md"));  // replaces
  EXPECT_EQ(read_file(t / "d.md"), "c");

  auto gone = v.rename("nothing.md", "Other/x.md");
  ASSERT_FALSE(gone);
  EXPECT_TRUE(gone.error().not_found());
}

TEST(VaultRemove, RemovesFileAndPlaceholderAndToleratesGone) {
  TempDir t;
  write_file(t / ".p.md.icloud", "");
  write_file(t / "f.md", "f");
  FsVault v(t.path(), files::system(), PlaceholderWait{.clock = clock::system_shared()});
  EXPECT_TRUE(v.remove("p.md"));
  EXPECT_TRUE(v.remove("f.md"));
  // Removing the same note again succeeds, and so does a path whose folder never existed. Callers
  // need no check beforehand.
  EXPECT_TRUE(v.remove("f.md"));
  EXPECT_TRUE(v.remove("Never/was.md"));
  EXPECT_TRUE(TempDir::names_in(t.path()).empty());
}

TEST(VaultExists, FilesFoldersAndPlaceholders) {
  TempDir t;
  write_file(t / "Sub/a.md", "");
  write_file(t / ".p.md.icloud", "");
  FsVault v(t.path(), files::system(), PlaceholderWait{.clock = clock::system_shared()});
  EXPECT_TRUE(v.exists("Sub/a.md"));
  // A folder counts as existing too, so a true answer does not mean there is a note to read.
  EXPECT_TRUE(v.exists("Sub"));
  EXPECT_TRUE(v.exists("p.md"));
  EXPECT_FALSE(v.exists("q.md"));
}

TEST(VaultKeepModified, SetsOnlyTheModifiedTime) {
  TempDir t;
  write_file(t / "a.md", "a");
  // Taken before the call, to show afterwards that the access time kept even its nanoseconds.
  struct timespec atime_before {};
  {
    struct stat st {};
    ASSERT_EQ(::stat((t / "a.md").c_str(), &st), 0);
    atime_before = st.st_atim;
  }
  FsVault v(t.path(), files::system(), PlaceholderWait{.clock = clock::system_shared()});
  // The value is in milliseconds: 1709251200 seconds and 123 ms. The entry returned carries the
  // new time.
  auto e = v.keep_modified("a.md", 1709251200123);
  ASSERT_TRUE(e) << e.error().text;
  EXPECT_EQ(*e, (VaultFile{"a.md", 1709251200123, 1, false}));
  struct stat st {};
  ASSERT_EQ(::stat((t / "a.md").c_str(), &st), 0);
  EXPECT_EQ(st.st_atim.tv_sec, atime_before.tv_sec);
  EXPECT_EQ(st.st_atim.tv_nsec, atime_before.tv_nsec);
  // Content is read only after the access time was compared, since reading the file may itself
  // change that time.
  EXPECT_EQ(read_file(t / "a.md"), "a");

  // A negative time is stored as 0 on disk as well, not merely reported that way.
  auto before_1970 = v.keep_modified("a.md", -42);
  ASSERT_TRUE(before_1970);
  EXPECT_EQ(before_1970->modified, 0);
  EXPECT_EQ(mtime_of(t / "a.md").tv_sec, 0);
  EXPECT_EQ(mtime_of(t / "a.md").tv_nsec, 0);

  auto missing = v.keep_modified("b.md", 5);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().not_found());
  EXPECT_FALSE(fs::exists(t / "b.md"));
}

TEST(FsVaultCreate, MakesTheMetaFolderAndItsParents) {
  TempDir t;
  auto v = FsVault::create(t / "deep/Library", files::system(),
                           library::PlaceholderWait{.clock = clock::system_shared()});
  ASSERT_TRUE(v) << v.error().text;
  EXPECT_TRUE(fs::is_directory(t / "deep/Library/.quarl"));
  EXPECT_EQ((*v)->root(), t / "deep/Library");
  EXPECT_EQ((*v)->meta_dir(), t / "deep/Library/.quarl");
  // The new .quarl folder is hidden, so a fresh library lists as empty.
  auto listed = (*v)->list();
  ASSERT_TRUE(listed);
  EXPECT_TRUE(listed->empty());

  // The constructor alone creates nothing on disk. Listing then fails with not found, rather than
  // passing a missing root off as an empty library.
  FsVault at(t / "elsewhere", files::system(), PlaceholderWait{.clock = clock::system_shared()});
  EXPECT_EQ(at.meta_dir(), t / "elsewhere/.quarl");
  EXPECT_FALSE(fs::exists(t / "elsewhere"));
  EXPECT_TRUE(at.list().error().not_found());

  // A parent that is a plain file makes create fail with the system's error code instead of
  // returning a vault.
  write_file(t / "plain-file", "");
  auto blocked = FsVault::create(t / "plain-file/Library", files::system(),
                                 library::PlaceholderWait{.clock = clock::system_shared()});
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().code, ENOTDIR);
}

}  // namespace
}  // namespace quarl::library
