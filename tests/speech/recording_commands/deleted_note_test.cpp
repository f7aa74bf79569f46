// What speech keeps for a deleted note goes with it: the take first, then
// the job's files under the job files' lock, each failure passed over.
#include "speech/recording_commands/deleted_note.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "framework/testing/waits.h"
#include "speech/recording_commands/job_files_lock.h"
#include "support/faulty_files.h"
#include "support/temp_dir.h"

namespace quarl::recording_commands {
namespace {

namespace fs = std::filesystem;
using quarl::testing::TempDir;
using quarl::testing::write_file;

struct DeletedNoteFiles : ::testing::Test {
  TempDir tmp;
  fs::path recordings = tmp / "recordings";
  fs::path jobs = tmp / "jobs";

  DeletedNoteFiles() {
    for (const fs::path& p :
         {recordings / "n1.wav", recordings / "n2.wav", jobs / "n1.progress", jobs / "n1.json",
          jobs / "n2.json", recordings / "a.b.wav", jobs / "a.b.json"}) {
      write_file(p, "x");
    }
  }
  // Recordings come first, then the jobs names under a "jobs/" prefix, so expected lists must
  // follow that order.
  std::vector<std::string> left() const {
    auto names = TempDir::names_in(recordings);
    for (auto& n : TempDir::names_in(jobs)) names.push_back("jobs/" + n);
    return names;
  }
};

TEST_F(DeletedNoteFiles, TheTakeAndTheJobFilesOfThatIdAloneGo) {
  const std::vector<std::string> others = {"a.b.wav", "n2.wav", "jobs/a.b.json", "jobs/n2.json"};
  struct Case {
    const char* what;
    bool with_recordings, with_jobs;
    std::vector<std::string> left;
  };
  const Case cases[] = {
      {"both folders", true, true, others},
      {"no recordings folder",
       false,
       true,
       {"a.b.wav", "n1.wav", "n2.wav", "jobs/a.b.json", "jobs/n2.json"}},
      {"no jobs folder",
       true,
       false,
       {"a.b.wav", "n2.wav", "jobs/a.b.json", "jobs/n1.json", "jobs/n1.progress", "jobs/n2.json"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The case before has removed some or all of n1's files, so they are laid again; otherwise a
    // skipped folder would look the same as an emptied one.
    write_file(recordings / "n1.wav", "x");
    write_file(jobs / "n1.progress", "x");
    write_file(jobs / "n1.json", "x");
    remove_note_files(c.with_recordings ? std::optional(recordings) : std::nullopt,
                      c.with_jobs ? std::optional(jobs) : std::nullopt, "n1", files::system());
    EXPECT_EQ(left(), c.left);
  }
  // An id that is no file name names nothing.
  const auto before = left();
  // Files named a.b exist in both folders, and ../jobs/n2 would resolve from the jobs folder to
  // the real n2.json, so an unchanged listing shows the ids were refused, not merely unmatched.
  remove_note_files(recordings, jobs, "a.b", files::system());
  remove_note_files(recordings, jobs, "../jobs/n2", files::system());
  EXPECT_EQ(left(), before);
}

TEST_F(DeletedNoteFiles, ATakeThatCannotBeRemovedStopsNothingElse) {
  quarl::testing::FaultyFiles faulty;
  // The take is removed first, so the first remove to fail is that of n1.wav: it stays while both
  // job files go.
  faulty.fail_nth(quarl::testing::Op::remove, 1);
  remove_note_files(recordings, jobs, "n1", faulty);
  EXPECT_FALSE(faulty.fault_pending());
  EXPECT_EQ(left(), (std::vector<std::string>{"a.b.wav", "n1.wav", "n2.wav", "jobs/a.b.json",
                                              "jobs/n2.json"}));
}

TEST_F(DeletedNoteFiles, TheJobFilesWaitForTheirLockAndTheTakeDoesNot) {
  // Taken before the thread starts, so the removal cannot reach the job files ahead of the test.
  std::unique_lock held(job_files_lock());
  std::thread removal([&] { remove_note_files(recordings, jobs, "n1", files::system()); });
  // The deadline turns a removal that wrongly waits for the lock before taking the recording into
  // a failed expectation instead of an endless loop.
  const auto until = std::chrono::steady_clock::now() + framework::testing::TEST_WAIT;
  while (fs::exists(recordings / "n1.wav") && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_FALSE(fs::exists(recordings / "n1.wav"));
  // Gives the removal time to reach the job files. A slow thread cannot fail the two checks below,
  // since the lock is still held.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_TRUE(fs::exists(jobs / "n1.progress"));
  EXPECT_TRUE(fs::exists(jobs / "n1.json"));
  // Must come before the join: the removal needs this lock to finish, so joining first would
  // deadlock.
  held.unlock();
  removal.join();
  EXPECT_FALSE(fs::exists(jobs / "n1.progress"));
  EXPECT_FALSE(fs::exists(jobs / "n1.json"));
}

}  // namespace
}  // namespace quarl::recording_commands
