#pragma once
// What the streaming transcriber hands the capture worker, in the order the
// page is to see it: the phrase under way, a committed phrase, where a
// rewind left the transcript, and a failure (which only the worker makes).

#include <variant>

#include "speech/capture_commands/events.h"
#include "library/store/note.h"

namespace quarl::whisper::stream {

using Partial = capture_commands::CapturePartial;
using Segment = RecordedSegment;
using Rewound = capture_commands::CaptureRewound;
using Error = capture_commands::CaptureError;

using StreamEvent = std::variant<Partial, Segment, Rewound, Error>;

}  // namespace quarl::whisper::stream
