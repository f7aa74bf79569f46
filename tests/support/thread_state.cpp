#include "support/thread_state.h"

#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "framework/testing/waits.h"

namespace quarl::testing {
namespace {

// The state letter of a thread, after the last ")" of its stat line (the
// name before it may hold anything); 0 when it is gone.
char state_of(pid_t tid) {
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/stat");
  if (!in) return 0;
  const std::string line((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto close = line.rfind(')');
  if (close == std::string::npos || close + 2 >= line.size()) return 0;
  return line[close + 2];
}

}  // namespace

pid_t this_thread_id() { return ::gettid(); }

bool wait_until_asleep(pid_t tid) {
  const auto until = std::chrono::steady_clock::now() + framework::testing::TEST_WAIT;
  while (std::chrono::steady_clock::now() < until) {
    const char state = state_of(tid);
    if (state == 'S') return true;
    if (state == 0) return false;
    std::this_thread::yield();
  }
  return false;
}

}  // namespace quarl::testing
