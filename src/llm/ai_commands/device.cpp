#include "llm/ai_commands/device.h"

#include "llm/engine.h"
#include "llm/hardware.h"

namespace quarl::ai_commands {

llm::HardwareReport ai_device(files::Files& files) {
  // The report reads no clock: only the files below the real machine's root.
  return llm::hardware::hardware_report({.files = &files});
}

void ai_unload() {
  // Only a started engine holds a model; an unload never starts one, and a
  // send to an engine that has ended is nothing.
  if (auto* engine = llm::engine::process().started()) (void)engine->send(llm::engine::Unload{});
}

}  // namespace quarl::ai_commands
