// The exit while a capture is still starting: the start's engine load, or
// the making of its decoder, is held until the exit is waiting for the
// busy marks, so the exit has already looked for a capture and found none.
// The start must then end by itself, leave no worker thread, and let the
// exit's wait end at once.

#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "process/exiting.h"
#include "app/on_exit.h"
#include "framework/testing/harness.h"
#include "support/capture_app.h"

namespace quarl::app {
namespace {

using framework::testing::shown;
using testing::eventually;

constexpr const char* CLOSING = "error: The capture was cancelled: the application is closing.";

struct ExitDuringAStart : ::testing::Test, testing::CaptureApp {
  // Holds the calling step until the exit has raised its latch, stopped
  // what was running and begun to wait for the marks.
  std::function<void()> until_the_exit_waits() {
    return [this] {
      eventually(
          [this] {
            return process::exiting(h->app()) && guards::registry().last_begun() == "shutdown";
          },
          "the exit's wait");
    };
  }

  void exit_during_the_start() {
    // A name of this test's own, so an earlier exit's "shutdown" is not
    // taken for this one's.
    guards::enter("a start").end();
    const std::size_t marks = guards::registry().held();
    auto started = h->start({.command = "capture_start"});
    eventually([this] { return speech->loads > 0; }, "the load");
    on_exit(h->app());
    // The start's mark had ended when the exit's wait did: the wait ended
    // because nothing was busy, not at its time limit.
    EXPECT_EQ(guards::registry().held(), marks);
    EXPECT_EQ(testing::whisper_threads(), 0);
    EXPECT_EQ(shown(started.get()), CLOSING);
    std::lock_guard lock(state->capture_mutex);
    EXPECT_FALSE(state->capture.has_value());
  }
};

TEST_F(ExitDuringAStart, AStartStillLoadingItsEngineEndsCancelled) {
  speech->on_load = until_the_exit_waits();
  exit_during_the_start();
  EXPECT_EQ(speech->decodes, 0);
}

TEST_F(ExitDuringAStart, AStartWhoseWorkerIsAboutToRunJoinsItAndEndsCancelled) {
  speech->on_decoder = until_the_exit_waits();
  exit_during_the_start();
}

TEST_F(ExitDuringAStart, AStartAfterTheExitHasBegunEndsCancelled) {
  on_exit(h->app());
  EXPECT_EQ(shown(h->invoke("capture_start")), CLOSING);
  EXPECT_EQ(testing::whisper_threads(), 0);
}

// The worker's events reach the page through a handle that does not keep
// the application alive: the application, once let go, takes its capture
// state with it, and that state its worker.
TEST(CaptureState, GoesWithItsApplicationWhileACaptureRuns) {
  std::weak_ptr<capture_commands::CaptureState> gone;
  {
    testing::CaptureApp app;
    ASSERT_EQ(shown(app.h->invoke("capture_start")), "ok: null");
    eventually([] { return testing::whisper_threads_listed() == 1; }, "the worker's thread");
    gone = app.state;
    app.state.reset();
    app.h.reset();
    EXPECT_TRUE(gone.expired());
    EXPECT_EQ(testing::whisper_threads(), 0);
  }
}

}  // namespace
}  // namespace quarl::app
