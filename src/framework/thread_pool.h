#pragma once
// A pool of named threads that grows to meet the work. Jobs may block for
// as long as they need (a dialog, a download, a whole export), so a job is
// never kept waiting by other jobs while the pool is below its limit; above
// it, jobs wait their turn in order. Threads, once started, stay until the
// pool shuts down. The runtime is made of two of these.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quarl::framework {

class ThreadPool {
 public:
  using Job = std::move_only_function<void()>;

  ThreadPool(std::string thread_name, std::size_t max_threads);
  ~ThreadPool();  // shuts down with no time to spare
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  // Queues `job`. Answers false, and destroys the job unrun, once the pool is
  // shutting down. A job that throws is logged; the pool carries on.
  bool submit(Job job);

  // Takes no more jobs, destroys the queued ones unrun, and waits until the
  // running ones have ended or `deadline` has passed. Answers whether every
  // thread ended; threads still busy are left to finish on their own.
  bool shutdown(std::chrono::steady_clock::time_point deadline);

 private:
  struct Shared;
  static void work(const std::shared_ptr<Shared>& shared);

  std::shared_ptr<Shared> shared_;
  std::vector<std::thread> threads_;  // guarded by shared_->mutex
};

}  // namespace quarl::framework
