#pragma once
// What the page hears of a generation: each report of its reporter as
// "ai://progress".

#include "llm/generation.h"
#include "process/emit.h"

namespace quarl::ai_commands {

// The progress sink of a generation job; callable from the engine thread.
// A report that cannot be sent is dropped: the run goes on without it.
void emit_progress(const process::Emit& emit, const llm::GenerationProgress& progress);

}  // namespace quarl::ai_commands
