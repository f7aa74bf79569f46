#pragma once
// The streaming transcriber of one capture: it cuts the live audio into
// phrases by loudness alone, decodes each phrase once it is cut, shows the
// words under way as partials, and rewinds to an earlier point on request.
//
// It has no clock: every 20 ms frame is classified as it is pushed, so
// where a phrase is cut depends on the audio only, never on when the worker
// woke. Only the partials depend on how often `step` is called. Positions
// are absolute sample indices from the capture's first sample; every frame
// boundary and every cut is a multiple of a frame. One thread uses it.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "process/recorded_segment.h"
#include "speech/whisper/decoder.h"
#include "speech/whisper/stream_event.h"
#include "speech/whisper/vad.h"

namespace quarl::whisper::stream {

using Position = std::uint64_t;

// Two voiced frames in a row are speech; a lone loud frame is a click.
inline constexpr std::uint32_t ONSET_FRAMES = 2;
// 1.2 s of quiet ends any phrase.
inline constexpr Position LONG_PAUSE = 19'200;
// 0.6 s of quiet ends a phrase whose speech spans 1.5 s from its start.
inline constexpr Position SHORT_PAUSE = 9'600;
inline constexpr Position SHORT_PAUSE_SPEECH = 24'000;
// A pause cut lies 300 ms after the last speech frame, so a trailing
// consonant is not clipped.
inline constexpr Position PAUSE_MARGIN = 4'800;
// Outside a phrase, once 2 s have passed since the last cut, all but the
// last 300 ms are dropped undecoded.
inline constexpr Position SILENCE_DROP = 32'000;
inline constexpr Position SILENCE_KEEP = 4'800;
// Speech that goes on for 20 s since the last cut is cut in the quietest
// 200 ms of its last 4 s, 100 ms into that window.
inline constexpr Position LONGEST_PHRASE = 320'000;
inline constexpr Position QUIET_SEARCH = 64'000;
inline constexpr std::size_t QUIET_WINDOW_FRAMES = 10;
inline constexpr Position QUIET_CUT_OFFSET = 1'600;
// A partial needs 1 s uncommitted, 700 ms new since the last one, and
// speech in between.
inline constexpr std::size_t PARTIAL_UNCOMMITTED = 16'000;
inline constexpr Position PARTIAL_NEW_AUDIO = 11'200;
// No decode sees more than the first 28 s of the uncommitted audio.
inline constexpr std::size_t DECODE_WINDOW = 448'000;
// A rewind primes the detector with the 3 s before its restart point.
inline constexpr Position REWIND_CONTEXT = 48'000;
// 16 samples a millisecond at 16 kHz.
inline constexpr std::uint64_t SAMPLES_PER_MS = 16;

// One queued cut: the audio before `at` is a phrase to decode, or silence
// to drop.
struct Cut {
  Position at = 0;
  bool phrase = false;

  bool operator==(const Cut&) const = default;
};

// Everything that decides where the audio is cut, apart from the audio
// itself: the streamer's own, and the copy a cut watch works on.
struct Framing {
  vad::Vad vad{};
  // Where the uncommitted audio begins; the next phrase starts here.
  Position base = 0;
  // Entry i past levels_front: the level of the frame at base + 320 i.
  std::vector<float> levels{};
  std::size_t levels_front = 0;
  Position frame_position = 0;  // where the next frame to classify starts
  std::uint32_t voiced_run = 0;
  std::optional<Position> open_phrase{};
  Position speech_end = 0;   // the end of the last speech frame
  Position silence_run = 0;  // quiet since then, in whole frames
  Position last_cut = 0;
  bool speech_since_partial = false;

  // Classifies the frame that starts at frame_position and answers the cut
  // it calls for, if any; last_cut is then that cut's point.
  std::optional<Cut> frame(std::span<const float, vad::FRAME_SAMPLES> samples);

 private:
  std::optional<Cut> phrase_rules(Position frame_end);
  Cut quiet_window_cut(Position frame_end);
  Cut cut(Cut at);
};

// Decides, on audio the streamer has not heard yet, whether hearing it
// would queue a cut: the streamer's own framing, run on a copy, so another
// thread may use it while the streamer decodes.
class CutWatch {
 public:
  // A watch that has heard what the streamer has, `unframed` being the
  // buffered samples past the last whole frame.
  CutWatch(Framing framing, std::span<const float> unframed);

  // Hears `samples` after everything before; answers the cuts they queue.
  std::vector<Cut> push(std::span<const float> samples);

 private:
  Framing framing_;
  std::vector<float> unframed_;
};

// Told when a partial's decode begins and when it has ended, with a watch
// of the streamer as it stands, so the audio that arrives meanwhile can be
// watched for a cut the partial would delay.
class PartialWatcher {
 public:
  virtual ~PartialWatcher() = default;
  virtual void partial_begins(CutWatch watch) = 0;
  virtual void partial_ended() = 0;
};

class Streamer {
 public:
  explicit Streamer(std::unique_ptr<Decoder> decoder);

  // Appends `samples` (may be empty) and classifies every whole frame they
  // complete, queueing the cuts the frames call for. Decodes nothing.
  void push(std::span<const float> samples);

  // Commits the queued cuts, then decodes a partial when its rule holds.
  // Answers the Segments in order, then at most one Partial; or, when a
  // decode failed, only its sentence (a failed commit stays at the front of
  // the queue for the next step).
  std::expected<std::vector<StreamEvent>, std::string> step();

  // At the capture's end: commits the queue and then everything buffered,
  // as a phrase when one is open, else dropped undecoded; clears a shown
  // partial.
  std::expected<std::vector<StreamEvent>, std::string> finish();

  // Goes back to `to_ms` (any value; past the take means its end), rounded
  // down to a frame: drops the later phrases and audio, and decides again
  // the audio between the last kept phrase and that point. Answers a
  // clearing Partial when one is shown, then Rewound with the effective
  // point and the kept phrases.
  std::vector<StreamEvent> rewind(std::uint64_t to_ms);

  // The committed texts joined by single spaces.
  std::string committed_text() const;

  // The cuts queued and not yet committed, oldest first.
  std::vector<Cut> queued() const { return {cuts_.begin(), cuts_.end()}; }

  // A watch that has heard what this streamer has.
  CutWatch watch() const;
  // Told of every partial's decode from now on; null for none. Must
  // outlive the streamer's use of it.
  void set_partial_watcher(PartialWatcher* watcher) { watcher_ = watcher; }

  // The whole capture as 16-bit PCM. The worker appends each chunk here
  // before pushing it, and takes it at the end; a rewind cuts it.
  std::vector<std::int16_t>& take() { return take_; }
  const std::vector<std::int16_t>& take() const { return take_; }

 private:
  struct Committed {
    RecordedSegment segment;
    Position end = 0;
  };

  // Commits the queue in order; answers whether any cut was taken.
  std::expected<bool, std::string> commit_queued(std::vector<StreamEvent>& events);
  std::expected<void, std::string> commit(Cut cut, std::vector<StreamEvent>& events);
  // The decoded text of the first `samples` of the buffer, cleaned and
  // filtered, under the prompt of the committed text.
  std::expected<std::string, std::string> decode(std::size_t samples, bool timestamps);
  std::vector<StreamEvent> clear_partial();
  std::span<const float> uncommitted() const { return std::span(buffer_).subspan(front_); }
  std::size_t buffered() const { return buffer_.size() - front_; }

  std::unique_ptr<Decoder> decoder_;
  Framing framing_{};
  // The uncommitted audio, from the framing's base on, is buffer_ past its
  // first front_ samples: a commit moves the offset, and the dead front is
  // dropped only now and then, so one large push cut in many places costs
  // linear time.
  std::vector<float> buffer_{};
  std::size_t front_ = 0;
  std::deque<Cut> cuts_{};
  std::vector<Committed> committed_{};
  std::vector<std::int16_t> take_{};
  Position last_partial_ = 0;
  bool partial_shown_ = false;
  PartialWatcher* watcher_ = nullptr;
};

}  // namespace quarl::whisper::stream
