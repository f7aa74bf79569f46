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

Streamer::Streamer(std::unique_ptr<Decoder> decoder) : decoder_(std::move(decoder)) {}

void Streamer::push(std::span<const float> samples) {
  buffer_.insert(buffer_.end(), samples.begin(), samples.end());
  while (frame_position_ + FRAME <= base_ + buffered()) {
    auto frame = uncommitted().subspan(frame_position_ - base_);
    auto heard = vad_.classify(frame.first<vad::FRAME_SAMPLES>());
    levels_.push_back(heard.level);
    Position frame_end = frame_position_ + FRAME;
    frame_position_ = frame_end;
    voiced_run_ = heard.voiced ? voiced_run_ + 1 : 0;

    if (voiced_run_ >= ONSET_FRAMES) {
      // The phrase starts with the first of the onset frames, but never
      // before audio that was already cut off.
      if (!open_phrase_) open_phrase_ = std::max(frame_end - ONSET_FRAMES * FRAME, last_cut_);
      speech_end_ = frame_end;
      silence_run_ = 0;
      speech_since_partial_ = true;
      phrase_rules(frame_end);
      continue;
    }
    silence_run_ += FRAME;
    if (open_phrase_) {
      phrase_rules(frame_end);
    } else if (frame_end - last_cut_ >= SILENCE_DROP) {
      queue({frame_end - SILENCE_KEEP, false});
    }
  }
}

void Streamer::phrase_rules(Position frame_end) {
  bool paused = silence_run_ >= LONG_PAUSE ||
                (silence_run_ >= SHORT_PAUSE && speech_end_ - *open_phrase_ >= SHORT_PAUSE_SPEECH);
  if (paused) {
    queue({speech_end_ + PAUSE_MARGIN, true});
    open_phrase_.reset();
  } else if (frame_end - last_cut_ >= LONGEST_PHRASE) {
    quiet_window_cut(frame_end);
  }
}

void Streamer::quiet_window_cut(Position frame_end) {
  std::size_t first = (frame_end - base_ - QUIET_SEARCH) / FRAME;
  std::size_t last = (frame_end - base_) / FRAME;
  // Running single-precision sums, as the cut point must not depend on
  // how the sums are added up; a later window wins only when strictly
  // quieter.
  float sum = 0.0f;
  auto levels = std::span<const float>(levels_).subspan(levels_front_);
  for (std::size_t i = first; i < first + QUIET_WINDOW_FRAMES; ++i) sum += levels[i];
  std::size_t best = first;
  float best_sum = sum;
  for (std::size_t s = first + 1; s + QUIET_WINDOW_FRAMES <= last; ++s) {
    sum = sum + levels[s + QUIET_WINDOW_FRAMES - 1] - levels[s - 1];
    if (sum < best_sum) {
      best = s;
      best_sum = sum;
    }
  }
  Position at = base_ + best * FRAME + QUIET_CUT_OFFSET;
  queue({at, true});
  open_phrase_.reset();
  // The speech went on past the cut: the next phrase starts right there.
  if (speech_end_ > at) open_phrase_ = at;
}

void Streamer::queue(Cut cut) {
  cuts_.push_back(cut);
  last_cut_ = cut.at;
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
  std::size_t n = std::min<std::size_t>(cut.at - base_, buffered());
  if (cut.phrase) {
    auto text = decode(std::min(n, DECODE_WINDOW), true);
    if (!text) return std::unexpected(std::move(text.error()));
    if (!text->empty()) {
      RecordedSegment segment{std::move(*text), ms_of(base_), ms_of(cut.at)};
      committed_.push_back({segment, cut.at});
      events.emplace_back(std::move(segment));
    }
  }
  front_ += n;
  levels_front_ += std::min(n / FRAME, levels_.size() - levels_front_);
  compact(buffer_, front_);
  compact(levels_, levels_front_);
  base_ = cut.at;
  last_cut_ = std::max(last_cut_, cut.at);
  last_partial_ = cut.at;
  speech_since_partial_ = open_phrase_.has_value();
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

  Position end = base_ + buffered();
  bool partial_due = cuts_.empty() && buffered() >= PARTIAL_UNCOMMITTED && speech_since_partial_ &&
                     open_phrase_ && end - last_partial_ >= PARTIAL_NEW_AUDIO;
  if (partial_due) {
    // Without timestamps, and so without temperature fallback: partials
    // are the only decodes whose pace the worker sets.
    auto text = decode(std::min(buffered(), DECODE_WINDOW), false);
    if (!text) return std::unexpected(std::move(text.error()));
    last_partial_ = end;
    speech_since_partial_ = false;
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
    Cut rest{base_ + buffered(), open_phrase_.has_value()};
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

  vad_ = vad::Vad{};
  Position context = b > REWIND_CONTEXT ? b - REWIND_CONTEXT : 0;
  context -= context % FRAME;
  std::span<const std::int16_t> pcm(take_);
  vad_.prime(as_float(pcm.subspan(context, b - context)));

  buffer_.clear();
  front_ = 0;
  levels_.clear();
  levels_front_ = 0;
  base_ = frame_position_ = last_cut_ = speech_end_ = last_partial_ = b;
  open_phrase_.reset();
  voiced_run_ = 0;
  silence_run_ = 0;
  cuts_.clear();
  speech_since_partial_ = false;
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
