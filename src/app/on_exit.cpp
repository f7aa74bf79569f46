#include "app/on_exit.h"

#include "process/exiting.h"
#include "process/long_jobs.h"

#include "llm/ai_commands/shutdown.h"
#include "llm/ai_commands/state.h"
#include "speech/capture_commands/capture.h"
#include "speech/capture_commands/state.h"
#include "speech/system_audio/state.h"
#include "llm/engine.h"

namespace quarl::app {
namespace {

// The computer-sound feed reset, then every capture worker cancelled and
// joined here, so no decode outlives the exit.
void stop_capture(const framework::App& app) {
  capture_commands::shutdown(app.state<capture_commands::CaptureState>(),
                             app.state<system_audio::SystemAudio>());
}

// Every registered language-model job's flag raised, so the engine's join
// below does not wait out a whole generation.
void cancel_model_jobs(const framework::App& app) {
  if (auto* state = app.state<ai_commands::AiState>()) state->cancel_all();
}

// The engine thread is stopped and joined only when a job started it; the
// exit never starts one.
void stop_engine(const framework::App& app) {
  auto* cell = app.state<llm::engine::Cell>();
  if (auto* engine = cell != nullptr ? cell->started() : nullptr) ai_commands::shutdown(*engine);
}

}  // namespace

void on_exit(const framework::App& app, std::chrono::milliseconds wait, guards::Registry& marks,
             clock::Clock& clock) {
  // First, so a job that starts from here on stops by itself: the steps
  // below look only for the jobs already running.
  process::begin_exit(app);
  stop_capture(app);
  cancel_model_jobs(app);
  // A running export stops at its next test and removes its partial
  // archive, a running backup before its next file, keeping the drive's old
  // marker; their marks are what the wait below waits for.
  process::cancel_long_jobs(app);
  // The exit's own mark says the exit has begun; it holds nothing up. What
  // is waited for are the operations still holding theirs, told to stop
  // just above.
  marks.enter("shutdown").end();
  (void)marks.wait_idle(clock, wait);
  stop_engine(app);
}

void on_exit(const framework::App& app, std::chrono::milliseconds wait) {
  clock::Clock* chosen = app.state<clock::Clock>();
  on_exit(app, wait, guards::registry(), chosen != nullptr ? *chosen : clock::system());
}

void on_run_event(const framework::App& app, framework::RunEvent event) {
  if (event == framework::RunEvent::exit) on_exit(app);
}

}  // namespace quarl::app
