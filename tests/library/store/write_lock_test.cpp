#include "library/store/write_lock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <optional>
#include <thread>

#include "support/thread_state.h"

namespace quarl::library {
namespace {

// The other thread is seen asleep in write_lock before and after the inner
// guard goes: had that guard let the lock go, the thread would have been
// woken, and would be runnable (and then holding the lock), not asleep.
TEST(WriteLock, ReentersOnOneThreadAndExcludesAnotherUntilTheOutermostGuardGoes) {
  std::atomic<pid_t> other_id{0};
  std::latch named{1};
  std::atomic<bool> other_holds{false};
  std::atomic<bool> outer_going{false};
  bool took_it_after_the_outer = false;
  std::thread other;
  {
    WriteGuard outer = write_lock();
    {
      WriteGuard inner = write_lock();  // would deadlock if it locked again
      EXPECT_EQ(write_lock_depth(), 2u);
      other = std::thread([&] {
        EXPECT_EQ(write_lock_depth(), 0u);  // the depth is per thread
        other_id = testing::this_thread_id();
        named.count_down();
        WriteGuard g = write_lock();
        other_holds = true;
        took_it_after_the_outer = outer_going;
      });
      named.wait();
      EXPECT_TRUE(testing::wait_until_asleep(other_id));
      EXPECT_FALSE(other_holds);
    }
    EXPECT_EQ(write_lock_depth(), 1u);
    EXPECT_TRUE(testing::wait_until_asleep(other_id));
    EXPECT_FALSE(other_holds);  // the inner guard did not unlock
    outer_going = true;
  }
  other.join();
  EXPECT_TRUE(other_holds);
  EXPECT_TRUE(took_it_after_the_outer);
  EXPECT_EQ(write_lock_depth(), 0u);
}

TEST(WriteLock, AMovedGuardReleasesOnce) {
  {
    std::optional<WriteGuard> kept;
    {
      WriteGuard g = write_lock();
      kept.emplace(std::move(g));
    }
    EXPECT_EQ(write_lock_depth(), 1u);
  }
  EXPECT_EQ(write_lock_depth(), 0u);
  std::thread([] { WriteGuard g = write_lock(); }).join();  // free again
}

}  // namespace
}  // namespace quarl::library
