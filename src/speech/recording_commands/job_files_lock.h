#pragma once
// The one lock over the recording jobs folder's per-job files, "<id>.progress"
// and "<id>.json": whoever reads, writes or removes them holds it, so a
// result is never taken while its job is being removed.

#include <mutex>

namespace quarl::recording_commands {

std::mutex& job_files_lock();

}  // namespace quarl::recording_commands
