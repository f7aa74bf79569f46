// The one place the build's runner is chosen for the engine thread: the
// llama.cpp runner. The assembly starts the application's engine on it; a
// test gives its own runner instead.

#include <memory>

#include "llm/engine.h"
#include "llm/generate.h"

namespace quarl::llm::engine {

RunnerFactory default_runner(files::Files& files, clock::Clock& clock) {
  return [&files, &clock] { return generate::llama_runner(files, clock); };
}

Settings system_settings(files::Files& files, clock::Clock& clock) {
  return {.runner = default_runner(files, clock), .machine = {.files = &files, .clock = &clock}};
}

}  // namespace quarl::llm::engine
