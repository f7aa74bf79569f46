#pragma once
// The export's run state: a long job (process/long_job.h) whose run takes
// the mark "exporting"; `cancel` is polled between the archive's steps and
// raised by the cancel command and by the exit.

#include <memory>

#include "clock/clock.h"
#include "files/files.h"
#include "process/long_job.h"

namespace quarl::export_commands {

struct ExportState : process::LongJob {
  // What the export writes and reads through, and what times it; tests
  // bring twins.
  files::Files* files = &files::system();
  std::shared_ptr<clock::Clock> clock = clock::system_shared();
};

}  // namespace quarl::export_commands
