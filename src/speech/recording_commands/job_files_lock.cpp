/*
 * Gives all callers one mutex; a thread holding it must not lock it again.
 */
#include "speech/recording_commands/job_files_lock.h"

namespace quarl::recording_commands {

std::mutex& job_files_lock() {
  static std::mutex mu;
  return mu;
}

}  // namespace quarl::recording_commands
