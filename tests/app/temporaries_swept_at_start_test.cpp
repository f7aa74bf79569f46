// A process killed while it wrote one of the data folder's own files (the
// library's root, the Notion or Slack store, the update state, the jobs'
// configuration) leaves that write's temporary file. The next start removes
// the ones a kill left, and keeps one young enough to be a write under way.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "framework/testing/harness.h"
#include "support/application.h"
#include "support/temp_dir.h"

namespace quarl::app {
namespace {

namespace fs = std::filesystem;
using framework::testing::Harness;
using quarl::testing::write_file;

const std::string STALE_LEFTOVER = ".0123456789abcdef0123456789abcdef.tmp";
const std::string WRITE_UNDER_WAY = ".fedcba9876543210fedcba9876543210.tmp";

TEST(TemporariesSweptAtStart, StaleOnesInTheDataFolderGoAndAWriteUnderWayStays) {
  quarl::testing::TempDir tmp;
  const fs::path data = tmp / "data" / "com.orvenworks.quarl";
  const auto an_hour_ago = fs::file_time_type::clock::now() - std::chrono::hours(1);
  for (const fs::path& folder : {data, data / "ota", data / "jobs", data / "index"}) {
    write_file(folder / STALE_LEFTOVER, "{\"half\":");
    fs::last_write_time(folder / STALE_LEFTOVER, an_hour_ago);
    write_file(folder / WRITE_UNDER_WAY, "{\"under way\":");
  }
  // Not a temporary name: a file of the person's, however old.
  write_file(data / ".notes.tmp", "mine");
  fs::last_write_time(data / ".notes.tmp", an_hour_ago);

  auto b = quarl::testing::assembled();
  b.paths(quarl::testing::resolver_over(tmp / "data", tmp / "cache"));
  Harness h(std::move(b));
  ASSERT_FALSE(h.startup_failure()) << *h.startup_failure();

  for (const fs::path& folder : {data, data / "ota", data / "jobs"}) {
    EXPECT_FALSE(fs::exists(folder / STALE_LEFTOVER)) << folder;
    EXPECT_TRUE(fs::exists(folder / WRITE_UNDER_WAY)) << folder;
  }
  EXPECT_TRUE(fs::exists(data / ".notes.tmp"));
  // The sweep goes no deeper than the folders it names.
  EXPECT_TRUE(fs::exists(data / "index" / STALE_LEFTOVER));
}

}  // namespace
}  // namespace quarl::app
