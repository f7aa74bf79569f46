#pragma once
// The logic of `backup_run` and the sentences the page shows for the
// writer's failures.

#include <expected>
#include <string>

#include "archive/backup/error.h"
#include "archive/backup/item.h"
#include "archive/backup/request.h"
#include "clock/clock.h"
#include "archive/export_commands/state.h"
#include "framework/app.h"

namespace quarl::backup {

inline constexpr const char* PROGRESS_EVENT = "backup://progress";

// The sentence for a writer failure: one for a drive that refuses writes
// (denied or read-only), the error's own text for a full drive or a stop,
// "The backup could not be written: " and the text for anything else.
std::string error_sentence(const BackupError& error);

// One backup to the request's drive: refused at once while another runs;
// the notes store held only while the library's files are read; the media
// folders gathered; the writer run with progress to the page. Holds the
// busy mark "backing up" throughout, so the exit, which raises `cancel`,
// waits for the writer to stop. `under_way` is lowered however it ends.
std::expected<BackupOutcome, std::string> run(const framework::App& app,
                                              export_commands::BackupState& state,
                                              const BackupRequest& request,
                                              clock::Clock& clock = clock::system());

}  // namespace quarl::backup
