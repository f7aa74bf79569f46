#include "speech/whisper/worker.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>
#include <system_error>
#include <utility>

#include "base/diag.h"
#include "framework/thread_name.h"
#include "speech/whisper/stream.h"

namespace quarl::whisper::worker {

namespace {

constexpr const char* PANICKED = "the transcription worker panicked";

class StreamerTranscriber final : public Transcriber {
 public:
  explicit StreamerTranscriber(std::unique_ptr<Decoder> decoder) : streamer_(std::move(decoder)) {}

  void push(std::span<const float> samples) override { streamer_.push(samples); }
  std::expected<std::vector<stream::StreamEvent>, std::string> step() override {
    return streamer_.step();
  }
  std::expected<std::vector<stream::StreamEvent>, std::string> finish() override {
    return streamer_.finish();
  }
  std::vector<stream::StreamEvent> rewind(std::uint64_t to_ms) override {
    return streamer_.rewind(to_ms);
  }
  std::string committed_text() const override { return streamer_.committed_text(); }
  std::vector<std::int16_t>& take() override { return streamer_.take(); }
  void set_partial_watcher(stream::PartialWatcher* watcher) override {
    streamer_.set_partial_watcher(watcher);
  }

 private:
  stream::Streamer streamer_;
};

// Under the slot's watch lock: the partial is not worth finishing, so its
// decode is stopped; the thread takes this for no failure.
void give_up_partial(AudioSlot& slot, const CancelFlag& abort) {
  abort.raise();
  slot.partial_given_up = true;
  slot.watch.reset();
}

// Arms the slot's watch for the length of each partial's decode, having it
// hear first what was pushed since the thread last took the audio.
class SlotWatch final : public stream::PartialWatcher {
 public:
  SlotWatch(AudioSlot& slot, CancelFlag abort) : slot_(slot), abort_(std::move(abort)) {}

  void partial_begins(stream::CutWatch watch) override {
    std::lock_guard watching(slot_.watch_mutex);
    std::vector<float> unheard;
    {
      std::lock_guard lock(slot_.mutex);
      unheard = slot_.pending;
    }
    if (!watch.push(unheard).empty()) {
      give_up_partial(slot_, abort_);
      return;
    }
    slot_.watch = std::move(watch);
  }

  void partial_ended() override {
    std::lock_guard watching(slot_.watch_mutex);
    slot_.watch.reset();
  }

 private:
  AudioSlot& slot_;
  CancelFlag abort_;
};

// Everything the thread owns, kept alive by the thread's body alone.
struct ThreadState {
  std::shared_ptr<AudioSlot> slot;
  CancelFlag abort;
  std::unique_ptr<SlotWatch> watch;
  std::unique_ptr<Transcriber> transcriber;
  EventCallback on_event;
  std::chrono::milliseconds idle_wait;
  std::promise<Result> result;
};

// A partial given up leaves the flag raised: lowered before the next
// decode, which must run, unless a cancel has come meanwhile.
void settle_given_up(ThreadState& state) {
  AudioSlot& slot = *state.slot;
  std::lock_guard watching(slot.watch_mutex);
  if (!std::exchange(slot.partial_given_up, false)) return;
  std::lock_guard lock(slot.mutex);
  if (slot.control != Control::Cancel) state.abort.lower();
}

// Appends samples to the take, then hands them to the streamer: the take
// always holds every sample the streamer has heard.
void feed(Transcriber& transcriber, std::span<const float> samples) {
  auto& take = transcriber.take();
  take.reserve(take.size() + samples.size());
  for (float x : samples) take.push_back(to_take_sample(x));
  transcriber.push(samples);
}

void report(const EventCallback& on_event, std::vector<stream::StreamEvent>& events) {
  for (auto& e : events) on_event(std::move(e));
}

// The capture's loop. A rewind taken in a cycle that sees Cancel is handed
// back through `dropped` instead of being closed here, so whoever waits on
// it finds `ended` already set when its channel closes.
Result run(ThreadState& state, std::optional<RewindRequest>& dropped) {
  AudioSlot& slot = *state.slot;
  Transcriber& transcriber = *state.transcriber;
  std::vector<float> taken;
  while (true) {
    taken.clear();
    settle_given_up(state);
    Control control;
    std::optional<RewindRequest> request;
    {
      std::unique_lock lock(slot.mutex);
      control = slot.control;
      if (control == Control::Run && slot.pending.empty() && !slot.rewind) {
        // One wait: a wake, the time-out or a spurious wake all end it, so
        // the streamer's steps keep their pace while no audio arrives.
        slot.wake.wait_for(lock, state.idle_wait);
        control = slot.control;
      }
      request = std::exchange(slot.rewind, std::nullopt);
      // The rewind raised the flag to stop the decode under way; the
      // decodes after it must run. A cancel keeps it raised.
      if (request && control != Control::Cancel) state.abort.lower();
      // Swapped, not copied: the slot keeps last cycle's emptied array and
      // its capacity.
      std::swap(taken, slot.pending);
    }

    if (control == Control::Cancel) {
      dropped = std::move(request);
      return std::unexpected(std::string("cancelled"));
    }

    if (request) {
      feed(transcriber, request->samples);
      auto events = transcriber.rewind(request->to_ms);
      report(state.on_event, events);
      request->reply.set_value();
      request.reset();
    }

    feed(transcriber, taken);
    auto outcome = control == Control::Finish ? transcriber.finish() : transcriber.step();
    if (!outcome) {
      Control now;
      bool rewind_waiting;
      bool given_up;
      bool aborted;
      {
        std::lock_guard watching(slot.watch_mutex);
        std::lock_guard lock(slot.mutex);
        now = slot.control;
        rewind_waiting = slot.rewind.has_value();
        given_up = slot.partial_given_up;
        aborted = state.abort.raised();
      }
      if (now == Control::Cancel) return std::unexpected(std::string("cancelled"));
      // Posting the rewind raised the abort flag, which is what failed this
      // decode: not a fault of the capture.
      if (rewind_waiting) continue;
      // A partial given up for a cut: the next cycle hears the audio that
      // queues it and commits at once.
      if (given_up) continue;
      // Only a rewind or a cancel raises the flag, and a rewind would be
      // waiting: a cancel is under way, which raises the flag before it
      // sets Cancel. The decode it stopped is no error to report.
      if (aborted) return std::unexpected(std::string("cancelled"));
      state.on_event(stream::Error{outcome.error()});
      return std::unexpected(std::move(outcome.error()));
    }
    report(state.on_event, *outcome);
    if (control == Control::Finish) {
      return FinishedCapture{transcriber.committed_text(), std::move(transcriber.take())};
    }
  }
}

void thread_main(const std::shared_ptr<ThreadState>& state) {
  framework::name_this_thread(THREAD_NAME);
  std::optional<RewindRequest> dropped;
  Result result = std::unexpected(std::string(PANICKED));
  try {
    result = run(*state, dropped);
  } catch (const std::exception& e) {
    diag(std::string("the transcription worker failed: ") + e.what());
  } catch (...) {
    diag("the transcription worker failed");
  }
  {
    std::lock_guard lock(state->slot->mutex);
    state->slot->ended = true;
    if (state->slot->rewind) dropped = std::exchange(state->slot->rewind, std::nullopt);
  }
  // Closed unanswered only now, so the waiter sees the capture ended.
  dropped.reset();
  // The streamer, and the decoding state it owns, go before the joiner
  // hears the result.
  state->transcriber.reset();
  state->result.set_value(std::move(result));
}

}  // namespace

std::unique_ptr<Transcriber> streamer(std::unique_ptr<Decoder> decoder) {
  return std::make_unique<StreamerTranscriber>(std::move(decoder));
}

std::int16_t to_take_sample(float x) {
  if (std::isnan(x)) return 0;
  float scaled = std::round(std::clamp(x, -1.0f, 1.0f) * 32767.0f);
  scaled = std::clamp(scaled, static_cast<float>(std::numeric_limits<std::int16_t>::min()),
                      static_cast<float>(std::numeric_limits<std::int16_t>::max()));
  return static_cast<std::int16_t>(scaled);
}

std::expected<TranscriptionWorker, std::string> spawn(std::unique_ptr<Decoder> decoder,
                                                      CancelFlag abort, EventCallback on_event,
                                                      Options options) {
  return spawn_over(streamer(std::move(decoder)), std::move(abort), std::move(on_event),
                    std::move(options));
}

std::expected<TranscriptionWorker, std::string> spawn_over(std::unique_ptr<Transcriber> transcriber,
                                                           CancelFlag abort, EventCallback on_event,
                                                           Options options) {
  auto state = std::make_shared<ThreadState>();
  state->slot = std::make_shared<AudioSlot>();
  state->abort = abort;
  state->watch = std::make_unique<SlotWatch>(*state->slot, abort);
  state->transcriber = std::move(transcriber);
  state->transcriber->set_partial_watcher(state->watch.get());
  state->on_event = std::move(on_event);
  state->idle_wait = options.idle_wait;
  std::future<Result> result = state->result.get_future();
  std::shared_ptr<AudioSlot> slot = state->slot;

  std::function<void()> body = [state] { thread_main(state); };
  std::thread thread;
  try {
    thread =
        options.start_thread ? options.start_thread(std::move(body)) : std::thread(std::move(body));
  } catch (const std::system_error&) {
    return std::unexpected(std::string("the transcription worker thread could not be started"));
  }
  return TranscriptionWorker(std::move(slot), std::move(abort), std::move(thread),
                             std::move(result));
}

TranscriptionWorker::TranscriptionWorker(std::shared_ptr<AudioSlot> slot, CancelFlag abort,
                                         std::thread thread, std::future<Result> result)
    : slot_(std::move(slot)),
      abort_(std::move(abort)),
      thread_(std::move(thread)),
      result_(std::move(result)) {}

TranscriptionWorker::TranscriptionWorker(TranscriptionWorker&& other) noexcept
    : slot_(std::move(other.slot_)),
      abort_(other.abort_),
      // A moved-from optional stays engaged; the source must not think it
      // still has a thread to cancel.
      thread_(std::exchange(other.thread_, std::nullopt)),
      result_(std::move(other.result_)) {}

TranscriptionWorker& TranscriptionWorker::operator=(TranscriptionWorker&& other) noexcept {
  if (this != &other) {
    if (joinable()) cancel();
    slot_ = std::move(other.slot_);
    abort_ = other.abort_;
    thread_ = std::exchange(other.thread_, std::nullopt);
    result_ = std::move(other.result_);
  }
  return *this;
}

TranscriptionWorker::~TranscriptionWorker() {
  if (joinable()) cancel();
}

void TranscriptionWorker::push(std::span<const float> samples) {
  std::lock_guard watching(slot_->watch_mutex);
  {
    std::lock_guard lock(slot_->mutex);
    if (slot_->ended || slot_->control != Control::Run) return;
    slot_->pending.insert(slot_->pending.end(), samples.begin(), samples.end());
  }
  // Outside the slot's lock: the thread may take the audio meanwhile.
  if (slot_->watch && !slot_->watch->push(samples).empty()) give_up_partial(*slot_, abort_);
}

Result TranscriptionWorker::finish() {
  {
    std::lock_guard watching(slot_->watch_mutex);
    {
      std::lock_guard lock(slot_->mutex);
      // A cancel already asked for stays a cancel.
      if (slot_->control != Control::Cancel) slot_->control = Control::Finish;
    }
    // The stop clears any partial, so one under way is given up; a commit
    // under way completes.
    if (slot_->watch) give_up_partial(*slot_, abort_);
  }
  slot_->wake.notify_all();
  return join();
}

void TranscriptionWorker::cancel() {
  ask_cancel();
  (void)join();
}

void TranscriptionWorker::ask_cancel() {
  // The flag first, so a decode under way stops before the thread looks at
  // the slot again.
  abort_.raise();
  {
    std::lock_guard lock(slot_->mutex);
    slot_->control = Control::Cancel;
  }
  slot_->wake.notify_all();
}

std::expected<std::future<void>, std::string> TranscriptionWorker::rewind(std::uint64_t to_ms) {
  std::promise<void> reply;
  std::future<void> answer = reply.get_future();
  {
    std::lock_guard lock(slot_->mutex);
    if (slot_->ended || slot_->control != Control::Run) {
      return std::unexpected(std::string("the capture has ended"));
    }
    if (slot_->rewind) return std::unexpected(std::string("a rewind is already under way"));
    slot_->rewind = RewindRequest{std::move(reply), std::exchange(slot_->pending, {}), to_ms};
    // Stops the decode under way, so the rewind need not wait for it.
    abort_.raise();
  }
  slot_->wake.notify_all();
  return answer;
}

Result TranscriptionWorker::join() {
  if (!thread_) return std::unexpected(std::string("the capture has already ended"));
  std::thread thread = std::move(*thread_);
  thread_.reset();
  if (thread.joinable()) thread.join();
  return result_.get();
}

bool TranscriptionWorker::joinable() const { return thread_.has_value(); }

}  // namespace quarl::whisper::worker
