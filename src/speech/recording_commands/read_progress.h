#pragma once
// Reading the jobs folder's progress files, which a job runner outside the
// program writes: whatever cannot be read as a whole progress is passed
// over without a word, so a file caught half-written only drops out of one
// listing.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "files/files.h"
#include "speech/recording_commands/job_files.h"

namespace quarl::recording_commands {

// The progress of every "<name>.progress" in the folder (the extension
// exactly "progress": no other case, nothing after it), sorted stably by id
// byte for byte. An unlistable or missing folder is no job; an entry that
// is no regular file (after links), cannot be read or does not parse as a
// Progress is skipped.
std::vector<Progress> read_progress(const std::filesystem::path& jobs_dir, files::Files& files);

// A job file's bytes when it is a regular file (after links) that reads;
// none otherwise. A FIFO or a device is never opened: opening a FIFO waits
// for a writer, and these files are read on the thread that answers the
// page.
std::optional<std::string> read_job_file(const std::filesystem::path& path, files::Files& files);

}  // namespace quarl::recording_commands
