/*
 * Turns each event of a capture's worker into a named message with a JSON payload: std::visit
 * picks the Sender overload for the event's type, which fills the payload record and passes it to
 * send.
 */
#include "speech/capture_commands/emit.h"

#include <string>
#include <variant>

#include "json/json.h"
#include "speech/capture_commands/events.h"

namespace quarl::capture_commands {

namespace stream = whisper::stream;

namespace {

template <class Payload>
void send(const process::Emit& emit, const char* name, const Payload& payload) {
  // The JSON is written first, so emit is never called with a payload that failed to convert.
  // Emit's own result is discarded.
  if (auto written = json::try_to_compact(payload)) (void)emit(name, std::move(*written));
}

struct Sender {
  const process::Emit& emit;

  void operator()(const stream::Partial& e) const {
    send(emit, "capture://partial", CapturePartial{e.text});
  }
  void operator()(const stream::Segment& e) const {
    send(emit, "capture://segment", CaptureSegment{e});
  }
  void operator()(const stream::Rewound& e) const {
    send(emit, "capture://rewound", CaptureRewound{e.to_ms, e.segments});
  }
  void operator()(const stream::Error& e) const {
    send(emit, "capture://error", CaptureError{e.message});
  }
};

}  // namespace

void emit_stream_event(const process::Emit& emit, const stream::StreamEvent& event) {
  std::visit(Sender{emit}, event);
}

}  // namespace quarl::capture_commands
