#include "app/commands/bodies/flags_and_fixed_answers.h"

#include <atomic>
#include <string>

#include "llm/engine.h"
#include "speech/system_audio/state.h"

namespace quarl::commands::bodies {

void export_cancel(export_commands::ExportState& state) {
  state.cancel.exchange(true, std::memory_order_seq_cst);
}

void backup_cancel(export_commands::BackupState& state) {
  state.cancel.exchange(true, std::memory_order_seq_cst);
}

void ai_unload() {
  // Only a started engine holds a model; an unload never starts one, and a
  // send to an engine that has ended is nothing.
  if (auto* engine = llm::engine::process().started()) (void)engine->send(llm::engine::Unload{});
}

system_audio::AudioSupport system_audio_available() {
  return {.supported = false, .reason = std::string(system_audio::REFUSAL)};
}

}  // namespace quarl::commands::bodies
