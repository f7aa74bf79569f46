#include "llm/ai_commands/device.h"

#include "llm/hardware.h"

namespace quarl::ai_commands {

llm::HardwareReport ai_device(files::Files& files) {
  // The report reads no clock: only the files below the real machine's root.
  return llm::hardware::hardware_report({.files = &files});
}

void ai_unload(const llm::engine::Cell& engine) {
  // Only a started engine holds a model; an unload never starts one, and a
  // send to an engine that has ended is nothing.
  if (auto* started = engine.started()) (void)started->send(llm::engine::Unload{});
}

}  // namespace quarl::ai_commands
