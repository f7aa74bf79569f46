#pragma once
// The engine thread's end at the exit: told to stop, then joined, so no
// llama.cpp call runs once the process's static data is released.

#include "llm/engine.h"

namespace quarl::ai_commands {

// Sends the stop (ignored when the thread ended already), takes the join
// handle out under its lock and joins it. A second call finds no handle
// and returns at once.
void shutdown(llm::engine::Engine& engine);

}  // namespace quarl::ai_commands
