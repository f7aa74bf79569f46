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
// pace into a capture worker as capture_push does, its decoding state and
// its worker sharing one abort flag as capture_start gives them. The lag
// of a phrase runs from the moment the end of its speech (the generated
// burst's end) was pushed to its committed Segment. Its parts: the cut
// wait (the audio the cut rules heard past the speech's end before they
// cut, from the first part, where decodes cost no audio time), from the
// push that made the cut known to the start of the phrase's commit decode,
// that decode, and from its end to the Segment (a partial the same step
// decodes first). Also counted: what the worker was doing when each cut
// became known. Its floor, phrase by phrase: the cut wait + one commit
// decode of the phrase's window by whisper.cpp alone (the first part's).
// Beside it the real-time factor of the decodes, and the first partial
// beside its floor: the audio the partial rule waited for plus one direct
// decode of its window.
//
// "abort probe": decodes of 20 s of speech-like audio on the engine, the
// flag raised 300 ms in and 61 ms later each round; the time from the
// raise to the decode's return, beside 50 ms.
//
//   quarl_speech_bench [--threads N|all] [seconds]
//   quarl_speech_bench --stand-in SECONDS [seconds]
//
// --threads: the decoding threads, by default the engine's own choice (the
// processors this process may run on, at most 4); "all" takes every one of
// those processors.
//
// --stand-in: the live part alone, over a decoder that takes SECONDS a
// decode and looks at the abort flag every millisecond; its floor's decode
// is SECONDS. The cuts and the partials' moments come from the streamer
// over a decoder that answers at once (they depend on the audio alone).
// No model is written and nothing else runs.
//
// The audio, the rounds and the floors in detail: speech_bench.md.

#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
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

// One decode of the live part, its times in seconds from the moment the
// audio's first sample was heard.
struct LiveDecode {
  bool commit = false;  // with timestamps: a phrase being committed; else a partial
  bool failed = false;  // stopped by the abort flag (or failed otherwise)
  std::size_t samples = 0;
  double start = 0, end = 0;
};

// Times each decode of the decoder it wraps. Used on the worker's thread
// only; read once the worker has been joined.
class Timed : public quarl::whisper::Decoder {
 public:
  Timed(std::unique_ptr<quarl::whisper::Decoder> inner, Clock::time_point start,
        std::vector<LiveDecode>& decodes)
      : inner_(std::move(inner)), start_(start), decodes_(decodes) {}

  std::expected<std::string, std::string> transcribe(std::span<const float> window,
                                                     std::string_view prompt,
                                                     bool timestamps) override {
    LiveDecode d{.commit = timestamps,
                 .samples = window.size(),
                 .start = seconds_between(start_, Clock::now())};
    auto text = inner_->transcribe(window, prompt, timestamps);
    d.end = seconds_between(start_, Clock::now());
    d.failed = !text;
    decodes_.push_back(d);
    return text;
  }

 private:
  std::unique_ptr<quarl::whisper::Decoder> inner_;
  Clock::time_point start_;
  std::vector<LiveDecode>& decodes_;
};

// Stands in for the engine: a fixed time a decode, the abort flag looked at
// every millisecond (the patched encoder stops within a few); a raised flag
// ends the decode with the engine's failure. So the live lag can be set
// beside a floor that does not move with the machine's load.
class StandIn : public quarl::whisper::Decoder {
 public:
  StandIn(double seconds, quarl::CancelFlag abort) : seconds_(seconds), abort_(std::move(abort)) {}

  std::expected<std::string, std::string> transcribe(std::span<const float>, std::string_view,
                                                     bool) override {
    const auto until = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                          std::chrono::duration<double>(seconds_));
    for (auto now = Clock::now(); now < until; now = Clock::now()) {
      if (abort_.raised()) {
        return std::unexpected(std::string("whisper could not transcribe: encoding failed"));
      }
      std::this_thread::sleep_for(
          std::min<Clock::duration>(std::chrono::milliseconds(1), until - now));
    }
    // Not empty, so every commit makes a Segment.
    return std::string("word");
  }

 private:
  double seconds_;
  quarl::CancelFlag abort_;
};

// Answers at once, noting each window as the first part notes it. Where
// the streamer cuts and when its partial rule holds depend on the audio
// alone, so the schedule it makes is the one a real decoder's would be.
class Instant : public quarl::whisper::Decoder {
 public:
  Instant(speech::Schedule& schedule, const std::size_t& heard)
      : schedule_(schedule), heard_(heard) {}

  std::expected<std::string, std::string> transcribe(std::span<const float> window,
                                                     std::string_view, bool timestamps) override {
    schedule_.decodes.push_back({.commit = timestamps, .heard = heard_, .samples = window.size()});
    return std::string("word");
  }

 private:
  speech::Schedule& schedule_;
  const std::size_t& heard_;
};

speech::Schedule instant_schedule(const speech::Audio& audio) {
  speech::Schedule schedule;
  std::size_t heard = 0;
  quarl::whisper::stream::Streamer streamer(std::make_unique<Instant>(schedule, heard));
  speech::fed_in_pieces(streamer, audio, schedule, heard);
  return schedule;
}

// What the live part decodes with, and what one decode of a window of the
// schedule costs by itself (the floor's decode).
struct LiveDecoder {
  std::string name;
  std::function<std::unique_ptr<quarl::whisper::Decoder>(quarl::CancelFlag)> make;
  std::function<double(const speech::Decode&)> one_decode;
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

double worst(const std::vector<double>& v) {
  return v.empty() ? 0 : *std::max_element(v.begin(), v.end());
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

// What the worker was doing when a phrase's cut became known.
struct Doing {
  std::size_t idle = 0, commit = 0, partial_in_speech = 0, partial_in_quiet = 0;
};

void live(const LiveDecoder& decoder, const speech::Audio& audio,
          const speech::Schedule& schedule) {
  // One flag for the decoding state and the worker, as capture_start gives
  // them: an abort the worker raises must reach the decode under way.
  const quarl::CancelFlag abort;
  auto inner = decoder.make(abort);
  std::vector<LiveDecode> decodes;
  std::vector<LiveEvent> events;
  // The callback runs on the worker's thread; the events are read after
  // the worker is joined.
  const auto start = Clock::now();
  auto worker = quarl::whisper::worker::spawn(
      std::make_unique<Timed>(std::move(inner), start, decodes), abort,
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

  // The cuts depend on the audio alone, so the schedule committed the same
  // phrases: what it had heard when it cut is the cut rules' wait, and the
  // piece whose push completed that is when the live cut became known.
  std::map<std::uint64_t, const speech::Phrase*> first_part;
  for (const auto& p : schedule.phrases) first_part[p.end_ms] = &p;

  quarl::bench::InTurn lag;  // per phrase: the lag, and the cut wait + one commit decode
  std::vector<double> spoken, waits, known_to_commit, commit_decodes, commit_floors, to_segment;
  std::size_t partial_after_commit = 0;
  Doing doing;
  std::size_t inside_speech = 0, unmatched = 0, next_commit = 0;
  std::optional<double> first_partial;
  for (const auto& e : events) {
    if (e.shown_partial && !first_partial) first_partial = e.at;
    if (!e.segment) continue;
    // Segments come in the order of their commits: this one's is the next
    // commit that ended well and decoded its window.
    std::optional<std::size_t> commit;
    for (std::size_t i = next_commit; i < decodes.size() && !commit; ++i) {
      if (decodes[i].commit && !decodes[i].failed &&
          speech::window_of(*e.segment, decodes[i].samples)) {
        commit = i;
        next_commit = i + 1;
      }
    }
    const auto end = speech_end(audio, e.segment->start_ms, e.segment->end_ms);
    if (!end) {
      ++inside_speech;
      continue;
    }
    const auto p = first_part.find(e.segment->end_ms);
    if (!commit || p == first_part.end() || !p->second->decode || p->second->heard == 0) {
      ++unmatched;
      continue;
    }
    // The pieces that held the speech's last sample and the cut's.
    const double said = pushed_at[(*end - 1) / speech::PIECE];
    const double known = pushed_at[(p->second->heard - 1) / speech::PIECE];
    const double wait = (static_cast<double>(p->second->heard) - static_cast<double>(*end)) / RATE;
    const double one = decoder.one_decode(schedule.decodes[*p->second->decode]);
    lag.add(e.at - said, wait + one);
    spoken.push_back(static_cast<double>(*end) / RATE);
    waits.push_back(wait);
    known_to_commit.push_back(decodes[*commit].start - known);
    commit_decodes.push_back(decodes[*commit].end - decodes[*commit].start);
    commit_floors.push_back(one);
    // A step hands out its Segments only after the partial it may decode
    // once its cuts are committed.
    to_segment.push_back(e.at - decodes[*commit].end);
    partial_after_commit += std::any_of(decodes.begin(), decodes.end(), [&](const LiveDecode& d) {
      return !d.commit && d.start >= decodes[*commit].end && d.end <= e.at;
    });

    const auto under_way = std::find_if(decodes.begin(), decodes.end(), [&](const LiveDecode& d) {
      return d.start <= known && known < d.end;
    });
    if (under_way == decodes.end()) {
      ++doing.idle;
    } else if (under_way->commit) {
      ++doing.commit;
    } else if (under_way->start < said) {
      ++doing.partial_in_speech;
    } else {
      ++doing.partial_in_quiet;
    }
  }
  double decoding = 0, scheduled = 0;
  std::size_t commits = 0, given_up = 0;
  for (const auto& d : decodes) {
    decoding += d.end - d.start;
    commits += d.commit;
    given_up += !d.commit && d.failed;
  }
  for (const auto& d : schedule.decodes) scheduled += decoder.one_decode(d);
  const double seconds = audio.seconds();

  std::printf(
      "live: %.0f s of audio pushed in 100 ms pieces at real pace, %s, one abort flag for its "
      "decoding state and its worker; %zu decodes (%zu commits, %zu partials, %zu of them given "
      "up)\n",
      seconds, decoder.name.c_str(), decodes.size(), commits, decodes.size() - commits, given_up);
  std::printf(
      "  decodes            %9.3f s  real-time factor %.3f (every window of the schedule: %.3f)\n",
      decoding, decoding / seconds, scheduled / seconds);
  std::printf("  stop after the last piece %.3f s\n", stopped);
  if (inside_speech + unmatched > 0) {
    std::printf(
        "  segments left out: %zu ending inside a burst (the cut rules heard a pause in it), %zu "
        "not committed alike in the schedule\n",
        inside_speech, unmatched);
  }
  if (lag.rounds() == 0) {
    std::printf("  no phrase was committed\n");
  } else {
    const auto& lags = lag.figure;
    std::printf(
        "  lag from the end of the speech to its segment, %zu phrases: median %.3f s, worst %.3f "
        "s, growing %.3f s a second of audio\n",
        lag.rounds(), lag.figure_median(), worst(lags), slope(spoken, lags));
    std::printf("    its parts, median (worst):\n");
    std::printf(
        "      cut wait, the audio heard past the speech's end before its cut  %.3f s (%.3f s)\n",
        quarl::bench::median_of(waits), worst(waits));
    std::printf(
        "      cut known to commit start                                     %.3f s (%.3f s)\n",
        quarl::bench::median_of(known_to_commit), worst(known_to_commit));
    std::printf(
        "      commit decode                                                 %.3f s (%.3f s); "
        "alone %.3f s\n",
        quarl::bench::median_of(commit_decodes), worst(commit_decodes),
        quarl::bench::median_of(commit_floors));
    std::printf(
        "      commit end to its Segment                                     %.3f s (%.3f s); a "
        "partial decoded between them in %zu phrases\n",
        quarl::bench::median_of(to_segment), worst(to_segment), partial_after_commit);
    std::printf(
        "    the worker when each cut became known: idle %zu, in a commit %zu, in a partial begun "
        "before the speech ended %zu, in one begun in the quiet after it %zu\n",
        doing.idle, doing.commit, doing.partial_in_speech, doing.partial_in_quiet);
    std::printf(
        "  floor: the cut wait + one commit decode of the phrase's window alone: median %.3f s\n",
        lag.floor_median());
    std::printf("  ratio              %9.3f   median lag / median floor\n",
                lag.figure_median() / lag.floor_median());
    std::printf(
        "    phrase by phrase, lag / (cut wait + one commit decode): median %.3f, spread "
        "%.3f-%.3f over %zu phrases\n",
        lag.ratio(), lag.least(), lag.greatest(), lag.rounds());
  }

  if (!first_partial || !schedule.first_partial || audio.bursts.empty()) {
    std::printf("  first partial: none\n");
    return;
  }
  const double first_speech = static_cast<double>(audio.bursts.front().start) / RATE;
  const auto& d = schedule.decodes[*schedule.first_partial];
  const double wait = static_cast<double>(d.heard) / RATE - first_speech;
  const double one = decoder.one_decode(d);
  const double latency = *first_partial - first_speech;
  std::printf("  first partial: %.3f s after the first speech\n", latency);
  std::printf("    floor: %.3f s of audio to wait for + %.3f s one decode alone = %.3f s\n", wait,
              one, wait + one);
  std::printf("  ratio              %9.3f   first partial / its floor\n", latency / (wait + one));
}

// How long a decode goes on once its abort flag is raised: a commit-like
// decode (timestamps on) of speech-like audio on the engine, the flag
// raised a while into it, from the raise to the decode's return.
void abort_probe(const std::shared_ptr<engine::SpeechEngine>& loaded) {
  constexpr int ROUNDS = 12;
  constexpr double WINDOW_SECONDS = 20;
  // The flag can only be seen between two steps of a graph, so where the
  // raise lands among them sets the wait: each round raises it a little
  // later, over most of an encoder pass.
  constexpr auto RAISED_AFTER = std::chrono::milliseconds(300);
  constexpr auto LATER_EACH_ROUND = std::chrono::milliseconds(61);
  constexpr double FLOOR_MS = 50;
  const auto audio = speech::speech_like(WINDOW_SECONDS);
  const quarl::CancelFlag abort;
  auto state = engine::SpeechEngine::new_state(loaded, abort);
  if (!state) throw std::runtime_error(state.error());

  std::vector<double> after_ms;
  int stopped = 0, too_quick = 0;
  for (int r = 0; r < ROUNDS; ++r) {
    abort.lower();
    std::expected<std::string, std::string> text;
    Clock::time_point returned;
    std::thread decode([&] {
      text = engine::SpeechEngine::transcribe_text(*state, audio.samples, "", true);
      returned = Clock::now();
    });
    std::this_thread::sleep_for(RAISED_AFTER + r * LATER_EACH_ROUND);
    const auto raised = Clock::now();
    abort.raise();
    decode.join();
    if (returned < raised) {
      ++too_quick;
      continue;
    }
    stopped += !text;
    after_ms.push_back(std::chrono::duration<double, std::milli>(returned - raised).count());
  }
  std::printf(
      "abort probe: %d decodes of %.0f s of audio with timestamps, %d threads, the flag raised "
      "%lld to %lld ms in: %d stopped by it, %zu ran to their end after it, %d ended before it\n",
      ROUNDS, WINDOW_SECONDS, loaded->threads(), static_cast<long long>(RAISED_AFTER.count()),
      static_cast<long long>((RAISED_AFTER + (ROUNDS - 1) * LATER_EACH_ROUND).count()), stopped,
      after_ms.size() - static_cast<std::size_t>(stopped), too_quick);
  if (after_ms.empty()) return;
  const double median = quarl::bench::median_of(after_ms);
  std::printf(
      "  from the raise to the decode's return: median %.1f ms, worst %.1f ms; floor %.0f ms\n",
      median, worst(after_ms), FLOOR_MS);
  std::printf("  ratio              %9.3f   median / floor (worst %.3f)\n", median / FLOOR_MS,
              worst(after_ms) / FLOOR_MS);
}

int run(int argc, char** argv) {
  std::int32_t threads = engine::decoding_threads();
  double seconds = 45;
  std::optional<double> stand_in;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--threads" && i + 1 < argc) {
      const std::string value = argv[++i];
      threads = value == "all" ? processors() : std::atoi(value.c_str());
      if (threads < 1 || threads > 256) throw std::runtime_error("--threads takes 1 to 256 or all");
    } else if (arg == "--stand-in" && i + 1 < argc) {
      stand_in = std::strtod(argv[++i], nullptr);
      if (!(*stand_in > 0 && *stand_in <= 60)) {
        throw std::runtime_error("--stand-in takes 0.001 to 60 seconds");
      }
    } else {
      seconds = std::strtod(arg.c_str(), nullptr);
      if (!(seconds >= 1 && seconds <= 3600)) throw std::runtime_error("seconds: 1 to 3600");
    }
  }
  const auto audio = speech::speech_like(seconds);

  if (stand_in) {
    const auto schedule = instant_schedule(audio);
    const std::size_t commits = schedule.commits();
    std::printf(
        "quarl_speech_bench: a stand-in decoder of %.3f s a decode; the schedule from the "
        "streamer over an instant decoder: %.0f s of audio, %zu bursts, %zu decodes (%zu commits, "
        "%zu partials)\n",
        *stand_in, seconds, audio.bursts.size(), schedule.decodes.size(), commits,
        schedule.decodes.size() - commits);
    char name[64];
    std::snprintf(name, sizeof name, "a stand-in decoder of %.3f s a decode", *stand_in);
    const double each = *stand_in;
    live({name, [each](quarl::CancelFlag abort) { return std::make_unique<StandIn>(each, abort); },
          [each](const speech::Decode&) { return each; }},
         audio, schedule);
    return 0;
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

  auto loaded = engine::SpeechEngine::load(model, threads);
  if (!loaded) throw std::runtime_error(loaded.error());
  quarl::bench::DirectWhisper direct(model, threads);

  const auto schedule = speech::interleaved(*loaded, direct, audio);
  speech::print(schedule, audio, threads);
  char name[64];
  std::snprintf(name, sizeof name, "the engine on %d threads", threads);
  const auto& engine_loaded = *loaded;
  live({name,
        [&](quarl::CancelFlag abort) -> std::unique_ptr<quarl::whisper::Decoder> {
          auto state = engine::SpeechEngine::new_state(engine_loaded, std::move(abort));
          if (!state) throw std::runtime_error(state.error());
          return std::make_unique<quarl::whisper::EngineDecoder>(std::move(*state));
        },
        [](const speech::Decode& d) { return d.direct; }},
       audio, schedule);
  abort_probe(*loaded);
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
