// The speech engine over generated whisper models: loading, padding, the
// prompt, the abort flag, segment times and the window limit.

#include "speech/whisper/engine.h"

#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <cmath>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "support/stderr_capture.h"
#include "support/temp_dir.h"
#include "support/tiny_models.h"
#include "support/speech_audio.h"

namespace quarl::whisper::engine {
namespace {

using quarl::testing::TempDir;

constexpr std::string_view TRANSCRIBE_FAILED = "whisper could not transcribe: ";

using quarl::testing::tone;

// The tiny model, loaded once for the suite.
class SpeechEngineTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir;
    quarl::testing::write_tiny_whisper(*dir_ / "tiny-model.bin");
    auto loaded = SpeechEngine::load(*dir_ / "tiny-model.bin", 2);
    ASSERT_TRUE(loaded) << loaded.error();
    engine_ = new std::shared_ptr<SpeechEngine>(*loaded);
  }
  static void TearDownTestSuite() {
    delete engine_;
    delete dir_;
  }

  static DecodingState state(CancelFlag abort = {}) {
    auto made = SpeechEngine::new_state(*engine_, abort);
    EXPECT_TRUE(made) << made.error();
    return std::move(*made);
  }

  static TempDir* dir_;
  static std::shared_ptr<SpeechEngine>* engine_;
};
TempDir* SpeechEngineTest::dir_ = nullptr;
std::shared_ptr<SpeechEngine>* SpeechEngineTest::engine_ = nullptr;

TEST_F(SpeechEngineTest, LoadTakesTheFileNameAndAtLeastOneThread) {
  EXPECT_EQ((*engine_)->name(), "tiny-model.bin");
  EXPECT_EQ((*engine_)->threads(), 2);
  for (std::int32_t threads : {0, -3, INT32_MIN}) {
    auto engine = SpeechEngine::load(*dir_ / "tiny-model.bin", threads);
    ASSERT_TRUE(engine) << engine.error();
    EXPECT_EQ((*engine)->threads(), 1) << threads;
  }
}

TEST_F(SpeechEngineTest, FileThatIsNoModelOrMissingIsRefusedWithItsPath) {
  quarl::testing::write_file(*dir_ / "junk.bin", "not a model at all");
  for (const char* name : {"junk.bin", "missing.bin"}) {
    auto path = *dir_ / name;
    auto engine = SpeechEngine::load(path, 1);
    ASSERT_FALSE(engine) << name;
    const std::string prefix = "cannot load the model at " + path.string() + ": ";
    EXPECT_EQ(engine.error().substr(0, prefix.size()), prefix);
    EXPECT_GT(engine.error().size(), prefix.size());
  }
}

TEST_F(SpeechEngineTest, StateKeepsTheModelAfterTheEngineIsDropped) {
  auto engine = SpeechEngine::load(*dir_ / "tiny-model.bin", 1);
  ASSERT_TRUE(engine);
  auto made = SpeechEngine::new_state(*engine, {});
  ASSERT_TRUE(made);
  engine->reset();
  auto text = SpeechEngine::transcribe_text(*made, tone(16000), "", true);
  ASSERT_TRUE(text) << text.error();
  EXPECT_EQ(*text, quarl::testing::TINY_WHISPER_TEXT);
}

TEST(PaddedWindow, ShortWindowsArePaddedToOneSecondLongerOnesHandedBackUncopied) {
  for (std::size_t n : {0u, 1u, 15'999u, 16'000u, 16'001u, 48'000u}) {
    SCOPED_TRACE(n);
    auto samples = tone(n);
    std::vector<float> storage;
    auto window = padded_window(samples, storage);
    if (n >= 16'000) {
      EXPECT_EQ(window.data(), samples.data());
      EXPECT_EQ(window.size(), n);
      EXPECT_TRUE(storage.empty());
    } else {
      ASSERT_EQ(window.size(), 16'000u);
      EXPECT_TRUE(std::equal(samples.begin(), samples.end(), window.begin()));
      EXPECT_TRUE(std::all_of(window.begin() + static_cast<std::ptrdiff_t>(n), window.end(),
                              [](float v) { return v == 0.0f; }));
    }
  }
}

TEST_F(SpeechEngineTest, WindowsOfAnyLengthDecodeToTheModelsText) {
  auto s = state();
  for (std::size_t n : {0u, 15'999u, 16'000u, 40'000u}) {
    for (bool timestamps : {true, false}) {
      SCOPED_TRACE(std::to_string(n) + (timestamps ? " with timestamps" : " without"));
      auto text = SpeechEngine::transcribe_text(s, tone(n), "", timestamps);
      ASSERT_TRUE(text) << text.error();
      EXPECT_EQ(*text, quarl::testing::TINY_WHISPER_TEXT);
    }
  }
}

TEST_F(SpeechEngineTest, SegmentTimesNeverReachIntoThePadding) {
  // The tiny model ends its segment at 30 s, far inside the padding.
  auto s = state();
  struct Case {
    std::size_t samples;
    std::uint64_t end_ms;
  };
  for (auto [samples, end_ms] :
       {Case{8'000, 500}, Case{0, 0}, Case{16'000, 1'000}, Case{16'015, 1'000}}) {
    SCOPED_TRACE(samples);
    auto segments = SpeechEngine::transcribe_segments(s, tone(samples), "", nullptr);
    ASSERT_TRUE(segments) << segments.error();
    EXPECT_EQ(*segments,
              (std::vector<RecordedSegment>{{quarl::testing::TINY_WHISPER_TEXT, 0, end_ms}}));
  }
}

TEST_F(SpeechEngineTest, RaisedFlagFailsTheDecodeAndALoweredOneDecodesAgain) {
  CancelFlag abort;
  auto s = state(abort);
  abort.raise();
  auto text = SpeechEngine::transcribe_text(s, tone(16'000), "", true);
  ASSERT_FALSE(text);
  EXPECT_TRUE(text.error().starts_with(TRANSCRIBE_FAILED)) << text.error();
  auto segments = SpeechEngine::transcribe_segments(s, tone(16'000), "", nullptr);
  ASSERT_FALSE(segments);
  EXPECT_TRUE(segments.error().starts_with(TRANSCRIBE_FAILED)) << segments.error();

  abort.lower();
  text = SpeechEngine::transcribe_text(s, tone(16'000), "", true);
  ASSERT_TRUE(text) << text.error();
  EXPECT_EQ(*text, quarl::testing::TINY_WHISPER_TEXT);
}

TEST(SpeechEngineAbort, FlagRaisedFromAnotherThreadStopsALongDecode) {
  // A model big enough that the 30 s pieces of a long window take a while,
  // so the decode is still running when the flag goes up.
  TempDir dir;
  quarl::testing::write_whisper(
      dir / "model.bin",
      {.width = 64, .heads = 2, .encoder_layers = 2, .decoder_layers = 2, .text_context = 64});
  auto engine = SpeechEngine::load(dir / "model.bin", 2);
  ASSERT_TRUE(engine) << engine.error();
  CancelFlag abort;
  auto s = SpeechEngine::new_state(*engine, abort);
  ASSERT_TRUE(s) << s.error();

  auto progress = std::make_shared<std::atomic<std::int32_t>>(-1);
  std::thread stopper([&] {
    // The first piece is decoded once the percentage moves past 0.
    while (progress->load() <= 0) std::this_thread::yield();
    abort.raise();
  });
  // Twenty pieces, so a stopper thread that is scheduled late still lands
  // inside the decode on a busy machine.
  auto samples = tone(16'000 * 60 * 10);
  auto ran = SpeechEngine::run(*s, samples, "", true, progress);
  // Should the decode end first after all, the stopper must still finish.
  abort.raise();
  progress->store(100);
  stopper.join();
  ASSERT_FALSE(ran);
  EXPECT_TRUE(ran.error().starts_with(TRANSCRIBE_FAILED)) << ran.error();

  // Stopped inside a graph, the state still decodes the next window.
  abort.lower();
  EXPECT_TRUE(SpeechEngine::run(*s, tone(16'000), "", false));
}

TEST_F(SpeechEngineTest, TheEncoderReadsTheFlagAsItRuns) {
  // Read only once the encoder is done, a raised flag would wait for a
  // whole encoder pass: it must be read at each step of its graphs.
  auto s = state();
  s.counts = std::make_shared<DecodeCounts>();
  auto text = SpeechEngine::transcribe_text(s, tone(16'000), "", false);
  ASSERT_TRUE(text) << text.error();
  ASSERT_EQ(s.counts->encodes, 1u);
  // Once a node of the tiny model's graphs; read after the encoder only,
  // it would be twice.
  EXPECT_GT(s.counts->encoder_polls, 20u);
}

TEST(PromptTokens, PromptsTheTokenizerCannotTakeAreLeftOut) {
  int calls = 0;
  int capacity_seen = 0;
  // Writes one token per byte, or answers "too many" when asked to.
  auto tokenizer = [&](bool fits) -> Tokenizer {
    return [&, fits](const char* text, std::int32_t* tokens, int capacity) {
      ++calls;
      capacity_seen = capacity;
      int n = static_cast<int>(std::string_view(text).size());
      if (!fits) return -(capacity + 1);
      for (int i = 0; i < n; ++i) tokens[i] = text[i];
      return n;
    };
  };
  EXPECT_EQ(prompt_tokens("abc", tokenizer(true)), (std::vector<std::int32_t>{'a', 'b', 'c'}));
  EXPECT_EQ(capacity_seen, 4);
  EXPECT_TRUE(prompt_tokens("abc", tokenizer(false)).empty());
  calls = 0;
  // A NUL would cut the C string the tokenizer reads: never handed over.
  EXPECT_TRUE(prompt_tokens(std::string_view("ab\0cd", 5), tokenizer(true)).empty());
  EXPECT_TRUE(prompt_tokens("", tokenizer(true)).empty());
  EXPECT_EQ(calls, 0);
}

TEST_F(SpeechEngineTest, PromptsDecodeAndOnesWithANulDecodeAsWithout) {
  auto s = state();
  for (std::string_view prompt :
       {std::string_view("Quarl. Title. x x x"), std::string_view("Quarl.\0 Title.", 14),
        std::string_view("\0", 1)}) {
    auto text = SpeechEngine::transcribe_text(s, tone(16'000), prompt, true);
    ASSERT_TRUE(text) << text.error();
    EXPECT_EQ(*text, quarl::testing::TINY_WHISPER_TEXT);
  }
}

TEST(SpeechEngineQuiet, NothingReachesStandardErrorDuringLoadsAndDecodes) {
  TempDir dir;
  quarl::testing::write_tiny_whisper(dir / "m.bin");
  quarl::testing::write_file(dir / "junk.bin", "not a model");
  auto [text, written] = quarl::testing::capture_stderr([&] {
    (void)SpeechEngine::load(dir / "junk.bin", 1);
    auto engine = SpeechEngine::load(dir / "m.bin", 1);
    auto s = SpeechEngine::new_state(*engine, {});
    // A short window and an untokenizable prompt both make whisper.cpp log.
    auto text = SpeechEngine::transcribe_text(*s, tone(100), "\x01 \xff", true);
    (void)SpeechEngine::transcribe_segments(*s, tone(20'000), "", nullptr);
    return text;
  });
  ASSERT_TRUE(text) << text.error();
  EXPECT_EQ(written, "");
}

TEST(WindowLimit, WindowsPastWhatACIntCountsAreRefused) {
  struct Case {
    std::size_t samples;
    bool fits;
  };
  for (auto [samples, fits] :
       {Case{0, true}, Case{16'000, true}, Case{2'147'483'647, true}, Case{2'147'483'648, false},
        Case{4'294'967'296 + 16'000, false}, Case{SIZE_MAX, false}}) {
    SCOPED_TRACE(samples);
    auto checked = check_window(samples);
    EXPECT_EQ(checked.has_value(), fits);
    if (!fits) {
      EXPECT_TRUE(checked.error().starts_with(TRANSCRIBE_FAILED)) << checked.error();
    }
  }
}

TEST_F(SpeechEngineTest, OverlongWindowIsRefusedBeforeTheLibrarySeesIt) {
  // The count would wrap to 16,000 as a C int and decode the first second;
  // the span's memory past that is never touched.
  std::vector<float> second = tone(16'000);
  std::span<const float> overlong(second.data(), std::size_t{4'294'967'296} + 16'000);
  auto s = state();
  auto text = SpeechEngine::transcribe_text(s, overlong, "", true);
  ASSERT_FALSE(text);
  EXPECT_TRUE(text.error().starts_with(TRANSCRIBE_FAILED)) << text.error();
}

TEST_F(SpeechEngineTest, CountedStateTalliesEncodesTriesAndFallbacks) {
  // whisper.cpp encodes 30 s at a time, so a 40 s window takes two; the
  // tiny model's decode of such a window falls back to higher temperatures,
  // which only a decode with timestamps may do.
  auto s = state();
  s.counts = std::make_shared<DecodeCounts>();
  struct Case {
    std::size_t samples;
    bool timestamps;
    std::uint64_t encodes;
    bool falls_back;
  };
  for (auto [samples, timestamps, encodes, falls_back] :
       {Case{16'000, true, 1, false}, Case{640'000, false, 2, false},
        Case{640'000, true, 2, true}}) {
    SCOPED_TRACE(std::to_string(samples) + (timestamps ? " with timestamps" : " without"));
    const DecodeCounts before = *s.counts;
    auto text = SpeechEngine::transcribe_text(s, tone(samples), "", timestamps);
    ASSERT_TRUE(text) << text.error();
    EXPECT_EQ(s.counts->encodes - before.encodes, encodes);
    EXPECT_EQ(s.counts->fallbacks() - before.fallbacks() > 0, falls_back);
  }
}

TEST(DecodingThreads, BetweenOneAndFour) {
  auto n = decoding_threads();
  EXPECT_GE(n, 1);
  EXPECT_LE(n, 4);
}

}  // namespace
}  // namespace quarl::whisper::engine
