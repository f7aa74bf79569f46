#pragma once
// The capture worker: one thread, "quarl-whisper", per live capture. The
// command side only appends pushed samples to a shared slot; the thread
// wakes at least every 100 ms, takes what arrived, keeps a 16-bit copy of
// every sample (the take), feeds the capture's streamer and hands its
// events, in order, to a callback. Nothing here knows the framework: the
// decoder, the abort flag and the callback are handed in.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "base/cancel_flag.h"
#include "speech/whisper/decoder.h"
#include "speech/whisper/stream.h"
#include "speech/whisper/stream_event.h"

namespace quarl::whisper::worker {

// The longest the idle thread sleeps, so the partials' rules still run
// while no audio arrives.
inline constexpr std::chrono::milliseconds IDLE_WAIT{100};

inline constexpr const char* THREAD_NAME = "quarl-whisper";

enum class Control : std::uint8_t {
  Run = 0,     // keep transcribing
  Finish = 1,  // commit what is pending and everything buffered, then end
  Cancel = 2,  // end at the first check that sees it, reporting nothing more
};

struct RewindRequest {
  // Set once the rewind is done; dropped unset when the capture ends first,
  // which the waiter sees as a broken promise.
  std::promise<void> reply;
  std::vector<float> samples;  // pushed before the rewind was asked for
  std::uint64_t to_ms = 0;
};

// Shared by the handle and the thread. The mutex guards the four fields;
// it is held only to read and exchange them.
struct AudioSlot {
  std::mutex mutex;
  std::condition_variable wake;  // notified by finish, cancel and rewind, never by push
  std::vector<float> pending;
  std::optional<RewindRequest> rewind;
  bool ended = false;  // set by the thread once its loop has returned
  Control control = Control::Run;

  // While a partial decodes, pushed audio is heard by a watch of the
  // streamer too: once it would queue a cut, the partial is given up (the
  // abort flag raised), since nobody would see it before the commit it
  // delays. Taken before `mutex`, never after, and held while the watch
  // hears a push, so the watch hears the pushes in the order of `pending`.
  std::mutex watch_mutex;
  std::optional<stream::CutWatch> watch;
  bool partial_given_up = false;  // raised the flag; the thread lowers it again
};

struct FinishedCapture {
  std::string transcript;          // the committed phrases joined
  std::vector<std::int16_t> take;  // every sample of the capture, as cut by rewinds
};

using Result = std::expected<FinishedCapture, std::string>;
using EventCallback = std::function<void(stream::StreamEvent)>;

// What the thread drives: the capture's streamer. Tests bring one that
// records the calls.
class Transcriber {
 public:
  virtual ~Transcriber() = default;
  virtual void push(std::span<const float> samples) = 0;
  virtual std::expected<std::vector<stream::StreamEvent>, std::string> step() = 0;
  virtual std::expected<std::vector<stream::StreamEvent>, std::string> finish() = 0;
  virtual std::vector<stream::StreamEvent> rewind(std::uint64_t to_ms) = 0;
  virtual std::string committed_text() const = 0;
  virtual std::vector<std::int16_t>& take() = 0;
  // Told of every partial's decode from now on; the streamer's own watch.
  virtual void set_partial_watcher(stream::PartialWatcher*) {}
};

// A streamer over `decoder`, as every real capture has.
std::unique_ptr<Transcriber> streamer(std::unique_ptr<Decoder> decoder);

// Starts the thread that runs `body`; the default is a plain std::thread.
// Tests bring one that throws, as std::thread does when the system has no
// thread to give.
using ThreadStarter = std::function<std::thread(std::function<void()> body)>;

struct Options {
  std::chrono::milliseconds idle_wait = IDLE_WAIT;
  ThreadStarter start_thread{};
};

// The handle of one running capture. Move-only; dropping one that was never
// joined cancels the capture and joins its thread.
class TranscriptionWorker {
 public:
  TranscriptionWorker(TranscriptionWorker&&) noexcept;
  TranscriptionWorker& operator=(TranscriptionWorker&&) noexcept;
  TranscriptionWorker(const TranscriptionWorker&) = delete;
  TranscriptionWorker& operator=(const TranscriptionWorker&) = delete;
  ~TranscriptionWorker();

  // Appends samples unless the capture ended or finish or cancel was asked;
  // never fails and never wakes the thread.
  void push(std::span<const float> samples);

  // Asks the thread to commit everything and end, and waits for it. A
  // commit in progress completes; a partial in progress, which the end
  // would only clear, is given up.
  Result finish();
  // Raises the abort flag, asks the thread to end, waits for it and drops
  // what it answers.
  void cancel();
  // The cancel's first half: the flag raised, the thread asked to end and
  // woken, without waiting. Safe from any thread while another joins.
  void ask_cancel();

  // Posts a rewind to `to_ms` with the samples pending so far; the future
  // is set once the thread has done it. Errors: "the capture has ended"
  // (ended, or finish or cancel asked), "a rewind is already under way".
  std::expected<std::future<void>, std::string> rewind(std::uint64_t to_ms);

  // Waits for the thread and answers its result: "the capture has already
  // ended" when it was joined before, "the transcription worker panicked"
  // when the loop threw.
  Result join();

  // Whether the thread has not been joined yet.
  bool joinable() const;

  const std::shared_ptr<AudioSlot>& slot() const { return slot_; }
  const CancelFlag& abort() const { return abort_; }

 private:
  friend std::expected<TranscriptionWorker, std::string> spawn_over(std::unique_ptr<Transcriber>,
                                                                    CancelFlag, EventCallback,
                                                                    Options);
  TranscriptionWorker(std::shared_ptr<AudioSlot> slot, CancelFlag abort, std::thread thread,
                      std::future<Result> result);

  std::shared_ptr<AudioSlot> slot_;
  CancelFlag abort_;
  std::optional<std::thread> thread_;
  std::future<Result> result_;
};

// Starts a capture over a streamer of `decoder`, whose decodes poll
// `abort`. Error: "the transcription worker thread could not be started".
std::expected<TranscriptionWorker, std::string> spawn(std::unique_ptr<Decoder> decoder,
                                                      CancelFlag abort, EventCallback on_event,
                                                      Options options = {});
// The same over any transcriber.
std::expected<TranscriptionWorker, std::string> spawn_over(std::unique_ptr<Transcriber> transcriber,
                                                           CancelFlag abort, EventCallback on_event,
                                                           Options options = {});

// One pushed sample as the take keeps it: clamped to [-1, 1], times 32767,
// rounded half away from zero; NaN is 0.
std::int16_t to_take_sample(float x);

}  // namespace quarl::whisper::worker
