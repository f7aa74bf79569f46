#pragma once
// The exit: on the loop's last event the long-running work stops in a fixed
// order, so no capture is still decoding and no model still running when
// the process's static destructors run. Runs on the loop's thread; no page
// call or scheme request is handled meanwhile.

#include <chrono>

#include "framework/app.h"
#include "clock/clock.h"
#include "process/guards.h"

namespace quarl::app {

// In order: raises the exit's latch (process/exiting.h); stops the
// computer-sound feed and cancels a running capture, joining its worker;
// raises the cancel flag of every language-model job, then those of the
// long jobs under way (process/long_jobs.h: an export, a backup);
// records "shutdown" among the busy marks and waits at most `wait` for the
// marks still held to end; stops the engine thread if it was ever started.
// Never fails; a state never registered is skipped. The wait goes by
// `clock`.
void on_exit(const framework::App& app, std::chrono::milliseconds wait, guards::Registry& marks,
             clock::Clock& clock);

// The same over the process's marks, waiting by the clock the assembly
// chose (app/seams.h); by the system's when setup never registered one.
void on_exit(const framework::App& app, std::chrono::milliseconds wait = guards::EXIT_WAIT);

// The run-event callback: on_exit for the exit event, nothing for any other.
void on_run_event(const framework::App& app, framework::RunEvent event);

}  // namespace quarl::app
