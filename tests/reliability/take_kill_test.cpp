// Kills a process in the middle of keeping a capture's take over the take
// it kept before, over and over, and checks after each kill that the take
// is the last one answered or the one under way, whole: never missing,
// empty, short or with a header that counts nothing.
//
// QUARL_TAKE_KILLS sets the number of kills (30). The seed is printed;
// QUARL_TAKE_SEED=<seed> runs the same choices again (where each kill lands
// still depends on timing).

#include <signal.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <thread>

#include "reliability/child_process.h"
#include "reliability/take_scenario.h"
#include "support/temp_dir.h"

namespace quarl::take_kill {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

using reliability::env_number;

using reliability::ChildProcess;

ChildProcess start_child(const fs::path& tmp) {
  return reliability::start_child_process({QUARL_TAKE_CHILD}, tmp);
}

TEST(TakeKill, AKilledCaptureStopLeavesTheOldTakeOrTheNewOneWhole) {
  const std::uint64_t seed = env_number("QUARL_TAKE_SEED", std::random_device{}());
  const int kills = static_cast<int>(env_number("QUARL_TAKE_KILLS", 30));
  std::printf("take kill test: seed %llu, %d kills (QUARL_TAKE_SEED=%llu replays it)\n",
              static_cast<unsigned long long>(seed), kills, static_cast<unsigned long long>(seed));
  std::fflush(stdout);
  std::mt19937_64 rng(seed);
  testing::TempDir scratch;

  // How long a few takes take here, so the kills land across them.
  Clock::duration three_takes{};
  {
    ChildProcess child = start_child(scratch.path());
    auto ready = child.next_line(std::chrono::seconds(120));
    ASSERT_TRUE(ready && ready->starts_with("ready ")) << ready.value_or("nothing");
    const auto started = Clock::now();
    for (int v = 0; v < 3; ++v) {
      ASSERT_EQ(child.next_line(std::chrono::seconds(120)), std::to_string(v));
    }
    three_takes = Clock::now() - started;
    ::kill(child.pid, SIGKILL);
    child.reap();
  }

  int over_a_take = 0;
  for (int i = 0; i < kills && !::testing::Test::HasFailure(); ++i) {
    const std::string context =
        "kill " + std::to_string(i + 1) + " of seed " + std::to_string(seed) + ": ";
    ChildProcess child = start_child(scratch.path());
    auto ready = child.next_line(std::chrono::seconds(120));
    ASSERT_TRUE(ready && ready->starts_with("ready ")) << context << ready.value_or("nothing");
    const fs::path take = fs::path(ready->substr(6)) / "take.wav";
    const auto delay = std::chrono::duration_cast<std::chrono::microseconds>(three_takes) *
                       static_cast<long>(rng() % 2000) / 1000;
    std::this_thread::sleep_for(delay);
    ::kill(child.pid, SIGKILL);
    int answered = -1;
    while (auto line = child.next_line(std::chrono::milliseconds(0))) answered = std::stoi(*line);
    const int status = child.reap();
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
        << context << "the child ended before it was killed (status " << status << ")";

    if (!fs::exists(take)) {
      EXPECT_EQ(answered, -1) << context << "an answered take is gone";
      continue;
    }
    const std::string held = testing::read_file(take);
    if (answered >= 0) ++over_a_take;
    const bool last = answered >= 0 && held == take_of(answered);
    const bool next = held == take_of(answered + 1);
    EXPECT_TRUE(last || next) << context << "the take holds " << held.size()
                              << " bytes, neither version " << answered << " nor the next";
  }
  // The kills must have landed over an earlier take for the test to mean
  // anything.
  EXPECT_GT(over_a_take, 0);
  std::printf("take kill test: %d kills, %d over an earlier take\n", kills, over_a_take);
}

}  // namespace
}  // namespace quarl::take_kill
