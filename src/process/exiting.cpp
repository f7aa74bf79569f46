#include "process/exiting.h"

#include <memory>

namespace quarl::process {

ExitLatch& exit_latch(const framework::App& app) {
  // Registered at most once; a later manage() leaves the first in place.
  (void)app.manage(std::make_shared<ExitLatch>());
  return *app.state<ExitLatch>();
}

void begin_exit(const framework::App& app) { exit_latch(app).raised.store(true); }

bool exiting(const framework::App& app) {
  const auto* latch = app.state<ExitLatch>();
  return latch != nullptr && latch->raised.load();
}

}  // namespace quarl::process
