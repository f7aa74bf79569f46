// Kills a process in the middle of keeping a capture's take over the take
// it kept before, over and over, and checks after each kill that the take
// is the last one answered or the one under way, whole: never missing,
// empty, short or with a header that counts nothing.
//
// QUARL_TAKE_KILLS sets the number of kills (30). The seed is printed;
// QUARL_TAKE_SEED=<seed> runs the same choices again (where each kill lands
// still depends on timing).

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "reliability/take_scenario.h"
#include "support/temp_dir.h"

extern char** environ;

namespace quarl::take_kill {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::uint64_t env_number(const char* name, std::uint64_t fallback) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0' ? std::strtoull(v, nullptr, 10) : fallback;
}

struct Child {
  pid_t pid = -1;
  int reports = -1;
  std::string pending;

  std::optional<std::string> next_line(std::chrono::milliseconds wait) {
    for (;;) {
      if (auto nl = pending.find('\n'); nl != std::string::npos) {
        std::string line = pending.substr(0, nl);
        pending.erase(0, nl + 1);
        return line;
      }
      pollfd p{reports, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(wait.count())) <= 0) return std::nullopt;
      char buf[256];
      const ssize_t n = ::read(reports, buf, sizeof buf);
      if (n <= 0) return std::nullopt;
      pending.append(buf, static_cast<std::size_t>(n));
    }
  }

  int reap() {
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::close(reports);
    return status;
  }
};

// The child, its harness folders under `tmp`, so that a killed one's are
// removed with the test's.
Child start_child(const fs::path& tmp) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  std::vector<std::string> args = {QUARL_TAKE_CHILD};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env = {"TMPDIR=" + tmp.string()};
  for (char** e = environ; *e != nullptr; ++e) {
    if (!std::string_view(*e).starts_with("TMPDIR=")) env.emplace_back(*e);
  }
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  Child child;
  const int spawned =
      ::posix_spawn(&child.pid, QUARL_TAKE_CHILD, &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  if (spawned != 0) throw std::runtime_error("cannot start " + std::string(QUARL_TAKE_CHILD));
  child.reports = fds[0];
  return child;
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
    Child child = start_child(scratch.path());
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
    Child child = start_child(scratch.path());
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
