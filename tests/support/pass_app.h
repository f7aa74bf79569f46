#pragma once
// An application whose speech models are the tiny whisper model padded to
// the live model's and the better-words model's exact sizes, decoded for
// real through a watched engine: for the better-words pass, WAV
// transcription and the exit that stops them. The padded files are what
// the presence checks see; their loads read the unpadded tiny model, which
// decodes the same without reading the padding (the padded files' own
// loads are the padded-model tests'). Answers and held decodes are waited
// for long: a bound on a hang on a busy machine, not a measure of speed.

#include <chrono>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "speech/capture_commands/capture.h"
#include "speech/capture_commands/state.h"
#include "support/backup_doubles.h"
#include "support/command_fixture.h"
#include "media/recordings/respond.h"
#include "process/paths.h"
#include "framework/testing/harness.h"
#include "support/pass_speech.h"
#include "support/speech_audio.h"
#include "support/switched_seams.h"
#include "support/temp_dir.h"
#include "support/tiny_models.h"
#include "speech/whisper/model.h"
#include "speech/whisper/wav.h"

namespace quarl::testing {

inline constexpr const char* REFINE_PROGRESS = "capture://refine-progress";
inline constexpr std::chrono::milliseconds LONG_WAIT{180'000};

struct PassApp {
  TempDir stand_in;
  std::shared_ptr<PassSpeech> speech = std::make_shared<PassSpeech>();
  std::shared_ptr<capture_commands::CaptureState> state = [this] {
    auto s = std::make_shared<capture_commands::CaptureState>(speech);
    s->refine_report = std::chrono::milliseconds(1);
    s->idle_wait = std::chrono::milliseconds(2);
    return s;
  }();
  // The application's files and clock: the system's, unless a test puts its
  // own in place for a while.
  SwitchedFiles files_seam;
  SwitchedClock clock_seam;
  // The drives a backup may go to: none until a test adds one.
  std::shared_ptr<FakeVolumes> volumes = std::make_shared<FakeVolumes>();
  // The rec scheme as the assembly serves it, through the same files.
  std::unique_ptr<framework::testing::Harness> h = std::make_unique<framework::testing::Harness>(
      std::move(testing::surface(true, testing::States{.capture = state,
                                                       .files = &files_seam,
                                                       .clock = &clock_seam,
                                                       .volumes = volumes})
                    .register_uri_scheme(
                        "rec",
                        [this](const framework::App& app, const framework::SchemeRequest& request) {
                          return recordings::respond(paths::recordings_dir(app.path()), files_seam,
                                                     request);
                        })),
      [] {
        framework::testing::Harness::Options o;
        o.answer_timeout = LONG_WAIT;
        return o;
      }());

  PassApp() {
    std::filesystem::create_directories(models());
    write_padded_whisper(models() / whisper::model::ACTIVE.file, whisper::model::ACTIVE.bytes);
    write_padded_whisper(models() / whisper::model::REFINE.file, whisper::model::REFINE.bytes);
    // Under the same names, which a loaded engine answers as its model's.
    for (const auto& spec : {whisper::model::ACTIVE, whisper::model::REFINE}) {
      write_tiny_whisper(stand_in / spec.file);
      speech->load_as(models() / spec.file, stand_in / spec.file);
    }
  }
  // Nothing held, no capture left running, before the application ends.
  ~PassApp() {
    speech->release();
    capture_commands::shutdown(state.get(), h->app().state<system_audio::SystemAudio>());
  }

  std::filesystem::path models() const { return h->data_dir() / "models"; }
  std::filesystem::path recordings() const { return h->data_dir() / "recordings"; }
  std::filesystem::path take(const std::string& id) const { return recordings() / (id + ".wav"); }

  // Keeps `ms` milliseconds of steady tone as the note's recording.
  void write_take(const std::string& id, std::size_t ms) const {
    std::filesystem::create_directories(recordings());
    auto written =
        whisper::wav::write_take(take(id), as_pcm(audio(SPEECH, ms)), false, files::system());
    if (!written) throw std::runtime_error(written.error());
  }

  // Waits until `n` decodes of recorded audio are held; fails the test
  // when they never are.
  void wait_for_held(int n) const {
    const auto deadline = std::chrono::steady_clock::now() + LONG_WAIT;
    while (speech->held < n) {
      if (std::chrono::steady_clock::now() > deadline) {
        ADD_FAILURE() << "never held: " << n << " decodes";
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  // The payloads of the better-words pass's progress events, in order.
  std::vector<std::string> progress() const {
    std::vector<std::string> out;
    for (const auto& e : h->events()) {
      if (e.name == REFINE_PROGRESS) out.push_back(e.payload);
    }
    return out;
  }
};

}  // namespace quarl::testing
