#pragma once
// The backup's run state: a long job (process/long_job.h) of its own, so
// that it is a state of its own in the registry, whose run takes the mark
// "backing up".

#include "process/long_job.h"

namespace quarl::backup_commands {

struct BackupState : process::LongJob {};

}  // namespace quarl::backup_commands
