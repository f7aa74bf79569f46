/*
 * Builds the progress reports of one job and passes them to the caller's sink. maybe_send drops a
 * report that comes too soon and hands the others to send, which notes the phase and time that the
 * next maybe_send compares with. Both read the same machine clock, so the intervals agree.
 */
#include "llm/report.h"

#include <utility>

#include "llm/threads.h"

namespace quarl::llm::report {

Reporter::Reporter(std::string id, std::chrono::steady_clock::time_point start,
                   hardware::Machine machine)
    : id_(std::move(id)), sampler_(std::move(machine)), start_(start) {}

void Reporter::send(const ProgressSink& sink, GenerationPhase phase, const RunCounters& counters,
                    std::optional<std::string_view> text) {
  const auto now = sampler_.machine.time().monotonic();
  // Noted for direct sends too, so a forced report also delays the next throttled one of its
  // phase.
  last_phase_ = phase;
  last_time_ = now;

  GenerationProgress p;
  p.id = id_;
  p.phase = phase;
  p.prompt_tokens = counters.prompt_tokens;
  p.prompt_tokens_done = counters.prompt_tokens_done;
  p.output_tokens = counters.output_tokens;
  p.tokens_per_second = counters.tokens_per_second;
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now - start_).count();
  // A start later than now gives 0 rather than wrapping to a huge unsigned value.
  p.elapsed_ms = elapsed > 0 ? static_cast<std::uint64_t>(elapsed) : 0;
  if (text) p.partial = std::string(*text);
  p.thinking = counters.thinking;
  if (phase == GenerationPhase::error || phase == GenerationPhase::cancelled) p.message = message;
  p.hardware =
      hardware::read_system_stats(sampler_, engine::thread_count(sampler_.machine.cores()));
  if (sink) sink(p);
}

void Reporter::maybe_send(const ProgressSink& sink, GenerationPhase phase,
                          const RunCounters& counters, std::string_view text) {
  // With no earlier report last_time_ is empty and the first one goes out. After a report at 0 ms,
  // one of the same phase at 119 ms is dropped and one at 120 ms is sent.
  if (last_time_ && last_phase_ == phase &&
      sampler_.machine.time().monotonic() - *last_time_ < THROTTLE)
    return;
  send(sink, phase, counters, text);
}

}  // namespace quarl::llm::report
