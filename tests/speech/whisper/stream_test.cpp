// The streaming transcriber on synthetic audio of chosen loudness and a
// scripted decoder: where phrases are cut, what is decoded and how, the
// partials, failures and rewinds.

#include "speech/whisper/stream.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "support/note_printing.h"
#include "support/scripted_decoder.h"
#include "support/speech_audio.h"
#include "speech/whisper/text.h"

namespace quarl::whisper::stream {
namespace {

using testing::audio;
using testing::feed;
using testing::feed_stepping;
using testing::join;
using testing::QUIET;
using testing::ScriptedDecoder;
using testing::segments_of;
using testing::SPEECH;

std::string cues() {
  return std::string(text::CUE_VOCABULARY_A) + " " + std::string(text::CUE_VOCABULARY_B) + " " +
         std::string(text::CUE_VOCABULARY_C);
}

std::vector<std::string> partials_of(const std::vector<StreamEvent>& events) {
  std::vector<std::string> found;
  for (const auto& e : events) {
    if (auto* p = std::get_if<Partial>(&e)) found.push_back(p->text);
  }
  return found;
}

class StreamerTest : public ::testing::Test {
 protected:
  std::vector<StreamEvent> step() {
    auto events = streamer_.step();
    EXPECT_TRUE(events) << events.error();
    return events ? *events : std::vector<StreamEvent>{};
  }
  std::vector<StreamEvent> finish() {
    auto events = streamer_.finish();
    EXPECT_TRUE(events) << events.error();
    return events ? *events : std::vector<StreamEvent>{};
  }

  // 0.5 s quiet, 2 s speech, 1.5 s quiet: one phrase, cut at 2.8 s.
  static std::vector<float> phrase() {
    return join({audio(QUIET, 500), audio(SPEECH, 2000), audio(QUIET, 1500)});
  }

  std::unique_ptr<ScriptedDecoder> owned_ = std::make_unique<ScriptedDecoder>();
  ScriptedDecoder& decoder_ = *owned_;
  Streamer streamer_{std::move(owned_)};
};

TEST_F(StreamerTest, OnePhraseIsCommittedWithItsTimesAndFinishDecodesNothingMore) {
  auto events = feed_stepping(streamer_, phrase());
  EXPECT_EQ(segments_of(events), (std::vector<RecordedSegment>{{"words", 0, 2800}}));
  ASSERT_EQ(decoder_.commits().size(), 1u);
  EXPECT_EQ(decoder_.commits()[0].samples, 44'800u);
  EXPECT_EQ(decoder_.commits()[0].prompt, cues());

  auto calls = decoder_.calls.size();
  auto rest = finish();
  EXPECT_TRUE(segments_of(rest).empty());
  EXPECT_EQ(decoder_.calls.size(), calls);
  EXPECT_EQ(streamer_.committed_text(), "words");
}

TEST_F(StreamerTest, ALoneVoicedFrameOpensNoPhrase) {
  feed(streamer_, join({audio(QUIET, 500), audio(SPEECH, 20), audio(QUIET, 3000)}));
  EXPECT_TRUE(step().empty());
  EXPECT_TRUE(finish().empty());
  EXPECT_TRUE(decoder_.calls.empty());
}

// The pause that ends a phrase depends on how long its speech spans from
// the phrase's start, which is the first of the two onset frames: 75
// frames of speech span exactly 1.5 s only when counted from the first.
TEST(StreamerPauses, AShortPhraseWaitsLongerThanALongOne) {
  struct Case {
    std::size_t speech_ms, quiet_ms;
  } cases[] = {{1000, 1200}, {1480, 1200}, {1500, 600}, {2500, 600}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.speech_ms) + " ms of speech");
    auto owned = std::make_unique<ScriptedDecoder>();
    auto& decoder = *owned;
    Streamer streamer(std::move(owned));
    feed(streamer,
         join({audio(QUIET, 500), audio(SPEECH, c.speech_ms), audio(QUIET, c.quiet_ms - 20)}));
    auto before = streamer.step();
    ASSERT_TRUE(before);
    EXPECT_TRUE(segments_of(*before).empty());
    feed(streamer, audio(QUIET, 20));
    auto after = streamer.step();
    ASSERT_TRUE(after);
    std::uint64_t end_ms = 500 + c.speech_ms + 300;
    EXPECT_EQ(segments_of(*after), (std::vector<RecordedSegment>{{"words", 0, end_ms}}));
    EXPECT_EQ(decoder.commits().size(), 1u);
  }
}

TEST_F(StreamerTest, LongSpeechIsCutInTheQuietestWindowOfItsLastFourSeconds) {
  // Levels a single-precision sum adds exactly, so equal windows are truly
  // equal. A silent frame every second keeps the room from rising to the
  // speech; frames 900 and 901 are the quietest pair, which nine windows
  // (892 to 900) hold alike: the earliest wins.
  constexpr float LOUD = 0.125f;
  std::vector<float> speech;
  for (std::size_t i = 0; i < 1100; ++i) {
    bool silent = i < 25 || i % 50 == 0 || i == 900 || i == 901;
    auto f = audio(silent ? 0.0f : LOUD, 20);
    speech.insert(speech.end(), f.begin(), f.end());
  }
  feed(streamer_, join({speech, audio(0.0f, 1500)}));
  auto events = step();
  constexpr std::uint64_t CUT = 892 * 320 + 1'600;
  // The speech went on past the cut, so the next phrase starts right there
  // and ends at its own pause.
  EXPECT_EQ(segments_of(events), (std::vector<RecordedSegment>{
                                     {"words", 0, CUT / 16},
                                     {"words", CUT / 16, (1100 * 320 + 4'800) / 16},
                                 }));
  ASSERT_EQ(decoder_.commits().size(), 2u);
  EXPECT_EQ(decoder_.commits()[0].samples, CUT);
}

TEST_F(StreamerTest, SilenceIsDroppedUndecodedEveryTwoSeconds) {
  auto events = feed_stepping(streamer_, audio(QUIET, 10'000));
  EXPECT_TRUE(events.empty());
  EXPECT_TRUE(decoder_.calls.empty());

  // The last drop left 300 ms before 8.8 s: the phrase starts at 8.5 s and
  // its window begins there.
  events = feed_stepping(streamer_, join({audio(SPEECH, 2000), audio(QUIET, 1500)}));
  EXPECT_EQ(segments_of(events), (std::vector<RecordedSegment>{{"words", 8'500, 12'300}}));
  ASSERT_EQ(decoder_.commits().size(), 1u);
  EXPECT_EQ(decoder_.commits()[0].samples, (12'300u - 8'500u) * 16);
}

// Audio that meets every cut rule: short and long phrases, lone clicks,
// silence long enough to be dropped, and 22 s of speech with a silent frame
// each second (so the room stays low) that only the longest-phrase rule cuts.
std::vector<float> every_rule() {
  std::vector<float> all;
  auto add = [&](float level, std::size_t ms) {
    auto a = audio(level, ms);
    all.insert(all.end(), a.begin(), a.end());
  };
  std::uint32_t seed = 7;
  auto next = [&](std::uint32_t below) {
    seed = seed * 1'103'515'245u + 12'345u;
    return (seed >> 16) % below;
  };
  for (int round = 0; round < 3; ++round) {
    add(QUIET, 2'500 + next(3'000));
    for (int i = 0; i < 6; ++i) {
      add(SPEECH * (0.5f + static_cast<float>(next(8)) / 8.0f), 40 + next(2'500));
      add(QUIET, 20 + next(1'400));
    }
    add(SPEECH, 20);  // a click
    add(QUIET, 700);
    for (std::size_t f = 0; f < 1'100; ++f) add(f % 50 == 0 ? 0.0f : SPEECH, 20);
    add(QUIET, 1'500);
  }
  return all;
}

// A watch made from the streamer hears the pieces the streamer hears next
// and must queue the very cuts the streamer queues, whether the streamer
// steps after each piece or goes several pieces without a step (as while a
// partial decodes).
TEST(CutWatch, AgreesWithTheStreamersOwnCutsPieceByPiece) {
  const auto all = every_rule();
  Streamer streamer(std::make_unique<ScriptedDecoder>());
  constexpr std::size_t PIECE = 997;  // frames straddle the pieces
  std::size_t at = 0, watched = 0, cuts = 0, phrases = 0;
  while (at < all.size()) {
    CutWatch watch = streamer.watch();
    std::vector<Cut> heard;
    for (std::size_t piece = 0; piece < 1 + watched % 6 && at < all.size(); ++piece) {
      std::vector<float> samples(
          all.begin() + static_cast<std::ptrdiff_t>(at),
          all.begin() + static_cast<std::ptrdiff_t>(std::min(all.size(), at + PIECE)));
      at += samples.size();
      auto found = watch.push(samples);
      heard.insert(heard.end(), found.begin(), found.end());
      feed(streamer, samples);
      ASSERT_EQ(heard, streamer.queued()) << "at sample " << at;
    }
    ++watched;
    cuts += heard.size();
    for (const auto& c : heard) phrases += c.phrase;
    ASSERT_TRUE(streamer.step());
  }
  // Both kinds of cut were watched, and many of each.
  EXPECT_GE(phrases, 10u);
  EXPECT_GE(cuts - phrases, 3u);
}

// Decodes nothing, but keeps the size and the sum of each phrase's window.
class WindowDecoder : public Decoder {
 public:
  explicit WindowDecoder(std::vector<std::pair<std::size_t, double>>& commits)
      : commits_(commits) {}
  std::expected<std::string, std::string> transcribe(std::span<const float> window,
                                                     std::string_view, bool timestamps) override {
    if (timestamps) {
      double sum = 0;
      for (float x : window) sum += x;
      commits_.emplace_back(window.size(), sum);
    }
    return "words";
  }

 private:
  std::vector<std::pair<std::size_t, double>>& commits_;
};

// Minutes of silence and then two phrases in one push are cut in hundreds
// of places at the next step: each phrase is decoded from the very audio,
// and cut at the very points, that the worker's small pieces give.
TEST(StreamerOnePiece, ManyCutsInOnePushDecodeWhatSmallPiecesDo) {
  std::vector<float> quiet = audio(QUIET, 180'000);
  for (std::size_t i = 0; i < quiet.size(); ++i) quiet[i] *= static_cast<float>(i % 7) / 7.0f;
  const auto all = join({quiet, audio(SPEECH, 2000), audio(QUIET, 1500), audio(SPEECH * 0.5f, 2000),
                         audio(QUIET, 1500)});
  std::vector<std::pair<std::size_t, double>> whole, pieces;
  Streamer at_once(std::make_unique<WindowDecoder>(whole));
  feed(at_once, all);
  auto events = at_once.step();
  ASSERT_TRUE(events);
  Streamer stepped(std::make_unique<WindowDecoder>(pieces));
  auto stepped_events = feed_stepping(stepped, all);
  EXPECT_EQ(segments_of(*events).size(), 2u);
  EXPECT_EQ(segments_of(*events), segments_of(stepped_events));
  EXPECT_EQ(whole, pieces);
}

TEST(StreamerEmptyText, APhraseWithNoTextLeavesNoSegmentButMovesTheNextStart) {
  for (const char* nothing : {"", " [BLANK_AUDIO] ", "(music)", "Title. Heading. Bullet point."}) {
    SCOPED_TRACE(nothing);
    auto owned = std::make_unique<ScriptedDecoder>();
    owned->script = {nothing, "Hello."};
    Streamer streamer(std::move(owned));
    feed(streamer, join({audio(QUIET, 500), audio(SPEECH, 2000), audio(QUIET, 1500),
                         audio(SPEECH, 2000), audio(QUIET, 1500)}));
    auto events = streamer.step();
    ASSERT_TRUE(events);
    EXPECT_EQ(segments_of(*events), (std::vector<RecordedSegment>{{"Hello.", 2800, 6300}}));
    EXPECT_EQ(streamer.committed_text(), "Hello.");
  }
}

TEST_F(StreamerTest, PartialsAreDecodedWithoutTimestampsShownAndCleared) {
  decoder_.script = {"", "hel", "", "hello", "Hello."};
  feed(streamer_, join({audio(QUIET, 500), audio(SPEECH, 500)}));
  EXPECT_TRUE(step().empty());  // an empty partial with none shown
  ASSERT_EQ(decoder_.calls.size(), 1u);
  EXPECT_EQ(decoder_.calls[0].samples, 16'000u);
  EXPECT_FALSE(decoder_.calls[0].timestamps);

  std::vector<std::vector<std::string>> shown;
  for (int i = 0; i < 3; ++i) {
    feed(streamer_, audio(SPEECH, 700));
    shown.push_back(partials_of(step()));
  }
  EXPECT_EQ(shown, (std::vector<std::vector<std::string>>{{"hel"}, {""}, {"hello"}}));

  // Speech, but under 700 ms of new audio: no partial.
  feed(streamer_, audio(SPEECH, 300));
  EXPECT_TRUE(step().empty());
  // The pause cut commits; the shown partial is cleared after the Segment.
  feed(streamer_, audio(QUIET, 1500));
  auto events = step();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(std::get<Segment>(events[0]), (RecordedSegment{"Hello.", 0, 3700}));
  EXPECT_EQ(std::get<Partial>(events[1]).text, "");

  ASSERT_EQ(decoder_.calls.size(), 5u);
  for (std::size_t i = 0; i < 4; ++i) EXPECT_FALSE(decoder_.calls[i].timestamps) << i;
  EXPECT_TRUE(decoder_.calls[4].timestamps);
}

TEST(StreamerPartial, AShownPartialIsClearedAtFinishAndAtARewind) {
  for (bool at_finish : {true, false}) {
    SCOPED_TRACE(at_finish ? "finish" : "rewind");
    Streamer streamer(std::make_unique<ScriptedDecoder>());
    feed(streamer, join({audio(QUIET, 500), audio(SPEECH, 1000)}));
    auto shown = streamer.step();
    ASSERT_TRUE(shown);
    ASSERT_EQ(partials_of(*shown), std::vector<std::string>{"words"});

    std::vector<StreamEvent> events;
    if (at_finish) {
      // The open phrase is committed, then the partial cleared.
      events = *streamer.finish();
      ASSERT_EQ(events.size(), 2u);
      EXPECT_EQ(std::get<Segment>(events[0]), (RecordedSegment{"words", 0, 1500}));
    } else {
      events = streamer.rewind(0);
      ASSERT_EQ(events.size(), 2u);
      EXPECT_EQ(std::get<Rewound>(events[1]).to_ms, 0u);
    }
    EXPECT_EQ(std::get<Partial>(events[at_finish ? 1 : 0]).text, "");
  }
}

TEST_F(StreamerTest, AFailedCommitIsRetriedFromTheFrontOfTheQueue) {
  decoder_.script = {std::unexpected("whisper could not transcribe: boom"), "One.", "Two."};
  feed(streamer_, join({phrase(), audio(SPEECH, 2000), audio(QUIET, 1500)}));
  auto failed = streamer_.step();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "whisper could not transcribe: boom");

  EXPECT_EQ(segments_of(step()),
            (std::vector<RecordedSegment>{{"One.", 0, 2800}, {"Two.", 2800, 6300}}));
  ASSERT_EQ(decoder_.calls.size(), 3u);
  EXPECT_EQ(decoder_.calls[1].samples, decoder_.calls[0].samples);
  EXPECT_EQ(decoder_.calls[1].prompt, cues());
  // After a committed sentence that ends in a full stop, the prompt carries
  // every cue and then that text.
  EXPECT_EQ(decoder_.calls[2].prompt, cues() + " One.");
  for (const auto& c : decoder_.calls) EXPECT_TRUE(c.timestamps);
}

TEST_F(StreamerTest, MinutesOfSpeechAreDecodedInWindowsOfAtMostTwentyEightSeconds) {
  // No step until the end, so cuts pile up; a quiet frame every second.
  std::vector<float> speech;
  for (std::size_t i = 0; i < 60 * 50; ++i) {
    auto f = audio(i % 50 == 0 ? QUIET : SPEECH, 20);
    speech.insert(speech.end(), f.begin(), f.end());
  }
  feed(streamer_, speech);
  step();
  finish();
  std::size_t decoded = 0;
  for (const auto& c : decoder_.calls) {
    EXPECT_LE(c.samples, DECODE_WINDOW);
    if (c.timestamps) decoded += c.samples;
  }
  // The commits tile the whole minute: nothing lost, nothing twice.
  EXPECT_EQ(decoded, speech.size());
  EXPECT_GE(decoder_.commits().size(), 3u);
}

// Two phrases committed ("One." to 2.8 s, "Two." to 6.3 s) and 1.5 s more,
// in a take that ends off a frame boundary.
Streamer recorded() {
  auto owned = std::make_unique<ScriptedDecoder>();
  owned->script = {"One.", "Two."};
  Streamer streamer(std::move(owned));
  feed(streamer, join({audio(QUIET, 500), audio(SPEECH, 2000), audio(QUIET, 1500),
                       audio(SPEECH, 2000), audio(QUIET, 1500), std::vector<float>(100, QUIET)}));
  auto events = streamer.step();
  EXPECT_TRUE(events && segments_of(*events).size() == 2);
  EXPECT_EQ(streamer.take().size(), 120'100u);
  return streamer;
}

TEST(StreamerRewind, KeepsThePhrasesAndTheTakeUpToTheEffectivePoint) {
  const std::vector<RecordedSegment> one{{"One.", 0, 2800}};
  const std::vector<RecordedSegment> both{{"One.", 0, 2800}, {"Two.", 2800, 6300}};
  constexpr auto MOST = std::numeric_limits<std::uint64_t>::max();
  struct Case {
    std::uint64_t to_ms, effective_ms;
    std::vector<RecordedSegment> kept;
  } cases[] = {
      {0, 0, {}},         {3001, 3000, one},        // rounded down to 20 ms
      {4000, 4000, one},  {1'000'000, 7500, both},  // past the end: the take's end, rounded down
      {MOST, 7500, both}, {std::uint64_t{1} << 60, 7500, both},  // x 16 would wrap to 0
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.to_ms);
    Streamer streamer = recorded();
    auto events = streamer.rewind(c.to_ms);
    ASSERT_EQ(events.size(), 1u);
    const auto& rewound = std::get<Rewound>(events[0]);
    EXPECT_EQ(rewound.to_ms, c.effective_ms);
    EXPECT_EQ(rewound.segments, c.kept);
    EXPECT_EQ(streamer.take().size(), c.effective_ms * 16);
    auto after = streamer.step();
    ASSERT_TRUE(after);
    EXPECT_TRUE(after->empty());
  }
}

TEST(StreamerRewind, ARewindToZeroStartsTheCaptureAgain) {
  Streamer streamer = recorded();
  streamer.rewind(0);
  EXPECT_EQ(streamer.committed_text(), "");
  auto events =
      feed_stepping(streamer, join({audio(QUIET, 500), audio(SPEECH, 2000), audio(QUIET, 1500)}));
  EXPECT_EQ(segments_of(events), (std::vector<RecordedSegment>{{"words", 0, 2800}}));
  EXPECT_EQ(streamer.committed_text(), "words");
}

TEST_F(StreamerTest, ARewindPastTheEndDecidesAgainTheAudioAfterTheLastPhrase) {
  decoder_.script = {"One."};
  feed(streamer_, phrase());
  ASSERT_EQ(segments_of(step()).size(), 1u);
  // The second phrase is cut but not yet committed when the rewind comes.
  feed(streamer_, join({audio(SPEECH, 2000), audio(QUIET, 1500)}));
  auto events = streamer_.rewind(60'000);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(std::get<Rewound>(events[0]).to_ms, 7500u);
  EXPECT_EQ(std::get<Rewound>(events[0]).segments,
            (std::vector<RecordedSegment>{{"One.", 0, 2800}}));
  // Cut again, exactly once, where it was.
  EXPECT_EQ(segments_of(step()), (std::vector<RecordedSegment>{{"words", 2800, 6300}}));
  EXPECT_TRUE(finish().empty());
}

}  // namespace
}  // namespace quarl::whisper::stream
