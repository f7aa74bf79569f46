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

#include "library/store/note.h"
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

  // The whole capture as 16-bit PCM. The worker appends each chunk here
  // before pushing it, and takes it at the end; a rewind cuts it.
  std::vector<std::int16_t>& take() { return take_; }
  const std::vector<std::int16_t>& take() const { return take_; }

 private:
  struct Committed {
    RecordedSegment segment;
    Position end = 0;
  };

  void phrase_rules(Position frame_end);
  void quiet_window_cut(Position frame_end);
  void queue(Cut cut);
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
  vad::Vad vad_{};
  // The uncommitted audio, from base_ on, is buffer_ past its first front_
  // samples: a commit moves the offset, and the dead front is dropped only
  // now and then, so one large push cut in many places costs linear time.
  std::vector<float> buffer_{};
  std::size_t front_ = 0;
  Position base_ = 0;
  // Entry i past levels_front_: the frame at base_ + 320 i.
  std::vector<float> levels_{};
  std::size_t levels_front_ = 0;
  Position frame_position_ = 0;
  std::uint32_t voiced_run_ = 0;
  std::optional<Position> open_phrase_{};
  Position speech_end_ = 0;
  Position silence_run_ = 0;
  Position last_cut_ = 0;
  std::deque<Cut> cuts_{};
  std::vector<Committed> committed_{};
  std::vector<std::int16_t> take_{};
  Position last_partial_ = 0;
  bool speech_since_partial_ = false;
  bool partial_shown_ = false;
};

}  // namespace quarl::whisper::stream
