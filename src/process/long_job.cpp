#include "process/long_job.h"

#include <utility>

#include "process/exiting.h"
#include "process/long_jobs.h"

namespace quarl::process {

// Known to the exit before the flag is cleared: an exit whose loop missed
// this run had raised its latch first, and the look below finds it. Should
// a step throw, begin() lowers the under-way flag.
LongJob::Run::Run(Key, const framework::App& app, LongJob& job, std::string mark)
    : job_(job), jobs_(long_jobs(app)), mark_(guards::enter(std::move(mark))) {
  jobs_.add(job_);
  job_.cancel.exchange(false, std::memory_order_seq_cst);
  if (exiting(app)) job_.raise_cancel();
}

LongJob::Run::~Run() {
  jobs_.remove(job_);
  mark_.end();
  job_.under_way.store(false, std::memory_order_release);
}

std::optional<LongJob::Run> LongJob::begin(const framework::App& app, std::string mark) {
  if (under_way.exchange(true, std::memory_order_acq_rel)) return std::nullopt;
  try {
    return std::optional<Run>(std::in_place, Run::Key{}, app, *this, std::move(mark));
  } catch (...) {
    under_way.store(false, std::memory_order_release);
    throw;
  }
}

}  // namespace quarl::process
