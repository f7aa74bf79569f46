/*
 * Clears a note's take and then its job files as two separate steps, so a missing folder on one
 * side does not hold up the other.
 */
#include "speech/recording_commands/deleted_note.h"

#include <mutex>
#include <string>

#include "base/plain_id.h"
#include "files/ops.h"
#include "process/wav_path.h"
#include "speech/recording_commands/job_files_lock.h"
#include "speech/whisper/wav.h"

namespace quarl::recording_commands {

void remove_note_files(const std::optional<std::filesystem::path>& recordings_dir,
                       const std::optional<std::filesystem::path>& jobs_dir, std::string_view id,
                       files::Files& files) {
  if (recordings_dir) {
    if (auto wav = recordings::wav_path(*recordings_dir, id))
      (void)whisper::wav::remove_take(*wav, files);
  }
  // The id is joined into the paths below as it stands, so it is checked first.
  if (jobs_dir && base::plain_id(id)) {
    // Held across both removals, so no other holder of the lock runs between them.
    std::lock_guard lock(job_files_lock());
    (void)files::remove_if_present(files, *jobs_dir / (std::string(id) + ".progress"));
    (void)files::remove_if_present(files, *jobs_dir / (std::string(id) + ".json"));
  }
}

}  // namespace quarl::recording_commands
