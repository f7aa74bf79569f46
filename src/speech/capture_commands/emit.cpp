#include "speech/capture_commands/emit.h"

#include <string>
#include <type_traits>
#include <variant>

#include "json/json.h"

namespace quarl::capture_commands {

namespace stream = whisper::stream;

namespace {

template <class E>
constexpr const char* name_of() {
  if constexpr (std::is_same_v<E, stream::Partial>) return "capture://partial";
  if constexpr (std::is_same_v<E, stream::Segment>) return "capture://segment";
  if constexpr (std::is_same_v<E, stream::Rewound>) return "capture://rewound";
  if constexpr (std::is_same_v<E, stream::Error>) return "capture://error";
}

}  // namespace

void emit_stream_event(const process::Emit& emit, const stream::StreamEvent& event) {
  std::visit(
      [&emit](const auto& payload) {
        using E = std::remove_cvref_t<decltype(payload)>;
        auto written = json::try_to_compact(payload);
        if (written) (void)emit(name_of<E>(), std::move(*written));
      },
      event);
}

}  // namespace quarl::capture_commands
