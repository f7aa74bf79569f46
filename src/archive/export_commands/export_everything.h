#pragma once
// The export of everything as one ZIP archive at a place the user chooses:
// the save dialog, the checks of the request, the sources and the archive
// writer. The archive is written to a temporary file beside the chosen
// place and renamed over it only once whole and flushed, so the place holds
// a whole archive or what it held before, a kill half-way included.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "archive/export/reports.h"
#include "archive/export_commands/request.h"
#include "archive/export_commands/state.h"
#include "clock/clock.h"
#include "files/files.h"
#include "framework/plugins.h"
#include "library/store/notes_store.h"
#include "process/emit.h"
#include "process/exiting.h"
#include "process/long_jobs.h"
#include "process/paths.h"

namespace quarl::export_commands {

inline constexpr std::string_view ALREADY_UNDER_WAY = "An export is already under way.";
inline constexpr std::string_view ONLY_ANDROID = "Only the Android app exports through its picker.";

// The body of `export_save`: the outcome, none when the dialog was closed,
// or one sentence; the outcome names the file chosen at the dialog. The
// archive is written and the sources read through `files`; its own time is
// read from `clock` once, as the dialog is confirmed, and the clock paces
// the progress too. The sources are the library `store` holds and the
// media folders in `data`. The run is known to `jobs` and looks at
// `latch`, so the exit stops it. The save dialog is shown through
// `dialogs`; without them it is not available.
std::expected<std::optional<export_::ExportOutcome>, std::string> export_everything(
    framework::Dialogs* dialogs, files::Files& files, clock::Clock& clock,
    library::NotesStore& store, paths::Resolved data, process::Emit emit, process::LongJobs& jobs,
    const process::ExitLatch& latch, ExportState& state, ExportRequest request);

// The body of `export_fd`: this platform hands the export no open file.
std::expected<void, std::string> export_fd(ExportRequest request, std::int32_t fd);

// Raises the cancel flag, whether or not a run is under way; a flag raised
// with nothing running stays raised until the next run clears it as it
// starts.
void export_cancel(ExportState& state);

}  // namespace quarl::export_commands
