// What stays behind in the picked folder goes once it was last written more
// than an hour ago: at launch, after save_video and after discard_picked.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "support/command_fixture.h"
#include "json/json.h"
#include "support/temp_dir.h"
#include "media/videos/picked.h"

namespace quarl::videos {
namespace {

namespace fs = std::filesystem;
using framework::testing::Harness;
using framework::testing::shown;
using quarl::testing::TempDir;
using quarl::testing::write_file;

constexpr std::int64_t NOW_MS = 1'700'000'000'000;
// The product is 1.7e18, within a signed 64-bit integer, whose limit is about 9.22e18.
constexpr std::int64_t NOW_NS = NOW_MS * 1'000'000;
constexpr std::int64_t HOUR_NS = 3'600'000'000'000;

// Sets the last-write time of the name itself (a link is not followed).
void written_at(const fs::path& path, std::int64_t ns) {
  // utimensat takes the access time first and the write time second. UTIME_OMIT leaves the access
  // time as it is, and tv_sec is then ignored.
  struct timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = static_cast<time_t>(ns / 1'000'000'000);
  // ns must be zero or more: the remainder of a negative number is negative, which is no valid
  // tv_nsec.
  times[1].tv_nsec = static_cast<long>(ns % 1'000'000'000);
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

TEST(PickedSweep, RemovesOnlyFilesLastWrittenMoreThanAnHourAgo) {
  TempDir tmp;
  const fs::path picked = tmp / "picked";
  write_file(picked / "an-hour", "a");
  // The limit is strict and kept to the nanosecond, though the clock is handed over in
  // milliseconds: exactly an hour old stays, one nanosecond older goes.
  written_at(picked / "an-hour", NOW_NS - HOUR_NS);
  write_file(picked / "an-hour-and-1ns", "b");
  written_at(picked / "an-hour-and-1ns", NOW_NS - HOUR_NS - 1);
  write_file(picked / "ahead", "c");
  written_at(picked / "ahead", NOW_NS + HOUR_NS);
  // An old folder and everything in it stay, and so do an old link and the
  // old file it points at.
  write_file(picked / "folder" / "inside", "d");
  written_at(picked / "folder" / "inside", 0);
  // The folder is dated after the file inside it was created, since creating an entry sets the
  // folder's own write time to now.
  written_at(picked / "folder", 0);
  write_file(tmp / "target", "e");
  written_at(tmp / "target", 0);
  fs::create_symlink(tmp / "target", picked / "link");
  // Following the link here would date the target and leave the link itself new, and its survival
  // would prove nothing.
  written_at(picked / "link", 0);

  // The count is of files removed, here an-hour-and-1ns alone.
  EXPECT_EQ(sweep_picked(picked, NOW_MS, files::system()), 1u);
  EXPECT_EQ(TempDir::names_in(picked),
            (std::vector<std::string>{"ahead", "an-hour", "folder", "link"}));
  EXPECT_EQ(TempDir::names_in(picked / "folder"), std::vector<std::string>{"inside"});
  EXPECT_TRUE(fs::exists(tmp / "target"));
  // A folder that does not exist is no error, just nothing removed.
  EXPECT_EQ(sweep_picked(tmp / "none", NOW_MS, files::system()), 0u);
}

TEST(PickedSweep, RunsAfterEachSaveVideoAndDiscardPicked) {
  Harness h{testing::surface(true)};
  const fs::path picked = h.cache_dir() / "picked";
  // The commands are given no time, so the files are dated against the real clock, with two hours
  // as a wide margin over the limit of one.
  const auto now_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  auto leave_old_and_new = [&] {
    write_file(picked / "old", "o");
    written_at(picked / "old", now_ns - 2 * HOUR_NS);
    write_file(picked / "new", "n");
  };
  // Neither of the two files named below is created, so save_video fails; the old file must go all
  // the same.
  leave_old_and_new();
  const json::Value film(json::Object{{"path", (picked / "gone.mp4").string()},
                                      {"poster", (picked / "gone.jpg").string()}});
  EXPECT_EQ(shown(h.invoke("save_video", json::to_compact(film))),
            "error: The video couldn\u2019t be kept.");
  EXPECT_EQ(TempDir::names_in(picked), std::vector<std::string>{"new"});

  // The first sweep took the old file, so it is put back for the second command.
  leave_old_and_new();
  const json::Value path(json::Object{{"path", (picked / "gone").string()}});
  // Discarding a file that is not there still answers ok, and the sweep still follows.
  EXPECT_EQ(shown(h.invoke("discard_picked", json::to_compact(path))), "ok: null");
  EXPECT_EQ(TempDir::names_in(picked), std::vector<std::string>{"new"});
}

}  // namespace
}  // namespace quarl::videos
