/*
 * Discards a temporary recording or moves it onto a note's take. The commands first unwrap the
 * resolved folder, then the inner functions turn ids into paths, run the file work on the blocking
 * pool and wait for it. Failures of the job itself and of the file work inside it are told apart
 * by two nested results.
 */
#include "speech/capture_commands/recording.h"

#include <mutex>

#include "speech/capture_commands/move_recording.h"
#include "files/ops.h"
#include "framework/runtime.h"
#include "process/wav_path.h"
#include "speech/whisper/wav.h"

namespace quarl::capture_commands {

namespace fs = std::filesystem;

std::expected<void, std::string> capture_discard_recording(const paths::Resolved& recordings,
                                                           files::Files& files,
                                                           framework::Runtime& runtime,
                                                           std::string id) {
  if (!recordings) return std::unexpected(recordings.error());
  return discard_recording(runtime, *recordings, id, files);
}

std::expected<std::optional<std::uint64_t>, std::string> capture_reassign_recording(
    const paths::Resolved& recordings, files::Files& files, framework::Runtime& runtime,
    std::string from_id, std::string to_id, std::optional<bool> append) {
  if (!recordings) return std::unexpected(recordings.error());
  // An absent `append` counts as false, so the recording replaces the take instead of extending
  // it.
  return reassign_recording(runtime, *recordings, from_id, to_id, append.value_or(false), files);
}

std::expected<void, std::string> discard_recording(framework::Runtime& runtime,
                                                   const fs::path& recordings_dir,
                                                   std::string_view id, files::Files& files) {
  auto wav = recordings::wav_path(recordings_dir, id);
  if (!wav) return std::unexpected("not a note id");
  // The job captures locals and parameters by reference, which holds only because wait() keeps
  // this frame alive until the job ends. Making it fire-and-forget would leave those references
  // dangling.
  auto done = runtime
                  .spawn_blocking([&]() -> std::expected<void, std::string> {
                    // Only errors other than not-found are reported, so discarding the same id
                    // twice succeeds both times.
                    if (auto gone = whisper::wav::remove_take(*wav, files);
                        !gone && !gone.error().not_found()) {
                      return std::unexpected("could not remove the temporary recording: " +
                                             gone.error().text);
                    }
                    return {};
                  })
                  .wait();
  if (!done) return std::unexpected("the temporary recording did not clean up: " + done.error());
  return *done;
}

std::expected<std::optional<std::uint64_t>, std::string> reassign_recording(
    framework::Runtime& runtime, const fs::path& recordings_dir, std::string_view from_id,
    std::string_view to_id, bool append, files::Files& files) {
  auto from = recordings::wav_path(recordings_dir, from_id);
  if (!from) return std::unexpected("not a note id");
  // Both ids are checked before the job starts, so a bad destination leaves the source recording
  // untouched.
  auto to = recordings::wav_path(recordings_dir, to_id);
  if (!to) return std::unexpected("not a note id");
  auto done = runtime
                  .spawn_blocking([&] {
                    // A capture's stop may be appending to the same take.
                    std::lock_guard lock(whisper::wav::takes_lock());
                    return move_recording(*from, *to, append, files);
                  })
                  .wait();
  if (!done) return std::unexpected("the recording did not move cleanly: " + done.error());
  if (!*done) return std::unexpected(std::move(done->error()));
  const std::uint64_t samples = **done;
  // Zero samples become none, which the caller can tell from a length of 0 ms.
  if (samples == 0) return std::nullopt;
  // Multiplying before dividing keeps the part below a second: a take of one and a half times
  // SAMPLE_RATE samples gives 1500, where dividing first would give 1000. The result is rounded
  // down, so a take shorter than a millisecond answers 0.
  return samples * 1000 / whisper::wav::SAMPLE_RATE;
}

}  // namespace quarl::capture_commands
