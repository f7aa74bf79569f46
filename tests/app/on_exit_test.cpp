#include "app/on_exit.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "framework/testing/harness.h"
#include "support/application.h"
#include "support/capture_app.h"
#include "support/fake_clock.h"
#include "support/speech_audio.h"

namespace quarl::app {
namespace {

using namespace std::chrono_literals;
using framework::testing::Harness;

TEST(OnExit, RecordsTheShutdownAndEndsAtOnceWithNothingBusy) {
  Harness h(testing::assembled());
  testing::FakeClock fake;
  guards::Registry marks;
  on_exit(h.app(), guards::EXIT_WAIT, marks, fake);
  // Nothing held: the exit does not wait at all.
  EXPECT_TRUE(fake.sleeps().empty());
  EXPECT_EQ(marks.last_begun(), "shutdown");
  EXPECT_EQ(marks.held(), 0u);
}

TEST(OnExit, WaitsForAnOperationThatIsEnding) {
  Harness h(testing::assembled());
  std::atomic<bool> finished{false};
  guards::Mark mark = guards::enter("capturing");
  std::thread operation([&] {
    std::this_thread::sleep_for(50ms);
    finished = true;
    mark.end();
  });
  on_exit(h.app(), 10s);
  EXPECT_TRUE(finished);
  operation.join();
}

TEST(OnExit, DoesNotWaitPastItsTimeForAMarkThatStays) {
  Harness h(testing::assembled());
  // The launch sweep of an empty application ends at once; let it end.
  (void)guards::wait_idle(clock::system(), 10s);
  guards::Mark stays = guards::enter("busy");
  on_exit(h.app(), 30ms);
  EXPECT_EQ(guards::registry().held(), 1u);
}

TEST(OnExit, OnlyTheExitEventRunsTheExitSteps) {
  Harness h(testing::assembled());
  guards::enter("capturing").end();
  on_run_event(h.app(), framework::RunEvent::ready);
  EXPECT_EQ(guards::registry().last_begun(), "capturing");
  on_run_event(h.app(), framework::RunEvent::exit);
  EXPECT_EQ(guards::registry().last_begun(), "shutdown");
}

// A capture whose decode runs until it is told to stop.
struct ExitDuringACapture : ::testing::Test, testing::CaptureApp {
  void start_blocked_capture() {
    ASSERT_EQ(framework::testing::shown(h->invoke("capture_start")), "ok: null");
    auto pushed =
        h->invoke({.command = "capture_push",
                   .payload = framework::Payload::bytes(testing::pcm(testing::speaking()))});
    ASSERT_EQ(framework::testing::shown(pushed), "ok: null");
    testing::eventually([&] { return speech->decodes > 0; }, "a decode");
  }
};

TEST_F(ExitDuringACapture, StopsTheDecodeAndJoinsTheWorker) {
  speech->mode = testing::FakeSpeech::Mode::block;
  speech->stop_delay = 300ms;  // slow to stop once told, so a thread left unjoined shows
  start_blocked_capture();
  on_exit(h->app(), 30ms);
  EXPECT_EQ(speech->aborted, 1);
  EXPECT_EQ(testing::whisper_threads(), 0);
  EXPECT_FALSE(std::filesystem::exists(recordings()));
  EXPECT_TRUE(h->events().empty());  // no error was sent for the cancel
  std::lock_guard lock(state->capture_mutex);
  EXPECT_FALSE(state->capture.has_value());
}

TEST_F(ExitDuringACapture, AlsoJoinsACaptureJustReplacedThatIsStillEnding) {
  speech->mode = testing::FakeSpeech::Mode::block;
  speech->stop_delay = 300ms;  // the replaced one is slow to stop once told
  start_blocked_capture();
  ASSERT_EQ(framework::testing::shown(h->invoke("capture_start")), "ok: null");
  on_exit(h->app(), 30ms);
  EXPECT_EQ(speech->aborted, 1);
  EXPECT_EQ(testing::whisper_threads(), 0);
  EXPECT_FALSE(std::filesystem::exists(recordings()));
}

}  // namespace
}  // namespace quarl::app
