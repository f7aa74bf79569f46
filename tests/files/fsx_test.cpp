/*
 * Runs path-based file helpers against the real file system, along with the id check, hex and UUID
 * helpers, which need no disk. Tests that touch the disk make their own TempDir, so they share no
 * state. The write tests check the returned result and then what is on disk, because a failed
 * write must leave neither a temporary nor a changed target. Errors from write_whole carry a text
 * and a code; those from remove_tree_if_present and ensure_dir are one finished string.
 */
#include "files/fsx.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/temp_dir.h"
#include "base/uuid.h"

namespace quarl {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// Goes by the shape of the name, since write_whole does not tell its caller what the temporary was
// called. Both ends must match, so a target such as race.txt is not counted.
bool has_tmp_leftover(const fs::path& dir) {
  for (auto& name : TempDir::names_in(dir)) {
    if (name.starts_with(".") && name.ends_with(".tmp")) return true;
  }
  return false;
}

TEST(WriteWhole, WritesReplacesAndLeavesNoTemporary) {
  TempDir t;
  auto target = t / "a.json";
  ASSERT_TRUE(fsx::write_whole(target, "first"));
  ASSERT_TRUE(fsx::write_whole(target, "second, longer"));
  EXPECT_EQ(testing::read_file(target), "second, longer");
  EXPECT_EQ(TempDir::names_in(t.path()), std::vector<std::string>{"a.json"});
}

TEST(WriteWhole, PathWithoutFileNameIsRefusedAndCreatesNothing) {
  TempDir t;
  fs::create_directory(t / "x");
  // The last component here is "..", empty, empty and ".", so a test for an empty file name alone
  // would let the dotted paths through.
  for (fs::path p : {t / "x" / "..", fs::path(""), fs::path("/"), t / "x" / "."}) {
    auto r = fsx::write_whole(p, "data");
    ASSERT_FALSE(r) << p;
    EXPECT_EQ(r.error().text, "not a file path: " + p.string());
    EXPECT_EQ(r.error().code, EINVAL);
  }
  EXPECT_EQ(TempDir::names_in(t.path()), std::vector<std::string>{"x"});
  EXPECT_TRUE(TempDir::names_in(t / "x").empty());
}

TEST(WriteWhole, MissingFolderIsAnErrorAndNotCreated) {
  TempDir t;
  auto r = fsx::write_whole(t / "missing" / "a.txt", "data");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().not_found());
  EXPECT_EQ(r.error().text, "No such file or directory (os error 2)");
  EXPECT_FALSE(fs::exists(t / "missing"));
}

TEST(WriteWhole, FailedRenameRemovesTheTemporaryAndKeepsTheTarget) {
  TempDir t;
  // A folder at the target's name makes the rename fail after the write.
  fs::create_directories(t / "target" / "inside");
  auto r = fsx::write_whole(t / "target", "data");
  ASSERT_FALSE(r);
  EXPECT_FALSE(has_tmp_leftover(t.path()));
  EXPECT_TRUE(fs::is_directory(t / "target" / "inside"));
}

TEST(WriteWhole, ModeIsHonouredForSecrets) {
  TempDir t;
  ASSERT_TRUE(fsx::write_whole(t / "secret.json", "{}", 0600));
  struct stat st {};
  ASSERT_EQ(::stat((t / "secret.json").c_str(), &st), 0);
  // The mask drops the file type bits that st_mode also holds.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(WriteWhole, ConcurrentWritersLeaveOneWholeContent) {
  TempDir t;
  auto target = t / "race.txt";
  // Each content is one repeated letter, so a file that mixes the two writers or is cut short
  // equals neither string.
  std::string a(100000, 'a'), b(100000, 'b');
  std::thread w1([&] {
    for (int i = 0; i < 20; ++i) ASSERT_TRUE(fsx::write_whole(target, a));
  });
  std::thread w2([&] {
    for (int i = 0; i < 20; ++i) ASSERT_TRUE(fsx::write_whole(target, b));
  });
  w1.join();
  w2.join();
  auto got = testing::read_file(target);
  EXPECT_TRUE(got == a || got == b);
  EXPECT_FALSE(has_tmp_leftover(t.path()));
}

TEST(Removal, GoneCountsAsDoneOtherFailuresAreReported) {
  TempDir t;
  EXPECT_TRUE(fsx::remove_file_if_present(t / "never-was"));
  testing::write_file(t / "f", "x");
  EXPECT_TRUE(fsx::remove_file_if_present(t / "f"));
  EXPECT_FALSE(fs::exists(t / "f"));
  fs::create_directory(t / "dir");
  // The name exists but is a folder, so this is a real failure and not the harmless case of a file
  // already gone.
  EXPECT_FALSE(fsx::remove_file_if_present(t / "dir"));

  EXPECT_TRUE(fsx::remove_tree_if_present(std::nullopt, "models"));
  EXPECT_TRUE(fsx::remove_tree_if_present(t / "nothing-here", "models"));
  testing::write_file(t / "tree" / "a" / "b.bin", "x");
  EXPECT_TRUE(fsx::remove_tree_if_present(t / "tree", "models"));
  EXPECT_FALSE(fs::exists(t / "tree"));
}

TEST(Removal, TreeFailureNamesLabelAndPath) {
  TempDir t;
  testing::write_file(t / "file", "x");
  // The path runs through a regular file, which gives ENOTDIR (20) and not ENOENT (2), so it must
  // not pass as already removed.
  auto r = fsx::remove_tree_if_present(t / "file" / "sub", "models");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "could not remove the models at " + (t / "file" / "sub").string() +
                           ": Not a directory (os error 20)");
}

TEST(EnsureDir, CreatesParentsAcceptsExistingReportsFailure) {
  TempDir t;
  EXPECT_TRUE(fsx::ensure_dir(t / "a" / "b" / "c"));
  EXPECT_TRUE(fs::is_directory(t / "a" / "b" / "c"));
  EXPECT_TRUE(fsx::ensure_dir(t / "a" / "b"));
  testing::write_file(t / "file", "x");
  auto r = fsx::ensure_dir(t / "file" / "sub");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(),
            "cannot create " + (t / "file" / "sub").string() + ": Not a directory (os error 20)");
}

TEST(PlainId, AcceptsOnlyShortAsciiWords) {
  struct Row {
    std::string id;
    bool want;
  };
  // The rows pin the length limit from both sides, 128 and 129. The last one needs its explicit
  // length of 3: built from the bare literal, the string would stop at the zero byte and become
  // the valid id "a".
  const Row rows[] = {
      {std::string(128, 'a'), true},
      {std::string(129, 'a'), false},
      {"", false},
      {"Az09-_", true},
      {"a.b", false},
      {"a b", false},
      {"\xc3\xa9", false},
      {"a/b", false},
      {std::string("a\0b", 3), false},
  };
  for (const Row& row : rows) EXPECT_EQ(fsx::plain_id(row.id), row.want) << row.id;
}

TEST(ToHex, TwoLowerCaseDigitsPerByte) {
  // 0 and 15 show the padding: they must give "00" and "0f", not single digits.
  const std::uint8_t bytes[] = {0, 15, 255};
  EXPECT_EQ(fsx::to_hex(bytes), "000fff");
  EXPECT_EQ(fsx::to_hex(std::string_view{}), "");
  EXPECT_EQ(fsx::to_hex(std::string_view("\x01\xab", 2)), "01ab");
}

TEST(Uuid, VersionAndVariantBitsAndFormats) {
  auto u = uuid::new_v4();
  EXPECT_EQ(u[6] >> 4, 4);
  EXPECT_EQ(u[8] & 0xc0, 0x80);
  EXPECT_EQ(uuid::simple(u).size(), 32u);
  auto h = uuid::hyphenated(u);
  ASSERT_EQ(h.size(), 36u);
  EXPECT_EQ(h[8], '-');
  // Eight digits, a hyphen, four digits and a hyphen come first, so index 14 is the high digit of
  // byte 6, the version.
  EXPECT_EQ(h[14], '4');
  EXPECT_NE(uuid::simple(uuid::new_v4()), uuid::simple(u));
}

}  // namespace
}  // namespace quarl
