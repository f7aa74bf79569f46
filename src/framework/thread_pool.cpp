#include "framework/thread_pool.h"

#include <exception>
#include <system_error>

#include "base/diag.h"
#include "framework/thread_name.h"

namespace quarl::framework {

// What the threads hold on to, so a thread left running after shutdown
// never touches a destroyed pool.
struct ThreadPool::Shared {
  std::string thread_name;
  std::size_t max_threads;
  std::mutex mutex;
  std::condition_variable wake;   // a job was queued, or the pool stops
  std::condition_variable ended;  // a thread left its loop
  std::deque<Job> queue;
  std::size_t idle = 0;   // threads waiting for a job
  std::size_t alive = 0;  // threads inside their loop
  bool stopping = false;
};

namespace {
// The pool the calling thread belongs to, so a pool shut down from one of
// its own jobs neither joins nor waits for that thread.
thread_local const void* current_pool = nullptr;
}  // namespace

ThreadPool::ThreadPool(std::string thread_name, std::size_t max_threads)
    : shared_(std::make_shared<Shared>()) {
  shared_->thread_name = std::move(thread_name);
  shared_->max_threads = max_threads == 0 ? 1 : max_threads;
}

ThreadPool::~ThreadPool() { shutdown(std::chrono::steady_clock::now()); }

bool ThreadPool::submit(Job job) {
  std::unique_lock lock(shared_->mutex);
  if (shared_->stopping) {
    lock.unlock();
    return false;  // `job` is destroyed here, outside the lock
  }
  shared_->queue.push_back(std::move(job));
  if (shared_->queue.size() > shared_->idle && threads_.size() < shared_->max_threads) {
    try {
      threads_.emplace_back([shared = shared_] { work(shared); });
      ++shared_->alive;
      return true;
    } catch (const std::system_error& e) {
      diag("could not start a " + shared_->thread_name + " thread: " + e.what());
      if (threads_.empty()) {
        Job lost = std::move(shared_->queue.back());
        shared_->queue.pop_back();
        lock.unlock();
        return false;
      }
    }
  }
  shared_->wake.notify_one();
  return true;
}

void ThreadPool::work(const std::shared_ptr<Shared>& shared) {
  name_this_thread(shared->thread_name);
  current_pool = shared.get();
  std::unique_lock lock(shared->mutex);
  while (true) {
    ++shared->idle;
    shared->wake.wait(lock, [&] { return shared->stopping || !shared->queue.empty(); });
    --shared->idle;
    if (shared->stopping) break;
    Job job = std::move(shared->queue.front());
    shared->queue.pop_front();
    lock.unlock();
    try {
      job();
    } catch (const std::exception& e) {
      diag("a job on " + shared->thread_name + " failed: " + e.what());
    } catch (...) {
      diag("a job on " + shared->thread_name + " failed");
    }
    job = nullptr;  // what it captured goes before the lock is taken again
    lock.lock();
  }
  --shared->alive;
  shared->ended.notify_all();
}

bool ThreadPool::shutdown(std::chrono::steady_clock::time_point deadline) {
  std::deque<Job> unrun;
  std::vector<std::thread> threads;
  bool all_ended;
  {
    std::unique_lock lock(shared_->mutex);
    shared_->stopping = true;
    unrun.swap(shared_->queue);
    threads.swap(threads_);
    shared_->wake.notify_all();
  }
  unrun.clear();  // their replies answer now, outside the lock
  {
    std::unique_lock lock(shared_->mutex);
    const std::size_t self = current_pool == shared_.get() ? 1 : 0;
    all_ended = shared_->ended.wait_until(lock, deadline, [&] { return shared_->alive <= self; });
  }
  for (auto& t : threads) {
    if (all_ended && t.get_id() != std::this_thread::get_id()) {
      t.join();
    } else {
      t.detach();
    }
  }
  return all_ended;
}

}  // namespace quarl::framework
