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
// pace into a capture worker as capture_push does. The lag runs from the
// end of each phrase (its Segment's end, as wall time) to that Segment;
// its floor is the audio the cut rules had to hear past the phrase's end
// (from the run above, where decodes cost no audio time) plus one commit
// decode. Beside it the real-time factor of the decodes (their time over
// the audio's length), and the first partial beside its floor: the audio
// the partial rule waited for plus one direct decode of its window.
//
//   quarl_speech_bench [--threads N|all] [seconds]
//
// --threads: the decoding threads, by default the engine's own choice (the
// processors this process may run on, at most 4); "all" takes every one of
// those processors.

#include <sched.h>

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
#include "speech/whisper/engine.h"
#include "speech/whisper/engine_decoder.h"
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
  std::optional<std::uint64_t> segment_end_ms;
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
        if (const auto* segment = std::get_if<quarl::RecordedSegment>(&e)) {
          seen.segment_end_ms = segment->end_ms;
        } else if (const auto* partial = std::get_if<quarl::whisper::stream::Partial>(&e)) {
          seen.shown_partial = !partial->text.empty();
        }
        events.push_back(seen);
      });
  if (!worker) throw std::runtime_error(worker.error());

  for (std::size_t pushed = 0; pushed < audio.samples.size();) {
    const std::size_t n = std::min(speech::PIECE, audio.samples.size() - pushed);
    // A piece goes out once it has been heard.
    std::this_thread::sleep_until(start +
                                  std::chrono::microseconds((pushed + n) * 1'000'000 / RATE));
    worker->push(std::span(audio.samples).subspan(pushed, n));
    pushed += n;
  }
  const auto pushed_all = Clock::now();
  auto finished = worker->finish();
  if (!finished) throw std::runtime_error(finished.error());
  const double stopped = speech::seconds_since(pushed_all);

  // The rules' own wait for each phrase, where decodes took no audio time.
  std::map<std::uint64_t, double> waits;
  for (const auto& p : schedule.phrases) {
    waits[p.end_ms] = static_cast<double>(p.heard) / RATE - static_cast<double>(p.end_ms) / 1000;
  }
  std::vector<double> commit_decodes;
  for (const auto& d : schedule.decodes)
    if (d.commit) commit_decodes.push_back(d.direct);
  const double commit_decode = speech::median(commit_decodes);

  std::vector<double> lags, floors, ends;
  std::optional<double> first_partial;
  for (const auto& e : events) {
    if (e.shown_partial && !first_partial) first_partial = e.at;
    if (!e.segment_end_ms) continue;
    const double end = static_cast<double>(*e.segment_end_ms) / 1000;
    ends.push_back(end);
    lags.push_back(e.at - end);
    if (auto w = waits.find(*e.segment_end_ms); w != waits.end())
      floors.push_back(w->second + commit_decode);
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
  if (lags.empty()) {
    std::printf("  no phrase was committed\n");
    return;
  }
  std::printf("  lag, %zu phrases: median %.3f s, worst %.3f s, growing %.3f s a second of audio\n",
              lags.size(), speech::median(lags), *std::max_element(lags.begin(), lags.end()),
              slope(ends, lags));
  std::printf(
      "  floor: the cut rules' wait past the phrase end (median %.3f s) + one commit decode "
      "(median %.3f s) = median %.3f s\n",
      speech::median(floors) - commit_decode, commit_decode, speech::median(floors));
  std::printf("  ratio              %9.3f   median lag / median floor\n",
              speech::median(lags) / speech::median(floors));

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
