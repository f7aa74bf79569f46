#include "speech/capture_commands/capture.h"

#include <future>
#include <memory>
#include <utility>
#include <vector>

#include "base/mutex.h"
#include "speech/capture_commands/emit.h"
#include "speech/capture_commands/live.h"
#include "speech/capture_commands/pushed_audio.h"
#include "files/ops.h"
#include "framework/app.h"
#include "process/exiting.h"
#include "process/paths.h"
#include "process/wav_path.h"
#include "speech/whisper/wav.h"

namespace quarl::capture_commands {

namespace {

namespace worker = whisper::worker;
using system_audio::SystemAudio;

constexpr const char* NOT_RUNNING = "No capture is running.";
constexpr const char* ENDED_FIRST = "The capture ended before the rewind could happen.";
constexpr const char* CLOSING = "The capture was cancelled: the application is closing.";
constexpr std::uint64_t SAMPLES_PER_SECOND = 16'000;

// The running capture, taken out under the lock.
std::optional<RunningCapture> take_out(CaptureState& state) {
  base::MutexLock lock(state.capture_mutex);
  return std::exchange(state.capture, std::nullopt);
}

// The replaced capture is kept in the state until its cancel has joined, so
// an exit meanwhile still stops and joins it.
void cancel_in_background(framework::Runtime& runtime, CaptureState& state, RunningCapture old) {
  auto entry = std::make_shared<Replaced::Entry>(std::move(old));
  auto replaced = state.replaced;
  replaced->add(entry);
  (void)runtime.spawn_blocking([replaced, entry] {
    {
      base::MutexLock lock(entry->mutex);
      if (entry->capture.worker.joinable()) entry->capture.worker.cancel();
      entry->capture.mark.end();
    }
    replaced->remove(entry);
  });
}

}  // namespace

std::expected<void, std::string> capture_start(const paths::Resolved& models, files::Files& files,
                                               process::Emit emit, framework::Runtime& runtime,
                                               const process::ExitLatch& latch, CaptureState& state,
                                               SystemAudio& feed) {
  state.refine_cancel.raise();
  guards::Mark mark = guards::enter("capturing");
  feed.stop();

  auto engine = live_engine(models, runtime, files, state);
  if (!engine) return std::unexpected(std::move(engine.error()));
  // The first load takes seconds: an exit that began meanwhile found no
  // capture to stop.
  if (process::exiting(latch)) return std::unexpected(CLOSING);
  CancelFlag abort;
  auto decoder = state.speech->decoder(*engine, abort);
  if (!decoder) return std::unexpected(std::move(decoder.error()));
  // The worker belongs to this state, which the application holds; the
  // table's emitter holds no application, so the callback does not either.
  auto started = worker::spawn(std::move(*decoder), abort,
                               [emit = std::move(emit)](whisper::stream::StreamEvent event) {
                                 emit_stream_event(emit, event);
                               },
                               {.idle_wait = state.idle_wait});
  if (!started) return std::unexpected(std::move(started.error()));

  std::optional<RunningCapture> old;
  bool installed = false;
  {
    base::MutexLock lock(state.capture_mutex);
    // Under the lock the exit takes the capture out with: either the exit
    // finds this worker there, or this start sees that it has begun.
    if (!process::exiting(latch)) {
      old = std::exchange(state.capture,
                          RunningCapture{.mark = std::move(mark), .worker = std::move(*started)});
      installed = true;
    }
  }
  if (!installed) {
    started->cancel();
    return std::unexpected(CLOSING);
  }
  if (old) cancel_in_background(runtime, state, std::move(*old));
  return {};
}

std::expected<void, std::string> capture_push(CaptureState& state, SystemAudio& feed,
                                              const framework::Payload& payload) {
  auto pushed = pushed_samples(payload);
  if (!pushed) return std::unexpected(std::move(pushed.error()));
  std::vector<float> samples = std::move(*pushed);
  // Mixed whether or not a capture runs, so the feed's queue keeps its pace.
  feed.mix_into(samples);
  base::MutexLock lock(state.capture_mutex);
  if (!state.capture) {
    return std::unexpected("No capture is running - await capture_start before pushing audio.");
  }
  state.capture->worker.push(samples);
  return {};
}

std::expected<CaptureResult, std::string> capture_stop(const paths::Resolved& recordings,
                                                       files::Files& files,
                                                       framework::Runtime& runtime,
                                                       CaptureState& state, SystemAudio& feed,
                                                       std::optional<std::string> record_as,
                                                       std::optional<bool> append) {
  auto taken = take_out(state);
  if (!taken) return std::unexpected(NOT_RUNNING);
  feed.stop();

  // The capture (and its mark) lives until the finish has joined its worker.
  auto running = std::make_shared<RunningCapture>(std::move(*taken));
  auto finished = runtime.spawn_blocking([running] { return running->worker.finish(); }).wait();
  running.reset();
  if (!finished) return std::unexpected("the capture did not stop cleanly: " + finished.error());
  if (!*finished) return std::unexpected(std::move(finished->error()));
  worker::FinishedCapture done = std::move(**finished);

  if (!record_as || done.take.empty())
    return CaptureResult{.transcript = std::move(done.transcript)};
  if (!recordings) return std::unexpected(recordings.error());
  auto path = recordings::wav_path(*recordings, *record_as);
  if (!path) return std::unexpected("not a note id");

  // The seam is the application's, which outlives the wait below.
  auto written =
      runtime
          .spawn_blocking(
              [files = &files, folder = *recordings, path = *path, take = std::move(done.take),
               append = append.value_or(false)]() -> std::expected<std::uint64_t, std::string> {
                if (auto made = files::make_dirs(*files, folder); !made) {
                  return std::unexpected("could not make the recordings folder: " +
                                         made.error().text);
                }
                std::lock_guard lock(whisper::wav::takes_lock());
                return whisper::wav::write_take(path, take, append, *files);
              })
          .wait();
  if (!written) return std::unexpected("the recording was not written: " + written.error());
  if (!*written) return std::unexpected(std::move(written->error()));
  return CaptureResult{.transcript = std::move(done.transcript),
                       .recorded_ms = **written * 1000 / SAMPLES_PER_SECOND};
}

std::expected<void, std::string> capture_cancel(framework::Runtime& runtime, CaptureState& state,
                                                SystemAudio& feed) {
  feed.stop();
  auto taken = take_out(state);
  if (!taken) return {};
  auto running = std::make_shared<RunningCapture>(std::move(*taken));
  auto cancelled = runtime.spawn_blocking([running] { running->worker.cancel(); }).wait();
  running.reset();
  if (!cancelled)
    return std::unexpected("the capture did not cancel cleanly: " + cancelled.error());
  return {};
}

std::expected<void, std::string> capture_rewind(CaptureState& state, std::uint64_t to_ms) {
  std::future<void> reply;
  {
    base::MutexLock lock(state.capture_mutex);
    if (!state.capture) return std::unexpected(NOT_RUNNING);
    auto asked = state.capture->worker.rewind(to_ms);
    if (!asked) return std::unexpected(std::move(asked.error()));
    reply = std::move(*asked);
  }
  // The command already runs as a task of its own, which may block; this
  // body is given no handle to reach the blocking pool with.
  try {
    if (reply.wait_for(state.rewind_wait) != std::future_status::ready) {
      return std::unexpected(ENDED_FIRST);
    }
    reply.get();
    return {};
  } catch (const std::future_error& e) {
    if (e.code() == std::future_errc::broken_promise) return std::unexpected(ENDED_FIRST);
    return std::unexpected(std::string("the rewind did not finish: ") + e.what());
  }
}

void shutdown(CaptureState* state, SystemAudio* feed) {
  if (feed != nullptr) feed->stop();
  if (state == nullptr) return;
  // A better-words pass and every WAV transcription decode on the blocking
  // pool: raised, they end at whisper.cpp's next abort check.
  state->refine_cancel.raise();
  state->transcription_abort.raise();
  auto running = take_out(*state);
  auto replaced = state->replaced->all();
  // All are told to stop first, so they end together; then each is joined.
  if (running) running->worker.ask_cancel();
  for (const auto& entry : replaced) entry->capture.worker.ask_cancel();
  if (running) {
    running->worker.cancel();
    running.reset();
  }
  for (const auto& entry : replaced) {
    base::MutexLock lock(entry->mutex);
    if (entry->capture.worker.joinable()) entry->capture.worker.cancel();
    entry->capture.mark.end();
  }
}

}  // namespace quarl::capture_commands
