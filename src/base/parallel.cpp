/*
 * Shares a range of indexes among threads through one atomic block counter: each thread claims the
 * next block until none is left or a step has thrown. The caller works too, then joins its
 * helpers, so the locals they use by reference outlive them.
 */
#include "base/parallel.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace quarl::base {

std::size_t threads_for(std::size_t cap) {
  // May be 0 when the count is unknown; the floor below makes that 1.
  const std::size_t there = std::thread::hardware_concurrency();
  return std::max<std::size_t>(1, std::min(cap, there));
}

void for_each_index(std::size_t count, std::size_t threads, std::size_t block,
                    const std::function<void(std::size_t)>& step) {
  block = std::max<std::size_t>(block, 1);
  // Rounds up without a sum that could overflow: 10 indexes in blocks of 4 make 3 blocks, the last
  // of 2.
  const std::size_t blocks = count / block + (count % block != 0 ? 1 : 0);
  threads = std::clamp<std::size_t>(threads, 1, std::max<std::size_t>(blocks, 1));

  std::atomic<std::size_t> next{0};
  std::atomic<bool> stop{false};
  std::mutex thrown_mu;
  std::exception_ptr thrown;
  auto run = [&] {
    try {
      while (!stop.load(std::memory_order_relaxed)) {
        const std::size_t b = next.fetch_add(1, std::memory_order_relaxed);
        if (b >= blocks) return;
        const std::size_t end = std::min(count, (b + 1) * block);
        for (std::size_t i = b * block; i < end; ++i) step(i);
      }
    } catch (...) {
      // Caught here because an exception leaving a helper thread's function would end the process.
      std::lock_guard lock(thrown_mu);
      if (!thrown) thrown = std::current_exception();
      stop.store(true, std::memory_order_relaxed);
    }
  };

  std::vector<std::thread> helpers;
  helpers.reserve(threads - 1);
  for (std::size_t t = 1; t < threads; ++t) {
    try {
      helpers.emplace_back(run);
    } catch (const std::system_error&) {
      break;  // the threads already started and the caller share it all
    }
  }
  run();
  for (std::thread& h : helpers) h.join();
  if (thrown) std::rethrow_exception(thrown);
}

}  // namespace quarl::base
