// A capture through the whole application on the real speech engine: the
// tiny whisper model, padded to the live model's size, stands in the models
// folder under the live model's name, and the page's calls go by command
// name as they would from the window.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "framework/testing/harness.h"
#include "support/application.h"
#include "support/speech_audio.h"
#include "support/temp_dir.h"
#include "support/tiny_models.h"
#include "speech/whisper/model.h"

namespace quarl::capture_commands {
namespace {

using framework::testing::Harness;
using quarl::testing::audio;
using quarl::testing::join;
using quarl::testing::QUIET;
using quarl::testing::SPEECH;
namespace fs = std::filesystem;

// The samples as the page sends them raw: little-endian f32, back to back.
std::string raw_bytes(const float* samples, std::size_t count) {
  std::string bytes(count * sizeof(float), '\0');
  for (std::size_t i = 0; i < count; ++i) {
    std::uint32_t bits;
    std::memcpy(&bits, &samples[i], sizeof bits);
    for (std::size_t b = 0; b < 4; ++b)
      bytes[i * 4 + b] = static_cast<char>((bits >> (8 * b)) & 0xFF);
  }
  return bytes;
}

TEST(CaptureOnTheRealEngine, APhraseIsTranscribedAndTheTakeKeptAsTheNotesRecording) {
  // A bound on a hang, not a speed check: the load and the decodes are slow
  // under the sanitizers on a busy machine.
  Harness::Options options;
  options.answer_timeout = std::chrono::minutes(3);
  Harness h(quarl::testing::assembled(), options);
  ASSERT_FALSE(h.startup_failure()) << *h.startup_failure();
  const fs::path model = h.data_dir() / "models" / std::string(whisper::model::ACTIVE.file);
  fs::create_directories(model.parent_path());
  quarl::testing::write_padded_whisper(model, whisper::model::ACTIVE.bytes);

  auto status = h.invoke("capture_model_status");
  ASSERT_TRUE(status.has_value()) << status.error();
  EXPECT_NE(status->find(R"("present":true)"), std::string::npos) << *status;

  auto started = h.invoke("capture_start");
  ASSERT_TRUE(started.has_value()) << started.error();
  EXPECT_EQ(*started, "null");
  // 0.5 s of quiet, 2 s of speech and 1.5 s of quiet, in 100 ms pieces.
  const std::vector<float> take =
      join({audio(QUIET, 500), audio(SPEECH, 2000), audio(QUIET, 1500)});
  constexpr std::size_t PIECE = 1'600;
  for (std::size_t at = 0; at < take.size(); at += PIECE) {
    auto pushed = h.invoke({.command = "capture_push",
                            .payload = framework::Payload::bytes(raw_bytes(&take[at], PIECE))});
    ASSERT_TRUE(pushed.has_value()) << "at " << at << ": " << pushed.error();
    EXPECT_EQ(*pushed, "null");
  }

  auto stopped = h.invoke("capture_stop", R"({"recordAs":"note-1"})");
  ASSERT_TRUE(stopped.has_value()) << stopped.error();
  EXPECT_EQ(*stopped, R"({"transcript":"x","recordedMs":4000})");

  std::vector<std::string> segments, errors;
  for (const auto& e : h.events()) {
    if (e.name == "capture://segment") segments.push_back(e.payload);
    if (e.name == "capture://error") errors.push_back(e.payload);
  }
  EXPECT_EQ(segments, std::vector<std::string>{R"({"text":"x","startMs":0,"endMs":2800})"});
  EXPECT_TRUE(errors.empty()) << errors.front();

  const fs::path wav = h.data_dir() / "recordings" / "note-1.wav";
  ASSERT_TRUE(fs::is_regular_file(wav));
  EXPECT_EQ(fs::file_size(wav), 44u + 2u * take.size());
  EXPECT_EQ(fs::file_size(wav), 128'044u);
  // The samples after the 44-byte header are the pushed ones, as 16-bit PCM.
  const std::string written = quarl::testing::read_file(wav);
  const auto pcm = quarl::testing::as_pcm(take);
  ASSERT_EQ(written.size(), 44 + 2 * pcm.size());
  std::string expected;
  for (std::int16_t v : pcm) {
    expected += static_cast<char>(static_cast<std::uint16_t>(v) & 0xFF);
    expected += static_cast<char>(static_cast<std::uint16_t>(v) >> 8);
  }
  EXPECT_TRUE(written.compare(44, std::string::npos, expected) == 0);
}

}  // namespace
}  // namespace quarl::capture_commands
