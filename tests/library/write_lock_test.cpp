/*
 * Takes the write lock from one thread and then from a second to pin three rules: the holder may
 * lock again, others wait until its outermost guard goes, and moving a guard hands over its one
 * release.
 */
#include "library/write_lock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>

namespace quarl::library {
namespace {

TEST(WriteLock, ReentersOnOneThreadAndExcludesAnotherUntilTheOutermostGuardGoes) {
  std::atomic<bool> other_holds{false};
  // Declared outside the guarded block so that the join comes after the outer guard is gone;
  // joining while holding the lock would deadlock.
  std::thread other;
  {
    WriteGuard outer = write_lock();
    {
      WriteGuard inner = write_lock();  // would deadlock if it locked again
      EXPECT_EQ(write_lock_depth(), 2u);
      other = std::thread([&] {
        EXPECT_EQ(write_lock_depth(), 0u);  // the depth is per thread
        WriteGuard g = write_lock();
        other_holds = true;
      });
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      EXPECT_FALSE(other_holds);
    }
    EXPECT_EQ(write_lock_depth(), 1u);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(other_holds);  // the inner guard did not unlock
  }
  other.join();
  EXPECT_TRUE(other_holds);
  EXPECT_EQ(write_lock_depth(), 0u);
}

TEST(WriteLock, AMovedGuardReleasesOnce) {
  {
    std::optional<WriteGuard> kept;
    {
      WriteGuard g = write_lock();
      // The moved-from g dies at the next brace, yet the depth must stay 1 because kept now owns
      // the release.
      kept.emplace(std::move(g));
    }
    EXPECT_EQ(write_lock_depth(), 1u);
  }
  EXPECT_EQ(write_lock_depth(), 0u);
  std::thread([] { WriteGuard g = write_lock(); }).join();  // free again
}

}  // namespace
}  // namespace quarl::library
