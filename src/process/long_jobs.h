#pragma once
// The long jobs under way, one list for the application, which setup
// registers among its states: each run of a long job (long_job.h) is in it
// from its start to its end, so the exit cancels every one in one loop,
// without knowing which subsystems have jobs.

#include <vector>

#include "base/mutex.h"
#include "base/thread_annotations.h"
#include "framework/app.h"

namespace quarl::process {

struct LongJob;

class LongJobs {
 public:
  void add(LongJob& job);
  void remove(LongJob& job);
  // Raises the cancel flag of every job under way.
  void cancel_all();

 private:
  base::Mutex mutex_;
  std::vector<LongJob*> under_way_ GUARDED_BY(mutex_);
};

// Raises the cancel flag of every long job under way; nothing when none is.
void cancel_long_jobs(const framework::App& app);

}  // namespace quarl::process
