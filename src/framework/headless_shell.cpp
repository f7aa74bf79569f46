/*
 * Jobs wait in a queue guarded by mutex_ and run one at a time on the thread inside run(), with
 * the mutex free so that they can post or quit themselves.
 */
#include "framework/headless_shell.h"

#include <exception>

#include "base/diag.h"

namespace quarl::framework {

HeadlessShell::HeadlessShell(EventSink on_event, std::string page_origin)
    : on_event_(std::move(on_event)), page_origin_(std::move(page_origin)) {}

int HeadlessShell::run(Job ready) {
  ready();
  std::unique_lock lock(mutex_);
  while (true) {
    // Quitting is tested before the queue, so jobs still waiting at quit() are not run.
    wake_.wait(lock, [&] { return quitting_ || !jobs_.empty(); });
    if (quitting_) break;
    Job job = std::move(jobs_.front());
    jobs_.pop_front();
    lock.unlock();
    try {
      job();
    } catch (const std::exception& e) {
      diag(std::string("a job on the event loop failed: ") + e.what());
    }
    // Destroys the job's captures before locking again; a destructor that posts would otherwise
    // block on mutex_.
    job = nullptr;
    lock.lock();
  }
  ended_ = true;
  std::deque<Job> unrun;
  // Swapped out so that the jobs are destroyed without the lock, when ended_ already makes post()
  // refuse.
  unrun.swap(jobs_);
  const int code = code_;
  lock.unlock();
  unrun.clear();  // page calls still queued answer with their dropped error
  return code;
}

void HeadlessShell::quit(int code) {
  {
    std::lock_guard lock(mutex_);
    if (quitting_) return;  // the first code given wins
    quitting_ = true;
    code_ = code;
  }
  wake_.notify_all();
}

bool HeadlessShell::post(Job job) {
  std::unique_lock lock(mutex_);
  if (ended_) {
    lock.unlock();
    return false;
  }
  jobs_.push_back(std::move(job));
  lock.unlock();
  wake_.notify_one();
  return true;
}

void HeadlessShell::deliver(const Event& event) {
  if (on_event_) on_event_(event);
}

}  // namespace quarl::framework
