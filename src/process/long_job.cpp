#include "process/long_job.h"

#include <utility>

#include "process/exiting.h"
#include "process/long_jobs.h"

namespace quarl::process {

// Known to the exit before the flag is cleared: an exit whose loop missed
// this run had raised its latch first, and the look below finds it. Should
// a step throw, begin() lowers the under-way flag.
LongJob::Run::Run(Key, LongJobs& jobs, const ExitLatch& latch, LongJob& job, std::string mark)
    : job_(job), jobs_(jobs), mark_(guards::enter(std::move(mark))) {
  jobs_.add(job_);
  job_.cancel.exchange(false, std::memory_order_seq_cst);
  if (exiting(latch)) job_.raise_cancel();
}

LongJob::Run::~Run() {
  jobs_.remove(job_);
  mark_.end();
  job_.under_way.store(false, std::memory_order_release);
}

std::optional<LongJob::Run> LongJob::begin(LongJobs& jobs, const ExitLatch& latch,
                                           std::string mark) {
  if (under_way.exchange(true, std::memory_order_acq_rel)) return std::nullopt;
  try {
    return std::optional<Run>(std::in_place, Run::Key{}, jobs, latch, *this, std::move(mark));
  } catch (...) {
    under_way.store(false, std::memory_order_release);
    throw;
  }
}

}  // namespace quarl::process
