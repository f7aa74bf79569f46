#include "commands/bodies/flags_and_fixed_answers.h"

#include <atomic>
#include <string>

#include "system_audio/state.h"

namespace quarl::commands::bodies {

void export_cancel(export_commands::ExportState& state) {
  state.cancel.exchange(true, std::memory_order_seq_cst);
}

void backup_cancel(export_commands::BackupState& state) {
  state.cancel.exchange(true, std::memory_order_seq_cst);
}

void ai_unload() {
  // Only a started engine holds a model, and the engine starts with the
  // first generation. No generation runs in this build, so no engine is
  // ever started and there is nothing to send.
}

system_audio::AudioSupport system_audio_available() {
  return {.supported = false, .reason = std::string(system_audio::REFUSAL)};
}

}  // namespace quarl::commands::bodies
