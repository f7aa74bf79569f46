/*
 * Both functions look the latch up among the application's states; without one, the exit counts as
 * not begun.
 */
#include "process/exiting.h"

namespace quarl::process {

void begin_exit(const framework::App& app) {
  if (auto* latch = app.state<ExitLatch>()) latch->raised.store(true);
}

bool exiting(const framework::App& app) {
  const auto* latch = app.state<ExitLatch>();
  return latch != nullptr && latch->raised.load();
}

}  // namespace quarl::process
