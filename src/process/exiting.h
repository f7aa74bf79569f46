#pragma once
// The exit's latch: raised once, as the exit begins and before it stops the
// long jobs, and never lowered. A long job that starts while the exit is
// under way (a capture still loading its engine, an export or a backup
// taking its mark) cannot be stopped by an exit that has already looked
// for it, so it looks at the latch itself: a capture before it puts its
// worker in place, the export and the backup after they clear their cancel
// flags. Setup registers it among the application's states, and the
// command table hands it to the jobs.

#include <atomic>

#include "framework/app.h"

namespace quarl::process {

struct ExitLatch {
  std::atomic<bool> raised{false};
};

// Raises the application's latch; nothing when it has none.
void begin_exit(const framework::App& app);

// Whether the exit has begun.
bool exiting(const framework::App& app);
inline bool exiting(const ExitLatch& latch) { return latch.raised.load(); }

}  // namespace quarl::process
