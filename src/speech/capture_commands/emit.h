#pragma once
// What the page hears of a capture: each event of the worker under its
// name, with its payload record.

#include "process/emit.h"
#include "speech/whisper/stream_event.h"

namespace quarl::capture_commands {

// Partial as "capture://partial", Segment as "capture://segment", Rewound
// as "capture://rewound", Error as "capture://error". An event that cannot
// be sent is dropped.
void emit_stream_event(const process::Emit& emit, const whisper::stream::StreamEvent& event);

}  // namespace quarl::capture_commands
