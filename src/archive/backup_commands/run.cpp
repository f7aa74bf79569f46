/*
 * Runs one backup from request to outcome: it claims the run, finds the drive, reads the library's
 * files, gathers the media and hands the lot to the writer. Each step that fails ends the run with
 * a sentence, and nothing is written to the drive before the writer starts.
 */
#include "archive/backup_commands/run.h"

#include "archive/backup/writer.h"
#include "archive/backup_commands/drives.h"
#include "base/product.h"
#include "json/json.h"

namespace quarl::backup_commands {

using backup::BackupError;
using backup::BackupOutcome;
using backup::BackupProgress;
using backup::ErrorKind;

std::string error_sentence(const BackupError& error) {
  switch (error.kind) {
    case ErrorKind::permission_denied:
    case ErrorKind::read_only:
      // The error's own text is dropped here, since both kinds get the same advice.
      return std::string(base::PRODUCT_NAME) +
             " can’t write to that drive. It may be locked or read-only.";
    case ErrorKind::storage_full:
    case ErrorKind::interrupted: return error.text;
    default: return "The backup could not be written: " + error.text;
  }
}

std::expected<BackupOutcome, std::string> backup_run(
    backup::VolumeSource& volumes, files::Files& files, clock::Clock& clock,
    library::NotesStore& store, paths::Resolved data, process::Emit emit, process::LongJobs& jobs,
    const process::ExitLatch& latch, BackupState& state, backup::BackupRequest request) {
  // Kept in a local to the end of the function, so every early return below also ends the run.
  const auto run = state.begin(jobs, latch, "backing up");
  if (!run) return std::unexpected("A backup is already under way.");

  auto target = target_for(volumes, request.drive, request.tree, files);
  if (!target) return std::unexpected(target.error());

  std::vector<std::pair<std::string, std::string>> library_files;
  {
    // The hold ends with this block, so the store is free again before the slow gathering and
    // copying.
    auto held = store.hold();
    auto all = held->all_files();
    if (!all) return std::unexpected("The notes could not be read: " + all.error().text());
    library_files = std::move(*all);
  }

  // Must come before the media folders are built, which dereference `data`.
  if (!data) return std::unexpected(data.error());
  auto items = backup::gather_media(std::move(library_files),
                                    {{*data / "images", "Pictures"},
                                     {*data / "video", "Films"},
                                     {*data / "recordings", "Recordings", true}},
                                    files);
  if (!items) return std::unexpected("The notes could not be listed: " + items.error().text);

  // The result of `emit` is dropped, so a progress event that cannot be delivered does not stop
  // the backup.
  auto outcome = backup::write(
      target->folder, *items, request.readme, request.backed_up_at, target->free, state.cancel,
      [&](const BackupProgress& p) { (void)emit(PROGRESS_EVENT, json::to_compact(p)); }, clock);
  if (!outcome) return std::unexpected(error_sentence(outcome.error()));
  return *outcome;
}

}  // namespace quarl::backup_commands
