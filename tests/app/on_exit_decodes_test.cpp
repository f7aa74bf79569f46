// The exit during a decode of recorded audio: a better-words pass and a
// WAV transcription both run on the blocking pool, and the exit raises
// their flags, so neither is left decoding when the process ends.
#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "app/on_exit.h"
#include "support/pass_app.h"

namespace quarl::app {
namespace {

using namespace std::chrono_literals;
using framework::testing::shown;

struct ExitDuringADecode : ::testing::Test, testing::PassApp {
  std::future<framework::Answer> start_held(const std::string& command, const std::string& args) {
    speech->hold();
    auto answer = h->start({.command = command, .payload = framework::Payload::json(args)});
    wait_for_held(1);
    return answer;
  }
};

TEST_F(ExitDuringADecode, APassAnswersCancelled) {
  write_take("n1", 2'000);
  auto pass = start_held("capture_refine", R"({"id":"n1","fromMs":0,"promptTail":""})");
  on_exit(h->app(), 30ms);
  EXPECT_EQ(shown(pass.get()), "error: cancelled");
  EXPECT_EQ(speech->aborted, 1);
  EXPECT_FALSE(state->refining);
}

TEST_F(ExitDuringADecode, ATranscriptionStops) {
  write_take("n1", 500);
  auto done = start_held("transcribe_wav", R"({"path":")" + take("n1").string() + R"("})");
  on_exit(h->app(), 30ms);
  EXPECT_EQ(shown(done.get()), "error: whisper could not transcribe: aborted");
  EXPECT_EQ(speech->aborted, 1);
}

TEST_F(ExitDuringADecode, OnlyTheExitStopsATranscription) {
  write_take("n1", 500);
  auto done = start_held("transcribe_wav", R"({"path":")" + take("n1").string() + R"("})");
  ASSERT_EQ(shown(h->invoke("capture_start")), "ok: null");
  ASSERT_EQ(shown(h->invoke("capture_cancel")), "ok: null");
  EXPECT_FALSE(state->transcription_abort.raised());
  speech->release();
  EXPECT_TRUE(shown(done.get()).starts_with(R"(ok: {"text":"x","audioMs":500,)"));
  EXPECT_EQ(speech->aborted, 0);
}

}  // namespace
}  // namespace quarl::app
