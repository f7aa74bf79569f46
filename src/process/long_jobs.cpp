/*
 * Keeps plain pointers to the running jobs under one mutex; it owns none of them.
 */
#include "process/long_jobs.h"

#include <algorithm>

#include "process/long_job.h"

namespace quarl::process {

void LongJobs::add(LongJob& job) {
  base::MutexLock lock(mutex_);
  under_way_.push_back(&job);
}

void LongJobs::remove(LongJob& job) {
  base::MutexLock lock(mutex_);
  std::erase(under_way_, &job);
}

void LongJobs::cancel_all() {
  // Held through the loop, so a run that is ending waits in remove() and its job's pointer stays
  // valid.
  base::MutexLock lock(mutex_);
  for (auto* job : under_way_) job->raise_cancel();
}

void cancel_long_jobs(const framework::App& app) {
  if (auto* jobs = app.state<LongJobs>()) jobs->cancel_all();
}

}  // namespace quarl::process
