#pragma once
// The export's run state; its flags serve the backup's too
// (archive/backup_commands/state.h). `under_way` is set when a run
// starts (a second run is refused while it is set) and cleared at its end;
// `cancel` is cleared when a run starts, polled between its steps and raised
// by the cancel command. One byte each, free of locks.

#include <atomic>
#include <memory>

#include "clock/clock.h"
#include "files/files.h"

namespace quarl::export_commands {

struct RunFlags {
  std::atomic<bool> under_way{false};
  std::atomic<bool> cancel{false};
};

struct ExportState : RunFlags {
  // What the export writes and reads through, and what times it; tests
  // bring twins.
  files::Files* files = &files::system();
  std::shared_ptr<clock::Clock> clock = clock::system_shared();
};

}  // namespace quarl::export_commands
