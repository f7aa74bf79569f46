/*
 * Sends the stop before joining, since the join would otherwise wait on a thread never told to
 * end; a join that throws is logged and the exit goes on.
 */
#include "llm/ai_commands/shutdown.h"

#include <exception>

#include "base/diag.h"

namespace quarl::ai_commands {

void shutdown(llm::engine::Engine& engine) {
  (void)engine.send(llm::engine::Stop{});
  auto thread = engine.take_thread();
  if (!thread || !thread->joinable()) return;
  try {
    thread->join();
  } catch (const std::exception& e) {
    diag(std::string("the language-model engine did not join: ") + e.what());
  }
}

}  // namespace quarl::ai_commands
