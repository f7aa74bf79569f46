#include "speech/whisper/stream.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "speech/whisper/text.h"

namespace quarl::whisper::stream {

namespace {

constexpr Position FRAME = vad::FRAME_SAMPLES;

// position x 1000 / 16000, rounded down, without the product overflowing.
std::uint64_t ms_of(Position position) { return position / SAMPLES_PER_MS; }

// ms x 16, held at the largest position where the product would wrap: the
// page may send any 64-bit value, and a wrapped one would land near 0.
Position from_ms(std::uint64_t ms) {
  constexpr std::uint64_t MOST = std::numeric_limits<std::uint64_t>::max();
  return ms > MOST / SAMPLES_PER_MS ? MOST : ms * SAMPLES_PER_MS;
}

std::vector<float> as_float(std::span<const std::int16_t> pcm) {
  std::vector<float> samples(pcm.size());
  for (std::size_t i = 0; i < pcm.size(); ++i) {
    samples[i] = static_cast<float>(pcm[i]) / 32767.0f;
  }
  return samples;
}

// Drops the committed front of `v` once it is at least as long as what is
// left, so each sample is moved at most about once more in all: a cut costs
// what it commits, not what is still buffered behind it.
void compact(std::vector<float>& v, std::size_t& front) {
  if (front == 0 || front < v.size() - front) return;
  v.erase(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(front));
  front = 0;
}

}  // namespace

std::optional<Cut> Framing::frame(std::span<const float, vad::FRAME_SAMPLES> samples) {
  auto heard = vad.classify(samples);
  levels.push_back(heard.level);
  Position frame_end = frame_position + FRAME;
  frame_position = frame_end;
  voiced_run = heard.voiced ? voiced_run + 1 : 0;

  if (voiced_run >= ONSET_FRAMES) {
    // The phrase starts with the first of the onset frames, but never
    // before audio that was already cut off.
    if (!open_phrase) open_phrase = std::max(frame_end - ONSET_FRAMES * FRAME, last_cut);
    speech_end = frame_end;
    silence_run = 0;
    speech_since_partial = true;
    return phrase_rules(frame_end);
  }
  silence_run += FRAME;
  if (open_phrase) return phrase_rules(frame_end);
  if (frame_end - last_cut >= SILENCE_DROP) return cut({frame_end - SILENCE_KEEP, false});
  return std::nullopt;
}

std::optional<Cut> Framing::phrase_rules(Position frame_end) {
  bool paused = silence_run >= LONG_PAUSE ||
                (silence_run >= SHORT_PAUSE && speech_end - *open_phrase >= SHORT_PAUSE_SPEECH);
  if (paused) {
    open_phrase.reset();
    return cut({speech_end + PAUSE_MARGIN, true});
  }
  if (frame_end - last_cut >= LONGEST_PHRASE) return quiet_window_cut(frame_end);
  return std::nullopt;
}

Cut Framing::quiet_window_cut(Position frame_end) {
  std::size_t first = (frame_end - base - QUIET_SEARCH) / FRAME;
  std::size_t last = (frame_end - base) / FRAME;
  // Running single-precision sums, as the cut point must not depend on
  // how the sums are added up; a later window wins only when strictly
  // quieter.
  float sum = 0.0f;
  auto heard = std::span<const float>(levels).subspan(levels_front);
  for (std::size_t i = first; i < first + QUIET_WINDOW_FRAMES; ++i) sum += heard[i];
  std::size_t best = first;
  float best_sum = sum;
  for (std::size_t s = first + 1; s + QUIET_WINDOW_FRAMES <= last; ++s) {
    sum = sum + heard[s + QUIET_WINDOW_FRAMES - 1] - heard[s - 1];
    if (sum < best_sum) {
      best = s;
      best_sum = sum;
    }
  }
  Position at = base + best * FRAME + QUIET_CUT_OFFSET;
  open_phrase.reset();
  // The speech went on past the cut: the next phrase starts right there.
  if (speech_end > at) open_phrase = at;
  return cut({at, true});
}

Cut Framing::cut(Cut at) {
  last_cut = at.at;
  return at;
}

CutWatch::CutWatch(Framing framing, std::span<const float> unframed)
    : framing_(std::move(framing)), unframed_(unframed.begin(), unframed.end()) {}

std::vector<Cut> CutWatch::push(std::span<const float> samples) {
  unframed_.insert(unframed_.end(), samples.begin(), samples.end());
  std::vector<Cut> cuts;
  std::size_t used = 0;
  for (; used + FRAME <= unframed_.size(); used += FRAME) {
    auto frame = std::span<const float>(unframed_).subspan(used).first<vad::FRAME_SAMPLES>();
    if (auto cut = framing_.frame(frame)) cuts.push_back(*cut);
  }
  unframed_.erase(unframed_.begin(), unframed_.begin() + static_cast<std::ptrdiff_t>(used));
  return cuts;
}

Streamer::Streamer(std::unique_ptr<Decoder> decoder) : decoder_(std::move(decoder)) {}

void Streamer::push(std::span<const float> samples) {
  buffer_.insert(buffer_.end(), samples.begin(), samples.end());
  Framing& f = framing_;
  while (f.frame_position + FRAME <= f.base + buffered()) {
    auto frame = uncommitted().subspan(f.frame_position - f.base).first<vad::FRAME_SAMPLES>();
    if (auto cut = f.frame(frame)) cuts_.push_back(*cut);
  }
}

CutWatch Streamer::watch() const {
  Framing copy = framing_;
  // The copy keeps only the levels still in use.
  copy.levels.erase(copy.levels.begin(),
                    copy.levels.begin() + static_cast<std::ptrdiff_t>(copy.levels_front));
  copy.levels_front = 0;
  return CutWatch(std::move(copy), uncommitted().subspan(framing_.frame_position - framing_.base));
}

std::expected<bool, std::string> Streamer::commit_queued(std::vector<StreamEvent>& events) {
  bool took = false;
  while (!cuts_.empty()) {
    Cut cut = cuts_.front();
    cuts_.pop_front();
    if (auto done = commit(cut, events); !done) {
      cuts_.push_front(cut);
      return std::unexpected(std::move(done.error()));
    }
    took = true;
  }
  return took;
}

std::expected<void, std::string> Streamer::commit(Cut cut, std::vector<StreamEvent>& events) {
  Framing& f = framing_;
  std::size_t n = std::min<std::size_t>(cut.at - f.base, buffered());
  if (cut.phrase) {
    auto text = decode(std::min(n, DECODE_WINDOW), true);
    if (!text) return std::unexpected(std::move(text.error()));
    if (!text->empty()) {
      RecordedSegment segment{std::move(*text), ms_of(f.base), ms_of(cut.at)};
      committed_.push_back({segment, cut.at});
      events.emplace_back(std::move(segment));
    }
  }
  front_ += n;
  f.levels_front += std::min(n / FRAME, f.levels.size() - f.levels_front);
  compact(buffer_, front_);
  compact(f.levels, f.levels_front);
  f.base = cut.at;
  f.last_cut = std::max(f.last_cut, cut.at);
  last_partial_ = cut.at;
  f.speech_since_partial = f.open_phrase.has_value();
  return {};
}

std::expected<std::string, std::string> Streamer::decode(std::size_t samples, bool timestamps) {
  std::string prompt = text::prompt(committed_text(), text::PROMPT_TAIL_CHARS);
  auto window = uncommitted().first(samples);
  auto raw = decoder_->transcribe(window, prompt, timestamps);
  if (!raw) return raw;
  return text::drop_echo(text::clean(*raw));
}

std::vector<StreamEvent> Streamer::clear_partial() {
  std::vector<StreamEvent> events;
  if (partial_shown_) {
    partial_shown_ = false;
    events.emplace_back(Partial{});
  }
  return events;
}

std::expected<std::vector<StreamEvent>, std::string> Streamer::step() {
  std::vector<StreamEvent> events;
  auto took = commit_queued(events);
  if (!took) return std::unexpected(std::move(took.error()));

  Framing& f = framing_;
  Position end = f.base + buffered();
  bool partial_due = cuts_.empty() && buffered() >= PARTIAL_UNCOMMITTED && f.speech_since_partial &&
                     f.open_phrase && end - last_partial_ >= PARTIAL_NEW_AUDIO;
  if (partial_due) {
    if (watcher_ != nullptr) watcher_->partial_begins(watch());
    // Without timestamps, and so without temperature fallback: partials
    // are the only decodes whose pace the worker sets.
    auto text = decode(std::min(buffered(), DECODE_WINDOW), false);
    if (watcher_ != nullptr) watcher_->partial_ended();
    if (!text) return std::unexpected(std::move(text.error()));
    last_partial_ = end;
    f.speech_since_partial = false;
    if (!text->empty() || partial_shown_) {
      partial_shown_ = !text->empty();
      events.emplace_back(Partial{std::move(*text)});
    }
  } else if (*took) {
    for (auto& e : clear_partial()) events.push_back(std::move(e));
  }
  return events;
}

std::expected<std::vector<StreamEvent>, std::string> Streamer::finish() {
  std::vector<StreamEvent> events;
  if (auto took = commit_queued(events); !took) return std::unexpected(std::move(took.error()));
  if (buffered() != 0) {
    Cut rest{framing_.base + buffered(), framing_.open_phrase.has_value()};
    if (auto done = commit(rest, events); !done) return std::unexpected(std::move(done.error()));
  }
  for (auto& e : clear_partial()) events.push_back(std::move(e));
  return events;
}

std::vector<StreamEvent> Streamer::rewind(std::uint64_t to_ms) {
  Position target = std::min<Position>(take_.size(), from_ms(to_ms));
  target -= target % FRAME;

  std::erase_if(committed_, [&](const Committed& c) { return c.end > target; });
  Position b = committed_.empty() ? 0 : committed_.back().end;
  take_.resize(target);

  std::vector<StreamEvent> events = clear_partial();

  // The framing starts again at b, its detector primed with the audio
  // before it: no phrase open, nothing queued, no run of either kind.
  Framing& f = framing_;
  f = Framing{};
  Position context = b > REWIND_CONTEXT ? b - REWIND_CONTEXT : 0;
  context -= context % FRAME;
  std::span<const std::int16_t> pcm(take_);
  f.vad.prime(as_float(pcm.subspan(context, b - context)));
  f.base = f.frame_position = f.last_cut = f.speech_end = last_partial_ = b;

  buffer_.clear();
  front_ = 0;
  cuts_.clear();
  push(as_float(pcm.subspan(b, target - b)));

  Rewound rewound{ms_of(target), {}};
  for (const auto& c : committed_) rewound.segments.push_back(c.segment);
  events.emplace_back(std::move(rewound));
  return events;
}

std::string Streamer::committed_text() const {
  std::string joined;
  for (const auto& c : committed_) {
    if (!joined.empty()) joined += ' ';
    joined += c.segment.text;
  }
  return joined;
}

}  // namespace quarl::whisper::stream
