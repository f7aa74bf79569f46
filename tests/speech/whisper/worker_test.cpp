// The capture worker's thread: what reaches the streamer and in which
// order, what the take keeps, and how finish, cancel, rewinds and failed or
// throwing decodes end a capture. A recording transcriber shows the order
// of calls; the real streamer over a scripted decoder, or over one that
// blocks until its abort flag is raised, shows the decodes.

#include "speech/whisper/worker.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <fstream>
#include <functional>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "framework/testing/waits.h"
#include "framework/thread_name.h"
#include "support/scripted_decoder.h"
#include "support/speech_audio.h"

namespace quarl::whisper::worker {
namespace {

using namespace std::chrono_literals;
using testing::audio;
using testing::join;
using testing::QUIET;
using testing::ScriptedDecoder;
using testing::SPEECH;

// Most tests need not sleep a whole idle wait between cycles.
const Options FAST{.idle_wait = 2ms};

// Waits until `done` holds, looking every millisecond. Gives up after 30 s
// so a fault fails the test instead of hanging it.
bool eventually(const std::function<bool()>& done) {
  auto deadline = std::chrono::steady_clock::now() + framework::testing::TEST_WAIT;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

bool ready(std::future<void>& f) {
  return f.wait_for(framework::testing::TEST_WAIT) == std::future_status::ready;
}

Control control_of(const TranscriptionWorker& w) {
  std::lock_guard lock(w.slot()->mutex);
  return w.slot()->control;
}

bool ended(AudioSlot& slot) {
  std::lock_guard lock(slot.mutex);
  return slot.ended;
}

std::string describe(const stream::StreamEvent& e) {
  if (auto* p = std::get_if<stream::Partial>(&e)) return "partial " + p->text;
  if (auto* s = std::get_if<stream::Segment>(&e)) {
    return "segment " + s->text + " " + std::to_string(s->start_ms) + "-" +
           std::to_string(s->end_ms);
  }
  if (auto* r = std::get_if<stream::Rewound>(&e)) {
    return "rewound " + std::to_string(r->to_ms) + " keeping " + std::to_string(r->segments.size());
  }
  return "error " + std::get<stream::Error>(e).message;
}

// What the callback was handed, as text, in order. Outlives the worker.
class Events {
 public:
  EventCallback callback() {
    return [this](stream::StreamEvent e) {
      std::lock_guard lock(mutex_);
      seen_.push_back(describe(e));
    };
  }
  std::vector<std::string> seen() {
    std::lock_guard lock(mutex_);
    return seen_;
  }
  bool any_error() {
    for (const auto& e : seen()) {
      if (e.starts_with("error ")) return true;
    }
    return false;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> seen_;
};

// The calls a RecordingTranscriber saw, and a hold on its steps, shared
// with the test while the worker owns the transcriber.
struct Script {
  std::mutex mutex;
  std::condition_variable released;
  std::vector<std::string> calls;
  bool hold = false;  // the next step waits until release()
  bool held = false;  // a step is waiting
  bool throw_on_release = false;
  std::string thread_name;  // as the thread knows it, and as the system does
  std::string system_name;

  std::vector<std::string> seen() {
    std::lock_guard lock(mutex);
    return calls;
  }
  bool is_held() {
    std::lock_guard lock(mutex);
    return held;
  }
  void release() {
    {
      std::lock_guard lock(mutex);
      hold = false;
    }
    released.notify_all();
  }
};

std::string system_thread_name() {
  std::ifstream comm("/proc/self/task/" + std::to_string(gettid()) + "/comm");
  std::string name;
  std::getline(comm, name);
  return name;
}

// Records each call as text ("push 3", "step", "rewind 100", "finish");
// forwards to a real streamer when given one, else answers no events (a
// rewind answers its Rewound).
class RecordingTranscriber : public Transcriber {
 public:
  explicit RecordingTranscriber(std::shared_ptr<Script> script,
                                std::unique_ptr<Transcriber> inner = nullptr)
      : script_(std::move(script)), inner_(std::move(inner)) {}

  void push(std::span<const float> samples) override {
    {
      std::lock_guard lock(script_->mutex);
      script_->calls.push_back("push " + std::to_string(samples.size()));
      if (script_->thread_name.empty()) {
        script_->thread_name = framework::this_thread_name();
        script_->system_name = system_thread_name();
      }
    }
    if (inner_) inner_->push(samples);
  }
  std::expected<std::vector<stream::StreamEvent>, std::string> step() override {
    {
      std::unique_lock lock(script_->mutex);
      script_->calls.push_back("step");
      if (script_->hold) {
        script_->held = true;
        script_->released.wait(lock, [&] { return !script_->hold; });
        script_->held = false;
        if (script_->throw_on_release) throw std::runtime_error("the step broke");
      }
    }
    if (inner_) return inner_->step();
    return std::vector<stream::StreamEvent>{};
  }
  std::expected<std::vector<stream::StreamEvent>, std::string> finish() override {
    record("finish");
    if (inner_) return inner_->finish();
    return std::vector<stream::StreamEvent>{};
  }
  std::vector<stream::StreamEvent> rewind(std::uint64_t to_ms) override {
    record("rewind " + std::to_string(to_ms));
    if (inner_) return inner_->rewind(to_ms);
    return {stream::Rewound{to_ms, {}}};
  }
  std::string committed_text() const override { return inner_ ? inner_->committed_text() : ""; }
  std::vector<std::int16_t>& take() override { return inner_ ? inner_->take() : take_; }

 private:
  void record(std::string call) {
    std::lock_guard lock(script_->mutex);
    script_->calls.push_back(std::move(call));
  }

  std::shared_ptr<Script> script_;
  std::unique_ptr<Transcriber> inner_;
  std::vector<std::int16_t> take_;
};

// Its first `blocking` decodes wait until the capture's abort flag is
// raised and then fail, as a real decode stops early; later ones answer
// "words".
class AbortableDecoder : public Decoder {
 public:
  struct Seen {
    std::atomic<int> entered{0};
    std::atomic<int> aborted{0};
  };

  AbortableDecoder(CancelFlag abort, std::shared_ptr<Seen> seen, int blocking = 1)
      : abort_(std::move(abort)), seen_(std::move(seen)), blocking_(blocking) {}

  std::expected<std::string, std::string> transcribe(std::span<const float>, std::string_view,
                                                     bool) override {
    if (blocking_ == 0) return "words";
    --blocking_;
    ++seen_->entered;
    while (!abort_.raised()) std::this_thread::sleep_for(1ms);
    ++seen_->aborted;
    return std::unexpected(std::string("the decode was stopped"));
  }

 private:
  CancelFlag abort_;
  std::shared_ptr<Seen> seen_;
  int blocking_;
};

class ThrowingDecoder : public Decoder {
 public:
  std::expected<std::string, std::string> transcribe(std::span<const float>, std::string_view,
                                                     bool) override {
    throw std::runtime_error("the decoder blew up");
  }
};

// Quiet, so the detector learns the room, then two seconds of speech:
// enough for the first step to decode a partial.
std::vector<float> speech() { return join({audio(QUIET, 500), audio(SPEECH, 2000)}); }

// A capture over a RecordingTranscriber whose first step is held.
struct HeldCapture {
  explicit HeldCapture(std::unique_ptr<Transcriber> inner = nullptr) {
    script->hold = true;
    auto spawned = spawn_over(std::make_unique<RecordingTranscriber>(script, std::move(inner)),
                              abort, events.callback(), FAST);
    EXPECT_TRUE(spawned) << spawned.error();
    worker.emplace(std::move(*spawned));
    EXPECT_TRUE(eventually([&] { return script->is_held(); }));
  }
  // A test that failed early must not leave the thread held while the
  // handle's drop joins it.
  ~HeldCapture() { script->release(); }

  // Asks for the finish from another thread (it blocks until the end),
  // waits until the slot shows it, and lets the held step go.
  Result finish_held() {
    Result result = std::unexpected(std::string("not finished"));
    std::thread finisher([&] { result = worker->finish(); });
    EXPECT_TRUE(eventually([&] { return control_of(*worker) == Control::Finish; }));
    script->release();
    finisher.join();
    return result;
  }

  Events events;
  std::shared_ptr<Script> script = std::make_shared<Script>();
  CancelFlag abort;
  std::optional<TranscriptionWorker> worker;
};

TEST(WorkerTake, SamplesAreClampedScaledAndRoundedHalfAwayFromZero) {
  EXPECT_EQ(to_take_sample(0.5f), 16384);
  EXPECT_EQ(to_take_sample(-0.5f), -16384);
  EXPECT_EQ(to_take_sample(1.0f), 32767);
  EXPECT_EQ(to_take_sample(-1.0f), -32767);
  EXPECT_EQ(to_take_sample(std::numeric_limits<float>::infinity()), 32767);
  EXPECT_EQ(to_take_sample(-std::numeric_limits<float>::infinity()), -32767);

  Events events;
  auto worker = spawn(std::make_unique<ScriptedDecoder>(), CancelFlag{}, events.callback(), FAST);
  ASSERT_TRUE(worker) << worker.error();
  std::vector<float> pushed{0.5f, -0.5f, 1.0f, -1.0f, 2.0f, -2.0f, std::nanf(""), 0.00001f};
  worker->push(pushed);
  auto finished = worker->finish();
  ASSERT_TRUE(finished) << finished.error();
  EXPECT_EQ(finished->take,
            (std::vector<std::int16_t>{16384, -16384, 32767, -32767, 32767, -32767, 0, 0}));
}

TEST(WorkerCycle, WithNoAudioEachCycleStillPushesNothingAndStepsAtTheRealIdleWait) {
  Events events;
  auto script = std::make_shared<Script>();
  auto worker =
      spawn_over(std::make_unique<RecordingTranscriber>(script), CancelFlag{}, events.callback());
  ASSERT_TRUE(worker) << worker.error();
  ASSERT_TRUE(eventually([&] { return script->seen().size() >= 4; }));
  worker->cancel();
  auto calls = script->seen();
  EXPECT_EQ(std::vector<std::string>(calls.begin(), calls.begin() + 4),
            (std::vector<std::string>{"push 0", "step", "push 0", "step"}));
  EXPECT_TRUE(events.seen().empty());
}

TEST(WorkerCycle, TheThreadIsNamedQuarlWhisper) {
  Events events;
  auto script = std::make_shared<Script>();
  auto worker = spawn_over(std::make_unique<RecordingTranscriber>(script), CancelFlag{},
                           events.callback(), FAST);
  ASSERT_TRUE(worker) << worker.error();
  ASSERT_TRUE(eventually([&] { return !script->seen().empty(); }));
  worker->cancel();
  std::lock_guard lock(script->mutex);
  EXPECT_EQ(script->thread_name, "quarl-whisper");
  EXPECT_EQ(script->system_name, "quarl-whisper");
}

// Audio A pushed before the rewind, B after it, while the thread is busy in
// a step; the cycle after it ends with a step or, when finish was asked,
// with the finish.
TEST(WorkerRewind, AudioBeforeTheRewindReachesTheStreamerBeforeItAndAudioAfterItAfter) {
  for (bool finishing : {false, true}) {
    SCOPED_TRACE(finishing ? "finishing" : "running");
    HeldCapture capture;
    capture.worker->push(std::vector<float>(3, 0.5f));
    auto reply = capture.worker->rewind(100);
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_TRUE(capture.abort.raised());
    capture.worker->push(std::vector<float>(5, -0.5f));

    std::vector<std::string> expected{"push 0", "step", "push 3", "rewind 100", "push 5"};
    if (finishing) {
      auto finished = capture.finish_held();
      ASSERT_TRUE(finished) << finished.error();
      expected.push_back("finish");
      EXPECT_EQ(capture.script->seen(), expected);
      std::vector<std::int16_t> take(3, 16384);
      take.insert(take.end(), 5, -16384);
      EXPECT_EQ(finished->take, take);
    } else {
      capture.script->release();
      ASSERT_TRUE(ready(*reply));
      ASSERT_TRUE(eventually([&] { return capture.script->seen().size() >= 6; }));
      expected.push_back("step");
      auto calls = capture.script->seen();
      EXPECT_EQ(std::vector<std::string>(calls.begin(), calls.begin() + 6), expected);
    }
    ASSERT_TRUE(ready(*reply));
    reply->get();
    EXPECT_FALSE(capture.abort.raised());
    EXPECT_EQ(capture.events.seen(), (std::vector<std::string>{"rewound 100 keeping 0"}));
  }
}

TEST(WorkerFinish, AudioPendingAtTheFinishIsPushedAndCommitted) {
  HeldCapture capture(streamer(std::make_unique<ScriptedDecoder>()));
  auto phrase = join({audio(QUIET, 500), audio(SPEECH, 2000)});
  capture.worker->push(phrase);
  auto finished = capture.finish_held();
  ASSERT_TRUE(finished) << finished.error();
  EXPECT_EQ(capture.script->seen(),
            (std::vector<std::string>{"push 0", "step", "push " + std::to_string(phrase.size()),
                                      "finish"}));
  EXPECT_EQ(finished->transcript, "words");
  EXPECT_EQ(finished->take.size(), phrase.size());
  auto seen = capture.events.seen();
  ASSERT_FALSE(seen.empty());
  EXPECT_TRUE(seen.back().starts_with("segment words 0-")) << seen.back();
}

TEST(WorkerRewind, ASecondRewindOrOneAfterFinishOrCancelWasAskedIsRefused) {
  for (bool cancelling : {false, true}) {
    SCOPED_TRACE(cancelling ? "cancelling" : "finishing");
    HeldCapture capture;
    ASSERT_TRUE(capture.worker->rewind(1));
    auto second = capture.worker->rewind(2);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error(), "a rewind is already under way");

    Result result = std::unexpected(std::string("not ended"));
    std::thread ender([&] {
      if (cancelling) {
        capture.worker->ask_cancel();
        result = capture.worker->join();
      } else {
        result = capture.worker->finish();
      }
    });
    Control asked = cancelling ? Control::Cancel : Control::Finish;
    ASSERT_TRUE(eventually([&] { return control_of(*capture.worker) == asked; }));
    auto late = capture.worker->rewind(3);
    ASSERT_FALSE(late);
    EXPECT_EQ(late.error(), "the capture has ended");
    // Dropped: finish or cancel was asked.
    capture.worker->push(std::vector<float>(7, 0.1f));
    capture.script->release();
    ender.join();

    EXPECT_EQ(result.has_value(), !cancelling);
    for (const auto& call : capture.script->seen()) EXPECT_NE(call, "push 7");
    auto after = capture.worker->rewind(4);
    ASSERT_FALSE(after);
    EXPECT_EQ(after.error(), "the capture has ended");
  }
}

// The end of the thread closes a waiting rewind only once `ended` is set,
// whether the loop threw or a cancel took the request.
TEST(WorkerRewind, AWaitingRewindClosesUnansweredOnlyAfterTheCaptureEnded) {
  for (bool throwing : {true, false}) {
    SCOPED_TRACE(throwing ? "throwing step" : "cancel");
    HeldCapture capture;
    auto reply = capture.worker->rewind(100);
    ASSERT_TRUE(reply) << reply.error();
    if (throwing) {
      std::lock_guard lock(capture.script->mutex);
      capture.script->throw_on_release = true;
    } else {
      capture.worker->ask_cancel();
    }
    capture.script->release();
    ASSERT_TRUE(ready(*reply));
    EXPECT_TRUE(ended(*capture.worker->slot()));
    auto result = capture.worker->join();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), throwing ? "the transcription worker panicked" : "cancelled");
    // Read only after the join: the thread's last release of the broken
    // reply happens inside libstdc++, where ThreadSanitizer cannot see it.
    try {
      reply->get();
      ADD_FAILURE() << "the rewind was answered";
    } catch (const std::future_error& e) {
      EXPECT_EQ(e.code(), std::future_errc::broken_promise);
    }
    EXPECT_TRUE(capture.events.seen().empty());
  }
}

// A cancel raises the flag before it sets Cancel, so the stopped decode can
// fail while the slot still says Run: the second case is that moment, held.
TEST(WorkerDecode, ACancelDuringADecodeAbortsItAndEndsCancelledWithoutAnError) {
  for (bool whole_cancel : {true, false}) {
    SCOPED_TRACE(whole_cancel ? "cancel" : "only the flag raised so far");
    Events events;
    CancelFlag abort;
    auto seen = std::make_shared<AbortableDecoder::Seen>();
    auto worker =
        spawn(std::make_unique<AbortableDecoder>(abort, seen), abort, events.callback(), FAST);
    ASSERT_TRUE(worker) << worker.error();
    worker->push(speech());
    ASSERT_TRUE(eventually([&] { return seen->entered == 1; }));

    if (whole_cancel) {
      worker->ask_cancel();
    } else {
      abort.raise();
    }
    auto result = worker->join();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "cancelled");
    EXPECT_EQ(seen->aborted, 1);
    EXPECT_FALSE(events.any_error());
  }
}

TEST(WorkerDecode, ARewindDuringADecodeDropsItsFailureReportsTheRewindThenAnswers) {
  Events events;
  CancelFlag abort;
  auto seen = std::make_shared<AbortableDecoder::Seen>();
  auto worker =
      spawn(std::make_unique<AbortableDecoder>(abort, seen), abort, events.callback(), FAST);
  ASSERT_TRUE(worker) << worker.error();
  worker->push(speech());
  ASSERT_TRUE(eventually([&] { return seen->entered == 1; }));

  auto reply = worker->rewind(500);
  ASSERT_TRUE(reply) << reply.error();
  ASSERT_TRUE(ready(*reply));
  reply->get();
  // Seen before the answer came.
  auto before = events.seen();
  EXPECT_NE(std::find(before.begin(), before.end(), "rewound 500 keeping 0"), before.end());
  EXPECT_EQ(seen->aborted, 1);
  EXPECT_FALSE(abort.raised());

  auto finished = worker->finish();
  ASSERT_TRUE(finished) << finished.error();
  EXPECT_EQ(finished->take.size(), 500u * 16);
  EXPECT_FALSE(events.any_error());
}

TEST(WorkerDecode, AFailedDecodeWithNoRewindWaitingReportsAnErrorAndEndsTheCapture) {
  Events events;
  auto decoder = std::make_unique<ScriptedDecoder>();
  decoder->script.push_back(std::unexpected(std::string("the model choked")));
  auto worker = spawn(std::move(decoder), CancelFlag{}, events.callback(), FAST);
  ASSERT_TRUE(worker) << worker.error();
  worker->push(speech());
  ASSERT_TRUE(eventually([&] { return ended(*worker->slot()); }));

  EXPECT_EQ(events.seen(), (std::vector<std::string>{"error the model choked"}));
  worker->push(speech());  // dropped, no failure
  auto rewind = worker->rewind(0);
  ASSERT_FALSE(rewind);
  EXPECT_EQ(rewind.error(), "the capture has ended");
  auto finished = worker->finish();
  ASSERT_FALSE(finished);
  EXPECT_EQ(finished.error(), "the model choked");
  EXPECT_EQ(events.seen().size(), 1u);
}

TEST(WorkerDecode, AThrowingDecoderGivesPanickedAndASecondJoinIsRefused) {
  Events events;
  auto worker = spawn(std::make_unique<ThrowingDecoder>(), CancelFlag{}, events.callback(), FAST);
  ASSERT_TRUE(worker) << worker.error();
  worker->push(speech());
  auto result = worker->join();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "the transcription worker panicked");
  EXPECT_TRUE(ended(*worker->slot()));
  EXPECT_FALSE(worker->joinable());

  auto again = worker->join();
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "the capture has already ended");
}

TEST(WorkerHandle, DroppingAnUnjoinedHandleCancelsAndJoinsTheThread) {
  Events events;
  CancelFlag abort;
  auto seen = std::make_shared<AbortableDecoder::Seen>();
  std::shared_ptr<AudioSlot> slot;
  {
    auto worker =
        spawn(std::make_unique<AbortableDecoder>(abort, seen), abort, events.callback(), FAST);
    ASSERT_TRUE(worker) << worker.error();
    slot = worker->slot();
    // A moved-from handle has nothing to cancel; the new one does.
    TranscriptionWorker moved = std::move(*worker);
    moved.push(speech());
    ASSERT_TRUE(eventually([&] { return seen->entered == 1; }));
  }
  EXPECT_TRUE(ended(*slot));
  EXPECT_EQ(seen->aborted, 1);
  EXPECT_FALSE(events.any_error());
}

TEST(WorkerHandle, AThreadThatCannotBeStartedFailsTheStart) {
  Options options = FAST;
  options.start_thread = [](std::function<void()>) -> std::thread {
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
  };
  Events events;
  auto worker =
      spawn(std::make_unique<ScriptedDecoder>(), CancelFlag{}, events.callback(), options);
  ASSERT_FALSE(worker);
  EXPECT_EQ(worker.error(), "the transcription worker thread could not be started");
}

}  // namespace
}  // namespace quarl::whisper::worker
