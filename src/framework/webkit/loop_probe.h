#pragma once
// A watch on the window's loop for the benchmarks: with QUARL_LOOP_PROBE
// set (to anything but empty), a timer asks for a turn every 10 ms at the
// priority of the window's redraw, so it runs only when nothing more
// urgent holds the loop, as a frame would; every gap of 15 ms or more
// between its turns is told on standard error with the wall time it ended,
// and so is the moment the window is first mapped. A reader of the log
// finds the loop's longest stall in any span of wall time. Unset, nothing
// is watched.

#include <gtk/gtk.h>

namespace quarl::framework::webkit {

// Starts the watch on the calling thread's loop when the setting asks for
// it; `window`'s first mapping is told too.
void start_loop_probe(GtkWindow* window);

}  // namespace quarl::framework::webkit
