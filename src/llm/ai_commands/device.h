#pragma once
// The two commands about the machine and the engine rather than a model:
// the device report and the unload.

#include "files/files.h"
#include "llm/engine.h"
#include "llm/hardware_report.h"

namespace quarl::ai_commands {

// The device report of this machine, read through `files`; it cannot fail.
llm::HardwareReport ai_device(files::Files& files);

// Tells the language-model engine of `engine`, when started, to drop the
// model it holds; never starts one, never waits for it.
void ai_unload(const llm::engine::Cell& engine);

}  // namespace quarl::ai_commands
