#include "llm/ai_commands/progress.h"

#include "framework/app.h"
#include "json/json.h"

namespace quarl::ai_commands {

void emit_progress(const framework::App& app, const llm::GenerationProgress& progress) {
  auto written = json::try_to_compact(progress);
  if (written) (void)app.emit("ai://progress", std::move(*written));
}

}  // namespace quarl::ai_commands
