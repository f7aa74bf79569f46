#pragma once
// The capture state: the running capture, the cached live speech engine, the
// download gates of the two speech models and the better-words pass's
// flags. Made when the application starts and kept for its life.

#include <atomic>
#include <chrono>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/mutex.h"
#include "base/cancel_flag.h"
#include "speech/capture_commands/speech.h"
#include "framework/gate.h"
#include "process/guards.h"
#include "models/model_files/model_file.h"
#include "speech/whisper/engine.h"
#include "speech/whisper/model.h"
#include "speech/whisper/worker.h"

namespace quarl::capture_commands {

// The longest capture_rewind waits for the worker to do the rewind.
inline constexpr std::chrono::milliseconds REWIND_WAIT{15'000};
// How often the better-words pass looks at its decode's progress.
inline constexpr std::chrono::milliseconds REFINE_REPORT{250};

// One live capture: its worker and its "capturing" mark. The mark is
// declared first so that it ends only after the worker has been joined:
// the exit's wait then still sees a capture that is ending.
struct RunningCapture {
  guards::Mark mark;
  whisper::worker::TranscriptionWorker worker;
};

// Captures that a new capture_start replaced, each kept until its cancel
// has joined, so the exit can stop and join one still ending.
class Replaced {
 public:
  struct Entry {
    explicit Entry(RunningCapture c) : capture(std::move(c)) {}
    // Held by whoever joins the worker: the background cancel, or the exit.
    base::Mutex mutex;
    // Never moved out or destroyed while the entry lives, so ask_cancel()
    // may reach its worker without the lock while another thread joins.
    RunningCapture capture;
  };

  void add(std::shared_ptr<Entry> entry);
  void remove(const std::shared_ptr<Entry>& entry);
  std::vector<std::shared_ptr<Entry>> all() const;

 private:
  mutable base::Mutex mutex_;
  std::list<std::shared_ptr<Entry>> entries_ GUARDED_BY(mutex_);
};

struct CaptureState {
  // `seam`: the real engine (speech_engine()) or a test's twin.
  explicit CaptureState(std::shared_ptr<SpeechSeam> seam) : speech(std::move(seam)) {}

  // Held for a whole download of the live model, and of the better-words one.
  framework::Gate fetching;
  framework::Gate fetching_refine;
  model_files::ModelSpec active = whisper::model::ACTIVE;
  model_files::ModelSpec refine = whisper::model::REFINE;
  // The two fixed mirrors, tried after the update manifest's: the maker's
  // model server (none by default: empty, left out) and the hub.
  std::string model_server;
  std::string speech_model_hub;

  // At most one capture runs. Held only to take, put or call one handle
  // method; a worker is joined only once it has been taken out and this
  // is free again, so a slow decode never holds up the other commands.
  base::Mutex capture_mutex;
  std::optional<RunningCapture> capture GUARDED_BY(capture_mutex);

  // The live engine, loaded by the first capture_start and kept.
  base::Mutex live_mutex;
  std::shared_ptr<whisper::engine::SpeechEngine> live GUARDED_BY(live_mutex);

  // Raised by every capture_start and by the exit: a better-words pass
  // under way stops.
  CancelFlag refine_cancel;
  std::atomic<bool> refining{false};
  // The flag of every WAV transcription of the process. Only the exit
  // raises it, so no transcription is still decoding when the process's
  // static data goes.
  CancelFlag transcription_abort;

  std::shared_ptr<Replaced> replaced = std::make_shared<Replaced>();

  std::shared_ptr<SpeechSeam> speech;
  // The worker's idle wait, the rewind's wait and the better-words pass's
  // progress interval; tests shorten them.
  std::chrono::milliseconds idle_wait = whisper::worker::IDLE_WAIT;
  std::chrono::milliseconds rewind_wait = REWIND_WAIT;
  std::chrono::milliseconds refine_report = REFINE_REPORT;
};

}  // namespace quarl::capture_commands
