#pragma once
// The reporter of one language-model job: it decides when the page hears
// about a run and builds each progress report. Each change of phase is
// reported at once; within a phase at most one report every THROTTLE, so
// a fast generation costs one event per THROTTLE and not one per token.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "llm/generation.h"
#include "llm/hardware.h"

namespace quarl::llm::report {

inline constexpr std::chrono::milliseconds THROTTLE{120};

// The running figures of a run that every report shows.
struct RunCounters {
  std::uint32_t prompt_tokens = 0;       // the whole prompt
  std::uint32_t prompt_tokens_done = 0;  // restored plus decoded so far
  std::uint32_t output_tokens = 0;       // sampled and kept so far
  float tokens_per_second = 0;           // the prompt's rate in prefill, the output's after
  bool thinking = false;                 // the text starts with a thought
};

// Where a job's reports go; a job that shows none has a sink that drops them.
using ProgressSink = std::function<void(const GenerationProgress&)>;

// One per job, used only on the engine thread.
class Reporter {
 public:
  // `start` is the job's start on the monotonic timeline of `machine`'s
  // clock; the thermal zones are looked for once, here.
  Reporter(std::string id, std::chrono::steady_clock::time_point start, hardware::Machine machine);

  // Sends one report now; `text` is the output so far (none: empty).
  void send(const ProgressSink& sink, GenerationPhase phase, const RunCounters& counters,
            std::optional<std::string_view> text = std::nullopt);
  // Sends one report unless one of the same phase went less than THROTTLE
  // ago; the text is copied only when it is sent.
  void maybe_send(const ProgressSink& sink, GenerationPhase phase, const RunCounters& counters,
                  std::string_view text);

  const std::string& id() const { return id_; }

  // Set when the job fails: the failure sentence, or "cancelled". Reports
  // carry it only in the phases "error" and "cancelled".
  std::optional<std::string> message;

 private:
  std::string id_;
  hardware::Sampler sampler_;
  std::chrono::steady_clock::time_point start_;
  GenerationPhase last_phase_ = GenerationPhase::loading;
  std::optional<std::chrono::steady_clock::time_point> last_time_;
};

}  // namespace quarl::llm::report
