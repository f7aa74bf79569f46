/*
 * Carries out the recording commands. A folder that could not be resolved is answered as an error
 * before any file is touched. Deleting and digesting run as blocking-pool jobs that the caller
 * waits for, while the job config, the summaries and the taking of a result are handled on the
 * calling thread. Deleting a recording and taking a result remove job files through one helper and
 * its lock, so their removals cannot interleave.
 */
#include "speech/recording_commands/commands.h"

#include <mutex>

#include "files/ops.h"
#include "framework/runtime.h"
#include "files/files.h"
#include "base/plain_id.h"
#include "speech/recording_commands/file_digest.h"
#include "speech/recording_commands/job_files_lock.h"
#include "speech/recording_commands/read_progress.h"
#include "process/wav_path.h"
#include "speech/whisper/wav.h"

namespace quarl::recording_commands {

namespace fs = std::filesystem;

namespace {

// Only for a plain id: the name is built from it.
void remove_job_files(files::Files& files, const fs::path& jobs_dir, std::string_view id,
                      const char* first, const char* second) {
  // Held over both removals, so other code that takes this lock cannot run between them. The
  // caller picks the order of the two suffixes.
  std::lock_guard lock(job_files_lock());
  (void)files::remove_if_present(files, jobs_dir / (std::string(id) + first));
  (void)files::remove_if_present(files, jobs_dir / (std::string(id) + second));
}

}  // namespace

std::expected<RecordingRemoval, std::string> recording_delete(const paths::Resolved& recordings,
                                                              const paths::Resolved& jobs,
                                                              files::Files& files,
                                                              framework::Runtime& runtime,
                                                              std::vector<std::string> ids) {
  // When neither folder was resolved, the recordings folder's sentence is the one answered.
  if (!recordings) return std::unexpected(recordings.error());
  if (!jobs) return std::unexpected(jobs.error());
  return delete_recordings(runtime, *recordings, *jobs, ids, files);
}

std::expected<std::optional<RecordingDigest>, std::string> recording_digest(
    const paths::Resolved& recordings, files::Files& files, framework::Runtime& runtime,
    std::string id) {
  if (!recordings) return std::unexpected(recordings.error());
  return digest_recording(runtime, *recordings, id, files);
}

std::expected<void, std::string> ai_keep_job_config(const paths::Resolved& jobs,
                                                    files::Files& files, JobConfig config) {
  if (!jobs) return std::unexpected(jobs.error());
  return keep_job_config(*jobs, config, files);
}

std::expected<std::vector<JobSummary>, std::string> recording_job_state(const paths::Resolved& jobs,
                                                                        files::Files& files) {
  if (!jobs) return std::unexpected(jobs.error());
  std::vector<JobSummary> out;
  // The order is the one read_progress gives, and no progress entries make an empty list, not an
  // error.
  for (const Progress& p : read_progress(*jobs, files)) out.push_back(summary_of(p));
  return out;
}

std::expected<std::optional<JobResult>, std::string> recording_result_take(
    const paths::Resolved& jobs, files::Files& files, std::string id) {
  if (!jobs) return std::unexpected(jobs.error());
  return take_result(*jobs, id, files);
}

std::expected<RecordingRemoval, std::string> delete_recordings(framework::Runtime& runtime,
                                                               const fs::path& recordings_dir,
                                                               const fs::path& jobs_dir,
                                                               const std::vector<std::string>& ids,
                                                               files::Files& files) {
  // The job borrows the arguments by reference, which holds only because wait() keeps this call
  // from returning first. If the wait were dropped, the job would have to own copies.
  auto done = runtime
                  .spawn_blocking([&] {
                    RecordingRemoval removal;
                    // Sizes are asked of the folder, which tells of a link
                    // itself: removing a link frees the link, never what
                    // it points at.
                    auto folder = files.open_folder(recordings_dir);
                    for (const std::string& id : ids) {
                      auto wav = recordings::wav_path(recordings_dir, id);
                      if (!wav) continue;
                      // Read before the removal, since afterwards there is nothing left to
                      // measure. It stays 0 when the folder or the entry cannot be read, and the
                      // removal is still tried, so freed_bytes may then be too low.
                      std::uint64_t size = 0;
                      if (folder) {
                        if (auto st = (*folder)->stat(wav->filename().string())) size = st->size;
                      }
                      // A file already gone is not counted: another removal
                      // freed it.
                      if (whisper::wav::remove_take_unflushed(*wav, files)) {
                        // An id given twice counts once: for "a", "a" and a 500-byte file, the
                        // second round finds the file gone, so removed holds one "a" and
                        // freed_bytes is 500.
                        removal.removed.push_back(id);
                        removal.freed_bytes += size;
                      }
                      // Outside the test above, so job files go even when no take was removed. An
                      // id that wav_path refused never gets this far.
                      remove_job_files(files, jobs_dir, id, ".progress", ".json");
                    }
                    // One flush for the whole call, and none when nothing
                    // went: a list of ids of no recording changes nothing.
                    if (!removal.removed.empty()) {
                      whisper::wav::flush_takes_folder(recordings_dir, files);
                    }
                    return removal;
                  })
                  .wait();
  // This speaks of the whole job. A single recording that could not be removed raises no error and
  // is just absent from `removed`.
  if (!done) return std::unexpected("the removal did not finish: " + done.error());
  return std::move(*done);
}

std::expected<std::optional<RecordingDigest>, std::string> digest_recording(
    framework::Runtime& runtime, const fs::path& recordings_dir, std::string_view id,
    files::Files& files) {
  auto wav = recordings::wav_path(recordings_dir, id);
  // None is a successful answer here. The error side is kept for a job that did not finish.
  if (!wav) return std::nullopt;
  auto done = runtime.spawn_blocking([&] { return file_digest(*wav, files); }).wait();
  if (!done) return std::unexpected("the digest did not finish: " + done.error());
  return *done;
}

std::expected<void, std::string> keep_job_config(const fs::path& jobs_dir, const JobConfig& config,
                                                 files::Files& files) {
  // Made first, because config.json is written inside this folder.
  if (auto made = files::make_dirs(files, jobs_dir); !made) {
    return std::unexpected("cannot create " + jobs_dir.string() + ": " + made.error().text);
  }
  // Turned into text before the file is touched, so a config that cannot be written as JSON leaves
  // the earlier config.json in place.
  auto text = json::try_to_compact(config);
  if (!text) return std::unexpected("the job config could not be written: " + text.error());
  if (auto written = files::write_whole(files, jobs_dir / "config.json", *text); !written) {
    return std::unexpected("the job config could not be written: " + written.error().text);
  }
  return {};
}

std::optional<JobResult> take_result(const fs::path& jobs_dir, std::string_view id,
                                     files::Files& files) {
  // Checked before the id becomes part of a file name, so a refused id reaches neither the read
  // nor the removal below.
  if (!base::plain_id(id)) return std::nullopt;
  auto bytes = read_job_file(jobs_dir / (std::string(id) + ".json"), files);
  if (!bytes) return std::nullopt;
  // Parsed into a value of its own before the files go, since the answer can no longer be read
  // from disk after that.
  auto result = json::read_text<JobResult>(*bytes);
  if (!result) return std::nullopt;
  // The ".json" goes first: a stop between the two removals leaves a ".progress" behind, not a
  // result that could be taken again.
  remove_job_files(files, jobs_dir, id, ".json", ".progress");
  return std::move(*result);
}

}  // namespace quarl::recording_commands
