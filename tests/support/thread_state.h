#pragma once
// Whether another thread of this process is asleep in the kernel (blocked
// on a lock, waiting on a condition, sleeping), read from
// /proc/self/task/<tid>/stat. A test that must show a thread stays held
// waits for it to be asleep and then checks it is still held, rather than
// sleeping a while and hoping: a thread woken by a release is runnable at
// once, so it is not seen asleep again until it has run.

#include <sys/types.h>

namespace quarl::testing {

// The calling thread's id, as /proc names it.
pid_t this_thread_id();

// Waits, up to 10 s, until thread `tid` of this process is asleep ('S').
// False when it was not by then, or has ended.
bool wait_until_asleep(pid_t tid);

}  // namespace quarl::testing
