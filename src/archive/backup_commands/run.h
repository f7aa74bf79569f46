#pragma once
// `backup_run` and the sentences the page shows for the
// writer's failures.

#include <expected>
#include <string>

#include "archive/backup/error.h"
#include "archive/backup/item.h"
#include "archive/backup/request.h"
#include "archive/backup/volumes.h"
#include "archive/backup_commands/state.h"
#include "clock/clock.h"
#include "files/files.h"
#include "library/store/notes_store.h"
#include "process/emit.h"
#include "process/exiting.h"
#include "process/long_jobs.h"
#include "process/paths.h"

namespace quarl::backup_commands {

inline constexpr const char* PROGRESS_EVENT = "backup://progress";

// The sentence for a writer failure: one for a drive that refuses writes
// (denied or read-only), the error's own text for a full drive or a stop,
// "The backup could not be written: " and the text for anything else.
std::string error_sentence(const backup::BackupError& error);

// One backup to the request's drive, as `volumes` finds it: refused at
// once while another runs; `store` held only while the library's files are
// read; the media folders in `data` gathered; the writer run with progress
// to the page through `emit`. Holds the busy mark "backing up" throughout,
// so the exit, which raises `cancel`, waits for the writer to stop.
// `under_way` is lowered however it ends. The writer is timed by `clock`,
// and the media and the drive are read and written through `files`. The run
// is known to `jobs` and looks at `latch`, so the exit stops it.
std::expected<backup::BackupOutcome, std::string> backup_run(
    backup::VolumeSource& volumes, files::Files& files, clock::Clock& clock,
    library::NotesStore& store, paths::Resolved data, process::Emit emit, process::LongJobs& jobs,
    const process::ExitLatch& latch, BackupState& state, backup::BackupRequest request);

}  // namespace quarl::backup_commands
