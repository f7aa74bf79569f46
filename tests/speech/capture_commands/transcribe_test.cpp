// WAV transcription as the page meets it, by command name, with the live
// model (the padded tiny one) decoded for real: the answer's fields, the
// files refused before a decode, a missing model, and one beside a capture.
#include "speech/capture_commands/transcribe.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <string>

#include "support/temp_dir.h"
#include "support/fake_clock.h"
#include "support/faulty_files.h"
#include "support/pass_app.h"

namespace quarl::capture_commands {
namespace {

using framework::testing::shown;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string ACTIVE_FILE(whisper::model::ACTIVE.file);

struct Transcribe : ::testing::Test, quarl::testing::PassApp {
  std::string transcribe(const fs::path& path) {
    return shown(h->invoke("transcribe_wav", R"({"path":")" + path.string() + R"("})"));
  }
  std::string invoke(const std::string& command) { return shown(h->invoke(command)); }
};

TEST_F(Transcribe, AFileIsDecodedWholeWithTheLiveModel) {
  // The decode is timed by the state's clock, from its start to the end of
  // the clean-up.
  auto clock = std::make_shared<quarl::testing::FakeClock>();
  const auto timed = clock_seam.during(*clock);
  speech->during_decode = [clock] { clock->advance(1'234ms); };
  write_take("n1", 500);
  EXPECT_EQ(transcribe(take("n1")),
            R"(ok: {"text":"x","audioMs":500,"elapsedMs":1234,"model":"ggml-base.en-q5_1.bin"})");
  // The live engine is loaded once and kept.
  EXPECT_EQ(transcribe(take("n1")),
            R"(ok: {"text":"x","audioMs":500,"elapsedMs":1234,"model":"ggml-base.en-q5_1.bin"})");
  EXPECT_EQ(speech->loads(ACTIVE_FILE), 1);
}

TEST_F(Transcribe, FilesThatCannotBeDecodedAreRefusedFirst) {
  write_take("n1", 500);
  // The same take claiming 44.1 kHz.
  auto bytes = quarl::testing::read_file(take("n1"));
  const std::uint32_t rate = 44'100;
  for (int b = 0; b < 4; ++b) bytes[24 + b] = static_cast<char>(rate >> (8 * b));
  const fs::path fast = h->data_dir() / "fast.wav";
  quarl::testing::write_file(fast, bytes);
  EXPECT_EQ(transcribe(fast), "error: " + fast.string() +
                                  ": sample rate is 44100 Hz; transcription needs 16000 Hz mono");

  // A FIFO would hold the reader until a writer came: refused unopened.
  const fs::path fifo = h->data_dir() / "pipe.wav";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(transcribe(fifo), "error: cannot read " + fifo.string() + ": not a regular file");
  EXPECT_EQ(transcribe("/dev/zero"), "error: cannot read /dev/zero: not a regular file");
  auto missing = transcribe(h->data_dir() / "none.wav");
  EXPECT_TRUE(
      missing.starts_with("error: cannot read " + (h->data_dir() / "none.wav").string() + ": "))
      << missing;
}

TEST_F(Transcribe, TheFileIsReadThroughTheStatesFiles) {
  write_take("n1", 500);
  quarl::testing::FaultyFiles files;
  std::vector<fs::path> read;
  // The live model's presence is looked at through the same files.
  files.before_read = [&](const fs::path& p) {
    if (p.parent_path() != models()) read.push_back(p);
  };
  const auto twin = files_seam.during(files);
  EXPECT_TRUE(transcribe(take("n1")).starts_with("ok: "));
  // With the take, the mark of an append under way to it is looked for.
  EXPECT_EQ(read,
            (std::vector<fs::path>{take("n1"), take("n1").parent_path() / ".n1.wav.appending"}));
}

TEST_F(Transcribe, WithoutTheLiveModelItsSentence) {
  fs::remove(models() / ACTIVE_FILE);
  write_take("n1", 500);
  EXPECT_EQ(transcribe(take("n1")),
            "error: The transcription model (ggml-base.en-q5_1.bin) has not been downloaded yet - "
            "call capture_fetch_model first.");
  EXPECT_EQ(speech->loads(ACTIVE_FILE), 0);
}

TEST_F(Transcribe, OneRunsBesideALiveCapture) {
  write_take("n1", 500);
  ASSERT_EQ(invoke("capture_start"), "ok: null");
  auto answer = transcribe(take("n1"));
  EXPECT_TRUE(answer.starts_with(R"(ok: {"text":"x","audioMs":500,)")) << answer;
  // The capture went on meanwhile.
  EXPECT_EQ(invoke("capture_stop"), R"(ok: {"transcript":"","recordedMs":null})");
  EXPECT_EQ(speech->loads(ACTIVE_FILE), 1);
}

}  // namespace
}  // namespace quarl::capture_commands
