#pragma once
// The streamer's decodes beside whisper.cpp alone on the very same windows,
// shared by quarl_speech_bench and quarl_ml_bench so that both measure one
// thing.
//
// The streamer is fed 100 ms pieces with a step after each, as the capture
// worker feeds it while its decodes keep up. Each window the streamer hands
// the engine is decoded a second time right there by whisper.cpp alone
// (DirectWhisper), which side goes first alternating window by window, so a
// change of the machine's load falls on both alike. The direct decodes'
// time is taken out of the streamer's wall time.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <random>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/unicode.h"
#include "direct_whisper.h"
#include "in_turn.h"
#include "speech/whisper/engine.h"
#include "speech/whisper/engine_decoder.h"
#include "speech/whisper/stream.h"

namespace quarl::bench::speech {

using Clock = std::chrono::steady_clock;
namespace engine = whisper::engine;

inline constexpr std::size_t RATE = 16'000;
// What the page pushes at a time.
inline constexpr std::size_t PIECE = RATE / 10;

inline double seconds_since(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

struct Burst {
  std::size_t start = 0, end = 0;  // samples
};

struct Audio {
  std::vector<float> samples;
  std::vector<Burst> bursts;
  double seconds() const { return static_cast<double>(samples.size()) / RATE; }
};

// Low noise, and voiced bursts of 0.5 to 4 s between pauses of 0.3 to 1.5 s
// from a fixed seed: a pitch with three harmonics under a syllable envelope
// of about 4 Hz, at about 0.1, where the noise between is near 0.001 (the
// voice detector's floor is 0.003).
inline Audio speech_like(double seconds) {
  std::mt19937 gen(20261216);
  std::uniform_real_distribution<double> burst_len(0.5, 4.0), pause_len(0.3, 1.5), unit(-1.0, 1.0);
  Audio audio;
  audio.samples.resize(static_cast<std::size_t>(seconds * RATE));
  for (auto& s : audio.samples) s = static_cast<float>(0.001 * unit(gen));
  std::size_t at = static_cast<std::size_t>(pause_len(gen) * RATE);
  while (at < audio.samples.size()) {
    const std::size_t end =
        std::min(audio.samples.size(), at + static_cast<std::size_t>(burst_len(gen) * RATE));
    const double pitch = 100.0 + 60.0 * (unit(gen) + 1.0);
    const double syllables = 3.5 + unit(gen);
    for (std::size_t i = at; i < end; ++i) {
      const double t = static_cast<double>(i - at) / RATE;
      const double envelope = 0.3 + 0.7 * std::abs(std::sin(M_PI * syllables * t));
      double voice = 0;
      for (int h = 1; h <= 4; ++h) voice += std::sin(2 * M_PI * h * pitch * t) / h;
      audio.samples[i] += static_cast<float>(0.1 * envelope * (0.5 * voice + 0.1 * unit(gen)));
    }
    audio.bursts.push_back({at, end});
    at = end + static_cast<std::size_t>(pause_len(gen) * RATE);
  }
  return audio;
}

// One window the streamer decoded.
struct Decode {
  bool commit = false;      // with timestamps: a phrase being committed; else a partial
  std::size_t heard = 0;    // samples pushed when it began
  std::size_t samples = 0;  // the window's length
  double engine = 0;        // seconds in the engine's decode
  double direct = 0;        // seconds in whisper.cpp's alone
};

// One committed phrase.
struct Phrase {
  std::uint64_t start_ms = 0, end_ms = 0;  // its Segment's span
  std::size_t heard = 0;                   // samples pushed when the step that committed it began
  std::optional<std::size_t> decode;       // its commit decode in Schedule::decodes
};

struct Schedule {
  std::vector<Decode> decodes;
  std::vector<Phrase> phrases;
  std::optional<std::size_t> first_partial;  // the decode of the first shown partial
  double streamer = 0;  // the streamer's wall time, the direct decodes taken out
  engine::DecodeCounts engine_counts, direct_counts;
  std::size_t texts_differ = 0;

  double total(double Decode::*side, std::optional<bool> commits = {}) const {
    double sum = 0;
    for (const auto& d : decodes)
      if (!commits || d.commit == *commits) sum += d.*side;
    return sum;
  }
  std::size_t commits() const {
    return static_cast<std::size_t>(
        std::count_if(decodes.begin(), decodes.end(), [](const Decode& d) { return d.commit; }));
  }
};

// The engine's decoder of a capture, each window decoded by whisper.cpp
// alone beside it.
class Interleaving : public whisper::Decoder {
 public:
  Interleaving(engine::DecodingState state, DirectWhisper& direct, Schedule& schedule,
               const std::size_t& heard)
      : inner_(std::move(state)), direct_(direct), schedule_(schedule), heard_(heard) {}

  std::expected<std::string, std::string> transcribe(std::span<const float> window,
                                                     std::string_view prompt,
                                                     bool timestamps) override {
    Decode d{.commit = timestamps, .heard = heard_, .samples = window.size()};
    std::expected<std::string, std::string> text;
    std::string direct_text;
    auto through_engine = [&] {
      const auto t = Clock::now();
      text = inner_.transcribe(window, prompt, timestamps);
      d.engine = seconds_since(t);
    };
    auto alone = [&] {
      const auto t = Clock::now();
      direct_text = direct_.decode(window, prompt, timestamps);
      d.direct = seconds_since(t);
    };
    if (schedule_.decodes.size() % 2 == 0) {
      through_engine();
      alone();
    } else {
      alone();
      through_engine();
    }
    if (!text || *text != unicode::lossy_utf8(direct_text)) ++schedule_.texts_differ;
    schedule_.decodes.push_back(d);
    return text;
  }

 private:
  whisper::EngineDecoder inner_;
  DirectWhisper& direct_;
  Schedule& schedule_;
  const std::size_t& heard_;
};

// Whether a window of `samples` is the one that committed `segment`: its
// span, at most one decode window, give or take the millisecond its times
// were rounded to.
inline bool window_of(const RecordedSegment& segment, std::size_t samples) {
  const std::uint64_t spans = (segment.end_ms - segment.start_ms) * whisper::stream::SAMPLES_PER_MS;
  const std::uint64_t window = std::min<std::uint64_t>(spans, whisper::stream::DECODE_WINDOW);
  const std::uint64_t n = samples;
  return n + whisper::stream::SAMPLES_PER_MS > window &&
         n < window + whisper::stream::SAMPLES_PER_MS;
}

// Feeds all of `audio` to `streamer` in 100 ms pieces with a step after
// each, then finishes it, noting each committed phrase and the first shown
// partial in `schedule`, whose decodes the streamer's decoder notes itself;
// `heard` counts the samples pushed, for that decoder to read.
inline void fed_in_pieces(whisper::stream::Streamer& streamer, const Audio& audio,
                          Schedule& schedule, std::size_t& heard) {
  // Segments come in the order of their commit decodes; a commit that
  // decoded to nothing made none, so each takes the next commit decode of
  // its own window's length.
  std::size_t next_commit = 0;
  auto commit_of = [&](const RecordedSegment& segment) -> std::optional<std::size_t> {
    for (std::size_t i = next_commit; i < schedule.decodes.size(); ++i) {
      const auto& d = schedule.decodes[i];
      if (d.commit && window_of(segment, d.samples)) {
        next_commit = i + 1;
        return i;
      }
    }
    return std::nullopt;
  };
  auto note = [&](const std::vector<whisper::stream::StreamEvent>& events, std::size_t at) {
    for (const auto& e : events) {
      if (const auto* segment = std::get_if<RecordedSegment>(&e)) {
        schedule.phrases.push_back({segment->start_ms, segment->end_ms, at, commit_of(*segment)});
      } else if (const auto* partial = std::get_if<whisper::stream::Partial>(&e);
                 partial && !partial->text.empty() && !schedule.first_partial) {
        schedule.first_partial = schedule.decodes.size() - 1;
      }
    }
  };
  while (heard < audio.samples.size()) {
    const std::size_t n = std::min(PIECE, audio.samples.size() - heard);
    streamer.push(std::span(audio.samples).subspan(heard, n));
    heard += n;
    auto events = streamer.step();
    if (!events) throw std::runtime_error(events.error());
    note(*events, heard);
  }
  auto events = streamer.finish();
  if (!events) throw std::runtime_error(events.error());
  note(*events, heard);
}

// The streamer over a new state of `loaded`, fed all of `audio`, beside
// `direct` (which keeps its state and counts across calls).
inline Schedule interleaved(const std::shared_ptr<engine::SpeechEngine>& loaded,
                            DirectWhisper& direct, const Audio& audio) {
  auto state = engine::SpeechEngine::new_state(loaded, {});
  if (!state) throw std::runtime_error(state.error());
  auto counts = std::make_shared<engine::DecodeCounts>();
  state->counts = counts;
  const engine::DecodeCounts direct_before = direct.counts();

  Schedule schedule;
  std::size_t heard = 0;
  whisper::stream::Streamer streamer(
      std::make_unique<Interleaving>(std::move(*state), direct, schedule, heard));
  const auto t0 = Clock::now();
  fed_in_pieces(streamer, audio, schedule, heard);
  schedule.streamer = seconds_since(t0) - schedule.total(&Decode::direct);
  schedule.engine_counts = *counts;
  schedule.direct_counts.encodes = direct.counts().encodes - direct_before.encodes;
  schedule.direct_counts.tries = direct.counts().tries - direct_before.tries;
  return schedule;
}

inline void print(const Schedule& s, const Audio& audio, std::int32_t threads) {
  const double seconds = audio.seconds();
  const double direct = s.total(&Decode::direct);
  const double engine = s.total(&Decode::engine);
  const std::size_t commits = s.commits();
  std::printf(
      "streamer / direct decodes: %.0f s of audio, %zu bursts, %d threads; %zu decodes (%zu "
      "commits, %zu partials), each also by whisper.cpp alone, alternately first\n",
      seconds, audio.bursts.size(), threads, s.decodes.size(), commits, s.decodes.size() - commits);
  std::printf(
      "  whisper.cpp alone  %9.3f s  real-time factor %.3f  encodes %llu, temperature "
      "fallbacks %llu\n",
      direct, direct / seconds, static_cast<unsigned long long>(s.direct_counts.encodes),
      static_cast<unsigned long long>(s.direct_counts.fallbacks()));
  // Window by window the two sides ran moments apart: the median of their
  // ratios shrugs off a load spike that hit one side of a few windows.
  InTurn windows;
  for (const auto& d : s.decodes) windows.add(d.engine, d.direct);
  std::printf(
      "  engine's decodes   %9.3f s  %.3fx direct         encodes %llu, temperature fallbacks "
      "%llu\n",
      engine, engine / direct, static_cast<unsigned long long>(s.engine_counts.encodes),
      static_cast<unsigned long long>(s.engine_counts.fallbacks()));
  std::printf("  streamer           %9.3f s  real-time factor %.3f\n", s.streamer,
              s.streamer / seconds);
  std::printf("  ratio              %9.3f   streamer / direct decodes, in total\n",
              s.streamer / direct);
  std::printf(
      "    window by window, engine / direct: median %.3f, spread %.3f-%.3f over %zu windows\n",
      windows.ratio(), windows.least(), windows.greatest(), windows.rounds());
  if (s.texts_differ == 0) {
    std::printf("  every window decoded to the same text on both sides\n");
  } else {
    std::printf("  %zu of %zu windows decoded to other texts on the two sides\n", s.texts_differ,
                s.decodes.size());
  }
}

}  // namespace quarl::bench::speech
