/*
 * Runs the files:: helpers and the two listing calls on the real file system that files::system()
 * returns. The helpers take that object as their first argument, and each test works inside a
 * fresh TempDir. The write and swap tests check the returned result and then what is on disk,
 * because temporaries and half-done changes show only there. Removal and folder creation count a
 * goal already met as success and report other failures.
 */
#include "files/ops.h"

#include "files/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <vector>

#include "support/temp_dir.h"

namespace quarl {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// A temporary is known by its leading dot together with its .tmp ending; either one alone could
// belong to an ordinary file.
bool has_tmp_leftover(const fs::path& dir) {
  for (auto& name : TempDir::names_in(dir)) {
    if (name.starts_with(".") && name.ends_with(".tmp")) return true;
  }
  return false;
}

TEST(WriteWhole, WritesReplacesAndLeavesNoTemporary) {
  TempDir t;
  auto target = t / "a.json";
  ASSERT_TRUE(files::write_whole(files::system(), target, "first"));
  ASSERT_TRUE(files::write_whole(files::system(), target, "second, longer"));
  EXPECT_EQ(testing::read_file(target), "second, longer");
  EXPECT_EQ(TempDir::names_in(t.path()), std::vector<std::string>{"a.json"});
}

TEST(WriteWhole, PathWithoutFileNameIsRefusedAndCreatesNothing) {
  TempDir t;
  fs::create_directory(t / "x");
  for (fs::path p : {t / "x" / "..", fs::path(""), fs::path("/"), t / "x" / "."}) {
    auto r = files::write_whole(files::system(), p, "data");
    ASSERT_FALSE(r) << p;
    // The message repeats the path as it was given, so for the empty path it ends right after the
    // colon and space.
    EXPECT_EQ(r.error().text, "not a file path: " + p.string());
    EXPECT_EQ(r.error().code, EINVAL);
  }
  EXPECT_EQ(TempDir::names_in(t.path()), std::vector<std::string>{"x"});
  EXPECT_TRUE(TempDir::names_in(t / "x").empty());
}

TEST(WriteWhole, MissingFolderIsAnErrorAndNotCreated) {
  TempDir t;
  auto r = files::write_whole(files::system(), t / "missing" / "a.txt", "data");
  ASSERT_FALSE(r);
  // Callers can ask not_found() and need not compare the text, which is meant for people.
  EXPECT_TRUE(r.error().not_found());
  EXPECT_EQ(r.error().text, "No such file or directory (os error 2)");
  EXPECT_FALSE(fs::exists(t / "missing"));
}

TEST(WriteWhole, FailedRenameRemovesTheTemporaryAndKeepsTheTarget) {
  TempDir t;
  // A folder at the target's name makes the rename fail after the write.
  fs::create_directories(t / "target" / "inside");
  auto r = files::write_whole(files::system(), t / "target", "data");
  ASSERT_FALSE(r);
  // The caller never learns the temporary's name, so write_whole has to remove it itself when the
  // rename fails.
  EXPECT_FALSE(has_tmp_leftover(t.path()));
  EXPECT_TRUE(fs::is_directory(t / "target" / "inside"));
}

TEST(WriteWholeSwapping, TheOldFileStaysAsideAndAMissingTargetLeavesNothing) {
  TempDir t;
  ASSERT_TRUE(files::write_whole(files::system(), t / "a.md", "old"));
  // After the call the two names have traded contents: a.md holds the new bytes and .b.tmp the old
  // ones. The aside file is left in place, so removing it is up to the caller.
  ASSERT_TRUE(files::write_whole_swapping(files::system(), t / "a.md", "new", t / ".b.tmp"));
  EXPECT_EQ(testing::read_file(t / "a.md"), "new");
  EXPECT_EQ(testing::read_file(t / ".b.tmp"), "old");
  // Nothing to swap with: the new bytes go with the failure.
  auto r = files::write_whole_swapping(files::system(), t / "gone.md", "new", t / ".c.tmp");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().not_found());
  // A missing target must stay distinct from a file system that cannot swap names, or a caller
  // could not tell the two failures apart.
  EXPECT_FALSE(files::swaps_refused(r.error().code));
  EXPECT_EQ(TempDir::names_in(t.path()), (std::vector<std::string>{".b.tmp", "a.md"}));
}

TEST(WriteWhole, ModeIsHonouredForSecrets) {
  TempDir t;
  ASSERT_TRUE(files::write_whole(files::system(), t / "secret.json", "{}", 0600));
  struct stat st {};
  ASSERT_EQ(::stat((t / "secret.json").c_str(), &st), 0);
  // 0600 grants nothing to group or others, so the common process mask of 022 has nothing to take
  // away and the comparison can be exact.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(WriteWhole, ConcurrentWritersLeaveOneWholeContent) {
  TempDir t;
  auto target = t / "race.txt";
  std::string a(100000, 'a'), b(100000, 'b');
  std::thread w1([&] {
    // A failed ASSERT inside the lambda returns from the lambda only: it ends this writer's loop,
    // and both joins below still run.
    for (int i = 0; i < 20; ++i) ASSERT_TRUE(files::write_whole(files::system(), target, a));
  });
  std::thread w2([&] {
    for (int i = 0; i < 20; ++i) ASSERT_TRUE(files::write_whole(files::system(), target, b));
  });
  w1.join();
  w2.join();
  auto got = testing::read_file(target);
  EXPECT_TRUE(got == a || got == b);
  EXPECT_FALSE(has_tmp_leftover(t.path()));
}

TEST(Listing, NamesAndKindsAloneAgreeWithTheFullListing) {
  TempDir t;
  testing::write_file(t / "note.md", "x");
  fs::create_directory(t / "sub");
  // The link points at nothing, so its kind can only come from the link itself; a listing that
  // followed it would find no file to describe.
  fs::create_symlink(t / "nowhere", t / "link");
  ASSERT_EQ(::mkfifo((t / "pipe").c_str(), 0600), 0);
  auto full = files::system().list(t.path());
  auto named = files::system().list_names(t.path());
  ASSERT_TRUE(full && named);
  std::vector<files::Named> want;
  for (const files::Entry& e : *full) want.push_back({e.name, e.stat.kind});
  auto by_name = [](const files::Named& a, const files::Named& b) { return a.name < b.name; };
  // A folder is listed in no fixed order, and the two calls need not agree on one, so both lists
  // are sorted before they are compared.
  std::sort(want.begin(), want.end(), by_name);
  std::sort(named->begin(), named->end(), by_name);
  // The kinds are spelled out first, because two listings that were wrong in the same way would
  // still agree with each other.
  EXPECT_EQ(*named, (std::vector<files::Named>{{"link", files::Kind::link},
                                               {"note.md", files::Kind::file},
                                               {"pipe", files::Kind::other},
                                               {"sub", files::Kind::folder}}));
  EXPECT_EQ(*named, want);

  auto missing = files::system().list_names(t / "never-was");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().not_found());
}

TEST(Removal, GoneCountsAsDoneOtherFailuresAreReported) {
  TempDir t;
  EXPECT_TRUE(files::remove_if_present(files::system(), t / "never-was"));
  testing::write_file(t / "f", "x");
  EXPECT_TRUE(files::remove_if_present(files::system(), t / "f"));
  EXPECT_FALSE(fs::exists(t / "f"));
  fs::create_directory(t / "dir");
  // Removing a file must not take a folder with it, not even an empty one.
  EXPECT_FALSE(files::remove_if_present(files::system(), t / "dir"));

  // No path at all means there is nothing to remove, which counts as success.
  EXPECT_TRUE(files::remove_tree_if_present(files::system(), std::nullopt, "models"));
  EXPECT_TRUE(files::remove_tree_if_present(files::system(), t / "nothing-here", "models"));
  testing::write_file(t / "tree" / "a" / "b.bin", "x");
  EXPECT_TRUE(files::remove_tree_if_present(files::system(), t / "tree", "models"));
  EXPECT_FALSE(fs::exists(t / "tree"));
}

TEST(Removal, TreeFailureNamesLabelAndPath) {
  TempDir t;
  testing::write_file(t / "file", "x");
  // The parent is a regular file, so the error is ENOTDIR. The label passed in becomes part of the
  // message, telling the reader which tree was meant.
  auto r = files::remove_tree_if_present(files::system(), t / "file" / "sub", "models");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "could not remove the models at " + (t / "file" / "sub").string() +
                           ": Not a directory (os error 20)");
}

TEST(EnsureDir, CreatesParentsAcceptsExistingReportsFailure) {
  TempDir t;
  EXPECT_TRUE(files::ensure_dir(files::system(), t / "a" / "b" / "c"));
  EXPECT_TRUE(fs::is_directory(t / "a" / "b" / "c"));
  EXPECT_TRUE(files::ensure_dir(files::system(), t / "a" / "b"));
  testing::write_file(t / "file", "x");
  // A regular file stands where a parent folder is needed. It must be reported and not replaced.
  auto r = files::ensure_dir(files::system(), t / "file" / "sub");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(),
            "cannot create " + (t / "file" / "sub").string() + ": Not a directory (os error 20)");
}

}  // namespace
}  // namespace quarl
