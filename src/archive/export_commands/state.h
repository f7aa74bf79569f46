#pragma once
// The export's run state: a long job (process/long_job.h) whose run takes
// the mark "exporting"; `cancel` is polled between the archive's steps and
// raised by the cancel command and by the exit.

#include "process/long_job.h"

namespace quarl::export_commands {

struct ExportState : process::LongJob {};

}  // namespace quarl::export_commands
