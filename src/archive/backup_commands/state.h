#pragma once
// The backup's run state: a long job (process/long_job.h) of its own, so
// that it is a state of its own in the registry, whose run takes the mark
// "backing up".

#include <memory>

#include "clock/clock.h"
#include "files/files.h"
#include "process/long_job.h"

namespace quarl::backup_commands {

struct BackupState : process::LongJob {
  // What times the writer, and what a run reads the media and writes the
  // drive through; tests bring twins.
  std::shared_ptr<clock::Clock> clock = clock::system_shared();
  files::Files* files = &files::system();
};

}  // namespace quarl::backup_commands
