#pragma once
// The export's and the backup's run flags. `under_way` is set when a run
// starts (a second run is refused while it is set) and cleared at its end;
// `cancel` is cleared when a run starts, polled between its steps and raised
// by the cancel command. One byte each, free of locks.

#include <atomic>

namespace quarl::export_commands {

struct RunFlags {
  std::atomic<bool> under_way{false};
  std::atomic<bool> cancel{false};
};

// Two types, so that each is a state of its own in the registry.
struct ExportState : RunFlags {};
struct BackupState : RunFlags {};

}  // namespace quarl::export_commands
