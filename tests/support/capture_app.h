#pragma once
// An application whose captures decode with the fake speech engine, for the
// capture commands' and the exit's tests: its live model is a small file
// of its own, placed in the models folder, so the presence check passes.

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "speech/capture_commands/state.h"
#include "support/command_fixture.h"
#include "framework/testing/harness.h"
#include "framework/testing/waits.h"
#include "support/speech_audio.h"
#include "support/speech_seam.h"
#include "support/temp_dir.h"

namespace quarl::testing {

inline constexpr model_files::ModelSpec SMALL_LIVE_MODEL{"small-live.bin", "", 16};

struct CaptureApp {
  std::shared_ptr<FakeSpeech> speech = std::make_shared<FakeSpeech>();
  std::shared_ptr<capture_commands::CaptureState> state = [this] {
    auto s = std::make_shared<capture_commands::CaptureState>(speech);
    s->active = SMALL_LIVE_MODEL;
    s->idle_wait = std::chrono::milliseconds(2);
    return s;
  }();
  std::unique_ptr<framework::testing::Harness> h = std::make_unique<framework::testing::Harness>(
      testing::surface(true, testing::States{.capture = state}));

  CaptureApp() {
    std::filesystem::create_directories(models());
    write_file(models() / SMALL_LIVE_MODEL.file, std::string(SMALL_LIVE_MODEL.bytes, 'm'));
  }

  std::filesystem::path models() const { return h->data_dir() / "models"; }
  std::filesystem::path recordings() const { return h->data_dir() / "recordings"; }
};

// The samples as capture_push takes them: little-endian f32, back to back.
inline std::string pcm(const std::vector<float>& samples) {
  std::string bytes(samples.size() * 4, '\0');
  for (std::size_t i = 0; i < samples.size(); ++i) {
    std::uint32_t bits;
    std::memcpy(&bits, &samples[i], 4);
    for (int b = 0; b < 4; ++b) bytes[i * 4 + b] = static_cast<char>(bits >> (8 * b));
  }
  return bytes;
}

// Half a second of room, then 1.2 s of speech: enough for a partial's
// decode.
inline std::vector<float> speaking() { return join({audio(QUIET, 500), audio(SPEECH, 1200)}); }

// How many threads of this process are named "quarl-whisper".
inline int whisper_threads_listed() {
  int found = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    if (std::getline(comm, name) && name == "quarl-whisper") ++found;
  }
  return found;
}

// The "quarl-whisper" threads still there. A thread just joined can stay
// listed for a moment while the kernel ends it, so a count above 0 is read
// again for up to 50 ms: far less than the stop delay (300 ms) the tests
// give a thread that is still at work once told to stop.
inline int whisper_threads() {
  int found = whisper_threads_listed();
  for (int i = 0; found > 0 && i < 50; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    found = whisper_threads_listed();
  }
  return found;
}

// Waits until `done` holds; fails the test when it never does.
inline void eventually(const std::function<bool()>& done, const char* what) {
  const auto until = std::chrono::steady_clock::now() + framework::testing::TEST_WAIT;
  while (std::chrono::steady_clock::now() < until) {
    if (done()) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (done()) return;
  ADD_FAILURE() << "never happened: " << what;
}

}  // namespace quarl::testing
