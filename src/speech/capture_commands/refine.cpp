#include "speech/capture_commands/refine.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <filesystem>
#include <limits>
#include <memory>
#include <mutex>
#include <span>
#include <thread>
#include <utility>

#include "base/mutex.h"
#include "base/diag.h"
#include "framework/app.h"
#include "json/json.h"
#include "models/model_files/presence.h"
#include "process/paths.h"
#include "process/wav_path.h"
#include "speech/whisper/engine.h"
#include "speech/whisper/text.h"
#include "speech/whisper/wav.h"

namespace quarl::capture_commands {

namespace {

namespace fs = std::filesystem;
using whisper::engine::SpeechEngine;

constexpr const char* PROGRESS_EVENT = "capture://refine-progress";
constexpr std::uint64_t SAMPLES_PER_MS = 16;
// Less than this is left after the start (100 ms): nothing worth a decode.
constexpr std::uint64_t MIN_SAMPLES = 1'600;

// One pass in the whole process, whichever state asked for it.
std::mutex& pass_lock() {
  static std::mutex lock;
  return lock;
}

// Sets `refining` back however the command ends, an exception included.
class RefiningMark {
 public:
  explicit RefiningMark(std::atomic<bool>& flag) : flag_(flag) {}
  ~RefiningMark() { flag_.store(false); }
  RefiningMark(const RefiningMark&) = delete;
  RefiningMark& operator=(const RefiningMark&) = delete;

 private:
  std::atomic<bool>& flag_;
};

void send_progress(const framework::App& app, const std::string& id, std::int32_t percent) {
  auto written = json::try_to_compact(RefineProgress{.id = id, .percent = percent});
  if (written) (void)app.emit(PROGRESS_EVENT, std::move(*written));
}

// The reporter beside a decode: sends the cell's value, clamped to 0..100,
// each time it differs from the last one sent, looking once an interval.
// Stopped and joined when it goes out of scope, so a decode that throws
// leaves no thread behind.
class Reporter {
 public:
  Reporter(framework::App app, std::string id, std::shared_ptr<std::atomic<std::int32_t>> cell,
           std::chrono::milliseconds interval)
      : thread_([this, app = std::move(app), id = std::move(id), cell = std::move(cell), interval] {
          run(app, id, *cell, interval);
        }) {}
  ~Reporter() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }
  Reporter(const Reporter&) = delete;
  Reporter& operator=(const Reporter&) = delete;

 private:
  void run(const framework::App& app, const std::string& id, std::atomic<std::int32_t>& cell,
           std::chrono::milliseconds interval) {
    try {
      std::int32_t last = -1;
      std::unique_lock lock(mutex_);
      // Done before the first look (a decode that ended at once): nothing
      // is sent; otherwise the first report goes out at once.
      while (!done_) {
        const std::int32_t value = std::clamp(cell.load(), 0, 100);
        if (value != last) {
          lock.unlock();
          send_progress(app, id, value);
          lock.lock();
        }
        // Woken early by the end of the decode, so the pass never waits
        // out a whole interval.
        wake_.wait_for(lock, interval, [this] { return done_; });
        last = value;
      }
    } catch (const std::exception& e) {
      diag(std::string("the refine progress reporter stopped: ") + e.what());
    } catch (...) {
      diag("the refine progress reporter stopped");
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  bool done_ = false;  // guarded by mutex_
  // Last: started once the members it reads are made.
  std::thread thread_;
};

struct Pass {
  framework::App app;
  std::shared_ptr<SpeechSeam> speech;
  files::Files* files;
  fs::path recording;
  fs::path model;
  CancelFlag cancel;
  std::string id;
  std::string prompt;
  std::uint64_t from_ms;
  std::chrono::milliseconds report_interval;
};

std::expected<std::vector<RecordedSegment>, std::string> pass_body(const Pass& pass) {
  std::unique_lock lock(pass_lock(), std::try_to_lock);
  if (!lock.owns_lock()) return std::unexpected("busy");

  auto samples = whisper::wav::read_file(pass.recording, *pass.files);
  if (!samples) return std::unexpected(std::move(samples.error()));
  // Saturating: a huge from_ms must not wrap round to the recording's start.
  const std::uint64_t from_ms_samples =
      pass.from_ms > std::numeric_limits<std::uint64_t>::max() / SAMPLES_PER_MS
          ? std::numeric_limits<std::uint64_t>::max()
          : pass.from_ms * SAMPLES_PER_MS;
  const std::uint64_t from = std::min<std::uint64_t>(samples->size(), from_ms_samples);
  if (samples->size() - from < MIN_SAMPLES) return std::vector<RecordedSegment>{};

  auto loaded = pass.speech->load(pass.model, whisper::engine::decoding_threads());
  if (!loaded) return std::unexpected(std::move(loaded.error()));
  std::shared_ptr<SpeechEngine> engine = std::move(*loaded);

  auto cell = std::make_shared<std::atomic<std::int32_t>>(0);
  std::expected<std::vector<RecordedSegment>, std::string> decoded;
  {
    Reporter reporter(pass.app, pass.id, cell, pass.report_interval);
    decoded = pass.speech->segments(
        engine, pass.cancel, std::span<const float>(*samples).subspan(from), pass.prompt, cell);
  }
  if (!decoded) return decoded;
  for (auto& segment : *decoded) {
    segment.start_ms += pass.from_ms;
    segment.end_ms += pass.from_ms;
  }
  lock.unlock();
  engine.reset();
  return decoded;
}

}  // namespace

std::expected<std::vector<RecordedSegment>, std::string> capture_refine(const framework::App& app,
                                                                        CaptureState& state,
                                                                        std::string id,
                                                                        std::uint64_t from_ms,
                                                                        std::string prompt_tail) {
  {
    base::MutexLock lock(state.capture_mutex);
    if (state.capture) return std::unexpected("busy");
  }
  auto models = paths::models_dir(app.path());
  if (!models) return std::unexpected(std::move(models.error()));
  if (!model_files::status(*models, state.refine, files::system()).present)
    return std::unexpected("model missing");
  auto recordings = paths::recordings_dir(app.path());
  if (!recordings) return std::unexpected("no such recording");
  auto recording = recordings::wav_path(*recordings, id);
  if (!recording) return std::unexpected("no such recording");

  if (state.refining.exchange(true)) return std::unexpected("busy");
  RefiningMark refining(state.refining);
  state.refine_cancel.lower();

  Pass pass{.app = app,
            .speech = state.speech,
            .files = state.files,
            .recording = std::move(*recording),
            .model = *models / state.refine.file,
            .cancel = state.refine_cancel,
            .id = id,
            .prompt = whisper::text::prompt(prompt_tail, whisper::text::PROMPT_TAIL_CHARS),
            .from_ms = from_ms,
            .report_interval = state.refine_report};
  auto ran =
      app.runtime().spawn_blocking([pass = std::move(pass)] { return pass_body(pass); }).wait();
  if (!ran) return std::unexpected("the refine pass stopped: " + ran.error());
  if (!*ran) {
    if (state.refine_cancel.raised()) return std::unexpected("cancelled");
    return std::unexpected(std::move(ran->error()));
  }
  send_progress(app, id, 100);
  return std::move(**ran);
}

}  // namespace quarl::capture_commands
