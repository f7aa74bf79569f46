// The one place the build's runner is chosen for the engine thread: the
// llama.cpp runner. Tests put their own in the process's settings.

#include <memory>

#include "llm/engine.h"
#include "llm/generate.h"

namespace quarl::llm::engine {

RunnerFactory default_runner(clock::Clock& clock) {
  return [&clock] { return generate::llama_runner(clock); };
}

}  // namespace quarl::llm::engine
