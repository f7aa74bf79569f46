// The loop's job queue: jobs posted from any thread run in order on the
// loop's own.

#include <exception>
#include <utility>

#include "base/diag.h"
#include "framework/webkit/shell_impl.h"

namespace quarl::framework::webkit {

// Runs one job a call, so the loop's other sources get their turn between jobs.
gboolean WebkitShell::Impl::drain(gpointer data) {
  auto* self = static_cast<Impl*>(data);
  Job job;
  {
    // Held only to take the job: a job that posts another would otherwise deadlock on this mutex.
    std::lock_guard lock(self->mutex);
    if (self->jobs.empty()) {
      // Cleared under the lock, so the next post() starts a new source.
      self->drain_source = 0;
      return G_SOURCE_REMOVE;
    }
    job = std::move(self->jobs.front());
    self->jobs.pop_front();
  }
  // An exception must not unwind through GLib's C frames.
  try {
    job();
  } catch (const std::exception& e) {
    diag(std::string("a job on the event loop failed: ") + e.what());
  } catch (...) {
    diag("a job on the event loop failed");
  }
  return G_SOURCE_CONTINUE;
}

bool WebkitShell::Impl::post(Job job) {
  std::unique_lock lock(mutex);
  if (ended) return false;
  jobs.push_back(std::move(job));
  if (drain_source == 0) drain_source = g_idle_add_full(G_PRIORITY_DEFAULT, drain, this, nullptr);
  return true;
}

}  // namespace quarl::framework::webkit
