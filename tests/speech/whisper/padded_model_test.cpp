// The tiny whisper model padded to an exact size: taken for the live model
// by the presence check, loaded and decoded by whisper.cpp as the tiny one,
// and nearly all hole on disk.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "models/model_files/presence.h"
#include "support/temp_dir.h"
#include "support/tiny_models.h"
#include "support/speech_audio.h"
#include "speech/whisper/engine.h"
#include "speech/whisper/model.h"

namespace quarl::whisper::engine {
namespace {

using quarl::testing::TempDir;
namespace fs = std::filesystem;

using quarl::testing::tone;

// The bytes the file takes on disk.
std::uint64_t allocated(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return static_cast<std::uint64_t>(st.st_blocks) * 512;
}

std::uint64_t tiny_size(const TempDir& dir) {
  quarl::testing::write_tiny_whisper(dir / "tiny.bin");
  return fs::file_size(dir / "tiny.bin");
}

TEST(PaddedWhisper, LoadsAndDecodesAsTheTinyModelAtEveryPaddedSize) {
  TempDir dir;
  const std::uint64_t tiny = tiny_size(dir);
  // The smallest padding (an empty extra entry), one byte of filler, and
  // the live model's size.
  for (std::uint64_t bytes : {tiny + 4, tiny + 5, model::ACTIVE.bytes}) {
    SCOPED_TRACE(bytes);
    const fs::path path = dir / "padded.bin";
    quarl::testing::write_padded_whisper(path, bytes);
    EXPECT_EQ(fs::file_size(path), bytes);
    auto engine = SpeechEngine::load(path, 1);
    ASSERT_TRUE(engine) << engine.error();
    auto state = SpeechEngine::new_state(*engine, {});
    ASSERT_TRUE(state) << state.error();
    auto text = SpeechEngine::transcribe_text(*state, tone(32'000), "", true);
    ASSERT_TRUE(text) << text.error();
    EXPECT_EQ(*text, quarl::testing::TINY_WHISPER_TEXT);
  }
}

TEST(PaddedWhisper, AtTheLiveModelsSizeIsPresentUnderItsNameAndMostlyHole) {
  TempDir dir;
  const std::uint64_t tiny = tiny_size(dir);
  const fs::path path = dir / std::string(model::ACTIVE.file);
  quarl::testing::write_padded_whisper(path, model::ACTIVE.bytes);
  EXPECT_TRUE(model_files::status(dir.path(), model::ACTIVE, files::system()).present);
  // The tiny model's room and a few blocks, not the 60 MB it claims.
  EXPECT_LT(allocated(path), tiny + 64 * 1024) << "allocated " << allocated(path);
}

TEST(PaddedWhisper, ASizeBelowTheTinyModelIsRefused) {
  TempDir dir;
  const std::uint64_t tiny = tiny_size(dir);
  for (std::uint64_t bytes : {std::uint64_t{0}, tiny, tiny + 3}) {
    EXPECT_THROW(quarl::testing::write_padded_whisper(dir / "small.bin", bytes), std::runtime_error)
        << bytes;
  }
}

}  // namespace
}  // namespace quarl::whisper::engine
