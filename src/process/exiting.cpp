#include "process/exiting.h"

#include <memory>

namespace quarl::process {

void begin_exit(const framework::App& app) {
  // Registered at most once; a later manage() leaves the first in place.
  (void)app.manage(std::make_shared<ExitLatch>());
  app.state<ExitLatch>()->raised.store(true);
}

bool exiting(const framework::App& app) {
  const auto* latch = app.state<ExitLatch>();
  return latch != nullptr && latch->raised.load();
}

}  // namespace quarl::process
