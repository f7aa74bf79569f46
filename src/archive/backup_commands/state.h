#pragma once
// The backup's run state: the flags it shares with the export's, in a type
// of its own so that each is a state of its own in the registry.

#include <memory>

#include "archive/export_commands/state.h"
#include "clock/clock.h"
#include "files/files.h"

namespace quarl::backup_commands {

struct BackupState : export_commands::RunFlags {
  // What times the writer, and what a run reads the media and writes the
  // drive through; tests bring twins.
  std::shared_ptr<clock::Clock> clock = clock::system_shared();
  files::Files* files = &files::system();
};

}  // namespace quarl::backup_commands
