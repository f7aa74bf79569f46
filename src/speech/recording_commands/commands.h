#pragma once
// The recording commands' bodies: removing notes' recordings with their job
// files, a recording's digest, and the jobs folder, the hand-off to a
// background job runner (the write-up settings written, the jobs' progress
// listed, a finished job's result taken once). Every file is reached through
// `files`; the long work runs on `runtime`'s blocking pool.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "files/files.h"
#include "process/paths.h"
#include "speech/recording_commands/job_files.h"
#include "speech/recording_commands/replies.h"

namespace quarl::framework {
class Runtime;
}

namespace quarl::recording_commands {

// For each id in order: an id that names no recording file is skipped
// whole; else the size of what is at its name is read (0 when it cannot
// be; a link's own, never its target's: removing a link frees only the
// link), the take removed with its side files
// (whisper::wav::remove_take_unflushed) and, when that worked, the id and
// the size counted; then, under job_files_lock(), the id's ".progress" and
// ".json" removed, failures ignored. The recordings folder is flushed once
// at the end, when a take was removed. Both folders are looked at first.
// Sentences: the folder resolver's, "the removal did not finish: <why the
// job failed>".
std::expected<RecordingRemoval, std::string> recording_delete(const paths::Resolved& recordings,
                                                              const paths::Resolved& jobs,
                                                              files::Files& files,
                                                              framework::Runtime& runtime,
                                                              std::vector<std::string> ids);

// The recording's file_digest; none for an id that names no recording, or
// a file that cannot be read. Sentences: the folder resolver's, "the digest
// did not finish: <why the job failed>".
std::expected<std::optional<RecordingDigest>, std::string> recording_digest(
    const paths::Resolved& recordings, files::Files& files, framework::Runtime& runtime,
    std::string id);

// Writes the config compact and whole as the jobs folder's "config.json",
// making the folder. Sentences: the folder resolver's, "cannot create
// <folder>: <cause>", "the job config could not be written: <cause>"; a
// failed write leaves the earlier file as it was.
std::expected<void, std::string> ai_keep_job_config(const paths::Resolved& jobs,
                                                    files::Files& files, JobConfig config);

// Every job's summary, by id (read_progress). Sentence: the folder
// resolver's.
std::expected<std::vector<JobSummary>, std::string> recording_job_state(const paths::Resolved& jobs,
                                                                        files::Files& files);

// The job's result, read first; once it reads, its ".json" and then its
// ".progress" are removed under job_files_lock(), failures ignored, so a
// result is taken once. None for an id that is no plain id, or a result
// that is missing, no regular file, or does not parse (then nothing is
// removed). Sentence: the folder resolver's.
std::expected<std::optional<JobResult>, std::string> recording_result_take(
    const paths::Resolved& jobs, files::Files& files, std::string id);

// The same work in folders that were found.
std::expected<RecordingRemoval, std::string> delete_recordings(
    framework::Runtime& runtime, const std::filesystem::path& recordings_dir,
    const std::filesystem::path& jobs_dir, const std::vector<std::string>& ids,
    files::Files& files);
std::expected<std::optional<RecordingDigest>, std::string> digest_recording(
    framework::Runtime& runtime, const std::filesystem::path& recordings_dir, std::string_view id,
    files::Files& files);
std::expected<void, std::string> keep_job_config(const std::filesystem::path& jobs_dir,
                                                 const JobConfig& config, files::Files& files);
std::optional<JobResult> take_result(const std::filesystem::path& jobs_dir, std::string_view id,
                                     files::Files& files);

}  // namespace quarl::recording_commands
