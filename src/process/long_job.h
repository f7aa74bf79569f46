#pragma once
// One long job of the application that runs at most once at a time and
// stops at a cancel flag (an export, a backup). A run is taken with begin():
// it is refused while another run of the same job is under way; it holds
// the job's busy mark, so the exit's wait sees it; it clears the cancel flag
// and raises it again at once when the exit has begun, since an exit that
// raised the flag just before would be undone by the clearing; and it is
// known to the application's long jobs (long_jobs.h) while it lasts, so the
// exit cancels it with every other. When the run ends, by any way out, a
// throw included, the under-way flag is lowered again.
//
// The flags are plain atomics, free of locks, so the job's writer polls
// `cancel` itself and a command may read `under_way`. `cancel` is cleared
// and raised sequentially consistent, as the exit's latch is raised and read
// (exiting.h): either a starting run sees the latch, or the exit's raising
// comes after the run's clearing.

#include <atomic>
#include <optional>
#include <string>

#include "process/guards.h"

namespace quarl::process {

class LongJobs;
struct ExitLatch;

struct LongJob {
  std::atomic<bool> under_way{false};
  std::atomic<bool> cancel{false};

  // One run, from begin() to its end; neither copied nor moved, so it ends
  // where it was taken, before its application goes.
  class [[nodiscard]] Run {
    struct Key {};

   public:
    Run(Key, LongJobs& jobs, const ExitLatch& latch, LongJob& job, std::string mark);
    ~Run();
    Run(const Run&) = delete;
    Run& operator=(const Run&) = delete;

   private:
    friend struct LongJob;
    LongJob& job_;
    LongJobs& jobs_;
    guards::Mark mark_;
  };

  // A run holding the busy mark `mark`, or none while one is under way. It
  // is known to `jobs` while it lasts and looks at `latch` as it starts.
  [[nodiscard]] std::optional<Run> begin(LongJobs& jobs, const ExitLatch& latch, std::string mark);

  // Raises the cancel flag, whether or not a run is under way; raised with
  // nothing running, it stays raised until the next run clears it.
  void raise_cancel() { cancel.exchange(true, std::memory_order_seq_cst); }
};

}  // namespace quarl::process
