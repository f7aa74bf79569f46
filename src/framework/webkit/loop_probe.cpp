// The loop's watch (loop_probe.h).

#include "framework/webkit/loop_probe.h"

#include <cstdio>
#include <cstdlib>

namespace quarl::framework::webkit {

namespace {

constexpr guint PROBE_INTERVAL_MS = 10;
// Below this a gap is the timer's own slack, not worth a line.
constexpr gint64 TOLD_GAP_US = 15'000;

gint64 last_turn_us = 0;

gboolean probe_turn(gpointer) {
  const gint64 now = g_get_monotonic_time();
  const gint64 gap = now - last_turn_us;
  last_turn_us = now;
  // Written straight to the unbuffered stream: one short line, no lock
  // held by anyone else, and nothing allocated.
  if (gap >= TOLD_GAP_US)
    std::fprintf(stderr, "[quarl] loop probe: gap %.1f ms until %lld\n",
                 static_cast<double>(gap) / 1000.0,
                 static_cast<long long>(g_get_real_time() / 1000));
  return G_SOURCE_CONTINUE;
}

}  // namespace

void start_loop_probe(GtkWindow* window) {
  const char* setting = std::getenv("QUARL_LOOP_PROBE");
  if (setting == nullptr || *setting == '\0') return;
  last_turn_us = g_get_monotonic_time();
  g_timeout_add_full(GDK_PRIORITY_REDRAW, PROBE_INTERVAL_MS, probe_turn, nullptr, nullptr);
  if (window == nullptr) return;
  g_signal_connect(window, "map-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer) -> gboolean {
                     static bool told = false;
                     if (!told) {
                       told = true;
                       std::fprintf(stderr, "[quarl] loop probe: mapped at %lld\n",
                                    static_cast<long long>(g_get_real_time() / 1000));
                     }
                     return FALSE;
                   }),
                   nullptr);
}

}  // namespace quarl::framework::webkit
