// Times live speech decoding on a generated model of the live model's
// dimensions (base.en, Q5_1) over generated speech-like audio (45 s by
// default, streamer_floor.h).
//
// "streamer / direct decodes": the streamer fed 100 ms pieces with a step
// after each, every window it decodes decoded by whisper.cpp alone beside
// it, alternately first (streamer_floor.h). The ratio is what the streamer
// and the engine add to decoding.
//
// "live": the same audio fed at real pace, 100 ms pieces at wall-clock
// pace into a capture worker as capture_push does. The lag of a phrase runs
// from the moment the end of its speech (the generated burst's end) was
// pushed to its committed Segment; its floor is one commit decode of that
// phrase's window by whisper.cpp alone (from the run above), phrase by
// phrase. The cut rules' own wait, the audio they must hear past the
// speech's end before they cut, is printed apart. Beside it the real-time
// factor of the decodes (their time over the audio's length), and the first
// partial beside its floor: the audio the partial rule waited for plus one
// direct decode of its window.
//
//   quarl_speech_bench [--threads N|all] [seconds]
//
// --threads: the decoding threads, by default the engine's own choice (the
// processors this process may run on, at most 4); "all" takes every one of
// those processors.
//
// The audio, the rounds and the floors in detail: speech_bench.md.

#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "direct_whisper.h"
#include "in_turn.h"
#include "speech/whisper/engine.h"
#include "speech/whisper/engine_decoder.h"
#include "speech/whisper/stream.h"
#include "speech/whisper/worker.h"
#include "streamer_floor.h"
#include "support/temp_dir.h"
#include "support/tiny_models.h"

namespace {

namespace engine = quarl::whisper::engine;
namespace speech = quarl::bench::speech;
using speech::Clock;
using speech::RATE;

double seconds_between(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

// The processors this process may run on (taskset narrows them).
std::int32_t processors() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) != 0) return engine::decoding_threads();
  return CPU_COUNT(&set);
}

struct LiveDecode {
  bool commit = false;
  double seconds = 0;
};

// The engine's decoder, timing each decode. Used on the worker's thread
// only; read once the worker has been joined.
class Timed : public quarl::whisper::Decoder {
 public:
  Timed(engine::DecodingState state, std::vector<LiveDecode>& decodes)
      : inner_(std::move(state)), decodes_(decodes) {}

  std::expected<std::string, std::string> transcribe(std::span<const float> window,
                                                     std::string_view prompt,
                                                     bool timestamps) override {
    const auto t = Clock::now();
    auto text = inner_.transcribe(window, prompt, timestamps);
    decodes_.push_back({timestamps, speech::seconds_since(t)});
    return text;
  }

 private:
  quarl::whisper::EngineDecoder inner_;
  std::vector<LiveDecode>& decodes_;
};

struct LiveEvent {
  double at = 0;  // seconds from the moment the audio's first sample was heard
  std::optional<quarl::RecordedSegment> segment;
  bool shown_partial = false;
};

// The least-squares slope of y over x.
double slope(const std::vector<double>& x, const std::vector<double>& y) {
  const double n = static_cast<double>(x.size());
  double sx = 0, sy = 0, sxx = 0, sxy = 0;
  for (std::size_t i = 0; i < x.size(); ++i) {
    sx += x[i];
    sy += y[i];
    sxx += x[i] * x[i];
    sxy += x[i] * y[i];
  }
  const double d = n * sxx - sx * sx;
  return d == 0 ? 0 : (n * sxy - sx * sy) / d;
}

// Where the speech a segment commits ends: the end of the last burst whose
// end lies inside the segment's span. None when the span ends inside a
// burst that goes on (a long phrase cut in its quietest stretch).
std::optional<std::size_t> speech_end(const speech::Audio& audio, std::uint64_t start_ms,
                                      std::uint64_t end_ms) {
  constexpr auto PER_MS = quarl::whisper::stream::SAMPLES_PER_MS;
  std::optional<std::size_t> end;
  for (const auto& b : audio.bursts) {
    if (b.end > start_ms * PER_MS && b.end <= end_ms * PER_MS) end = b.end;
  }
  return end;
}

void live(const std::shared_ptr<engine::SpeechEngine>& loaded, const speech::Audio& audio,
          const speech::Schedule& schedule, std::int32_t threads) {
  auto state = engine::SpeechEngine::new_state(loaded, {});
  if (!state) throw std::runtime_error(state.error());
  std::vector<LiveDecode> decodes;
  std::vector<LiveEvent> events;
  // The callback runs on the worker's thread; the events are read after
  // the worker is joined.
  const auto start = Clock::now();
  auto worker = quarl::whisper::worker::spawn(
      std::make_unique<Timed>(std::move(*state), decodes), {},
      [&](quarl::whisper::stream::StreamEvent e) {
        LiveEvent seen{seconds_between(start, Clock::now()), {}, false};
        if (auto* segment = std::get_if<quarl::RecordedSegment>(&e)) {
          seen.segment = std::move(*segment);
        } else if (const auto* partial = std::get_if<quarl::whisper::stream::Partial>(&e)) {
          seen.shown_partial = !partial->text.empty();
        }
        events.push_back(std::move(seen));
      });
  if (!worker) throw std::runtime_error(worker.error());

  // When each piece went out, in seconds from the start.
  std::vector<double> pushed_at;
  for (std::size_t pushed = 0; pushed < audio.samples.size();) {
    const std::size_t n = std::min(speech::PIECE, audio.samples.size() - pushed);
    // A piece goes out once it has been heard.
    std::this_thread::sleep_until(start +
                                  std::chrono::microseconds((pushed + n) * 1'000'000 / RATE));
    pushed_at.push_back(speech::seconds_since(start));
    worker->push(std::span(audio.samples).subspan(pushed, n));
    pushed += n;
  }
  const auto pushed_all = Clock::now();
  auto finished = worker->finish();
  if (!finished) throw std::runtime_error(finished.error());
  const double stopped = speech::seconds_since(pushed_all);

  // The cuts depend on the audio alone, so the first part committed the
  // same phrases: its direct decode of a phrase's window is the phrase's
  // floor, and what it had heard when it cut is the cut rules' wait.
  std::map<std::uint64_t, const speech::Phrase*> first_part;
  for (const auto& p : schedule.phrases) first_part[p.end_ms] = &p;

  quarl::bench::InTurn lag;  // per phrase: the lag, and one commit decode
  std::vector<double> spoken, waits;
  std::size_t inside_speech = 0, unmatched = 0;
  std::optional<double> first_partial;
  for (const auto& e : events) {
    if (e.shown_partial && !first_partial) first_partial = e.at;
    if (!e.segment) continue;
    const auto end = speech_end(audio, e.segment->start_ms, e.segment->end_ms);
    if (!end) {
      ++inside_speech;
      continue;
    }
    const auto p = first_part.find(e.segment->end_ms);
    if (p == first_part.end() || !p->second->decode) {
      ++unmatched;
      continue;
    }
    // The piece that held the speech's last sample.
    const double said = pushed_at[(*end - 1) / speech::PIECE];
    lag.add(e.at - said, schedule.decodes[*p->second->decode].direct);
    spoken.push_back(static_cast<double>(*end) / RATE);
    waits.push_back((static_cast<double>(p->second->heard) - static_cast<double>(*end)) / RATE);
  }
  double decoding = 0;
  std::size_t commits = 0;
  for (const auto& d : decodes) {
    decoding += d.seconds;
    commits += d.commit;
  }
  const double seconds = audio.seconds();

  std::printf(
      "live: %.0f s of audio pushed in 100 ms pieces at real pace, %d threads; %zu decodes (%zu "
      "commits, %zu partials)\n",
      seconds, threads, decodes.size(), commits, decodes.size() - commits);
  std::printf("  decodes            %9.3f s  real-time factor %.3f (the schedule above: %.3f)\n",
              decoding, decoding / seconds, schedule.total(&speech::Decode::direct) / seconds);
  std::printf("  stop after the last piece %.3f s\n", stopped);
  if (inside_speech + unmatched > 0) {
    std::printf(
        "  segments left out: %zu ending inside a burst (the cut rules heard a pause in it), %zu "
        "not committed alike in the first part\n",
        inside_speech, unmatched);
  }
  if (lag.rounds() == 0) {
    std::printf("  no phrase was committed\n");
  } else {
    const auto& lags = lag.figure;
    std::printf(
        "  lag from the end of the speech to its segment, %zu phrases: median %.3f s, worst %.3f "
        "s, growing %.3f s a second of audio\n",
        lag.rounds(), lag.figure_median(), *std::max_element(lags.begin(), lags.end()),
        slope(spoken, lags));
    std::printf(
        "  floor: one commit decode of the phrase's window by whisper.cpp alone (the first "
        "part's): median %.3f s\n",
        lag.floor_median());
    std::printf("  ratio              %9.3f   median lag / median floor\n",
                lag.figure_median() / lag.floor_median());
    std::printf(
        "    phrase by phrase, lag / floor: median %.3f, spread %.3f-%.3f over %zu phrases\n",
        lag.ratio(), lag.least(), lag.greatest(), lag.rounds());
    std::printf(
        "  the cut rules' wait, the audio heard past the speech's end before its cut: median "
        "%.3f s, worst %.3f s\n",
        quarl::bench::median_of(waits), *std::max_element(waits.begin(), waits.end()));
  }

  if (!first_partial || !schedule.first_partial || audio.bursts.empty()) {
    std::printf("  first partial: none\n");
    return;
  }
  const double first_speech = static_cast<double>(audio.bursts.front().start) / RATE;
  const auto& d = schedule.decodes[*schedule.first_partial];
  const double wait = static_cast<double>(d.heard) / RATE - first_speech;
  const double latency = *first_partial - first_speech;
  std::printf("  first partial: %.3f s after the first speech\n", latency);
  std::printf("    floor: %.3f s of audio to wait for + %.3f s one direct decode = %.3f s\n", wait,
              d.direct, wait + d.direct);
  std::printf("  ratio              %9.3f   first partial / its floor\n",
              latency / (wait + d.direct));
}

int run(int argc, char** argv) {
  std::int32_t threads = engine::decoding_threads();
  double seconds = 45;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--threads" && i + 1 < argc) {
      const std::string value = argv[++i];
      threads = value == "all" ? processors() : std::atoi(value.c_str());
      if (threads < 1 || threads > 256) throw std::runtime_error("--threads takes 1 to 256 or all");
    } else {
      seconds = std::strtod(arg.c_str(), nullptr);
      if (!(seconds >= 1 && seconds <= 3600)) throw std::runtime_error("seconds: 1 to 3600");
    }
  }

  quarl::testing::TempDir tmp;
  const auto model = tmp / "base-sized.bin";
  const auto t = Clock::now();
  quarl::testing::write_whisper(model, quarl::testing::BASE_EN_DIMENSIONS,
                                quarl::testing::WhisperWeights::Q5_1);
  std::printf(
      "quarl_speech_bench: generated model of base.en's dimensions (Q5_1), %.1f MB, in %.1f s; "
      "%d threads (the engine's own choice %d, processors %d)\n",
      static_cast<double>(std::filesystem::file_size(model)) / 1e6, speech::seconds_since(t),
      threads, engine::decoding_threads(), processors());

  const auto audio = speech::speech_like(seconds);
  auto loaded = engine::SpeechEngine::load(model, threads);
  if (!loaded) throw std::runtime_error(loaded.error());
  quarl::bench::DirectWhisper direct(model, threads);

  const auto schedule = speech::interleaved(*loaded, direct, audio);
  speech::print(schedule, audio, threads);
  std::fflush(stdout);
  live(*loaded, audio, schedule, threads);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Line by line, so a long run shows its first part while the second runs.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  try {
    return run(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "quarl_speech_bench: %s\n", e.what());
    return 1;
  }
}
