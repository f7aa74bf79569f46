// The seam's handles on the real system, and the twin's faults through
// them: what every file written or read piece by piece relies on.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "files/files.h"
#include "files/ops.h"
#include "support/faulty_files.h"
#include "support/temp_dir.h"

namespace quarl {
namespace {

namespace fs = std::filesystem;
using testing::Crashed;
using testing::FaultyFiles;
using testing::Op;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// Reads from the handle's current position until a read returns 0 bytes, which marks the end. A
// 19-byte file takes four calls when each fills the buffer: 7, 7, 5, then 0. A failed read is
// recorded as a test failure and ends the loop, so it cannot spin.
std::string read_all(files::Input& in) {
  std::string out;
  char buf[7];  // small, so a read takes several calls
  for (;;) {
    auto n = in.read(buf);
    EXPECT_TRUE(n);
    if (!n || *n == 0) return out;
    out.append(buf, *n);
  }
}

TEST(Handles, CreateIsExclusiveNeverThroughALinkAndTakesItsModeAtOnce) {
  TempDir t;
  write_file(t / "outside", "theirs");
  fs::create_symlink(t / "outside", t / "planted");
  write_file(t / "taken", "old");
  auto& real = files::system();
  // Exclusive creation counts the link itself as a name already taken, so both names give EEXIST
  // and the file behind the link is not opened.
  for (const char* name : {"planted", "taken"}) {
    auto made = real.create(t / name, 0644);
    ASSERT_FALSE(made) << name;
    EXPECT_EQ(made.error().code, EEXIST) << name;
  }
  EXPECT_EQ(read_file(t / "outside"), "theirs");
  EXPECT_EQ(read_file(t / "taken"), "old");

  // With the mask cleared, the mode seen below is the one create was given and not one the process
  // mask happened to narrow. The mask belongs to the whole process, so it is put back before an
  // assertion can leave the test.
  const mode_t old_mask = ::umask(0);
  auto key = real.create(t / "key", 0600);
  ::umask(old_mask);
  ASSERT_TRUE(key);
  struct stat st {};
  ASSERT_EQ(::stat((t / "key").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_TRUE((*key)->write("abc"));
  ASSERT_TRUE((*key)->write("def"));
  // Writes over one byte in place, turning "abcdef" into "aXcdef", so the size below stays 6.
  ASSERT_TRUE((*key)->write_at(1, "X"));
  ASSERT_TRUE((*key)->sync());
  auto now = (*key)->stat();
  ASSERT_TRUE(now);
  EXPECT_EQ(now->size, 6u);
  // The path was looked up before the writes, so equal inodes show that the handle still refers to
  // the file found under that name.
  EXPECT_EQ(now->id.inode, static_cast<std::uint64_t>(st.st_ino));
  ASSERT_TRUE((*key)->close());
  EXPECT_EQ(read_file(t / "key"), "aXcdef");
}

TEST(Handles, OpenOutputRefusesLinksAndOddFilesAndStartsWhereAsked) {
  TempDir t;
  write_file(t / "outside", "theirs");
  fs::create_symlink(t / "outside", t / "link");
  fs::create_directory(t / "folder");
  ASSERT_EQ(::mkfifo((t / "fifo").c_str(), 0644), 0);
  auto& real = files::system();
  struct Case {
    const char* name;
    int code;
  };
  // Each refusal has its own code: ELOOP for a link that is not followed, EISDIR for a folder, and
  // ENXIO for a FIFO nobody reads, where a blocking open would hang the test. The missing name
  // shows that open_output does not create files.
  for (Case c : {Case{"link", ELOOP}, Case{"folder", EISDIR}, Case{"fifo", ENXIO},
                 Case{"missing", ENOENT}}) {
    auto opened = real.open_output(t / c.name, files::At::end);
    ASSERT_FALSE(opened) << c.name;
    EXPECT_EQ(opened.error().code, c.code) << c.name;
  }
  EXPECT_EQ(read_file(t / "outside"), "theirs");

  write_file(t / "take", "0123456789");
  auto at_end = real.open_output(t / "take", files::At::end);
  ASSERT_TRUE(at_end);
  ASSERT_TRUE((*at_end)->write("ab"));
  // The file holds "0123456789ab" here and is cut to "0123". The next write must land at offset 4;
  // going on from the old offset 12 would leave a gap of zero bytes before "cd".
  ASSERT_TRUE((*at_end)->truncate(4));
  ASSERT_TRUE((*at_end)->write("cd"));
  ASSERT_TRUE((*at_end)->close());
  EXPECT_EQ(read_file(t / "take"), "0123cd");
}

TEST(Handles, InputsReadInOrderOrAtOffsetsAndRefuseWhatTheCallerRefuses) {
  TempDir t;
  write_file(t / "file", "the quick brown fox");
  fs::create_symlink(t / "file", t / "link");
  ASSERT_EQ(::mkfifo((t / "fifo").c_str(), 0644), 0);
  auto& real = files::system();

  auto in = real.open_input(t / "link");
  ASSERT_TRUE(in);
  // By default the link is followed, so this is the size of the 19-byte file and not of the link.
  EXPECT_EQ((*in)->stat().size, 19u);
  EXPECT_EQ(read_all(**in), "the quick brown fox");
  char four[4];
  // The sequential reads have already reached the end, so this also shows that read_at goes by its
  // own offset and not by the current position.
  auto got = (*in)->read_at(4, four);
  ASSERT_TRUE(got);
  EXPECT_EQ(std::string(four, *got), "quic");
  // Only two bytes remain from offset 17 of 19, so the read succeeds with a short count and just
  // *got bytes of the buffer are valid.
  got = (*in)->read_at(17, four);
  ASSERT_TRUE(got);
  EXPECT_EQ(std::string(four, *got), "ox");

  auto linked = real.open_input(t / "link", {.no_links = true});
  ASSERT_FALSE(linked);
  EXPECT_EQ(linked.error().code, ELOOP);
  // A FIFO with no writer neither blocks the open nor passes as a file.
  auto fifo = real.open_input(t / "fifo", {.regular_only = true});
  ASSERT_FALSE(fifo);
  EXPECT_EQ(fifo.error().code, EINVAL);
}

TEST(Handles, FoldersWalkWithoutLinksAndChangeNamesInsideThemselves) {
  TempDir t;
  fs::create_directories(t / "elsewhere");
  fs::create_directory(t / "root");
  fs::create_directory_symlink(t / "elsewhere", t / "root" / "swapped");
  auto root = files::system().open_folder(t / "root");
  ASSERT_TRUE(root);

  // The name is a link to a real folder, and it is refused even though the link leads somewhere
  // usable. A no-follow open of a folder may report either code, so both are accepted.
  auto through_link = (*root)->folder("swapped", true);
  ASSERT_FALSE(through_link);
  EXPECT_TRUE(through_link.error().code == ELOOP || through_link.error().code == ENOTDIR);
  // A name must be one plain component. "..", "." and "a/b" would lead out of the held folder,
  // back to it or past one level, and an empty name names nothing.
  for (const char* bad : {"", ".", "..", "a/b"}) {
    EXPECT_FALSE((*root)->folder(bad, true)) << bad;
    EXPECT_FALSE((*root)->create(bad, 0644)) << bad;
  }

  // Nothing made "sub" beforehand, so with true as the second argument the call creates it.
  auto sub = (*root)->folder("sub", true);
  ASSERT_TRUE(sub);
  EXPECT_EQ((*sub)->path(), t / "root" / "sub");
  auto out = (*sub)->create(".a.tmp", 0644);
  ASSERT_TRUE(out);
  ASSERT_TRUE((*out)->write("bytes"));
  ASSERT_TRUE((*out)->close());
  // Both names are relative to the held folder; no path is looked up again from the top.
  ASSERT_TRUE((*sub)->rename(".a.tmp", "a"));
  ASSERT_TRUE((*sub)->sync());
  ASSERT_TRUE((*root)->sync_all());
  EXPECT_EQ(read_file(t / "root" / "sub" / "a"), "bytes");
  auto st = (*root)->stat("swapped");
  ASSERT_TRUE(st);
  // stat describes the link itself and does not follow it to the folder behind.
  EXPECT_EQ(st->kind, files::Kind::link);
  auto in = (*sub)->open_input("a", true);
  ASSERT_TRUE(in);
  EXPECT_EQ(read_all(**in), "bytes");
  ASSERT_TRUE((*sub)->remove("a"));
  // At this level a missing name is an error; treating it as done is left to helpers such as
  // remove_if_present.
  EXPECT_EQ((*sub)->remove("a").error().code, ENOENT);
  EXPECT_TRUE(TempDir::names_in(t / "elsewhere").empty());
}

TEST(HandlesTwin, FailsEachStepWithTheCodeAskedLeavingHalfAWrite) {
  TempDir t;
  FaultyFiles twin;
  auto out = twin.create(t / "archive", 0644);
  ASSERT_TRUE(out);
  // The count starts at this call, so the first write below passes and the second fails. Half of
  // the failing bytes still reach the disk: "aaaa" plus "bb".
  twin.fail_nth(Op::write, 2, ENOSPC);
  ASSERT_TRUE((*out)->write("aaaa"));
  auto failed = (*out)->write("bbbb");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().code, ENOSPC);
  EXPECT_EQ(read_file(t / "archive"), "aaaabb");

  for (Op op : {Op::sync, Op::close}) {
    // With no code given, the injected failure is EIO.
    twin.fail_nth(op, 1);
    auto step = op == Op::sync ? (*out)->sync() : (*out)->close();
    ASSERT_FALSE(step);
    EXPECT_EQ(step.error().code, EIO);
  }
  // Creating a file counts as a write step, so the failure hits create, and no empty file may stay
  // behind.
  twin.fail_nth(Op::write, 1);
  EXPECT_FALSE(twin.create(t / "never", 0644));
  EXPECT_FALSE(fs::exists(t / "never"));
}

TEST(HandlesTwin, CrashesAtAnyStepOfAHandle) {
  TempDir t;
  FaultyFiles twin;
  auto root = twin.open_folder(t.path());
  ASSERT_TRUE(root);
  auto out = (*root)->create("x", 0644);
  ASSERT_TRUE(out);
  // Lets one more step through; the create above came before the count and does not use it up.
  twin.crash_after(1);
  ASSERT_TRUE((*out)->write("once"));
  EXPECT_THROW((void)(*out)->write("twice"), Crashed);
  // Once crashed, the twin throws on steps through other handles as well, until recover() is
  // called.
  EXPECT_THROW((void)(*root)->rename("x", "y"), Crashed);
  EXPECT_TRUE(twin.crashed());
  twin.recover();
  EXPECT_EQ(read_file(t / "x"), "once");
}

TEST(HandlesTwin, PowerCutForgetsWhatNoSyncMadeDurable) {
  TempDir t;
  FaultyFiles twin;
  // Written without the twin, so the twin takes this content as already on disk and goes back to
  // it after the cut.
  write_file(t / "take", "old take");
  {
    // A new file never synced: its name and bytes go.
    auto fresh = twin.create(t / "fresh", 0644);
    ASSERT_TRUE((*fresh)->write("lost"));
    // A new file synced, in a folder synced: it stays.
    auto kept = twin.create(t / "kept", 0644);
    ASSERT_TRUE((*kept)->write("kept"));
    ASSERT_TRUE((*kept)->sync());
    ASSERT_TRUE(twin.sync(t.path()));
    // An existing file changed in place and never synced: back as it was.
    auto in_place = twin.open_output(t / "take", files::At::end);
    ASSERT_TRUE((*in_place)->write(" and more"));
    // Without the cut the file would read "OLD take and more"; both the appended and the
    // overwritten bytes must be undone.
    ASSERT_TRUE((*in_place)->write_at(0, "OLD"));
  }
  {
    // A rename inside a held folder, the folder never synced: undone.
    auto root = twin.open_folder(t.path());
    auto tmp = (*root)->create(".k.tmp", 0644);
    ASSERT_TRUE((*tmp)->write("new key"));
    // Makes the bytes durable but not the name. The folder was last synced before this file
    // existed, so neither .k.tmp nor k survives the cut.
    ASSERT_TRUE((*tmp)->sync());
    ASSERT_TRUE((*root)->rename(".k.tmp", "k"));
  }
  twin.power_cut();
  // Its name was flushed with the folder, its bytes never.
  EXPECT_EQ(read_file(t / "fresh"), "");
  EXPECT_EQ(read_file(t / "kept"), "kept");
  EXPECT_EQ(read_file(t / "take"), "old take");
  EXPECT_FALSE(fs::exists(t / "k"));
  EXPECT_FALSE(fs::exists(t / ".k.tmp"));
}

TEST(HandlesTwin, PowerCutSwapsNamesBackUntilTheirFolderIsSynced) {
  TempDir t;
  FaultyFiles twin;
  write_file(t / "a", "A");
  write_file(t / "b", "B");
  ASSERT_TRUE(twin.exchange(t / "a", t / "b"));
  EXPECT_EQ(read_file(t / "a"), "B");
  twin.power_cut();
  EXPECT_EQ(read_file(t / "a"), "A");
  EXPECT_EQ(read_file(t / "b"), "B");
  // The same swap again, this time followed by a folder sync, which is the one difference that
  // makes it outlast the cut.
  ASSERT_TRUE(twin.exchange(t / "a", t / "b"));
  ASSERT_TRUE(twin.sync(t.path()));
  twin.power_cut();
  EXPECT_EQ(read_file(t / "a"), "B");
  twin.refuse_swaps = true;
  auto refused = twin.exchange(t / "a", t / "b");
  ASSERT_FALSE(refused);
  // The error must be one that swaps_refused recognises, and the refused call must leave both
  // names alone.
  EXPECT_TRUE(files::swaps_refused(refused.error().code));
  EXPECT_EQ(read_file(t / "a"), "B");
}

// FAT and exFAT keep a rename before the bytes it names: the twin that
// plays them loses the good file a rename replaced unless the new bytes
// were synced first, and never needs a folder sync to keep a name.
TEST(HandlesTwin, NamesThatLastAtOnceKeepARenameBeforeItsBytes) {
  TempDir t;
  FaultyFiles twin;
  twin.names_last_at_once = true;
  write_file(t / "early", "good copy");
  write_file(t / "late", "good copy");
  write_file(t / "gone", "removed");
  {
    auto root = twin.open_folder(t.path());
    for (const char* name : {"early", "late"}) {
      const std::string aside = std::string(".") + name + ".tmp";
      auto tmp = (*root)->create(aside, 0644);
      ASSERT_TRUE((*tmp)->write("new bytes"));
      // The sync is the only difference between the two files, so the different outcomes after the
      // cut come from it alone.
      if (std::string_view(name) == "late") {
        ASSERT_TRUE((*tmp)->sync());
      }
      ASSERT_TRUE((*tmp)->close());
      ASSERT_TRUE((*root)->rename(aside, name));
    }
    ASSERT_TRUE((*root)->remove("gone"));
  }
  twin.power_cut();
  // The rename lasted, so the name already leads to the new file, whose nine unsynced bytes come
  // back as zeros. The old "good copy" can no longer be reached.
  EXPECT_EQ(read_file(t / "early"), std::string(9, '\0'));
  EXPECT_EQ(read_file(t / "late"), "new bytes");
  EXPECT_FALSE(fs::exists(t / "gone"));
  EXPECT_EQ(TempDir::names_in(t.path()), (std::vector<std::string>{"early", "late"}));
}

}  // namespace
}  // namespace quarl
