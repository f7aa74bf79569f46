/*
 * Writes a generation's progress report as compact JSON and emits it; a report that cannot be
 * written is skipped without an error.
 */
#include "llm/ai_commands/progress.h"

#include "json/json.h"

namespace quarl::ai_commands {

void emit_progress(const process::Emit& emit, const llm::GenerationProgress& progress) {
  auto written = json::try_to_compact(progress);
  if (written) (void)emit("ai://progress", std::move(*written));
}

}  // namespace quarl::ai_commands
